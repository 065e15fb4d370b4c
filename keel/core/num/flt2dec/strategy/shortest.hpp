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

// The eight decimal digits of r < 10^8 (leading zeros kept) at p, in one store: the halves,
// quarters and single digits are split in parallel lanes of one word.
inline void put_eight(u8* p, u32 r) noexcept {
  u64 y = (r / 10000) | (static_cast<u64>(r % 10000) << 32);
  u64 z = ((y * 10486) >> 20) & 0x0000007F0000007Full;  // each 32-bit lane / 100
  y = z | ((y - z * 100) << 16);
  z = ((y * 103) >> 10) & 0x000F000F000F000Full;  // each 16-bit lane / 10
  y = z | ((y - z * 10) << 8);
  y |= 0x3030303030303030ull;
  __builtin_memcpy(p, &y, 8);
}

// The last m digits of v (leading zeros kept) ending just before `end`; returns v / 10^m.
inline u64 write_last(u8* end, u64 v, u32 m) noexcept {
  for (; m >= 8; m -= 8) {
    const u64 q = v / 100000000;
    end -= 8;
    put_eight(end, static_cast<u32>(v - q * 100000000));
    v = q;
  }
  for (; m >= 2; m -= 2) {
    const u64 q = v / 100;
    end -= 2;
    put_pair(end, static_cast<u32>(v - q * 100));
    v = q;
  }
  if (m) {
    const u64 q = v / 10;
    *--end = static_cast<u8>('0' + (v - q * 10));
    v = q;
  }
  return v;
}

// The `len` decimal digits of v, most significant first: eight at a time below the top, then
// pairs. Writes exactly `len` bytes.
inline void write_digits(u8* out, u64 v, u32 len) noexcept {
  u8* p = out + len;
  while (v >= 100000000) {
    const u64 q = v / 100000000;
    p -= 8;
    put_eight(p, static_cast<u32>(v - q * 100000000));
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
