/*
 * Exercises lazily initialised thread-locals: separate values per thread, destruction order, and
 * access during destruction. Helper types act from their destructors and report through globals,
 * which the tests read after joining the thread.
 */
#include "keel/std/thread/local.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string>* g_log;

struct Noisy {
  std::string name;
  explicit Noisy(std::string n) : name(std::move(n)) {}
  // Clearing the source marks it as moved from. Values are moved into storage and out again at
  // exit, and without this the emptied shells could log too.
  Noisy(Noisy&& o) noexcept : name(std::move(o.name)) { o.name.clear(); }
  ~Noisy() {
    if (!name.empty() && g_log) g_log->push_back(name);
  }
};

KEEL_THREAD_LOCAL(Noisy, FIRST, "first");
KEEL_THREAD_LOCAL(Noisy, SECOND, "second");
KEEL_THREAD_LOCAL(Noisy, LATE, "late");
KEEL_THREAD_LOCAL(int, COUNTER, 41);

// Touches LATE from inside its own destructor's pass: registers it anew for a later pass.
struct Reviver {
  bool armed = true;
  Reviver() = default;
  // Disarms the source, so only the last holder of the value acts when destroyed.
  Reviver(Reviver&& o) noexcept : armed(o.armed) { o.armed = false; }
  ~Reviver() {
    if (!armed) return;
    LATE.with([](Noisy&) {});
    if (g_log) g_log->push_back("reviver");
  }
};
KEEL_THREAD_LOCAL(Reviver, REVIVER);

// Reads its own key during destruction.
struct SelfReader {
  bool* saw_destroyed;
  ~SelfReader();
};
bool g_self_destroyed = false;
KEEL_THREAD_LOCAL(SelfReader, SELF, SelfReader{&g_self_destroyed});
SelfReader::~SelfReader() {
  // This type is copied, not moved, so the destructor also runs for temporaries while the key is
  // still present; those reads succeed and change nothing. Only the copy dropped after the key is
  // marked destroyed gets the error.
  if (saw_destroyed && SELF.try_with([](SelfReader&) {}).is_err()) *saw_destroyed = true;
}

}  // namespace

TEST(ThreadLocal, ValuesArePerThreadAndLazilyInitialised) {
  COUNTER.with([](int& c) { c += 1; });
  EXPECT_EQ(COUNTER.with([](int& c) { return c; }), 42);
  int other = 0;
  // A new thread starts again from 41, whatever this thread added.
  std::thread([&] { other = COUNTER.with([](int& c) { return c; }); }).join();
  EXPECT_EQ(other, 41);
}

TEST(ThreadLocal, DestructorsRunInRegistrationOrderWithLaterPasses) {
  std::vector<std::string> log;
  g_log = &log;
  std::thread([] {
    // SECOND is touched first, so its destructor is registered and run first, whatever the
    // declaration order.
    SECOND.with([](Noisy&) {});
    FIRST.with([](Noisy&) {});
    REVIVER.with([](Reviver&) {});
  }).join();
  g_log = nullptr;
  std::string all;
  for (auto& l : log) all += l + ",";
  ASSERT_EQ(log.size(), 4u) << all;
  EXPECT_EQ(log[0], "second");
  EXPECT_EQ(log[1], "first");
  EXPECT_EQ(log[2], "reviver");
  EXPECT_EQ(log[3], "late");  // registered during the first pass, run in the second
}

TEST(ThreadLocal, OwnKeyReadsAsDestroyedDuringItsDestructor) {
  g_self_destroyed = false;
  std::thread([] { SELF.with([](SelfReader&) {}); }).join();
  EXPECT_TRUE(g_self_destroyed);
}

TEST(ThreadLocal, SuppliedInitialValueIsTakenFromTheSlot) {
  int seen = 0;
  bool slot_empty = false;
  std::thread([&] {
    // The supplied 7 replaces the initialiser's 41. This needs a fresh thread: with a value
    // already present, the slot would be left untouched.
    keel::core::option::Option<int> slot = 7;
    int* p = COUNTER.get_or_init_with(&slot);
    seen = *p;
    slot_empty = slot.is_none();
  }).join();
  EXPECT_EQ(seen, 7);
  EXPECT_TRUE(slot_empty);
}

namespace {
struct WithAfterDestroy {
  ~WithAfterDestroy();
};
KEEL_THREAD_LOCAL(WithAfterDestroy, WAD);
WithAfterDestroy::~WithAfterDestroy() { WAD.with([](WithAfterDestroy&) {}); }
}  // namespace

TEST(ThreadLocalDeathTest, WithAfterDestructionPanics) {
  EXPECT_DEATH(std::thread([] { WAD.with([](WithAfterDestroy&) {}); }).join(),
               "cannot access a Thread Local Storage value during or after destruction: AccessError");
}
