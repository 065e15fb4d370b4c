// `Fp`: a do-it-yourself floating-point value f * 2^e with a 64-bit significand, the working
// number of Grisu's digit generation. Exact except where `mul` rounds.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::core::num::diy_float {

// Panics with "assertion failed: edelta >= 0" (misuse of `normalize_to`).
KEEL_NORETURN KEEL_EXPORT KEEL_COLD void normalize_to_failed();

struct Fp {
  u64 f;
  i16 e;

  // The high 64 bits of the 128-bit product, rounded to nearest (ties up).
  constexpr Fp mul(const Fp& other) const noexcept {
    constexpr u64 MASK = 0xFFFFFFFFull;
    u64 a = f >> 32, b = f & MASK, c = other.f >> 32, d = other.f & MASK;
    u64 ac = a * c, bc = b * c, ad = a * d, bd = b * d;
    u64 tmp = (bd >> 32) + (ad & MASK) + (bc & MASK) + (1ull << 31);
    return Fp{ac + (ad >> 32) + (bc >> 32) + (tmp >> 32), static_cast<i16>(e + other.e + 64)};
  }
  // Shifted left until bit 63 is set (f must be non-zero).
  constexpr Fp normalize() const noexcept {
    int s = __builtin_clzll(f);
    return Fp{f << s, static_cast<i16>(e - s)};
  }
  // Shifted to exponent `to` (at most this exponent); no bit may be lost.
  constexpr Fp normalize_to(i16 to) const {
    int edelta = e - to;
    if (edelta < 0) normalize_to_failed();
    return Fp{f << edelta, to};
  }
};

}  // namespace keel::core::num::diy_float
