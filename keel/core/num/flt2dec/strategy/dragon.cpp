/*
 * Generates decimal digits with big-integer arithmetic. Both generators hold the value as a
 * fraction mant / scale, estimate the decimal exponent k, raise it by one if needed, then
 * repeatedly take off a digit and multiply the remainder by ten. format_shortest scales minus and
 * plus along with mant and stops once the digits fall inside the interval they span; format_exact
 * stops at a digit count or decimal place. Both finish through round_up.
 */
#include "keel/core/num/flt2dec/strategy/dragon.hpp"

namespace keel::core::num::flt2dec::strategy::dragon {

using bignum::Big32x40;

// Multiplies by one factor per set bit of n: n = 21 uses 10^5 and 10^16. Bits above 256 are
// ignored, so n must stay below 512.
Big32x40& mul_pow10(Big32x40& x, usize n) {
  constexpr u32 POW10_8 = 100000000;
  if (n & 7) x.mul_small(POW10[n & 7]);
  if (n & 8) x.mul_small(POW10_8);
  if (n & 16) x.mul_digits(slice::Slice<const u32>(POW10TO16, 2));
  if (n & 32) x.mul_digits(slice::Slice<const u32>(POW10TO32, 4));
  if (n & 64) x.mul_digits(slice::Slice<const u32>(POW10TO64, 7));
  if (n & 128) x.mul_digits(slice::Slice<const u32>(POW10TO128, 14));
  if (n & 256) x.mul_digits(slice::Slice<const u32>(POW10TO256, 27));
  return x;
}

i16 estimate_scaling_factor(u64 mant, i16 exp) noexcept {
  // Subtracting one makes nbits the exponent of the smallest power of two not below mant: 8 gives
  // 3, 9 gives 4. mant must not be 0, and m == 0 is split off because __builtin_clzll(0) is
  // undefined.
  u64 m = mant - 1;
  i64 nbits = m == 0 ? 0 : 64 - __builtin_clzll(m);
  return static_cast<i16>(((nbits + exp) * 1292913986) >> 32);
}

namespace {
// x / 2 / 10^n with x the scale, used to test whether rounding at n digits reaches the next
// power of ten.
Big32x40 div_2pow10(Big32x40 x, usize n) {
  while (n > 9) {
    x.div_rem_small(POW10[9]);
    n -= 9;
  }
  x.div_rem_small(TWOPOW10[n]);
  return x;
}

// Subtracts the largest multiple 0..9 of scale from mant and returns it.
u8 next_digit(Big32x40& mant, const Big32x40& scale, const Big32x40& scale2, const Big32x40& scale4,
              const Big32x40& scale8) {
  // Needs mant < 10 * scale, and leaves mant < scale. A quotient of 7 is taken as 4 + 2 + 1, and 9
  // as 8 + 1.
  u8 d = 0;
  if (mant >= scale8) {
    mant.sub(scale8);
    d += 8;
  }
  if (mant >= scale4) {
    mant.sub(scale4);
    d += 4;
  }
  if (mant >= scale2) {
    mant.sub(scale2);
    d += 2;
  }
  if (mant >= scale) {
    mant.sub(scale);
    d += 1;
  }
  return d;
}
}  // namespace

Digits format_shortest(const Decoded& d, slice::Slice<u8> buf) {
  if (d.mant == 0) flt2dec_assert_failed("assertion failed: d.mant > 0");
  if (d.minus == 0) flt2dec_assert_failed("assertion failed: d.minus > 0");
  if (d.plus == 0) flt2dec_assert_failed("assertion failed: d.plus > 0");
  if (buf.len() < MAX_SIG_DIGITS) flt2dec_assert_failed("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  u8* out = buf.data();
  // a "before" b: a <= b when the interval is inclusive, a < b otherwise.
  const bool incl = d.inclusive;
  auto before = [incl](const Big32x40& a, const Big32x40& b) { return incl ? a <= b : a < b; };

  int k = estimate_scaling_factor(d.mant + d.plus, d.exp);
  Big32x40 mant = Big32x40::from_u64(d.mant);
  Big32x40 minus = Big32x40::from_u64(d.minus);
  Big32x40 plus = Big32x40::from_u64(d.plus);
  Big32x40 scale = Big32x40::from_small(1);
  if (d.exp < 0) {
    scale.mul_pow2(static_cast<usize>(-d.exp));
  } else {
    mant.mul_pow2(static_cast<usize>(d.exp));
    minus.mul_pow2(static_cast<usize>(d.exp));
    plus.mul_pow2(static_cast<usize>(d.exp));
  }
  if (k >= 0) {
    mul_pow10(scale, static_cast<usize>(k));
  } else {
    mul_pow10(mant, static_cast<usize>(-k));
    mul_pow10(minus, static_cast<usize>(-k));
    mul_pow10(plus, static_cast<usize>(-k));
  }
  // Either branch leaves the value as mant / scale * 10^(k-1). The upper end decides: mant = 96,
  // plus = 5 and scale = 100 raise k, the first digit is 0, and `up` at once rounds it to 1,
  // giving 100.
  if (before(scale, Big32x40(mant).add(plus))) {
    k += 1;
  } else {
    mant.mul_small(10);
    minus.mul_small(10);
    plus.mul_small(10);
  }

  Big32x40 scale2 = scale;
  scale2.mul_pow2(1);
  Big32x40 scale4 = scale;
  scale4.mul_pow2(2);
  Big32x40 scale8 = scale;
  scale8.mul_pow2(3);

  usize i = 0;
  bool down, up;
  for (;;) {
    u8 digit = next_digit(mant, scale, scale2, scale4, scale8);
    out[i++] = static_cast<u8>('0' + digit);
    // `down` means the digits so far already lie inside the interval, `up` that they would after
    // adding one to the last digit.
    down = before(mant, minus);
    up = before(scale, Big32x40(mant).add(plus));
    if (down || up || i == buf.len()) break;
    mant.mul_small(10);
    minus.mul_small(10);
    plus.mul_small(10);
  }
  // If both ends are in reach, the nearer one wins, and an exact half goes up.
  if (up && (!down || Big32x40(mant).mul_pow2(1) >= scale)) {
    if (auto c = round_up(out, i); c.is_some()) {
      out[i++] = *c;
      k += 1;
    }
  }
  return Digits{i, static_cast<i16>(k)};
}

Digits format_exact(const Decoded& d, slice::Slice<u8> buf, i16 limit) {
  if (d.mant == 0) flt2dec_assert_failed("assertion failed: d.mant > 0");
  if (d.minus == 0) flt2dec_assert_failed("assertion failed: d.minus > 0");
  if (d.plus == 0) flt2dec_assert_failed("assertion failed: d.plus > 0");
  if (buf.len() == 0) flt2dec_assert_failed("assertion failed: !buf.is_empty()");
  u8* out = buf.data();
  int k = estimate_scaling_factor(d.mant, d.exp);
  Big32x40 mant = Big32x40::from_u64(d.mant);
  Big32x40 scale = Big32x40::from_small(1);
  if (d.exp < 0) scale.mul_pow2(static_cast<usize>(-d.exp));
  else mant.mul_pow2(static_cast<usize>(d.exp));
  if (k >= 0) mul_pow10(scale, static_cast<usize>(k));
  else mul_pow10(mant, static_cast<usize>(-k));

  // Raises k early if rounding at the buffer's length would reach the next power of ten. 9.996 in
  // three digits then yields 0, 9, 9 and rounds to "100" with k = 2.
  if (Big32x40(mant).add(div_2pow10(scale, buf.len())) >= scale) k += 1;
  else mant.mul_small(10);

  usize len;
  // One digit per place from 10^(k-1) down to 10^limit, capped by the buffer: 12.34 has k = 2, so
  // limit = -1 keeps three.
  if (k < limit) len = 0;
  else if (static_cast<usize>(k - limit) < buf.len()) len = static_cast<usize>(k - limit);
  else len = buf.len();

  if (len > 0) {
    Big32x40 scale2 = scale;
    scale2.mul_pow2(1);
    Big32x40 scale4 = scale;
    scale4.mul_pow2(2);
    Big32x40 scale8 = scale;
    scale8.mul_pow2(3);
    for (usize i = 0; i < len; ++i) {
      if (mant.is_zero()) {
        // The rest is exactly zero: no rounding.
        for (usize j = i; j < len; ++j) out[j] = '0';
        return Digits{len, static_cast<i16>(k)};
      }
      out[i] = static_cast<u8>('0' + next_digit(mant, scale, scale2, scale4, scale8));
      mant.mul_small(10);
    }
  }
  // mant holds ten times the remainder: compare with 5 * scale. An exact half rounds to the even
  // digit, and up when no digit is kept (0.5 at no fractional digit is 1).
  Big32x40 half = scale;
  half.mul_small(5);
  auto order = mant <=> half;
  if (order > 0 || (order == 0 && (len == 0 || (out[len - 1] & 1) == 1))) {
    if (auto c = round_up(out, len); c.is_some()) {
      k += 1;
      // The carry adds a place above the limit. 9.96 at limit -1 goes from "99" to "10", and the
      // appended '0' makes it 10.0.
      if (k > limit && len < buf.len()) out[len++] = *c;
    }
  }
  return Digits{len, static_cast<i16>(k)};
}

}  // namespace keel::core::num::flt2dec::strategy::dragon
