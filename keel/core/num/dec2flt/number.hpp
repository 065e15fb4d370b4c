// `Number`: a parsed decimal mantissa * 10^exponent, with the exact fast path for values whose
// mantissa and power of ten are both exactly representable.
#pragma once

#include "keel/core/num/dec2flt/float.hpp"
#include "keel/core/option/option.hpp"

namespace keel::core::num::dec2flt::number {

inline constexpr u64 INT_POW10[16] = {1,
                                      10,
                                      100,
                                      1000,
                                      10000,
                                      100000,
                                      1000000,
                                      10000000,
                                      100000000,
                                      1000000000,
                                      10000000000,
                                      100000000000,
                                      1000000000000,
                                      10000000000000,
                                      100000000000000,
                                      1000000000000000};

struct Number {
  i64 exponent;
  u64 mantissa;
  bool negative;
  bool many_digits;  // more than 19 significant digits; `mantissa` holds the first 19

  friend constexpr bool operator==(const Number&, const Number&) noexcept = default;

  // The value when one exact operation gives it correctly rounded, else nothing.
  template <class F>
  bool try_fast_path(F& out) const noexcept {
    using R = RawFloat<F>;
    if (!(R::MIN_EXPONENT_FAST_PATH <= exponent && exponent <= R::MAX_EXPONENT_DISGUISED_FAST_PATH &&
          mantissa <= R::MAX_MANTISSA_FAST_PATH && !many_digits))
      return false;
    F value;
    if (exponent <= R::MAX_EXPONENT_FAST_PATH) {
      value = R::from_u64(mantissa);
      if (exponent < 0) value = value / R::pow10_fast_path(static_cast<usize>(-exponent));
      else value = value * R::pow10_fast_path(static_cast<usize>(exponent));
    } else {
      // A disguised fast path: move the excess powers of ten into the mantissa.
      i64 shift = exponent - R::MAX_EXPONENT_FAST_PATH;
      u64 m;
      if (__builtin_mul_overflow(mantissa, INT_POW10[shift], &m) || m > R::MAX_MANTISSA_FAST_PATH) return false;
      value = R::from_u64(m) * R::pow10_fast_path(static_cast<usize>(R::MAX_EXPONENT_FAST_PATH));
    }
    out = negative ? -value : value;
    return true;
  }
};

}  // namespace keel::core::num::dec2flt::number
