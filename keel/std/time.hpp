// Clocks: `Instant` (monotonic, for measuring elapsed time in this process) and `SystemTime`
// (the wall clock, microsecond resolution), with `Duration` arithmetic.
//
//   auto start = Instant::now();
//   ...;
//   Duration took = start.elapsed();
//   auto since = SystemTime::now().duration_since(UNIX_EPOCH);   // Result<Duration, SystemTimeError>
#pragma once

#include "keel/core/time/duration.hpp"
#include "keel/std/sys/unix/time.hpp"

namespace keel::std::time {

using core::option::Option;
using core::panic::location::Location;
using core::time::Duration;

// A point on the monotonic clock. Overflow is handled in three ways: the checked methods return
// none, adding or subtracting a `Duration` with an operator panics, and the difference of two
// instants stops at zero.
class KEEL_EXPORT Instant {
 public:
  static Instant now() noexcept { return Instant(sys::unix::time::inner::Instant::now()); }
  // None when `earlier` is in fact the later one, since a `Duration` cannot be negative.
  Option<Duration> checked_duration_since(Instant earlier) const noexcept { return i_.checked_sub_instant(earlier.i_); }
  Duration saturating_duration_since(Instant earlier) const noexcept {
    auto d = checked_duration_since(earlier);
    // With this at 2 s and `earlier` at 5 s the result is zero, not an error, so a caller who must
    // notice swapped arguments needs the checked form.
    return d.is_some() ? *d : Duration();
  }
  Duration duration_since(Instant earlier) const noexcept { return saturating_duration_since(earlier); }
  // Reads the clock anew on each call, with this instant as the earlier side.
  Duration elapsed() const noexcept { return now().saturating_duration_since(*this); }
  Option<Instant> checked_add(Duration d) const noexcept {
    auto r = i_.checked_add_duration(d);
    if (r.is_none()) return core::option::None;
    return Instant(*r);
  }
  Option<Instant> checked_sub(Duration d) const noexcept {
    auto r = i_.checked_sub_duration(d);
    if (r.is_none()) return core::option::None;
    return Instant(*r);
  }
  // Panics with "overflow when adding duration to instant" / "overflow when subtracting
  // duration from instant".
  Instant add(Duration d) const;
  Instant sub(Duration d) const;
  friend Instant operator+(Instant a, Duration d) { return a.add(d); }
  friend Instant operator-(Instant a, Duration d) { return a.sub(d); }
  // Unlike subtracting a `Duration`, this cannot panic: 5 s minus 8 s is zero.
  friend Duration operator-(Instant a, Instant b) noexcept { return a.saturating_duration_since(b); }
  // The sum is computed before the assignment, so a panic on overflow leaves this instant
  // unchanged.
  Instant& operator+=(Duration d) { return *this = add(d); }
  Instant& operator-=(Duration d) { return *this = sub(d); }
  friend bool operator==(Instant, Instant) noexcept = default;
  friend auto operator<=>(Instant, Instant) noexcept = default;
  const sys::unix::time::inner::Instant& inner() const noexcept { return i_; }

 private:
  // Private, so outside code gets new instants only from `now` or by arithmetic on existing ones.
  explicit Instant(sys::unix::time::inner::Instant i) noexcept : i_(i) {}
  sys::unix::time::inner::Instant i_;
};

// The supposedly earlier time was later by `duration()`.
struct SystemTimeError {
  // The size of the gap, without a sign; which side was later follows from the error itself.
  Duration duration_;
  Duration duration() const noexcept { return duration_; }
  core::str::Str description() const noexcept { return core::str::Str("other time was not earlier than self"); }
};

// A wall-clock time. This clock can be set back between two readings, so differences come as a
// `Result` rather than being cut to zero as for `Instant`.
class KEEL_EXPORT SystemTime {
 public:
  static SystemTime now() { return SystemTime(sys::unix::time::SystemTime::now()); }
  // `nsec` is passed on without a check here; callers give the part below one second, 0 to
  // 999999999.
  static constexpr SystemTime from_timespec(i64 sec, u32 nsec) noexcept {
    return SystemTime(sys::unix::time::SystemTime{{sec, nsec}});
  }
  core::result::Result<Duration, SystemTimeError> duration_since(SystemTime earlier) const;
  // Gives an error if the clock now reads earlier than this time, for instance after it was set
  // back.
  core::result::Result<Duration, SystemTimeError> elapsed() const { return now().duration_since(*this); }
  Option<SystemTime> checked_add(Duration d) const noexcept {
    auto r = t_.t.checked_add_duration(d);
    if (r.is_none()) return core::option::None;
    return SystemTime(sys::unix::time::SystemTime{*r});
  }
  Option<SystemTime> checked_sub(Duration d) const noexcept {
    auto r = t_.t.checked_sub_duration(d);
    if (r.is_none()) return core::option::None;
    return SystemTime(sys::unix::time::SystemTime{*r});
  }
  SystemTime add(Duration d) const;
  SystemTime sub(Duration d) const;
  friend SystemTime operator+(SystemTime a, Duration d) { return a.add(d); }
  friend SystemTime operator-(SystemTime a, Duration d) { return a.sub(d); }
  // As for `Instant`, an overflow panics before anything is assigned.
  SystemTime& operator+=(Duration d) { return *this = add(d); }
  SystemTime& operator-=(Duration d) { return *this = sub(d); }
  friend constexpr bool operator==(SystemTime, SystemTime) noexcept = default;
  friend constexpr auto operator<=>(SystemTime, SystemTime) noexcept = default;
  const sys::unix::time::Timespec& timespec() const noexcept { return t_.t; }

 private:
  explicit constexpr SystemTime(sys::unix::time::SystemTime t) noexcept : t_(t) {}
  sys::unix::time::SystemTime t_;
};

// The zero point for `duration_since`: a time built from 10 s and 5 ns lies 10.000000005 s after
// it, and a time before 1970 gives an error.
inline constexpr SystemTime UNIX_EPOCH = SystemTime::from_timespec(0, 0);

}  // namespace keel::std::time

namespace keel::core::fmt {
// Prints a fixed text without the size of the gap, which callers must take from `duration()`.
template <> struct Display<std::time::SystemTimeError> {
  static Result fmt(const std::time::SystemTimeError&, Formatter& f) {
    return f.write_str(Str("second time provided was later than self"));
  }
};
}  // namespace keel::core::fmt
