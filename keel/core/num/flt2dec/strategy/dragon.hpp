// Dragon digit generation: shortest and exact digits by exact big-number arithmetic
// (`Big32x40`). Always correct; slower than Grisu, which falls back to it.
#pragma once

#include "keel/core/num/bignum.hpp"
#include "keel/core/num/flt2dec/mod.hpp"

namespace keel::core::num::flt2dec::strategy::dragon {

inline constexpr u32 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
inline constexpr u32 TWOPOW10[10] = {2, 20, 200, 2000, 20000, 200000, 2000000, 20000000, 200000000, 2000000000};

// 10^16, 10^32, 10^64, 10^128, 10^256 as little-endian base-2^32 digits.
KEEL_EXPORT extern const u32 POW10TO16[2];
KEEL_EXPORT extern const u32 POW10TO32[4];
KEEL_EXPORT extern const u32 POW10TO64[7];
KEEL_EXPORT extern const u32 POW10TO128[14];
KEEL_EXPORT extern const u32 POW10TO256[27];

// x * 10^n for n < 512.
KEEL_EXPORT bignum::Big32x40& mul_pow10(bignum::Big32x40& x, usize n);

// An estimate k of the decimal exponent of mant * 2^exp with 10^(k-1) <= value, never above.
KEEL_EXPORT i16 estimate_scaling_factor(u64 mant, i16 exp) noexcept;

KEEL_EXPORT Digits format_shortest(const Decoded& d, slice::Slice<u8> buf);
KEEL_EXPORT Digits format_exact(const Decoded& d, slice::Slice<u8> buf, i16 limit);

}  // namespace keel::core::num::flt2dec::strategy::dragon
