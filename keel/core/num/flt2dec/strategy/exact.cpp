#include "keel/core/num/flt2dec/strategy/exact.hpp"

#include "keel/core/num/flt2dec/strategy/grisu.hpp"
#include "keel/core/num/flt2dec/strategy/shortest.hpp"

namespace keel::core::num::flt2dec::strategy::exact {

namespace {

using u128 = unsigned __int128;

// The most digits the multiplication path produces: the digits stay below 2^60, which leaves
// at least 68 bits of remainder against an error of a few units.
constexpr usize MAX_DIGITS = 18;

// "Not decided here": no digits with the largest exponent (a decided result has digits, or
// none with an exponent at most the limit, which is never this one but for a limit of 32767,
// where the slow path decides). The fast path passes plain `Digits` around so that its result
// leaves in registers; an option built in memory and read back as the return value costs a
// failed store-to-load forward on every value.
constexpr Digits NONE{0, 32767};
constexpr bool decided(Digits r) noexcept { return r.len != 0 || r.exp != NONE.exp; }

using shortest::detail::POW10;

// The bit length of 5^e (1 for e = 0), as the tables use it.
constexpr i32 pow5bits(i32 e) noexcept { return static_cast<i32>((static_cast<u32>(e) * 1217359u) >> 19) + 1; }

// The number of decimal digits of v (1 for 0).
constexpr u32 decimal_length20(u64 v) noexcept {
  const u32 t = static_cast<u32>((64 - __builtin_clzll(v | 1)) * 1233) >> 12;
  return v == 0 ? 1 : t + (v >= POW10[t]);
}

// `digits` (already rounded, at most 10^n) as n digits with exponent k; 10^n means the rounding
// carried into a new leading digit: "1" and zeros, one exponent up, and one more '0' when the
// limit and the buffer leave room for it.
inline Digits emit(u8* out, usize cap, u64 digits, usize n, i32 k, i16 limit) noexcept {
  if (digits == POW10[n]) {
    out[0] = '1';
    for (usize i = 1; i < n; ++i) out[i] = '0';
    k += 1;
    if (k > limit && n < cap) out[n++] = '0';
    return Digits{n, static_cast<i16>(k)};
  }
  shortest::detail::write_digits(out, digits, static_cast<u32>(n));
  return Digits{n, static_cast<i16>(k)};
}

// n ASCII zeros at p, a word at a time.
inline void put_zeros(u8* p, usize n) noexcept {
  constexpr u64 ZEROS = 0x3030303030303030ull;
  usize i = 0;
  for (; i + 8 <= n; i += 8) __builtin_memcpy(p + i, &ZEROS, 8);
  for (; i < n; ++i) p[i] = '0';
}

// An integer value below 2^64: its digits by division, rounded exactly.
inline Digits exact_integer(u64 v, u8* out, usize cap, i16 limit) noexcept {
  const u32 len = decimal_length20(v);
  const i32 k = static_cast<i32>(len);
  if (k <= limit) return NONE;
  const usize n = static_cast<usize>(k - limit) < cap ? static_cast<usize>(k - limit) : cap;
  if (n >= len) {
    shortest::detail::write_digits(out, v, len);
    put_zeros(out + len, n - len);
    return Digits{n, static_cast<i16>(k)};
  }
  const u64 p = POW10[len - n];
  const u64 q = v / p, r = v - q * p, half = p / 2;
  const bool up = r > half || (r == half && (q & 1) == 1);
  return emit(out, cap, q + up, n, k, limit);
}

// The quotient and remainder of (hi * 2^64 + lo) / d, for hi < d: one hardware division, where
// the generic 128-bit division goes through a library call that divides twice.
inline u64 div128by64(u64 hi, u64 lo, u64 d, u64& rem) noexcept {
  u64 q, r;
  asm("divq %[d]" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), [d] "r"(d) : "cc");
  rem = r;
  return q;
}

// An integer value from 2^64 to 10^19 * 2^64 whose digits all fit (no rounding): its digits in runs
// of 19, then zeros. Nothing when rounding would be needed.
inline Digits exact_integer128(u128 v, u8* out, usize cap, i16 limit) noexcept {
  // At least 20 digits, and all of them wanted.
  if (cap < 20 || limit > 0) return NONE;
  constexpr u64 E19 = POW10[19];
  // v = (a * 10^19 + b) * 10^19 + c. The callers pass v < 2^127, so the high word is below
  // 10^19 and the first quotient fits a word (and is below 2 * 10^19).
  const u64 hi = static_cast<u64>(v >> 64), lo = static_cast<u64>(v);
  if (hi >= E19) return NONE;
  u64 c;
  const u64 q1 = div128by64(hi, lo, E19, c);
  const u64 a = q1 >= E19;
  const u64 b = q1 - (a ? E19 : 0);
  const u32 len = a != 0 ? decimal_length20(a) + 38 : decimal_length20(b) + 19;
  const i32 k = static_cast<i32>(len);
  const usize n = static_cast<usize>(k - limit) < cap ? static_cast<usize>(k - limit) : cap;
  if (n < len) return NONE;
  // From the last digit up: c and b with their leading zeros, then what is left of the top.
  u8* end = out + len;
  shortest::detail::write_last(end, c, 19);
  if (a != 0) {
    shortest::detail::write_last(end - 19, b, 19);
    shortest::detail::write_digits(out, a, len - 38);
  } else {
    shortest::detail::write_digits(out, b, len - 19);
  }
  put_zeros(out + len, n - len);
  return Digits{n, static_cast<i16>(k)};
}

// A value m * 2^e with a fraction (e < 0), wanted to at most 19 fractional digits (a limit of 0
// to -19), when its digits fit the buffer: m * 10^f fits 128 bits, and shifted right by -e it
// is the value times 10^f, whose remainder rounds it (ties to even). Nothing otherwise.
inline Digits exact_fraction(u64 m, i32 e, u8* out, usize cap, i16 limit) noexcept {
  if (limit > 0 || limit < -19 || e >= 0 || e < -124 || (m >> 61) != 0) return NONE;
  const u32 f = static_cast<u32>(-limit), s = static_cast<u32>(-e);
  const u128 p = static_cast<u128>(m) * POW10[f];  // below 2^125
  u128 v = p >> s;
  const u128 rem = p & ((static_cast<u128>(1) << s) - 1), half = static_cast<u128>(1) << (s - 1);
  v += rem > half || (rem == half && (v & 1) != 0);
  if (v == 0) return Digits{0, limit};
  const u64 hi = static_cast<u64>(v >> 64), lo = static_cast<u64>(v);
  u32 len;
  if (hi == 0) {
    len = decimal_length20(lo);
    if (len > cap) return NONE;
    shortest::detail::write_digits(out, lo, len);
  } else {
    // v < 2^125 < 10^19 * 2^64: one division, and a quotient below 10^19.
    u64 c;
    const u64 q = div128by64(hi, lo, POW10[19], c);
    len = decimal_length20(q) + 19;
    if (len > cap) return NONE;
    shortest::detail::write_digits(out, q, len - 19);
    shortest::detail::write_last(out + len, c, 19);
  }
  return Digits{len, static_cast<i16>(static_cast<i32>(len) - static_cast<i32>(f))};
}

// Powers 2^(59k), k = 0..18, in base 10^18 (least significant word first): every integer part
// a float has is m * 2^r * 2^(59k) with r < 59. Built at compile time by doublings.
constexpr u64 E18 = POW10[18];
constexpr u32 POW2_STEP = 59;
constexpr usize POW2_COUNT = 19;
constexpr usize POW2_WORDS = 19;  // 2^(59 * 18) < 10^320
struct Pow2Words {
  u64 w[POW2_COUNT][POW2_WORDS];
  u8 len[POW2_COUNT];
};
constexpr Pow2Words make_pow2_words() {
  Pow2Words t{};
  u64 cur[POW2_WORDS + 1] = {1};
  usize len = 1;
  for (usize k = 0; k < POW2_COUNT; ++k) {
    for (usize i = 0; i < len; ++i) t.w[k][i] = cur[i];
    t.len[k] = static_cast<u8>(len);
    u128 carry = 0;
    for (usize i = 0; i < len; ++i) {
      const u128 x = (static_cast<u128>(cur[i]) << POW2_STEP) + carry;
      cur[i] = static_cast<u64>(x % E18);
      carry = x / E18;
    }
    for (; carry != 0; carry /= E18) cur[len++] = static_cast<u64>(carry % E18);
  }
  return t;
}
constexpr Pow2Words POW2_WORDS_TABLE = make_pow2_words();
static_assert(POW2_WORDS_TABLE.len[POW2_COUNT - 1] <= POW2_WORDS);

// p / 10^18 and its remainder for p < 2 * 10^36. With R = floor(2^121 / 10^18), the product
// (p >> 57) * R / 2^64 falls short of p / 10^18 by less than R / 2^64 + (p >> 57) / 2^64,
// below 0.15 + 0.75: the quotient or one less, and one correction.
inline u64 div_e18(u128 p, u64& rem) noexcept {
  constexpr u64 RECIP = static_cast<u64>((static_cast<u128>(1) << 121) / E18);
  u64 q = static_cast<u64>((static_cast<u128>(static_cast<u64>(p >> 57)) * RECIP) >> 64);
  u64 r = static_cast<u64>(p) - q * E18;  // below 2 * 10^18: exact in a word
  if (r >= E18) {
    r -= E18;
    ++q;
  }
  rem = r;
  return q;
}

// The digits of an integer value m * 2^e (any size a decoded float has), all of them, rounded
// to the n digits wanted (ties to even) when fewer are wanted than the value has. Nothing when
// the value has no digit above the limit.
//
// The value is built in base 10^18 rather than converted from binary: m * 2^r (r = e mod 59)
// is two words, 2^(e - r) comes from a table, and their product takes two multiplications a
// word. The words of the product do not depend on each other (a word only adds the quotient
// and a small carry of the one below), where dividing a binary number by 10^18 would chain one
// hardware division after another through the remainders.
__attribute__((noinline)) Digits exact_integer_big(u64 m, i32 e, u8* out, usize cap, i16 limit) noexcept {
  if (e < 0 || static_cast<usize>(e) / POW2_STEP >= POW2_COUNT || (m >> 61) != 0) return NONE;
  // m * 2^r < 2^119: below 10^18 * 2^64 (one division) and below 6.7 * 10^35 (two words).
  const u32 r0 = static_cast<u32>(e) % POW2_STEP;
  const u128 v = static_cast<u128>(m) << r0;
  u64 m0;
  const u64 m1 = div128by64(static_cast<u64>(v >> 64), static_cast<u64>(v), E18, m0);
  const usize k2 = static_cast<usize>(e) / POW2_STEP;
  const u64* t = POW2_WORDS_TABLE.w[k2];
  const usize tl = POW2_WORDS_TABLE.len[k2];
  // Word j of the product: t[j] * m0 + t[j-1] * m1 (below 1.7 * 10^36), whose remainder by
  // 10^18 stays and whose quotient (below 1.7 * 10^18) moves up; a word is then below
  // 2.7 * 10^18 + 2, normalised with a carry of at most 2.
  u64 w[POW2_WORDS + 2];
  u64 up = 0, carry = 0, prev = 0;
  for (usize j = 0; j <= tl; ++j) {
    const u64 tj = j < tl ? t[j] : 0;
    const u128 p = static_cast<u128>(tj) * m0 + static_cast<u128>(prev) * m1;
    prev = tj;
    u64 lo;
    const u64 hi = div_e18(p, lo);
    u64 x = lo + up + carry;
    carry = (x >= E18) + (x >= 2 * E18);
    x -= carry * E18;
    w[j] = x;
    up = hi;
  }
  w[tl + 1] = up + carry;  // from t[tl-1] * m1 < 6.7 * 10^35: below 10^18
  usize len = tl + 2;
  while (len > 1 && w[len - 1] == 0) --len;
  const u64 top = w[len - 1];
  const u32 top_len = decimal_length20(top);
  const usize total = top_len + 18 * (len - 1);
  const i32 k = static_cast<i32>(total);
  if (k <= limit) return NONE;
  usize n = static_cast<usize>(k - limit) < cap ? static_cast<usize>(k - limit) : cap;
  // Every digit into `out` when all of them are wanted, else into a scratch buffer.
  u8 scratch[(POW2_WORDS + 2) * 18];
  u8* d = n >= total ? out : scratch;
  shortest::detail::write_digits(d, top, top_len);
  for (usize i = len - 1, at = top_len; i-- > 0; at += 18) shortest::detail::write_last(d + at + 18, w[i], 18);
  if (n >= total) {
    put_zeros(out + total, n - total);
    return Digits{n, static_cast<i16>(k)};
  }
  __builtin_memcpy(out, d, n);
  // No value here lies halfway between two roundings (this path runs only when at least 19
  // digits are wanted): the r digits after the cut would be a 5 and zeros, so the value would
  // be an odd multiple of 5^r * 2^(r-1), which makes e <= r - 1, and its significand would be
  // at least 10^(n+r-1) / 2^(r-1) = 10^n * 5^(r-1) >= 10^19, more than 61 bits. So a 5 at the
  // cut always rounds up.
  if (d[n] < '5') return Digits{n, static_cast<i16>(k)};
  usize i = n;
  while (i > 0 && out[i - 1] == '9') out[--i] = '0';
  if (i > 0) {
    ++out[i - 1];
    return Digits{n, static_cast<i16>(k)};
  }
  // Every digit was 9: "1" and zeros, one exponent up, and one more '0' when the limit and
  // the buffer leave room for it.
  out[0] = '1';
  const i32 k1 = k + 1;
  if (k1 > limit && n < cap) out[n++] = '0';
  return Digits{n, static_cast<i16>(k1)};
}

// The whole fast path, inlined into both entry points; NONE when it cannot decide the digits.
__attribute__((always_inline)) inline Digits fast_path(const Decoded& d, slice::Slice<u8> buf, i16 limit) noexcept {
  const usize cap = buf.len();
  if (cap == 0 || d.mant == 0 || d.mant >= (u64{1} << 61)) return NONE;
  u8* out = buf.data();

  if (d.exp >= 0) {
    if (d.exp < 64 && (d.mant >> (63 - d.exp)) == 0) return exact_integer(d.mant << d.exp, out, cap, limit);
    if (d.exp < 128 && (static_cast<u128>(d.mant) >> (127 - d.exp)) == 0) {
      const u128 v = static_cast<u128>(d.mant) << d.exp;
      if ((v >> 64) == 0) return exact_integer(static_cast<u64>(v), out, cap, limit);
      if (auto r = exact_integer128(v, out, cap, limit); decided(r)) return r;
    }
  } else if (d.exp > -64 && (d.mant & ((u64{1} << -d.exp) - 1)) == 0) {
    return exact_integer(d.mant >> -d.exp, out, cap, limit);
  }

  // v = m * 2^e with the top bit of m set.
  const int lz = __builtin_clzll(d.mant);
  const u64 m = d.mant << lz;
  const i32 e = static_cast<i32>(d.exp) - lz;
  // floor(log10 v) or one below. log2 v = e + 63 + log2(1 + x) with x the bits of m below the
  // top one as a fraction; log2(1 + x) >= x, so e + 63 + x (20 fraction bits) is at most
  // 0.09 below log2 v, and the estimate is one low only when log10 v lies within 0.03 above a
  // whole number (the exponent alone would leave it one low for 30% of the values).
  const i64 l2 = static_cast<i64>(e + 63) * (i64{1} << 20) + static_cast<i64>((m << 1) >> 44);
  i32 k10 = static_cast<i32>((l2 * 1292913986) >> 52);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The value is 0.d1d2... * 10^k; n digits of weight 10^(k-1) down to 10^(k-n).
    const i32 k = k10 + 1;
    // The value is below 10^(k+1) (the estimate is at most one low); when that is at most
    // 10^(limit-1), less than half a unit of 10^limit, nothing survives the rounding.
    if (k + 1 < limit) return Digits{0, limit};
    if (k <= limit) return NONE;
    const usize n = static_cast<usize>(k - limit) < cap ? static_cast<usize>(k - limit) : cap;
    if (n > MAX_DIGITS) return d.exp >= 0 ? exact_integer_big(d.mant, d.exp, out, cap, limit) : exact_fraction(d.mant, d.exp, out, cap, limit);
    // s = v * 10^q lies in [10^(n-1), 10^n) when k is right.
    const i32 q = static_cast<i32>(n) - k;
    const u64* t;
    i32 sh;  // s = m * t * 2^sh (up to the table's rounding)
    if (q >= 0) {
      if (q > 341) return NONE;
      t = shortest::POW5[q];
      sh = e + q + pow5bits(q) - 125;
    } else {
      if (-q > 341) return NONE;
      t = shortest::POW5_INV[-q];
      sh = e + q - pow5bits(-q) - 124;
    }
    // x = m * t, 190 bits; its true counterpart (exact power) differs by less than m.
    const u128 lo = static_cast<u128>(m) * t[0];
    const u128 hi = static_cast<u128>(m) * t[1];
    const u128 mid = (lo >> 64) + static_cast<u64>(hi);
    const u64 x0 = static_cast<u64>(lo), x1 = static_cast<u64>(mid);
    const u64 x2 = static_cast<u64>(hi >> 64) + static_cast<u64>(mid >> 64);
    // x >> 62 is off from the true value by less than 6 units; it has fb = -sh - 62 fraction
    // bits, of which `frac` keeps the top 64: off by less than 5 / 2 + 1 of its units.
    const i32 fb = -sh - 62;
    if (fb <= 64) return NONE;
    if (fb >= 128) {
      // s < 1: the estimate was one too high.
      --k10;
      continue;
    }
    const u64 top_hi = (x2 << 2) | (x1 >> 62), top_lo = (x1 << 2) | (x0 >> 62);
    const u32 r = static_cast<u32>(fb - 64);  // 1..63
    const u64 digits = top_hi >> r;
    const u64 frac = (top_hi << (64 - r)) | (top_lo >> r);
    if (digits >= POW10[n]) {
      ++k10;
      continue;
    }
    if (digits < POW10[n - 1]) {
      --k10;
      continue;
    }
    constexpr u64 ERR = 8, HALF = u64{1} << 63;
    if (frac < ERR || frac > ~u64{0} - ERR) return NONE;  // near a whole digit
    if (frac > HALF - ERR && frac < HALF + ERR) return NONE;  // near a tie
    return emit(out, cap, digits + (frac > HALF), n, k, limit);
  }
  return NONE;
}

}  // namespace

option::Option<Digits> format_exact_opt(const Decoded& d, slice::Slice<u8> buf, i16 limit) noexcept {
  const Digits r = fast_path(d, buf, limit);
  if (!decided(r)) return option::None;
  return r;
}

Digits format_exact(const Decoded& d, slice::Slice<u8> buf, i16 limit) {
  if (const Digits r = fast_path(d, buf, limit); decided(r)) return r;
  return grisu::format_exact(d, buf, limit);
}

}  // namespace keel::core::num::flt2dec::strategy::exact
