// Panics caught in the test process: the messages of every entry point, the payload types, the
// hook, catch_unwind and resume_unwind, destructors of the frames a panic leaves, panics on
// spawned threads, poisoning.
#include "keel/std/panic.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unwind.h>

#include <atomic>
#include <string>
#include <vector>

#include "keel/core/cell.hpp"
#include "keel/core/panic/assert.hpp"
#include "keel/keel.hpp"
#include "keel/std/panicking.hpp"
#include "keel/std/sync/mutex.hpp"
#include "keel/std/thread/spawn.hpp"
#include "keel/testing/testing.hpp"

namespace kp = keel::std::panic;
namespace kk = keel::std::panicking;
namespace kt = keel::std::thread;
using keel::core::panic::location::Location;
using keel::core::panic::panic_info::PanicInfo;
using keel::testing::Counted;
using keel::testing::counters;

namespace {

// Handles both text payloads, `Str` and `String`. Another payload type gives "<not text>", so a
// comparison fails with a readable value instead of unwrapping a `None`. The length is passed
// explicitly, so the text need not end in a NUL.
std::string text_of(const kp::Payload& p) {
  auto s = kp::payload_str(p);
  return s.is_some() ? std::string(reinterpret_cast<const char*>(s->data()), s->len()) : "<not text>";
}

// What the hook saw of each panic.
struct Seen {
  // Stays empty when the panic carries no message, as with `panic_any`.
  std::string message;
  std::string location;
  std::string display;
  bool payload_is_str = false, payload_is_string = false;
  // Read inside the hook, after the panic has been counted, so a lone panic gives 1, not 0.
  size_t count = 0;
};
// Filled on whichever thread panics, and the hook runs under a read lock that does not keep two
// panicking threads apart. Tests that panic on spawned threads therefore raise one panic at a time
// and join before the next.
std::vector<Seen> g_seen;

// Every test here installs a recording hook (no report on stderr) and takes it away again.
class Panics : public ::testing::Test {
 protected:
  // The list is emptied first, so in each test `g_seen[0]` is that test's first panic. The hook
  // turns everything into owned strings, because the `PanicInfo` is a local of the panicking call
  // and is gone once unwinding starts.
  void SetUp() override {
    g_seen.clear();
    kk::set_hook([](const PanicInfo& info) {
      Seen s;
      // `count_and_report` sets the payload just before it calls the hook, so its type can already
      // be tested here.
      const auto p = info.payload();
      s.payload_is_str = p.is<keel::Str>();
      s.payload_is_string = p.is<keel::String>();
      if (auto m = info.message(); m.is_some()) s.message = std::string(keel::format("{}", *m).as_str());
      s.location = std::string(keel::format("{}", *info.location()).as_str());
      s.display = std::string(keel::format("{}", info).as_str());
      s.count = kk::panic_count::get_count();
      g_seen.push_back(s);
    });
  }
  // The box that `take_hook` returns is destroyed at once, and the null table pointer it leaves
  // behind selects the default hook again.
  void TearDown() override { (void)kk::take_hook(); }
};

// Turns either outcome into text, so a table can compare with one `EXPECT_EQ`. "<no panic>" keeps
// a callable that returned apart from one that panicked with a payload that is not text.
template <class F>
std::string message_of(F&& f) {
  auto r = kp::catch_unwind(std::forward<F>(f));
  if (r.is_ok()) return "<no panic>";
  return text_of(r.unwrap_err());
}

}  // namespace

TEST_F(Panics, EntryPointMessages) {
  struct Case {
    std::string expected;
    // A plain function pointer: the lambdas in the table must capture nothing.
    void (*raise)();
  };
  const Location here = KEEL_LOC("t", 1, 1);
  (void)here;
  // The whole text is compared, line breaks and the two spaces before `left:` included. Each row
  // is caught by its own boundary, so one row's panic does not stop the rows after it.
  for (const Case& c : std::vector<Case>{
           {"plain", [] { keel::core::panicking::panic(keel::Str("plain"), KEEL_LOC("t", 1, 1)); }},
           {"x = 5", [] { keel::panic("x = {}", 5); }},
           {"displayed", [] { keel::core::panicking::panic_str(keel::Str("displayed"), KEEL_LOC("t", 1, 1)); }},
           {"-12", [] { keel::core::panicking::panic_display(-12); }},
           {"constant", [] {
              const keel::Str pieces[1] = {keel::Str("constant")};
              keel::core::panicking::const_panic_fmt(
                  keel::core::fmt::Arguments::new_const(keel::Slice<const keel::Str>(pieces, 1)), KEEL_LOC("t", 1, 1));
            }},
           {"index out of bounds: the len is 3 but the index is 7",
            [] { keel::core::panicking::panic_bounds_check(7, 3, KEEL_LOC("t", 1, 1)); }},
           {"assertion failed: `(left == right)`\n  left: `1`,\n right: `2`",
            [] { keel::core::panicking::assert_eq(1, 2); }},
           {"assertion failed: `(left != right)`\n  left: `\"a\"`,\n right: `\"a\"`: key 9",
            [] { keel::core::panicking::assert_ne(keel::Str("a"), keel::Str("a"), "key {}", 9); }},
           {"assertion failed: `(left matches right)`\n  left: `3`,\n right: `4`",
            [] {
              // With `None` for the message the text ends after the right value; the `assert_ne`
              // row above shows the ": key 9" that a message adds.
              keel::core::panicking::assert_failed(keel::core::panicking::AssertKind::Match, 3, 4, keel::None,
                                                   KEEL_LOC("t", 1, 1));
            }},
           {"assertion failed: 1 + 1 == 3", [] { KEEL_ASSERT(1 + 1 == 3); }},
           {"custom 4", [] { KEEL_ASSERT(false, "custom {}", 4); }},
           {"called `Option::unwrap()` on a `None` value", [] { (void)keel::Option<int>().unwrap(); }},
           {"wanted it", [] { (void)keel::Option<int>().expect(keel::Str("wanted it")); }},
           {"called `Result::unwrap()` on an `Err` value: 7",
            [] { (void)keel::Result<int, int>(keel::Err(7)).unwrap(); }},
           {"range start index 5 out of range for slice of length 3",
            [] { keel::core::slice::index::slice_start_index_len_fail(5, 3, KEEL_LOC("t", 1, 1)); }},
           {"range end index 9 out of range for slice of length 4",
            [] { keel::core::slice::index::slice_end_index_len_fail(9, 4, KEEL_LOC("t", 1, 1)); }},
           {"slice index starts at 3 but ends at 2",
            [] { keel::core::slice::index::slice_index_order_fail(3, 2, KEEL_LOC("t", 1, 1)); }},
           {"slice start index is out of range for slice",
            [] { keel::core::slice::index::slice_start_index_len_fail_ct(5, 3, KEEL_LOC("t", 1, 1)); }},
           {"slice end index is out of range for slice",
            [] { keel::core::slice::index::slice_end_index_len_fail_ct(9, 4, KEEL_LOC("t", 1, 1)); }},
           {"slice index start is larger than end",
            [] { keel::core::slice::index::slice_index_order_fail_ct(3, 2, KEEL_LOC("t", 1, 1)); }},
           {"attempted to index slice from after maximum usize",
            [] { keel::core::slice::index::slice_start_index_overflow_fail(KEEL_LOC("t", 1, 1)); }},
           {"attempted to index slice up to maximum usize",
            [] { keel::core::slice::index::slice_end_index_overflow_fail(KEEL_LOC("t", 1, 1)); }},
           {"already borrowed: BorrowMutError",
            [] {
              // The shared borrow `a` is still alive when `borrow_mut` is called, which is what
              // makes it panic. Unwinding then destroys `a` before `c`, so the borrow ends while
              // its cell still exists.
              keel::core::cell::RefCell<int> c(1);
              auto a = c.borrow();
              auto b = c.borrow_mut();
            }},
           {"already mutably borrowed: BorrowError",
            [] {
              // The same with the roles exchanged: a live exclusive borrow refuses a shared one.
              keel::core::cell::RefCell<int> c(1);
              auto a = c.borrow_mut();
              auto b = c.borrow();
            }},
       }) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(message_of(c.raise), c.expected);
  }
}

// `keel_begin_unwind` chooses the payload type by whether the message has a constant text. "fixed"
// does and is boxed as a `Str`; "n={}" has an argument to format and is boxed as a `String`. Code
// that downcasts a payload has to expect both.
TEST_F(Panics, ConstantMessagesAreStrPayloadsAndFormattedOnesStrings) {
  auto a = kp::catch_unwind([] { keel::core::panicking::panic(keel::Str("fixed"), KEEL_LOC("t", 1, 1)); });
  ASSERT_TRUE(a.is_err());
  EXPECT_TRUE(keel::core::any::is<keel::Str>(a.unwrap_err().as_ref()));
  auto b = kp::catch_unwind([] { keel::panic("n={}", 1); });
  ASSERT_TRUE(b.is_err());
  EXPECT_TRUE(keel::core::any::is<keel::String>(b.unwrap_err().as_ref()));
  // The hook saw the payload already set (a `Str`, then the formatted `String`).
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_TRUE(g_seen[0].payload_is_str);
  EXPECT_TRUE(g_seen[1].payload_is_string);
  // Formatted by the hook from the message itself, separately from the `String` in the payload.
  EXPECT_EQ(g_seen[1].message, "n=1");
}

TEST_F(Panics, HookSeesTheCallersLocationAndTheCount) {
  // The `+ 1` points at the next line, so nothing may come between this line and the `assert_eq`.
  const unsigned line = __LINE__ + 1;
  auto r = kp::catch_unwind([] { keel::core::panicking::assert_eq(2, 3); });
  ASSERT_TRUE(r.is_err());
  ASSERT_EQ(g_seen.size(), 1u);
  const std::string loc = g_seen[0].location;
  EXPECT_NE(loc.find("keel/std/panic_test.cpp:" + std::to_string(line) + ":"), std::string::npos) << loc;
  EXPECT_EQ(g_seen[0].count, 1u);  // this panic, in progress
  EXPECT_EQ(g_seen[0].display, "panicked at '" + g_seen[0].message + "', " + loc);
  // Caught: the counts are back down.
  EXPECT_FALSE(kt::panicking());
  EXPECT_EQ(kk::panic_count::get_count(), 0u);
  // The abort flag shares this word with the count, so it is masked out before the comparison with
  // zero.
  EXPECT_EQ(kk::panic_count::GLOBAL_PANIC_COUNT.load() & ~kk::panic_count::ALWAYS_ABORT_FLAG, 0u);
}

TEST_F(Panics, PanicInfoDisplayWithoutAMessage) {
  // A payload of the program's own: no message, not a `Str`: only the location.
  auto r = kp::catch_unwind([] { kp::panic_any(5, KEEL_LOC("src/x", 4, 2)); });
  ASSERT_TRUE(r.is_err());
  // Gives null when the payload has another type, hence the check before the dereference.
  const int* v = keel::core::any::downcast_ref<int>(r.unwrap_err().as_ref());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, 5);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].display, "panicked at src/x:4:2");
  // A `Str` payload without a message is shown.
  auto s = kp::catch_unwind([] { kp::panic_any(keel::Str("as str"), KEEL_LOC("src/x", 5, 1)); });
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].display, "panicked at 'as str', src/x:5:1");
}

TEST_F(Panics, CatchUnwindGivesTheValue) {
  auto a = kp::catch_unwind([] { return 42; });
  ASSERT_TRUE(a.is_ok());
  EXPECT_EQ(*a, 42);
  int side = 0;
  // A callable that returns nothing still gives a result that can be asked whether it panicked.
  auto b = kp::catch_unwind([&] { side = 1; });
  EXPECT_TRUE(b.is_ok());
  EXPECT_EQ(side, 1);
  auto c = kp::catch_unwind([] { return keel::Box<int>::make(9); });  // move-only
  ASSERT_TRUE(c.is_ok());
  EXPECT_EQ(**c, 9);
  EXPECT_TRUE(g_seen.empty());
}

// Values that come back in a register (every width, sign, a pointer, an enumeration, false and
// zero, which must not read as a caught exception), values built in place, and the callable
// called where it lies (a mutable one keeps its state), each also when it panics instead.
TEST_F(Panics, CatchUnwindValueOfEveryKind) {
  // 200 does not fit a signed byte, so it also checks that the enumeration's unsigned width is
  // kept.
  enum class E : keel::u8 { A = 0, B = 200 };
  // Static, so that a lambda without captures can return its address.
  static int target = 0;
  EXPECT_EQ(*kp::catch_unwind([] { return false; }), false);
  EXPECT_EQ(*kp::catch_unwind([] { return true; }), true);
  EXPECT_EQ(*kp::catch_unwind([] { return keel::i8(-5); }), -5);
  EXPECT_EQ(*kp::catch_unwind([] { return keel::u16(0xFFFF); }), 0xFFFF);
  EXPECT_EQ(*kp::catch_unwind([] { return keel::i32(0); }), 0);
  // Every bit set: with the zeros above, neither end of the range is free to mean "panicked".
  EXPECT_EQ(*kp::catch_unwind([] { return ~keel::u64{0}; }), ~keel::u64{0});
  EXPECT_EQ(*kp::catch_unwind([] { return &target; }), &target);
  EXPECT_EQ(*kp::catch_unwind([] { return static_cast<int*>(nullptr); }), nullptr);
  EXPECT_EQ(*kp::catch_unwind([] { return E::B; }), E::B);
  EXPECT_EQ(*kp::catch_unwind([] { return E::A; }), E::A);
  // 24 bytes, a value built in place rather than returned in one register.
  struct Wide {
    keel::u64 a, b, c;
  };
  auto w = kp::catch_unwind([] { return Wide{1, 2, 3}; });
  ASSERT_TRUE(w.is_ok());
  // 1 + 2 * 10 + 3 * 100 = 321: each field has its own decimal digit, so swapped or lost fields
  // change the sum.
  EXPECT_EQ(w->a + w->b * 10 + w->c * 100, 321u);
  EXPECT_EQ(*kp::catch_unwind([] { return 2.5; }), 2.5);

  // Passed as an lvalue twice. Were it copied, each call would start from `n = 0` and the second
  // would give 1 again.
  auto counter = [n = 0]() mutable { return ++n; };
  EXPECT_EQ(*kp::catch_unwind(counter), 1);
  EXPECT_EQ(*kp::catch_unwind(counter), 2);
  const auto fixed = [] { return 7; };
  EXPECT_EQ(*kp::catch_unwind(fixed), 7);

  // The body never returns, so without the written return type the lambda would return void and
  // the int path would go untested.
  auto pi = kp::catch_unwind([]() -> int { keel::panic("int {}", 1); });
  ASSERT_TRUE(pi.is_err());
  EXPECT_EQ(text_of(pi.unwrap_err()), "int 1");
  auto pp = kp::catch_unwind([]() -> int* { keel::panic("pointer"); });
  ASSERT_TRUE(pp.is_err());
  EXPECT_EQ(text_of(pp.unwrap_err()), "pointer");
  auto pw = kp::catch_unwind([]() -> Wide { keel::panic("wide"); });
  ASSERT_TRUE(pw.is_err());
  EXPECT_EQ(text_of(pw.unwrap_err()), "wide");
  // One report for each of the three panics just above; the calls that returned a value reported
  // none.
  EXPECT_EQ(g_seen.size(), 3u);
  EXPECT_FALSE(keel::std::thread::panicking());
}

namespace {
// Nested C++ frames, each with a counted local, the innermost panicking.
__attribute__((noinline)) void dive(int depth) {
  Counted here(depth);
  // Only the innermost call gets here, with `here.value` 0, so the message is "bottom 0" whatever
  // depth the caller started from.
  if (depth == 0) keel::panic("bottom {}", here.value);
  // The destructor of `here` and the asm statement both come after this call, so it cannot become
  // a jump and every level keeps its own frame to unwind.
  dive(depth - 1);
  asm volatile("");
}
}  // namespace

TEST_F(Panics, UnwindingRunsTheDestructorsOfCppFrames) {
  // The counters are shared between tests, so the totals below hold only from a fresh start.
  counters.reset();
  bool panicking_in_destructor = false;
  auto r = kp::catch_unwind([&] {
    // Declared first and so destroyed last, after `outer`: it shows that the thread still counts
    // as panicking at the end of this frame's clean-up. It takes a pointer because a local struct
    // cannot use the lambda's captures.
    struct Probe {
      bool* out;
      ~Probe() { *out = kt::panicking(); }
    } probe{&panicking_in_destructor};
    Counted outer(100);
    dive(9);
  });
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(r.unwrap_err()), "bottom 0");
  // `dive(9)` makes ten locals, depths 9 down to 0, and `outer` is the eleventh.
  EXPECT_EQ(counters.constructed, 11);
  EXPECT_EQ(counters.alive(), 0);
  EXPECT_TRUE(panicking_in_destructor);  // destructors run while the thread is panicking
  EXPECT_FALSE(kt::panicking());
}

TEST_F(Panics, NestedBoundariesCatchAtTheInnermost) {
  auto outer = kp::catch_unwind([] {
    // Catching here takes the panic off the count, so the outer callable goes on as usual and its
    // boundary sees only the 3.
    auto inner = kp::catch_unwind([] { keel::panic("inner"); });
    EXPECT_TRUE(inner.is_err());
    return 3;
  });
  ASSERT_TRUE(outer.is_ok());
  EXPECT_EQ(*outer, 3);
}

TEST_F(Panics, ResumeUnwindRaisesTheSamePayloadWithoutTheHook) {
  auto first = kp::catch_unwind([] { keel::panic("once {}", 1); });
  ASSERT_TRUE(first.is_err());
  ASSERT_EQ(g_seen.size(), 1u);
  kp::Payload payload = std::move(first).unwrap_err_unchecked();
  // Noted before the payload is moved away, to compare with the box that comes back.
  void* const data = payload.data();
  // The box is released into the exception without being copied. The hook is skipped but the panic
  // is still counted, so that the decrease at the catch has its match.
  auto second = kp::catch_unwind([&] { kp::resume_unwind(std::move(payload)); });
  ASSERT_TRUE(second.is_err());
  EXPECT_EQ(second.unwrap_err().data(), data);  // the very same box
  EXPECT_EQ(text_of(second.unwrap_err()), "once 1");
  EXPECT_EQ(g_seen.size(), 1u);  // the hook did not run again
  EXPECT_FALSE(kt::panicking());
}

TEST_F(Panics, SetAndTakeHook) {
  counters.reset();
  std::atomic<int> calls{0};
  {
    Counted token(1);
    // Holds `calls` by reference, so this hook must be replaced before the test body ends; the
    // second `set_hook` does that.
    kk::set_hook([token, &calls](const PanicInfo&) { calls++; });
  }
  EXPECT_EQ(counters.alive(), 1);  // the installed hook owns its copy
  (void)kp::catch_unwind([] { keel::panic("a"); });
  EXPECT_EQ(calls, 1);
  kk::set_hook([](const PanicInfo&) {});  // the previous hook is destroyed
  EXPECT_EQ(counters.alive(), 0);
  // take_hook gives the custom hook and resets to the default; taking again gives a callable
  // for the default hook.
  kk::HookBox custom = kk::take_hook();
  EXPECT_NE(custom.data(), nullptr);
  kk::HookBox dflt = kk::take_hook();
  EXPECT_EQ(dflt.vtable().header.size, 0u);  // a zero-sized value: nothing allocated
  // This is the silent second hook, not the counting one, so the next panic leaves `calls` at 1.
  kk::set_hook(std::move(custom));
  (void)kp::catch_unwind([] { keel::panic("b"); });
  EXPECT_EQ(calls, 1);
}

namespace {
// Called by `_Unwind_Backtrace` for each frame, innermost first. Frames without a name that
// `dladdr` can find are skipped, so positions in the list give the order of frames, not their
// distance.
_Unwind_Reason_Code collect(_Unwind_Context* cx, void* out) {
  auto* names = static_cast<std::vector<std::string>*>(out);
  Dl_info info;
  // The address is where the call returns to. After a call that never returns, that can already be
  // the next function, so one is subtracted to stay inside the caller.
  if (dladdr(reinterpret_cast<void*>(_Unwind_GetIP(cx) - 1), &info) && info.dli_sname) names->push_back(info.dli_sname);
  // Any other code would end the walk early.
  return _URC_NO_REASON;
}
}  // namespace

TEST_F(Panics, EndShortBacktraceIsARealFrameBelowTheHandler) {
  // Static because the hook below captures nothing; cleared because it outlives one run of the
  // test.
  static std::vector<std::string> names;
  names.clear();
  // The walk has to happen inside the hook: once unwinding starts, these frames are gone.
  kk::set_hook([](const PanicInfo&) { _Unwind_Backtrace(&collect, &names); });
  (void)kp::catch_unwind([] { keel::panic("look"); });
  // Position of the innermost frame with this name, or -1. A larger position is further out.
  auto at = [&](const char* n) {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) return static_cast<long>(i);
    return -1L;
  };
  // Innermost first: the marker, the handler that called it, then the entry point that raised
  // the panic (the frames of hidden functions in between have no exported name).
  const long end_marker = at("__keel_end_short_backtrace");
  const long handler = at("keel_begin_unwind");
  // `dladdr` gives mangled names, so this string must change whenever the signature of `panic_fmt`
  // does.
  const long entry = at("_ZN4keel4core9panicking9panic_fmtERKNS0_3fmt9ArgumentsERKNS0_5panic8location8LocationE");
  // Checked first, because a missing marker would be -1 and the "greater than" checks after it
  // could still pass.
  ASSERT_GE(end_marker, 0);
  EXPECT_GT(handler, end_marker);
  EXPECT_GT(entry, handler);
  EXPECT_GT(at("__keel_try"), entry);  // the boundary, further out
}

TEST_F(Panics, SpawnedThreadPayloadReachesTheJoiner) {
  auto h = kt::Builder().name(keel::String(keel::Str("worker"))).spawn([]() -> int { keel::panic("in {}", "worker"); });
  // `join` consumes the handle, hence the move out of the unwrapped result.
  auto r = std::move(h.unwrap()).join();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(r.unwrap_err()), "in worker");
  auto ok = kt::spawn([] { return 5; }).join();
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(*ok, 5);
}

TEST_F(Panics, ScopedThreadPanics) {
  // Collected by a join: the scope returns normally.
  auto joined = kp::catch_unwind([] {
    kt::scope([](kt::Scope& s) {
      auto h = s.spawn([] { keel::panic("joined"); });
      // Taking the result here marks the panic as dealt with, which is why the scope has nothing
      // left to report.
      EXPECT_TRUE(std::move(h).join().is_err());
    });
  });
  EXPECT_TRUE(joined.is_ok());
  // Nobody collected it: the scope panics once every thread is done.
  std::atomic<bool> other_ran{false};
  auto lost = kp::catch_unwind([&] {
    kt::scope([&](kt::Scope& s) {
      (void)s.spawn([] { keel::panic("lost"); });
      (void)s.spawn([&] { other_ran = true; });
    });
  });
  ASSERT_TRUE(lost.is_err());
  // The scope raises a panic of its own; the thread's payload "lost" does not reach the caller.
  EXPECT_EQ(text_of(lost.unwrap_err()), "a scoped thread panicked");
  // Holds whichever thread ran first, since the scope waits for both before it panics.
  EXPECT_TRUE(other_ran);
}

TEST_F(Panics, MutexPoisonedByAPanickingHolder) {
  keel::std::sync::Mutex<int> m(0);
  auto h = kt::spawn([&] {
    // The guard is still held at the panic below, so unwinding destroys it while the thread is
    // panicking, and that poisons the mutex.
    auto g = m.lock().unwrap();
    *g = 7;
    keel::panic("holding the lock");
  });
  // The join comes before the check, so the guard has certainly been released by then.
  EXPECT_TRUE(std::move(h).join().is_err());
  EXPECT_TRUE(m.is_poisoned());
  auto r = m.lock();
  ASSERT_TRUE(r.is_err());
  // A guard released without a panic does not poison.
  keel::std::sync::Mutex<int> clean(0);
  // The temporary guard lives until the end of the assignment, so the store happens under the
  // lock. The last `unwrap` would pass on a panic from the thread.
  kt::spawn([&] { *clean.lock().unwrap() = 1; }).join().unwrap();
  EXPECT_FALSE(clean.is_poisoned());
}

TEST(PanicForms, DebugAndDisplay) {
  EXPECT_EQ(std::string(keel::format("{:?}", kp::BacktraceStyle::Short).as_str()), "Short");
  EXPECT_EQ(std::string(keel::format("{:?}", kp::BacktraceStyle::Full).as_str()), "Full");
  EXPECT_EQ(std::string(keel::format("{:?}", kp::BacktraceStyle::Off).as_str()), "Off");
  using keel::core::panicking::AssertKind;
  EXPECT_EQ(std::string(keel::format("{:?} {:?} {:?}", AssertKind::Eq, AssertKind::Ne, AssertKind::Match).as_str()),
            "Eq Ne Match");
  const Location l = KEEL_LOC("src/main", 2, 5);
  EXPECT_EQ(std::string(keel::format("{}", l).as_str()), "src/main:2:5");
  // The debug form quotes the file name; the display form above does not.
  EXPECT_EQ(std::string(keel::format("{:?}", l).as_str()), "Location { file: \"src/main\", line: 2, col: 5 }");
}

TEST(PanicForms, SetBacktraceStyleIsCached) {
  // The style belongs to the whole process. The last one set, `Off`, stays in force for tests that
  // run after this one.
  kp::set_backtrace_style(kp::BacktraceStyle::Full);
  EXPECT_EQ(kp::SHOULD_CAPTURE.load(), 2);
  EXPECT_EQ(*kp::get_backtrace_style(), kp::BacktraceStyle::Full);
  kp::set_backtrace_style(kp::BacktraceStyle::Off);
  EXPECT_EQ(*kp::get_backtrace_style(), kp::BacktraceStyle::Off);
}

namespace {
std::string g_captured;
// `report` writes the text and `cx` is its own data, handed back unchanged. `cx` points into the
// stack frame of `default_hook`, so it may be used only during this call.
bool capture_all(void (*report)(keel::core::fmt::Write&, void*), void* cx) {
  struct Sink final : keel::core::fmt::Write {
    // Called several times for one report, so the pieces are appended.
    keel::core::fmt::Result write_str(keel::Str s) override {
      g_captured.append(reinterpret_cast<const char*>(s.data()), s.len());
      return keel::Ok();
    }
  } sink;
  report(sink, cx);
  // Tells `default_hook` that the report has been taken; false would make it write the report to
  // standard error as well.
  return true;
}
}  // namespace

// Only the first line is compared. What follows it depends on the backtrace style and on whether
// the note about `KEEL_BACKTRACE` was already printed in this process.
TEST(DefaultHook, ReportGoesToTheCaptureSinkWhenOneIsRegistered) {
  (void)kk::take_hook();  // the default hook
  g_captured.clear();
  kk::set_report_capture(&capture_all);
  auto r = kp::catch_unwind([] { keel::core::panicking::panic(keel::Str("captured"), KEEL_LOC("src/cap", 3, 7)); });
  // Unregistered before the first assertion, so that a failing `ASSERT_TRUE`, which leaves the
  // test at once, cannot keep the sink in place for later tests.
  kk::set_report_capture(nullptr);
  ASSERT_TRUE(r.is_err());
  // The test runner's thread was not started by keel: unnamed.
  EXPECT_EQ(g_captured.substr(0, g_captured.find('\n') + 1), "thread '<unnamed>' panicked at 'captured', src/cap:3:7\n");
}
