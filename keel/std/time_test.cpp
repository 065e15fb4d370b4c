/*
 * Checks the clock types for saturation, overflow, agreement with the platform clock and a failing
 * clock call. The cases take a reading from `now()` or build a fixed time with `from_timespec`,
 * then compare the checked, plain and panicking forms of the same arithmetic. The failing-call
 * case changes process-wide state, the panic hook and the `gettimeofday` entry, and puts both back
 * so that later cases read the real clock.
 */
#include "keel/std/time.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <cerrno>
#include <string>

#include "keel/keel.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/panics.hpp"

using keel::core::time::Duration;
using keel::std::time::Instant;
using keel::std::time::SystemTime;
using keel::std::time::UNIX_EPOCH;

TEST(Instant, MonotonicAndSaturating) {
  Instant a = Instant::now();
  Instant b = Instant::now();
  EXPECT_LE(a, b);
  // `a` was read first, so the true difference is zero or negative, and the subtraction clamps it
  // to zero.
  EXPECT_EQ(a - b, Duration());
  EXPECT_TRUE(a.checked_duration_since(a.add(Duration::from_secs(1))).is_none());
  EXPECT_EQ(a.add(Duration::from_millis(5)).duration_since(a), Duration::from_millis(5));
  EXPECT_EQ(a.add(Duration::from_secs(3)).sub(Duration::from_secs(3)), a);
  EXPECT_TRUE(a.checked_add(Duration::MAX()).is_none());
}

TEST(Instant, AgreesWithTheMonotonicClock) {
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  Instant i = Instant::now();
  clock_gettime(CLOCK_MONOTONIC, &t1);
  // Both bounds are in nanoseconds (2 s and 5 ns give 2000000005), the unit in which the reading's
  // `t` is compared.
  keel::u64 lo = t0.tv_sec * 1000000000ull + t0.tv_nsec, hi = t1.tv_sec * 1000000000ull + t1.tv_nsec;
  EXPECT_GE(i.inner().t, lo);
  EXPECT_LE(i.inner().t, hi);
}

TEST(SystemTime, DurationSinceAndErrors) {
  SystemTime now = SystemTime::now();
  auto since = now.duration_since(UNIX_EPOCH);
  ASSERT_TRUE(since.is_ok());
  EXPECT_GT(since->as_secs(), 1600000000u);
  EXPECT_EQ(since->subsec_nanos() % 1000, 0u);  // microsecond resolution
  SystemTime later = now.add(Duration::make(2, 500));
  auto err = now.duration_since(later);
  ASSERT_TRUE(err.is_err());
  EXPECT_EQ(err.unwrap_err().duration(), Duration::make(2, 500));
  EXPECT_EQ(keel::format("{}", err.unwrap_err()), "second time provided was later than self");
  // Nanosecond borrow across the second boundary.
  SystemTime a = SystemTime::from_timespec(10, 100), b = SystemTime::from_timespec(8, 900);
  // 100 - 900 is negative, so one second is borrowed: 1000000100 - 900 = 999999200 ns, and 10 - 8
  // - 1 = 1 s.
  EXPECT_EQ(a.duration_since(b).unwrap(), Duration::make(1, 999999200));
  EXPECT_TRUE(SystemTime::from_timespec(INT64_MAX, 0).checked_add(Duration::from_secs(1)).is_none());
  // The added 2^64 - 1 seconds exceed INT64_MAX; the sum must come back as none, not wrap round to
  // one second before the epoch.
  EXPECT_TRUE(UNIX_EPOCH.checked_add(Duration::from_secs(~0ull)).is_none());
}

namespace {
// Sets `errno` as a real failure does, because the expected panic text is that of EFAULT.
int failing_gettimeofday(struct timeval*, void*) {
  errno = EFAULT;
  return -1;
}
}  // namespace

// A failing clock call is not ignored: it panics as an unwrapped OS error, at the clock's own
// location.
TEST(SystemTime, FailingClockCallPanics) {
  namespace libc = keel::std::sys::unix::libc;
  std::string location;
  keel::std::panicking::set_hook([&location](const keel::core::panic::panic_info::PanicInfo& info) {
    location = std::string(keel::format("{}", *info.location()).as_str());
  });
  std::string message;
  {
    // Lasts only for this block, so the clock works again before the last check reads it.
    libc::ScopedCall swap(libc::calls().gettimeofday, &failing_gettimeofday);
    auto r = keel::std::panic::catch_unwind([] { (void)SystemTime::now(); });
    ASSERT_TRUE(r.is_err());
    auto text = keel::std::panic::payload_str(r.unwrap_err());
    if (text.is_some()) message.assign(text->data(), text->len());
  }
  (void)keel::std::panicking::take_hook();
  // Built from the same error code, so the test does not depend on the system's wording for it.
  std::string os_text = std::string(keel::format("{:?}", keel::std::io::Error::from_raw_os_error(EFAULT)).as_str());
  EXPECT_EQ(message, "called `Result::unwrap()` on an `Err` value: " + os_text);
  EXPECT_EQ(location, "library/std/src/sys/unix/time:196:73");
  EXPECT_GT(SystemTime::now().duration_since(UNIX_EPOCH)->as_secs(), 1600000000u);  // the real clock is back
}

TEST(SystemTime, ReadingsDifferByWholeMicroseconds) {
  SystemTime a = SystemTime::now();
  for (int i = 0; i < 1000; ++i) {
    SystemTime b = SystemTime::now();
    // Two readings within the same microsecond are equal; they say nothing about the step and are
    // skipped.
    if (b == a) continue;
    // Gives an error if the wall clock is set back during the loop, since `b` would then be
    // earlier than `a`.
    auto d = b.duration_since(a);
    ASSERT_TRUE(d.is_ok());
    EXPECT_GE(d->as_nanos(), 1000u);
    a = b;
  }
}

TEST(TimeDeathTest, OverflowPanics) {
  KEEL_EXPECT_PANIC((void)Instant::now().add(Duration::MAX()), "overflow when adding duration to instant");
  KEEL_EXPECT_PANIC((void)Instant::now().sub(Duration::MAX()), "overflow when subtracting duration from instant");
  KEEL_EXPECT_PANIC((void)SystemTime::from_timespec(INT64_MAX, 0).add(Duration::from_secs(1)),
               "overflow when adding duration to instant");
  KEEL_EXPECT_PANIC((void)keel::std::sys_common::mul_div_u64(1, 1, 0), "attempt to divide by zero");
}
