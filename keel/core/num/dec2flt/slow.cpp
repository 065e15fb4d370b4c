/*
 * Converts decimal text to a biased float by scaling a `Decimal` with binary shifts, one template
 * serving both widths. Every shift of the decimal is mirrored in `exp2`, so decimal times 2^exp2
 * stays the parsed value until the significand is rounded.
 */
#include "keel/core/num/dec2flt/slow.hpp"

#include "keel/core/num/dec2flt/decimal.hpp"
#include "keel/core/num/dec2flt/float.hpp"

namespace keel::core::num::dec2flt::slow {

using common::BiasedFp;
using decimal::Decimal;

namespace {

template <class F>
BiasedFp parse_long_mantissa(const u8* s, usize n) noexcept {
  using R = RawFloat<F>;
  constexpr usize MAX_SHIFT = 60;
  constexpr usize NUM_POWERS = 19;
  // The largest power of two not above 10^n, for n < 19.
  constexpr u8 POWERS[NUM_POWERS] = {0, 3, 6, 9, 13, 16, 19, 23, 26, 29, 33, 36, 39, 43, 46, 49, 53, 56, 59};
  // A position of 3 means a value below 1000 and gives shift 9, dividing by 512; 999 becomes about
  // 1.95, so the loop runs again.
  auto get_shift = [&](usize k) -> usize { return k < NUM_POWERS ? POWERS[k] : MAX_SHIFT; };
  const BiasedFp fp_zero = BiasedFp::zero_pow2(0);
  const BiasedFp fp_inf = BiasedFp::zero_pow2(R::INFINITE_POWER);

  Decimal d;
  decimal::parse_decimal(s, n, d);
  // Below 10^-324 even the smallest f64 subnormal is out of reach, and from 10^309 up nothing is
  // finite; f32 has the narrower range, so both cut-offs hold there too.
  if (d.digit_count == 0 || d.point_position < -324) return fp_zero;
  if (d.point_position >= 310) return fp_inf;

  i32 exp2 = 0;
  // Bring the value into [1/2, 1): first down while it has integer digits...
  while (d.point_position > 0) {
    usize shift = get_shift(static_cast<usize>(d.point_position));
    d.right_shift(shift);
    if (d.point_position < -Decimal::DECIMAL_POINT_RANGE) return fp_zero;
    exp2 += static_cast<i32>(shift);
  }
  // ...then up until its first digit is at least 5.
  while (d.point_position <= 0) {
    usize shift;
    if (d.point_position == 0) {
      u8 first = d.digits[0];
      if (first >= 5) break;
      // A leading 1 allows a factor of 4 (0.19 becomes 0.76), while 2 to 4 allow only 2, so the
      // value stays below 1.
      shift = first < 2 ? 2 : 1;
    } else {
      shift = get_shift(static_cast<usize>(-d.point_position));
    }
    d.left_shift(shift);
    if (d.point_position > Decimal::DECIMAL_POINT_RANGE) return fp_inf;
    exp2 -= static_cast<i32>(shift);
  }
  // The value is now in [1/2, 1); make it [1, 2) and move subnormals into range.
  exp2 -= 1;
  while (R::MINIMUM_EXPONENT + 1 > exp2) {
    usize k = static_cast<usize>((R::MINIMUM_EXPONENT + 1) - exp2);
    if (k > MAX_SHIFT) k = MAX_SHIFT;
    d.right_shift(k);
    exp2 += static_cast<i32>(k);
  }
  if (exp2 - R::MINIMUM_EXPONENT >= R::INFINITE_POWER) return fp_inf;
  d.left_shift(R::MANTISSA_EXPLICIT_BITS + 1);
  u64 mantissa = d.round();
  if (mantissa >= (u64{1} << (R::MANTISSA_EXPLICIT_BITS + 1))) {
    // Rounding carried into a new bit.
    d.right_shift(1);
    exp2 += 1;
    mantissa = d.round();
    // The carry may have lifted the largest finite exponent to infinity, so the range is tested
    // again.
    if (exp2 - R::MINIMUM_EXPONENT >= R::INFINITE_POWER) return fp_inf;
  }
  i32 power2 = exp2 - R::MINIMUM_EXPONENT;
  // Without the implicit leading bit the result is subnormal, and the biased exponent drops from 1
  // to 0.
  if (mantissa < (u64{1} << R::MANTISSA_EXPLICIT_BITS)) power2 -= 1;
  mantissa &= (u64{1} << R::MANTISSA_EXPLICIT_BITS) - 1;
  return BiasedFp{mantissa, power2};
}

}  // namespace

BiasedFp parse_long_mantissa_f64(const u8* s, usize n) noexcept { return parse_long_mantissa<f64>(s, n); }
BiasedFp parse_long_mantissa_f32(const u8* s, usize n) noexcept { return parse_long_mantissa<f32>(s, n); }

}  // namespace keel::core::num::dec2flt::slow
