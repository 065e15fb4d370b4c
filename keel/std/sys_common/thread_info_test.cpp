/*
 * Checks the per-thread record through its whole life: created on first use, registered by set,
 * and gone after thread exit. Each case runs in new threads, because a record can be filled only
 * once per thread and its destruction needs a thread to end. Results come back through variables
 * that are read after join.
 */
#include "keel/std/sys_common/thread_info.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace ti = keel::std::sys_common::thread_info;
using keel::std::thread::Thread;

TEST(ThreadInfo, ForeignThreadsGetAnUnnamedRecordWithAFreshId) {
  std::vector<unsigned long long> ids(4);
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] {
      auto t = ti::current_thread();
      if (t.is_none() || t->name().is_some() || ti::stack_guard().is_some()) ++bad;
      // The same record on every later call.
      auto again = ti::current_thread();
      if (again.is_none() || !(again->id() == t->id())) ++bad;
      // Each thread writes only its own element and the vector is not resized, so no lock is
      // needed; join makes the values visible to the checks.
      ids[i] = t->id().as_u64();
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(std::set<unsigned long long>(ids.begin(), ids.end()).size(), ids.size());
  for (auto id : ids) EXPECT_GT(id, 0u);
}

TEST(ThreadInfo, SetRegistersTheRecord) {
  std::thread([] {
    auto name = keel::alloc::ffi::c_str::CString::make("worker").unwrap();
    Thread t = Thread::make(std::move(name));
    auto id = t.id();
    ti::set(ti::GuardRange{0x1000, 0x2000}, std::move(t));
    auto cur = ti::current_thread();
    ASSERT_TRUE(cur.is_some());
    EXPECT_TRUE(cur->id() == id);
    ASSERT_TRUE(cur->name().is_some());
    EXPECT_EQ(*cur->name(), keel::core::str::Str("worker"));
    auto g = ti::stack_guard();
    ASSERT_TRUE(g.is_some());
    EXPECT_EQ(g->start, 0x1000u);
    EXPECT_EQ(g->end, 0x2000u);
  }).join();
}

TEST(ThreadInfoDeathTest, SetTwiceIsFatal) {
  EXPECT_DEATH(std::thread([] {
                 // The first call fills the empty slot and succeeds; the second finds it filled
                 // and aborts the process.
                 ti::set(keel::core::option::None, Thread::make(keel::core::option::None));
                 ti::set(keel::core::option::None, Thread::make(keel::core::option::None));
               }).join(),
               "^fatal runtime error: assertion failed: thread_info.is_none\\(\\)\n$");
  // A record created on first use counts as set too.
  EXPECT_DEATH(std::thread([] {
                 (void)ti::current_thread();
                 ti::set(keel::core::option::None, Thread::make(keel::core::option::None));
               }).join(),
               "assertion failed: thread_info.is_none\\(\\)");
}

namespace {
// A thread-local whose destructor runs after the record's (registered before it, destroyed
// after it).
std::atomic<int> g_after{-1};
// Set only inside the death test's statement, which runs in a child process, so the other tests
// keep seeing false.
bool g_set_in_dtor = false;
struct LateProbe {
  ~LateProbe() {
    // Stores 1 when both lookups find nothing and 0 otherwise; the initial -1 shows that the
    // destructor has not run.
    g_after = ti::current_thread().is_none() && ti::stack_guard().is_none() ? 1 : 0;
    if (g_set_in_dtor) ti::set(keel::core::option::None, Thread::make(keel::core::option::None));
  }
};
thread_local LateProbe late;
}  // namespace

TEST(ThreadInfo, NothingAfterTheRecordIsDestroyed) {
  g_after = -1;
  std::thread([] {
    (void)&late;  // constructed (and its destructor registered) first
    (void)ti::current_thread();
  }).join();
  EXPECT_EQ(g_after, 1);
}

// The probe's destructor calls set after the record is gone. That path panics, unlike a second set
// on a live record, which is a fatal runtime error.
TEST(ThreadInfoDeathTest, SetAfterDestructionPanics) {
  EXPECT_DEATH(
      {
        g_set_in_dtor = true;
        std::thread([] {
          (void)&late;
          (void)ti::current_thread();
        }).join();
      },
      "panicked at 'cannot access a Thread Local Storage value during or after destruction'");
}
