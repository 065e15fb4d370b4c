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

namespace detail {
// The number of decimal digits of v < 10^17.
constexpr u32 decimal_length17(u64 v) noexcept {
  if (v >= 10000000000000000ull) return 17;
  if (v >= 1000000000000000ull) return 16;
  if (v >= 100000000000000ull) return 15;
  if (v >= 10000000000000ull) return 14;
  if (v >= 1000000000000ull) return 13;
  if (v >= 100000000000ull) return 12;
  if (v >= 10000000000ull) return 11;
  if (v >= 1000000000ull) return 10;
  if (v >= 100000000ull) return 9;
  if (v >= 10000000ull) return 8;
  if (v >= 1000000ull) return 7;
  if (v >= 100000ull) return 6;
  if (v >= 10000ull) return 5;
  if (v >= 1000ull) return 4;
  if (v >= 100ull) return 3;
  if (v >= 10ull) return 2;
  return 1;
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
