/*
 * Turns clock readings into values that can be compared, subtracted and shifted by a duration.
 * Wall-clock times are second and nanosecond pairs whose arithmetic carries or borrows one second
 * by hand. Monotonic instants stay raw ticks and meet nanoseconds only through the ratio from
 * `info::get`, applied by `mul_div_u64` in either direction. The checked operations answer None
 * when a result does not fit.
 */
#include "keel/std/sys/unix/time.hpp"

#include <atomic>
#include <sys/time.h>

#include "keel/std/io/error.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/stand_in.hpp"

namespace keel::std::sys_common {
// Multiplies the quotient and the remainder apart, so `value * numer` is never formed whole. For
// 10 * 125 / 3: q = 3, r = 1, giving 375 + 41 = 416. Callers here pass 32-bit ratios, which keeps
// `r * numer` within 64 bits; the final result must fit too.
u64 mul_div_u64(u64 value, u64 numer, u64 denom) {
  if (denom == 0)
    core::panicking::panic(core::str::Str("attempt to divide by zero"), KEEL_LOC("library/std/src/sys_common/mod", 84, 13));
  u64 q = value / denom, r = value % denom;
  return q * numer + r * numer / denom;
}
}  // namespace keel::std::sys_common

namespace keel::std::sys::unix::time {

using core::option::None;
using core::option::Option;

core::result::Result<Duration, Duration> Timespec::sub_timespec(Timespec a, Timespec b) {
  if (a >= b) {
    u64 secs;
    u32 nsec;
    if (a.tv_nsec >= b.tv_nsec) {
      // Subtracting as unsigned gives the true distance even for negative seconds: -1 minus -3 is
      // 2.
      secs = static_cast<u64>(a.tv_sec) - static_cast<u64>(b.tv_sec);
      nsec = a.tv_nsec - b.tv_nsec;
    } else {
      // Borrows one second: 5 s 100 ns minus 3 s 900 ns gives 1 s 999999200 ns.
      secs = static_cast<u64>(a.tv_sec) - static_cast<u64>(b.tv_sec) - 1;
      nsec = a.tv_nsec + core::time::NANOS_PER_SEC - b.tv_nsec;
    }
    return core::result::Ok(Duration::make(secs, nsec, KEEL_LOC_HERE("library/core/src/time")));
  }
  // Here b is strictly later, so the swapped call takes the branch above and its `unwrap` always
  // finds a value.
  auto r = sub_timespec(b, a);
  return core::result::Err(r.unwrap());
}

Option<Timespec> Timespec::checked_add_duration(Duration d) const noexcept {
  if (d.as_secs() > static_cast<u64>(INT64_MAX)) return None;
  i64 secs;
  if (__builtin_add_overflow(tv_sec, static_cast<i64>(d.as_secs()), &secs)) return None;
  // With both parts below one second the sum stays under two, so it fits a u32 and one carry is
  // enough.
  u32 nsec = tv_nsec + d.subsec_nanos();
  if (nsec >= core::time::NANOS_PER_SEC) {
    nsec -= core::time::NANOS_PER_SEC;
    if (__builtin_add_overflow(secs, i64{1}, &secs)) return None;
  }
  return Timespec{secs, nsec};
}

Option<Timespec> Timespec::checked_sub_duration(Duration d) const noexcept {
  if (d.as_secs() > static_cast<u64>(INT64_MAX)) return None;
  i64 secs;
  if (__builtin_sub_overflow(tv_sec, static_cast<i64>(d.as_secs()), &secs)) return None;
  u32 nsec;
  if (tv_nsec >= d.subsec_nanos()) {
    nsec = tv_nsec - d.subsec_nanos();
  } else {
    // The second is added before subtracting, so the unsigned value never drops below zero.
    nsec = tv_nsec + core::time::NANOS_PER_SEC - d.subsec_nanos();
    if (__builtin_sub_overflow(secs, i64{1}, &secs)) return None;
  }
  return Timespec{secs, nsec};
}

SystemTime SystemTime::now() {
  struct timeval tv;
  if (libc::calls().gettimeofday(&tv, nullptr) == -1) {
    auto e = ::keel::std::io::Error::last_os_error();
    core::result::detail::fail(core::str::Str("called `Result::unwrap()` on an `Err` value"), e,
                               KEEL_LOC("library/std/src/sys/unix/time", 196, 73));
  }
  return SystemTime{Timespec{static_cast<i64>(tv.tv_sec), static_cast<u32>(tv.tv_usec) * 1000u}};
}

namespace inner {

namespace info {
namespace {
::std::atomic<u64> INFO_BITS{0};
}
Timebase get() noexcept {
  // Both halves share one atomic word, so a relaxed load cannot pair a numerator with a foreign
  // denominator.
  u64 bits = INFO_BITS.load(::std::memory_order_relaxed);
  if (bits != 0) return Timebase{static_cast<u32>(bits), static_cast<u32>(bits >> 32)};
  stand_in::mach_timebase_info_data_t tb{0, 0};
  stand_in::mach_timebase_info(&tb);
  INFO_BITS.store((u64{tb.denom} << 32) | tb.numer, ::std::memory_order_relaxed);
  return Timebase{tb.numer, tb.denom};
}
}  // namespace info

Option<Duration> Instant::checked_sub_instant(Instant other) const noexcept {
  // A later `other` gives None instead of a wrapped, huge tick count.
  if (other.t > t) return None;
  auto tb = info::get();
  u64 nanos = sys_common::mul_div_u64(t - other.t, tb.numer, tb.denom);
  return Duration::from_nanos(nanos);
}

namespace {
// The inverse conversion, with the ratio swapped and rounding down: at 125/3, 100 ns become 2
// ticks. A total above 64 bits of nanoseconds, about 584 years, gives None.
Option<u64> dur_to_ticks(Duration d) {
  u64 total;
  if (__builtin_mul_overflow(d.as_secs(), u64{core::time::NANOS_PER_SEC}, &total)) return None;
  if (__builtin_add_overflow(total, u64{d.subsec_nanos()}, &total)) return None;
  auto tb = info::get();
  return sys_common::mul_div_u64(total, tb.denom, tb.numer);
}
}  // namespace

Option<Instant> Instant::checked_add_duration(Duration d) const noexcept {
  auto ticks = dur_to_ticks(d);
  if (ticks.is_none()) return None;
  u64 r;
  if (__builtin_add_overflow(t, *ticks, &r)) return None;
  return Instant{r};
}

Option<Instant> Instant::checked_sub_duration(Duration d) const noexcept {
  auto ticks = dur_to_ticks(d);
  if (ticks.is_none()) return None;
  u64 r;
  if (__builtin_sub_overflow(t, *ticks, &r)) return None;
  return Instant{r};
}

}  // namespace inner

}  // namespace keel::std::sys::unix::time
