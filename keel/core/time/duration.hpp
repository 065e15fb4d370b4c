// `Duration`: a span of time, whole seconds (u64) and nanoseconds (u32, below 10^9).
//
//   Duration d = Duration::from_millis(1500);     // 1.5s
//   d + Duration::from_nanos(1);                  // panics on overflow; checked_add gives None
//   keel::format("{:?}", d)                       // "1.5s"; "{:.2?}" and "{:+?}" work too
//
// Arithmetic panics with a fixed message at the caller's location where the checked form gives
// nothing. Nothing here allocates.
#pragma once

#include "keel/core/fmt/mod.hpp"

namespace keel::core::time {

using panic::location::Location;

inline constexpr u32 NANOS_PER_SEC = 1000000000;
inline constexpr u32 NANOS_PER_MILLI = 1000000;
inline constexpr u32 NANOS_PER_MICRO = 1000;

// A span kept in normal form: `nanos_` stays below NANOS_PER_SEC, so equal spans have equal fields
// and comparison can go field by field. The factories that take smaller units reduce their input
// first, and addition and subtraction rely on the bound to carry or borrow at most one second.
class KEEL_EXPORT Duration {
 public:
  constexpr Duration() noexcept : secs_(0), nanos_(0) {}
  // `nanos` may exceed a second: the excess carries into the seconds ("overflow in
  // Duration::new" if that overflows).
  static Duration make(u64 secs, u32 nanos, const Location& loc = Location::caller());
  static constexpr Duration from_secs(u64 s) noexcept { return Duration(s, 0); }
  static constexpr Duration from_millis(u64 ms) noexcept {
    // The remainder is at most 999, so the product is at most 999000000 and fits a u32; 1500
    // becomes 1 second and 500000000 nanoseconds.
    return Duration(ms / 1000, static_cast<u32>(ms % 1000) * NANOS_PER_MILLI);
  }
  static constexpr Duration from_micros(u64 us) noexcept {
    return Duration(us / 1000000, static_cast<u32>(us % 1000000) * NANOS_PER_MICRO);
  }
  static constexpr Duration from_nanos(u64 ns) noexcept {
    return Duration(ns / NANOS_PER_SEC, static_cast<u32>(ns % NANOS_PER_SEC));
  }
  static constexpr Duration ZERO() noexcept { return Duration(); }
  static constexpr Duration MAX() noexcept { return Duration(~u64{0}, NANOS_PER_SEC - 1); }

  constexpr u64 as_secs() const noexcept { return secs_; }
  constexpr u32 subsec_nanos() const noexcept { return nanos_; }
  // Counts the whole sub-second part, not the digits left after the milliseconds: 1500000ns gives
  // 1500 here and 1 in subsec_millis.
  constexpr u32 subsec_micros() const noexcept { return nanos_ / NANOS_PER_MICRO; }
  constexpr u32 subsec_millis() const noexcept { return nanos_ / NANOS_PER_MILLI; }
  // The product needs more than 64 bits for large second counts, hence the widening before the
  // multiplication.
  constexpr u128 as_nanos() const noexcept { return u128{secs_} * NANOS_PER_SEC + nanos_; }
  constexpr u128 as_micros() const noexcept { return u128{secs_} * 1000000 + nanos_ / NANOS_PER_MICRO; }
  constexpr u128 as_millis() const noexcept { return u128{secs_} * 1000 + nanos_ / NANOS_PER_MILLI; }
  constexpr bool is_zero() const noexcept { return secs_ == 0 && nanos_ == 0; }

  constexpr option::Option<Duration> checked_add(Duration o) const noexcept {
    u64 s;
    if (__builtin_add_overflow(secs_, o.secs_, &s)) return option::None;
    // Both parts are below 10^9, so the sum is below 2 * 10^9: it fits a u32, and one subtraction
    // brings it back in range.
    u32 n = nanos_ + o.nanos_;
    if (n >= NANOS_PER_SEC) {
      n -= NANOS_PER_SEC;
      // The carry can overflow even when the seconds did not: MAX plus 1ns fails here.
      if (__builtin_add_overflow(s, u64{1}, &s)) return option::None;
    }
    return Duration(s, n);
  }
  constexpr option::Option<Duration> checked_sub(Duration o) const noexcept {
    u64 s;
    if (__builtin_sub_overflow(secs_, o.secs_, &s)) return option::None;
    u32 n;
    if (nanos_ >= o.nanos_) {
      n = nanos_ - o.nanos_;
    } else {
      // Borrows a second: 1s - 1ns goes from s = 1 to 0 with n = 0 + 10^9 - 1 = 999999999. With no
      // second to borrow, as in 0s - 1ns, the difference would be negative and the result is
      // empty.
      if (__builtin_sub_overflow(s, u64{1}, &s)) return option::None;
      n = nanos_ + NANOS_PER_SEC - o.nanos_;
    }
    return Duration(s, n);
  }
  constexpr option::Option<Duration> checked_mul(u32 k) const noexcept {
    // Below 10^9 * 2^32, so it fits a u64. For 1.5s * 3 it is 1500000000, which adds 1 to the 3
    // seconds and leaves 500000000.
    u64 total = u64{nanos_} * k;
    u64 s;
    if (__builtin_mul_overflow(secs_, u64{k}, &s)) return option::None;
    if (__builtin_add_overflow(s, total / NANOS_PER_SEC, &s)) return option::None;
    return Duration(s, static_cast<u32>(total % NANOS_PER_SEC));
  }
  constexpr option::Option<Duration> checked_div(u32 d) const noexcept {
    if (d == 0) return option::None;
    u64 s = secs_ / d;
    // The seconds left over by the division are fewer than `d`, so multiplying them by 10^9 fits a
    // u64. 7s / 2 gives s = 3, carry = 1 and extra = 500000000.
    u64 carry = secs_ - s * d;
    u64 extra = carry * NANOS_PER_SEC / d;
    // With `carry` at most d - 1 and `nanos_` below 10^9, the sum stays below 10^9 and needs no
    // further carry.
    u32 n = static_cast<u32>(nanos_ / d + extra);
    return Duration(s, n);
  }
  constexpr Duration saturating_add(Duration o) const noexcept {
    auto r = checked_add(o);
    return r.is_some() ? *r : MAX();
  }
  constexpr Duration saturating_sub(Duration o) const noexcept {
    // An empty result here means `o` is the longer span, so the floor is zero.
    auto r = checked_sub(o);
    return r.is_some() ? *r : Duration();
  }
  constexpr Duration saturating_mul(u32 k) const noexcept {
    auto r = checked_mul(k);
    return r.is_some() ? *r : MAX();
  }

  // The panicking forms ("overflow when adding durations", ...).
  Duration add(Duration o, const Location& loc = Location::caller()) const;
  Duration sub(Duration o, const Location& loc = Location::caller()) const;
  Duration mul(u32 k, const Location& loc = Location::caller()) const;
  Duration div(u32 d, const Location& loc = Location::caller()) const;

  // The operators panic at the line of the expression: their right operand (the left one for
  // `k * d`) carries the location of the code that wrote it.
  using LocatedDuration = panic::location::Located<Duration>;
  using LocatedU32 = panic::location::Located<u32>;
  friend Duration operator+(Duration a, LocatedDuration b) { return a.add(b.value, b.loc); }
  friend Duration operator-(Duration a, LocatedDuration b) { return a.sub(b.value, b.loc); }
  friend Duration operator*(Duration a, LocatedU32 k) { return a.mul(k.value, k.loc); }
  friend Duration operator*(LocatedU32 k, Duration a) { return a.mul(k.value, k.loc); }
  friend Duration operator/(Duration a, LocatedU32 d) { return a.div(d.value, d.loc); }
  Duration& operator+=(LocatedDuration o) { return *this = add(o.value, o.loc); }
  Duration& operator-=(LocatedDuration o) { return *this = sub(o.value, o.loc); }
  Duration& operator*=(LocatedU32 k) { return *this = mul(k.value, k.loc); }
  Duration& operator/=(LocatedU32 d) { return *this = div(d.value, d.loc); }

  friend constexpr bool operator==(Duration a, Duration b) noexcept = default;
  // Compares in declaration order, so `secs_` must stay declared before `nanos_`.
  friend constexpr auto operator<=>(Duration a, Duration b) noexcept = default;

 private:
  // Does not reduce or check: callers must pass `n` below NANOS_PER_SEC.
  constexpr Duration(u64 s, u32 n) noexcept : secs_(s), nanos_(n) {}
  u64 secs_;
  u32 nanos_;
};

// Why floating-point seconds could not become a Duration.
struct FromFloatSecsError {
  enum Kind : u8 { Negative, OverflowOrNan };
  Kind kind;
  str::Str description() const noexcept {
    return kind == Negative ? str::Str("can not convert float seconds to Duration: value is negative")
                            : str::Str("can not convert float seconds to Duration: value is either too big or NaN");
  }
};

}  // namespace keel::core::time

namespace keel::core::fmt {
template <> struct Debug<time::Duration> {
  KEEL_EXPORT static Result fmt(const time::Duration& d, Formatter& f);
};
template <> struct Display<time::FromFloatSecsError> {
  static Result fmt(const time::FromFloatSecsError& e, Formatter& f) { return f.pad(e.description()); }
};
}  // namespace keel::core::fmt
