// Shortest digits by fixed-width multiplication: the value and both ends of its rounding
// interval are scaled by one 125-bit power of five into 64-bit integers, then digits are removed
// while the interval still holds a shorter number, and the last kept digit is rounded to the
// closest (a tie rounds up). The result is the one `dragon::format_shortest` computes (the
// shortest digits in the interval, closest to the value), checked against it on every f32 and on
// random f64; it is the fast path of float formatting, where Grisu and Dragon stay the reference.
//
// Never allocates, never fails; panics only on the same broken-input assertions as Grisu.
#pragma once

#include "keel/core/num/flt2dec/mod.hpp"

namespace keel::core::num::flt2dec::strategy::shortest {

// Low word first.
KEEL_EXPORT extern const u64 POW5_INV[342][2];
KEEL_EXPORT extern const u64 POW5[342][2];

// The shortest digits of `d` into `buf` (at least MAX_SIG_DIGITS bytes).
KEEL_EXPORT Digits format_shortest(const Decoded& d, slice::Slice<u8> buf);

// The same digits as one integer: the value is about `digits` * 10^`exp10`, digits < 10^17 and
// not zero. For callers that lay the text out themselves. Requires a well-formed `Decoded` (what
// `decode` returns for a finite non-zero value); nothing is checked.
struct Decimal {
  u64 digits;
  i32 exp10;
};
KEEL_EXPORT Decimal shortest_decimal(const Decoded& d) noexcept;
// The same digits for a `Decoded` of an f32 (what `decode` returns for a finite non-zero f32),
// in 64-bit arithmetic: one 64-bit multiplier per power of five (the high word of the 125-bit
// tables) and a 32-bit digit loop. Identical to `shortest_decimal` on every f32.
KEEL_EXPORT Decimal shortest_decimal_f32(const Decoded& d) noexcept;

namespace detail {
// 10^0 to 10^19: every power of ten a u64 holds.
inline constexpr u64 POW10[20] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull,
                                  1000000000000000000ull,
                                  10000000000000000000ull};

// The number of decimal digits of 0 < v < 10^17: from the bit length, one comparison.
constexpr u32 decimal_length17(u64 v) noexcept {
  const u32 t = static_cast<u32>((64 - __builtin_clzll(v | 1)) * 1233) >> 12;
  return t + (v >= POW10[t]);
}

inline constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void put_pair(u8* p, u32 r) noexcept { __builtin_memcpy(p, DIGIT_PAIRS + 2 * r, 2); }

// The `len` decimal digits of v, most significant first: eight at a time in 32-bit arithmetic
// below the top, then pairs.
inline void write_digits(u8* out, u64 v, u32 len) noexcept {
  u8* p = out + len;
  while (v >= 100000000) {
    const u64 q = v / 100000000;
    u32 r = static_cast<u32>(v - q * 100000000);
    const u32 c = r % 10000, d = r / 10000;
    put_pair(p - 2, c % 100);
    put_pair(p - 4, c / 100);
    put_pair(p - 6, d % 100);
    put_pair(p - 8, d / 100);
    p -= 8;
    v = q;
  }
  u32 w = static_cast<u32>(v);
  while (w >= 100) {
    put_pair(p - 2, w % 100);
    p -= 2;
    w /= 100;
  }
  if (w >= 10) put_pair(p - 2, w);
  else *--p = static_cast<u8>('0' + w);
}

}  // namespace detail

}  // namespace keel::core::num::flt2dec::strategy::shortest
