// The Eisel-Lemire step: w * 10^q to the nearest float from a 128-bit approximation of 5^q,
// or an undecided result (e < 0) when the approximation cannot settle the rounding.
#pragma once

#include "keel/core/num/dec2flt/common.hpp"
#include "keel/core/num/dec2flt/float.hpp"
#include "keel/core/num/dec2flt/table.hpp"
#include "keel/core/panicking.hpp"

namespace keel::core::num::dec2flt::lemire {

using common::BiasedFp;

// floor(q * log2(10)) + 63 for the decimal exponents the table covers.
constexpr i32 power(i32 q) noexcept { return ((q * 217706) >> 16) + 63; }

struct U128 {
  u64 lo, hi;
};
inline U128 full_multiplication(u64 a, u64 b) noexcept {
  u128 r = static_cast<u128>(a) * b;
  return U128{static_cast<u64>(r), static_cast<u64>(r >> 64)};
}

// The high 128 bits of w * 5^q as far as `precision` bits need them: (low word, high word).
// q outside -342..308 panics (index out of bounds).
inline U128 compute_product_approx(i64 q, u64 w, usize precision) {
  u64 mask = precision < 64 ? ~u64{0} >> precision : ~u64{0};
  i64 index = q - table::SMALLEST_POWER_OF_FIVE;
  if (index < 0 || static_cast<usize>(index) >= table::N_POWERS_OF_FIVE)
    panicking::panic_bounds_check(static_cast<usize>(index), table::N_POWERS_OF_FIVE,
                                  KEEL_LOC_HERE("library/core/src/num/dec2flt/lemire"));
  const u64* entry = table::POWER_OF_FIVE_128[index];
  U128 first = full_multiplication(w, entry[0]);
  if ((first.hi & mask) == mask) {
    U128 second = full_multiplication(w, entry[1]);
    first.lo += second.hi;
    if (second.hi > first.lo) first.hi += 1;
  }
  return first;
}

// w * 10^q as a biased float; e = -1 when undecided.
template <class F>
__attribute__((always_inline)) inline BiasedFp compute_float(i64 q, u64 w) {
  using R = RawFloat<F>;
  const BiasedFp fp_zero = BiasedFp::zero_pow2(0);
  const BiasedFp fp_inf = BiasedFp::zero_pow2(R::INFINITE_POWER);
  const BiasedFp fp_error = BiasedFp::zero_pow2(-1);
  if (w == 0 || q < R::SMALLEST_POWER_OF_TEN) return fp_zero;
  if (q > R::LARGEST_POWER_OF_TEN) return fp_inf;
  int lz = __builtin_clzll(w);
  w <<= lz;
  U128 p = compute_product_approx(q, w, R::MANTISSA_EXPLICIT_BITS + 3);
  if (p.lo == ~u64{0}) {
    // The product may be short by one in its low bits; only some exponents are known safe.
    bool inside_safe_exponent = q >= -27 && q <= 55;
    if (!inside_safe_exponent) return fp_error;
  }
  int upperbit = static_cast<int>(p.hi >> 63);
  int shift = upperbit + 64 - R::MANTISSA_EXPLICIT_BITS - 3;
  u64 mantissa = p.hi >> shift;
  i32 power2 = power(static_cast<i32>(q)) + upperbit - lz - R::MINIMUM_EXPONENT;
  if (power2 <= 0) {
    // Subnormal (or zero).
    if (-power2 + 1 >= 64) return fp_zero;
    mantissa >>= -power2 + 1;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    power2 = mantissa >= (u64{1} << R::MANTISSA_EXPLICIT_BITS) ? 1 : 0;
    return BiasedFp{mantissa, power2};
  }
  // An exact halfway case must round to even rather than up.
  if (p.lo <= 1 && q >= R::MIN_EXPONENT_ROUND_TO_EVEN && q <= R::MAX_EXPONENT_ROUND_TO_EVEN &&
      (mantissa & 3) == 1 && (mantissa << shift) == p.hi)
    mantissa &= ~u64{1};
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (u64{2} << R::MANTISSA_EXPLICIT_BITS)) {
    mantissa = u64{1} << R::MANTISSA_EXPLICIT_BITS;
    power2 += 1;
  }
  mantissa &= ~(u64{1} << R::MANTISSA_EXPLICIT_BITS);
  if (power2 >= R::INFINITE_POWER) return fp_inf;
  return BiasedFp{mantissa, power2};
}

}  // namespace keel::core::num::dec2flt::lemire
