// Grisu digit generation: shortest and exact digits with 64-bit fixed-point arithmetic and one
// cached power of ten. The `_opt` forms return nothing when they cannot prove their digits
// correct; `format_shortest` and `format_exact` then fall back to Dragon, so their output is
// always exact.
#pragma once

#include "keel/core/num/diy_float.hpp"
#include "keel/core/num/flt2dec/mod.hpp"

namespace keel::core::num::flt2dec::strategy::grisu {

// The window for the scaled binary exponent.
inline constexpr i16 ALPHA = -60;
inline constexpr i16 GAMMA = -32;

struct CachedPow10 {
  u64 f;
  i16 e;
  i16 k;
};
// 10^k for k = -308, -300, ..., 332 as normalized f * 2^e.
KEEL_EXPORT extern const CachedPow10 CACHED_POW10[81];
inline constexpr i16 CACHED_POW10_FIRST_E = -1087;
inline constexpr i16 CACHED_POW10_LAST_E = 1039;

// The cached power whose product with a value of binary exponent `e` lands in the window:
// (minus k, the power as an Fp).
struct CachedPower {
  i16 k;
  diy_float::Fp fp;
};
KEEL_EXPORT CachedPower cached_power(i16 alpha, i16 gamma) noexcept;

// The largest power of ten not above x (x > 0): (kappa, 10^kappa).
struct Pow10 {
  u8 kappa;
  u32 ten_kappa;
};
KEEL_EXPORT Pow10 max_pow10_no_more_than(u32 x) noexcept;

// Requires d.mant + d.plus < 2^61 and a buffer of at least MAX_SIG_DIGITS bytes.
KEEL_EXPORT option::Option<Digits> format_shortest_opt(const Decoded& d, slice::Slice<u8> buf);
// Requires d.mant < 2^61 and a non-empty buffer.
KEEL_EXPORT option::Option<Digits> format_exact_opt(const Decoded& d, slice::Slice<u8> buf, i16 limit);

KEEL_EXPORT Digits format_shortest(const Decoded& d, slice::Slice<u8> buf);
KEEL_EXPORT Digits format_exact(const Decoded& d, slice::Slice<u8> buf, i16 limit);

}  // namespace keel::core::num::flt2dec::strategy::grisu
