// Text to integer, for every integer width (8 to 128 bits, signed and unsigned, and the machine
// word) in any radix from 2 to 36.
//
//   auto r = keel::core::num::from_str_radix<u8>("fF", 16);   // Ok(255)
//   auto n = keel::core::num::parse<i32>("-42");               // Ok(-42)
//
// Accepted text: an optional '+' (or '-' for signed types) and one or more digits of the
// radix, letters in either case; nothing else (no prefix, no spaces, no separators). Errors are
// returned as `ParseIntError`: `Empty` for "", `InvalidDigit` for any other byte (a sign alone
// included), `PosOverflow` / `NegOverflow` when the value does not fit. Only a radix outside
// 2..36 panics, at the caller's location. Allocates nothing.
#pragma once

#include <type_traits>

#include "keel/core/num/error.hpp"
#include "keel/core/num/nonzero.hpp"
#include "keel/core/panic/location.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::num {

using error::IntErrorKind;
using error::ParseIntError;

// Panics with "from_str_radix_int: must lie in the range `[2, 36]` - found {radix}".
KEEL_NORETURN KEEL_EXPORT KEEL_COLD void from_str_radix_panic(u32 radix, const panic::location::Location& loc);

template <class T>
concept ParseableInt = (::std::is_integral_v<T> && !::std::is_same_v<T, bool> && !::std::is_same_v<T, char> &&
                        !::std::is_same_v<T, char8_t> && !::std::is_same_v<T, char16_t> &&
                        !::std::is_same_v<T, char32_t> && !::std::is_same_v<T, wchar_t>) ||
                       ::std::is_same_v<T, i128> || ::std::is_same_v<T, u128>;

namespace detail {
template <class T>
inline constexpr bool is_signed_int = static_cast<T>(-1) < static_cast<T>(0);

// The value of digit byte `c` in `radix`, or a value >= radix when it is not a digit.
inline u32 digit_value(u8 c, u32 radix) noexcept {
  u32 d = static_cast<u32>(c) - '0';
  if (radix <= 10 || d < 10) return d;
  u32 l = (static_cast<u32>(c) | 0x20u) - 'a';
  return l < 26 ? l + 10 : 99;
}

template <class T>
inline result::Result<T, ParseIntError> parse_int(const u8* p, usize n, u32 radix) noexcept {
  using R = result::Result<T, ParseIntError>;
  if (n == 0) return R(result::Err(ParseIntError{IntErrorKind::Empty}));
  bool neg = false;
  if (p[0] == '+' || p[0] == '-') {
    if (n == 1) return R(result::Err(ParseIntError{IntErrorKind::InvalidDigit}));
    if (p[0] == '+') {
      ++p;
      --n;
    } else if constexpr (is_signed_int<T>) {
      neg = true;
      ++p;
      --n;
    }
  }
  T v = 0;
  const T r = static_cast<T>(radix);
  // Few enough digits that no value of the radix can overflow.
  if (radix <= 16 && n <= sizeof(T) * 2 - (is_signed_int<T> ? 1 : 0)) {
    if (neg) {
      for (usize i = 0; i < n; ++i) {
        u32 d = digit_value(p[i], radix);
        if (d >= radix) return R(result::Err(ParseIntError{IntErrorKind::InvalidDigit}));
        v = static_cast<T>(v * r - static_cast<T>(d));
      }
    } else {
      for (usize i = 0; i < n; ++i) {
        u32 d = digit_value(p[i], radix);
        if (d >= radix) return R(result::Err(ParseIntError{IntErrorKind::InvalidDigit}));
        v = static_cast<T>(v * r + static_cast<T>(d));
      }
    }
    return R(result::Ok(v));
  }
  // Types narrower than 64 bits: up to 19 digits of radix <= 10 cannot overflow a u64, so
  // accumulate the magnitude there and check the range once. Since the prefix values only
  // grow, the range check at the first invalid digit tells whether an overflow came first.
  if constexpr (sizeof(T) < 8) {
    if (radix <= 10 && n <= 19) {
      constexpr u64 MAXV = is_signed_int<T> ? (u64{1} << (sizeof(T) * 8 - 1)) - 1 : (u64{1} << (sizeof(T) * 8)) - 1;
      const u64 limit = neg ? MAXV + 1 : MAXV;
      u64 m = 0;
      for (usize i = 0; i < n; ++i) {
        u32 d = static_cast<u32>(p[i]) - '0';
        if (d >= radix) {
          if (m > limit) break;
          return R(result::Err(ParseIntError{IntErrorKind::InvalidDigit}));
        }
        m = m * radix + d;
      }
      if (m > limit)
        return R(result::Err(ParseIntError{neg ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow}));
      return R(result::Ok(neg ? static_cast<T>(u64{0} - m) : static_cast<T>(m)));
    }
  }
  if (neg) {
    for (usize i = 0; i < n; ++i) {
      T m;
      bool mo = __builtin_mul_overflow(v, r, &m);
      u32 d = digit_value(p[i], radix);
      if (d >= radix) return R(result::Err(ParseIntError{IntErrorKind::InvalidDigit}));
      if (mo || __builtin_sub_overflow(m, static_cast<T>(d), &v))
        return R(result::Err(ParseIntError{IntErrorKind::NegOverflow}));
    }
  } else {
    for (usize i = 0; i < n; ++i) {
      T m;
      bool mo = __builtin_mul_overflow(v, r, &m);
      u32 d = digit_value(p[i], radix);
      if (d >= radix) return R(result::Err(ParseIntError{IntErrorKind::InvalidDigit}));
      if (mo || __builtin_add_overflow(m, static_cast<T>(d), &v))
        return R(result::Err(ParseIntError{IntErrorKind::PosOverflow}));
    }
  }
  return R(result::Ok(v));
}
}  // namespace detail

// `src` as a T in `radix` (2..36; anything else panics at `loc`).
template <ParseableInt T>
inline result::Result<T, ParseIntError> from_str_radix(
    str::Str src, u32 radix, const panic::location::Location& loc = panic::location::Location::caller()) {
  if (KEEL_UNLIKELY(radix < 2 || radix > 36)) from_str_radix_panic(radix, loc);
  return detail::parse_int<T>(src.as_ptr(), src.len(), radix);
}

// The decimal text conversion of T.
template <ParseableInt T>
inline result::Result<T, ParseIntError> parse(str::Str src) noexcept {
  return detail::parse_int<T>(src.as_ptr(), src.len(), 10);
}

// For the non-zero types: as `from_str_radix`, giving the non-zero type; a result of 0 is
// reported as `Zero`.
template <ParseableInt T>
inline result::Result<nonzero::NonZero<T>, ParseIntError> from_str_radix_nonzero(
    str::Str src, u32 radix, const panic::location::Location& loc = panic::location::Location::caller()) {
  auto r = from_str_radix<T>(src, radix, loc);
  if (r.is_err()) return result::Err(r.unwrap_err_unchecked());
  if (*r == 0) return result::Err(ParseIntError{IntErrorKind::Zero});
  return result::Ok(nonzero::NonZero<T>::new_unchecked(*r));
}

// The decimal text conversion of a non-zero type (`NonZeroU32::from_str`, ...).
template <class N>
  requires ::std::is_same_v<N, nonzero::NonZero<typename N::value_type>>
inline result::Result<N, ParseIntError> parse(str::Str src) noexcept {
  auto r = detail::parse_int<typename N::value_type>(src.as_ptr(), src.len(), 10);
  if (r.is_err()) return result::Err(r.unwrap_err_unchecked());
  if (*r == 0) return result::Err(ParseIntError{IntErrorKind::Zero});
  return result::Ok(N::new_unchecked(*r));
}

}  // namespace keel::core::num
