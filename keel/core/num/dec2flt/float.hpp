// `RawFloat`: the constants and bit-level operations of the two float types that parsing
// needs, as one trait so that every step of the conversion is written once.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::core::num {
enum class FpCategory : u8 { Nan, Infinite, Zero, Subnormal, Normal };
}  // namespace keel::core::num

namespace keel::core::num::dec2flt {

struct IntegerDecode {
  u64 mantissa;
  // Already lowered by the fraction width, so 1.0 decodes as 2^52 with exponent -52. For f64 it
  // runs from -1075 to 972, the latter for infinity and NaN.
  i16 exponent;
  i8 sign;  // 1 or -1
};

// Left undefined, so using a type other than the two below fails to compile.
template <class F> struct RawFloat;

template <> struct RawFloat<f64> {
  using Bits = u64;
  static constexpr int MANTISSA_EXPLICIT_BITS = 52;
  // Decimal exponents for which compute_float checks for an exact tie; outside them it skips the
  // round-to-even correction.
  static constexpr int MIN_EXPONENT_ROUND_TO_EVEN = -4;
  static constexpr int MAX_EXPONENT_ROUND_TO_EVEN = 23;
  static constexpr i64 MIN_EXPONENT_FAST_PATH = -22;
  // 10^22 is the largest power of ten an f64 holds exactly, because 5^22 fits in 53 bits and 5^23
  // does not.
  static constexpr i64 MAX_EXPONENT_FAST_PATH = 22;
  // 22 + 15: a small mantissa can absorb up to 15 further powers of ten, as 10^15 is still below
  // 2^53.
  static constexpr i64 MAX_EXPONENT_DISGUISED_FAST_PATH = 37;
  // 2^53, the bound up to which every integer is exact in an f64.
  static constexpr u64 MAX_MANTISSA_FAST_PATH = u64{2} << MANTISSA_EXPLICIT_BITS;
  // The negated exponent bias: compute_float subtracts it to obtain the biased exponent.
  static constexpr int MINIMUM_EXPONENT = -1023;
  static constexpr int INFINITE_POWER = 0x7FF;
  static constexpr int SIGN_INDEX = 63;
  // Below this even the largest 64-bit mantissa gives less than half the smallest subnormal: about
  // 1.8e19 * 10^-343 is 1.8e-324, so the result is zero.
  static constexpr i64 SMALLEST_POWER_OF_TEN = -342;
  static constexpr i64 LARGEST_POWER_OF_TEN = 308;
  static constexpr int EXP_BITS = 11;

  // Round to nearest, ties to even.
  static f64 from_u64(u64 v) noexcept { return static_cast<f64>(v); }
  static constexpr f64 from_u64_bits(u64 v) noexcept { return __builtin_bit_cast(f64, v); }
  static constexpr u64 to_bits(f64 v) noexcept { return __builtin_bit_cast(u64, v); }
  // 10^i exactly for i = 0..22 (indexed modulo 32; 23..31 give 0).
  static f64 pow10_fast_path(usize i) noexcept {
    static constexpr f64 T[32] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                  1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                                  1e22, 0,    0,    0,    0,    0,    0,    0,    0,    0};
    return T[i & 31];
  }
};

template <> struct RawFloat<f32> {
  using Bits = u32;
  static constexpr int MANTISSA_EXPLICIT_BITS = 23;
  static constexpr int MIN_EXPONENT_ROUND_TO_EVEN = -17;
  static constexpr int MAX_EXPONENT_ROUND_TO_EVEN = 10;
  static constexpr i64 MIN_EXPONENT_FAST_PATH = -10;
  // The same limit for 24 bits: 5^10 = 9765625 fits and 5^11 does not.
  static constexpr i64 MAX_EXPONENT_FAST_PATH = 10;
  // 10 + 7, as 10^7 is below 2^24.
  static constexpr i64 MAX_EXPONENT_DISGUISED_FAST_PATH = 17;
  static constexpr u64 MAX_MANTISSA_FAST_PATH = u64{2} << MANTISSA_EXPLICIT_BITS;
  static constexpr int MINIMUM_EXPONENT = -127;
  static constexpr int INFINITE_POWER = 0xFF;
  static constexpr int SIGN_INDEX = 31;
  static constexpr i64 SMALLEST_POWER_OF_TEN = -65;
  static constexpr i64 LARGEST_POWER_OF_TEN = 38;
  static constexpr int EXP_BITS = 8;

  static f32 from_u64(u64 v) noexcept { return static_cast<f32>(v); }
  static constexpr f32 from_u64_bits(u64 v) noexcept { return __builtin_bit_cast(f32, static_cast<u32>(v)); }
  // Widens with zeros, so shared code can shift by SIGN_INDEX and be left with the sign bit alone.
  static constexpr u64 to_bits(f32 v) noexcept { return __builtin_bit_cast(u32, v); }
  // 10^i exactly for i = 0..10 (indexed modulo 16; 11..15 give 0).
  static f32 pow10_fast_path(usize i) noexcept {
    static constexpr f32 T[16] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f, 0, 0, 0, 0, 0};
    return T[i & 15];
  }
};

// (significand, exponent, sign) with value = sign * significand * 2^exponent; the significand
// of a subnormal is twice its fraction field (exponent -150 or -1075).
template <class F>
constexpr IntegerDecode integer_decode(F v) noexcept {
  using R = RawFloat<F>;
  u64 bits = R::to_bits(v);
  i8 sign = (bits >> R::SIGN_INDEX) ? -1 : 1;
  int e = static_cast<int>((bits >> R::MANTISSA_EXPLICIT_BITS) & ((1u << R::EXP_BITS) - 1));
  u64 frac = bits & ((u64{1} << R::MANTISSA_EXPLICIT_BITS) - 1);
  // Exponent field 0 has the same scale as field 1, yet e - bias comes out one lower for it.
  // Doubling the fraction makes up for that; normal values get their hidden bit instead.
  u64 mant = e == 0 ? frac << 1 : frac | (u64{1} << R::MANTISSA_EXPLICIT_BITS);
  int bias = -R::MINIMUM_EXPONENT + R::MANTISSA_EXPLICIT_BITS;
  return IntegerDecode{mant, static_cast<i16>(e - bias), sign};
}

// Works on the bits with the sign left out, so -0.0 is Zero and negative infinity is Infinite.
template <class F>
constexpr FpCategory classify(F v) noexcept {
  using R = RawFloat<F>;
  u64 bits = R::to_bits(v);
  u64 e = (bits >> R::MANTISSA_EXPLICIT_BITS) & ((u64{1} << R::EXP_BITS) - 1);
  u64 frac = bits & ((u64{1} << R::MANTISSA_EXPLICIT_BITS) - 1);
  if (e == (u64{1} << R::EXP_BITS) - 1) return frac ? FpCategory::Nan : FpCategory::Infinite;
  if (e == 0) return frac ? FpCategory::Subnormal : FpCategory::Zero;
  return FpCategory::Normal;
}

}  // namespace keel::core::num::dec2flt
