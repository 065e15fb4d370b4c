// Checked conversion between integer types (8 to 128 bits, signed and unsigned, and the machine
// word): the value when the target type holds it, otherwise `TryFromIntError`.
//
//   auto a = keel::core::num::try_from<u8>(300);     // Err(TryFromIntError)
//   auto b = keel::core::num::try_from<i8>(-128L);   // Ok(-128)
//
// Allocates nothing and never panics.
#pragma once

#include <limits>
#include <type_traits>

#include "keel/core/fmt/num.hpp"
#include "keel/core/num/error.hpp"
#include "keel/core/result/result.hpp"

namespace keel::core::num {

namespace detail {
template <class T>
constexpr bool int_is_signed() noexcept {
  return static_cast<T>(-1) < static_cast<T>(0);
}
template <class T>
constexpr T int_max() noexcept {
  if constexpr (::std::is_same_v<T, i128>) return static_cast<i128>((static_cast<u128>(1) << 127) - 1);
  else if constexpr (::std::is_same_v<T, u128>) return ~static_cast<u128>(0);
  else return ::std::numeric_limits<T>::max();
}
template <class T>
constexpr T int_min() noexcept {
  if constexpr (::std::is_same_v<T, i128>) return -int_max<i128>() - 1;
  else if constexpr (::std::is_same_v<T, u128>) return 0;
  else return ::std::numeric_limits<T>::min();
}
}  // namespace detail

// Whether integer `v` lies in the range of integer type To.
template <class To, class From>
  requires ::keel::core::fmt::num::is_int_v<To> && ::keel::core::fmt::num::is_int_v<From>
constexpr bool fits_in(From v) noexcept {
  if constexpr (detail::int_is_signed<From>()) {
    if (v < 0) {
      if constexpr (!detail::int_is_signed<To>()) return false;
      else return static_cast<i128>(v) >= static_cast<i128>(detail::int_min<To>());
    }
  }
  // v >= 0 here: compare as the widest unsigned type.
  return static_cast<u128>(v) <= static_cast<u128>(detail::int_max<To>());
}

// `To::try_from(v)`: checked narrowing (or a widening that always succeeds).
template <class To, class From>
  requires ::keel::core::fmt::num::is_int_v<To> && ::keel::core::fmt::num::is_int_v<From>
constexpr result::Result<To, error::TryFromIntError> try_from(From v) noexcept {
  if (!fits_in<To>(v)) return result::Err(error::TryFromIntError{});
  return result::Ok(static_cast<To>(v));
}

}  // namespace keel::core::num
