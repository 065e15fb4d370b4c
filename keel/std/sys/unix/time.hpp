// The platform clocks: monotonic ticks with their timebase, and the wall clock.
#pragma once

#include "keel/core/time/duration.hpp"
#include "keel/std/sys/unix/stand_in.hpp"

namespace keel::std::sys::unix::time {

using core::time::Duration;

// Seconds and nanoseconds since the epoch.
struct Timespec {
  i64 tv_sec;
  u32 tv_nsec;

  // a - b when a >= b; otherwise the error holds b - a.
  KEEL_EXPORT static core::result::Result<Duration, Duration> sub_timespec(Timespec a, Timespec b);
  KEEL_EXPORT core::option::Option<Timespec> checked_add_duration(Duration d) const noexcept;
  KEEL_EXPORT core::option::Option<Timespec> checked_sub_duration(Duration d) const noexcept;
  friend constexpr bool operator==(Timespec, Timespec) noexcept = default;
  friend constexpr auto operator<=>(Timespec, Timespec) noexcept = default;
};

struct SystemTime {
  Timespec t;
  // `gettimeofday`: microsecond resolution.
  KEEL_EXPORT static SystemTime now();
  friend constexpr bool operator==(SystemTime, SystemTime) noexcept = default;
  friend constexpr auto operator<=>(SystemTime, SystemTime) noexcept = default;
};

namespace inner {

// The cached timebase: numerator in the low 32 bits, denominator in the high 32; 0 = unread.
namespace info {
struct Timebase {
  u32 numer;
  u32 denom;
};
KEEL_EXPORT Timebase get() noexcept;
}  // namespace info

struct Instant {
  u64 t;
  static Instant now() noexcept { return Instant{stand_in::mach_absolute_time()}; }
  KEEL_EXPORT core::option::Option<Duration> checked_sub_instant(Instant other) const noexcept;
  KEEL_EXPORT core::option::Option<Instant> checked_add_duration(Duration d) const noexcept;
  KEEL_EXPORT core::option::Option<Instant> checked_sub_duration(Duration d) const noexcept;
  friend constexpr bool operator==(Instant, Instant) noexcept = default;
  friend constexpr auto operator<=>(Instant, Instant) noexcept = default;
};

}  // namespace inner

}  // namespace keel::std::sys::unix::time

namespace keel::std::sys_common {
// value * numer / denom without intermediate overflow for the ratios of real clocks; panics with
// "attempt to divide by zero" for a zero denominator.
KEEL_EXPORT u64 mul_div_u64(u64 value, u64 numer, u64 denom);
}  // namespace keel::std::sys_common
