// `decode`: a float split into the exact integers that digit generation works on.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::core::num::flt2dec::decoder {

// A finite non-zero value mant * 2^exp whose rounding interval runs from (mant - minus) * 2^exp
// to (mant + plus) * 2^exp; `inclusive` when the ends read back as the value itself.
struct Decoded {
  u64 mant;
  u64 minus;
  u64 plus;
  i16 exp;
  bool inclusive;
  friend constexpr bool operator==(const Decoded&, const Decoded&) noexcept = default;
};

struct FullDecoded {
  enum Kind : u8 { Nan, Infinite, Zero, Finite };
  Kind kind;
  Decoded finite;  // for `Finite`
};

struct DecodeResult {
  bool negative;
  FullDecoded full;
};

namespace detail {
constexpr DecodeResult decode_bits(u64 bits, int frac_bits, int exp_bits, int bias) noexcept {
  bool neg = (bits >> (frac_bits + exp_bits)) & 1;
  u64 e_field = (bits >> frac_bits) & ((1ull << exp_bits) - 1);
  u64 frac = bits & ((1ull << frac_bits) - 1);
  u64 hidden = 1ull << frac_bits;
  if (e_field == (1ull << exp_bits) - 1)
    return {neg, {frac ? FullDecoded::Nan : FullDecoded::Infinite, {}}};
  u64 mant = e_field == 0 ? frac << 1 : frac | hidden;
  i16 exp = static_cast<i16>(static_cast<int>(e_field) - bias - frac_bits);
  if (e_field == 0) exp = static_cast<i16>(1 - bias - frac_bits - 1);
  bool even = (mant & 1) == 0;
  if (mant == 0) return {neg, {FullDecoded::Zero, {}}};
  if (e_field == 0) return {neg, {FullDecoded::Finite, {mant, 1, 1, exp, even}}};
  if (mant == hidden) return {neg, {FullDecoded::Finite, {mant << 2, 1, 2, static_cast<i16>(exp - 2), even}}};
  return {neg, {FullDecoded::Finite, {mant << 1, 1, 1, static_cast<i16>(exp - 1), even}}};
}
}  // namespace detail

// Sign and class of v; for finite non-zero values the exact integers described above.
constexpr DecodeResult decode(f64 v) noexcept { return detail::decode_bits(__builtin_bit_cast(u64, v), 52, 11, 1023); }
constexpr DecodeResult decode(f32 v) noexcept {
  return detail::decode_bits(__builtin_bit_cast(u32, v), 23, 8, 127);
}

}  // namespace keel::core::num::flt2dec::decoder
