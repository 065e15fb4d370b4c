#include "keel/core/num/flt2dec/strategy/shortest.hpp"

namespace keel::core::num::flt2dec::strategy::shortest {

namespace {

constexpr int POW5_BITS = 125;

// The bit length of 5^e for 0 <= e <= 3528 (1 for e = 0).
constexpr i32 pow5bits(i32 e) noexcept { return static_cast<i32>((static_cast<u32>(e) * 1217359u) >> 19) + 1; }
// floor(log10(2^e)) for 0 <= e <= 1650, floor(log10(5^e)) for 0 <= e <= 2620.
constexpr u32 log10_pow2(i32 e) noexcept { return (static_cast<u32>(e) * 78913u) >> 18; }
constexpr u32 log10_pow5(i32 e) noexcept { return (static_cast<u32>(e) * 732923u) >> 20; }

constexpr u32 pow5_factor(u64 v) noexcept {
  u32 n = 0;
  while (v != 0 && v % 5 == 0) {
    v /= 5;
    ++n;
  }
  return n;
}
constexpr bool multiple_of_pow5(u64 v, u32 p) noexcept { return pow5_factor(v) >= p; }
constexpr bool multiple_of_pow2(u64 v, u32 p) noexcept { return (v & ((u64{1} << p) - 1)) == 0; }

// floor(m * mul / 2^j) for m < 2^56, a 125-bit `mul` and 64 <= j < 192.
inline u64 mul_shift(u64 m, const u64 (&mul)[2], i32 j) noexcept {
  const unsigned __int128 b0 = static_cast<unsigned __int128>(m) * mul[0];
  const unsigned __int128 b2 = static_cast<unsigned __int128>(m) * mul[1];
  return static_cast<u64>(((b0 >> 64) + b2) >> (j - 64));
}

// The end of the digit removal when an end of the interval or its middle is exact (u64 for f64,
// u32 for f32): one digit at a time while the interval still holds a number with one digit
// fewer, then the lower end's own zeros when it is exact and inside, then the rounding of the
// last kept digit (an exact half rounds up; the lower end itself only when inside).
template <class U>
inline U round_exact_digits(U vr, U vp, U vm, bool vm_trailing_zeros, u32 last_removed, bool accept_bounds,
                            i32& removed) noexcept {
  for (;;) {
    const U vp10 = vp / 10, vm10 = vm / 10;
    if (vp10 <= vm10) break;
    const U vr10 = vr / 10;
    vm_trailing_zeros &= vm - vm10 * 10 == 0;
    last_removed = static_cast<u32>(vr - vr10 * 10);
    vr = vr10, vp = vp10, vm = vm10;
    ++removed;
  }
  if (vm_trailing_zeros) {
    for (;;) {
      const U vm10 = vm / 10;
      if (vm - vm10 * 10 != 0) break;
      const U vr10 = vr / 10;
      last_removed = static_cast<u32>(vr - vr10 * 10);
      vr = vr10, vp = vp / 10, vm = vm10;
      ++removed;
    }
  }
  return vr + ((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed >= 5);
}

}  // namespace

Decimal shortest_decimal(const Decoded& d) noexcept {

  // The value and the ends of its interval as integers over one binary exponent, with two bits
  // below the mantissa: mv = 4m, mp = 4m + 2, mm = 4m - 2 (4m - 1 below a power of two).
  const u32 s = d.minus == d.plus ? 1 : 0;
  const u64 mv = d.mant << s, mp = (d.mant + d.plus) << s, mm = (d.mant - d.minus) << s;
  const i32 e2 = d.exp - static_cast<i32>(s);
  const bool accept_bounds = d.inclusive;

  // vr, vp, vm: mv, mp, mm times 2^e2 / 10^e10, truncated; and whether what the truncation
  // dropped from vr and vm was exactly zero.
  u64 vr, vp, vm;
  i32 e10;
  bool vm_trailing_zeros = false, vr_trailing_zeros = false;
  if (e2 >= 0) {
    const u32 q = log10_pow2(e2) - (e2 > 3);
    e10 = static_cast<i32>(q);
    const i32 k = POW5_BITS + pow5bits(static_cast<i32>(q)) - 1;
    const i32 i = -e2 + static_cast<i32>(q) + k;
    vr = mul_shift(mv, POW5_INV[q], i);
    vp = mul_shift(mp, POW5_INV[q], i);
    vm = mul_shift(mm, POW5_INV[q], i);
    if (q <= 21) {
      // Only one of mv, mp, mm can be a multiple of five.
      if (mv % 5 == 0) vr_trailing_zeros = multiple_of_pow5(mv, q);
      else if (accept_bounds) vm_trailing_zeros = multiple_of_pow5(mm, q);
      else vp -= multiple_of_pow5(mp, q);
    }
  } else {
    const u32 q = log10_pow5(-e2) - (-e2 > 1);
    e10 = static_cast<i32>(q) + e2;
    const i32 i = -e2 - static_cast<i32>(q);
    const i32 k = pow5bits(i) - POW5_BITS;
    const i32 j = static_cast<i32>(q) - k;
    vr = mul_shift(mv, POW5[i], j);
    vp = mul_shift(mp, POW5[i], j);
    vm = mul_shift(mm, POW5[i], j);
    if (q <= 1) {
      // mv has at least two trailing zero bits, mp and mm (when even) one.
      vr_trailing_zeros = true;
      if (accept_bounds) vm_trailing_zeros = multiple_of_pow2(mm, q);
      else vp -= multiple_of_pow2(mp, q);
    } else if (q < 63) {
      vr_trailing_zeros = multiple_of_pow2(mv, q);
    }
  }

  // Remove digits while the interval still holds a number with one digit fewer.
  i32 removed = 0;
  u8 last_removed = 0;
  u64 output;
  if (vm_trailing_zeros || vr_trailing_zeros) {
    // Four digits at a time first (integers drop ten or more): the same bookkeeping as four
    // single steps.
    for (;;) {
      const u64 vp4 = vp / 10000, vm4 = vm / 10000;
      if (vp4 <= vm4) break;
      const u64 vr4 = vr / 10000;
      const u32 c = static_cast<u32>(vr - vr4 * 10000);
      vm_trailing_zeros &= vm - vm4 * 10000 == 0;
      vr_trailing_zeros &= last_removed == 0 && c % 1000 == 0;
      last_removed = static_cast<u8>(c / 1000);
      vr = vr4, vp = vp4, vm = vm4;
      removed += 4;
    }
    output = round_exact_digits<u64>(vr, vp, vm, vm_trailing_zeros, last_removed, accept_bounds, removed);
  } else {
    // Only the last removed digit decides the rounding here, so digits go two at a time, then
    // (short decimals drop ten or more) four at a time while the interval allows, then one.
    bool round_up = false;
    auto remove = [&]<u64 P>() {
      const u64 vpq = vp / P, vmq = vm / P;
      if (vpq <= vmq) return false;
      const u64 vrq = vr / P;
      round_up = vr - vrq * P >= P / 2;
      vr = vrq, vp = vpq, vm = vmq;
      return true;
    };
    if (remove.template operator()<100>()) {
      removed += 2;
      while (remove.template operator()<10000>()) removed += 4;
      if (remove.template operator()<100>()) removed += 2;
    }
    for (;;) {
      const u64 vp10 = vp / 10, vm10 = vm / 10;
      if (vp10 <= vm10) break;
      const u64 vr10 = vr / 10;
      round_up = vr - vr10 * 10 >= 5;
      vr = vr10, vp = vp10, vm = vm10;
      ++removed;
    }
    output = vr + (vr == vm || round_up);
  }

  return Decimal{output, e10 + removed};
}

namespace {
// The f32 multipliers: the high words of the 125-bit tables, 61-bit values (the inverse rounded
// up, as its table entry is). The products of a 26-bit mantissa fit 128 bits.
constexpr int POW5_BITS_F32 = POW5_BITS - 64;
inline u32 mul_pow5_inv_div_pow2(u32 m, u32 q, i32 j) noexcept {
  return static_cast<u32>((static_cast<unsigned __int128>(m) * (POW5_INV[q][1] + 1)) >> j);
}
inline u32 mul_pow5_div_pow2(u32 m, u32 i, i32 j) noexcept {
  return static_cast<u32>((static_cast<unsigned __int128>(m) * POW5[i][1]) >> j);
}
constexpr bool multiple_of_pow5_32(u32 v, u32 p) noexcept {
  u32 n = 0;
  while (v != 0 && v % 5 == 0) {
    v /= 5;
    ++n;
  }
  return n >= p;
}
}  // namespace

Decimal shortest_decimal_f32(const Decoded& d) noexcept {
  // As in `shortest_decimal`: mv = 4m, mp = 4m + 2, mm = 4m - 2 (4m - 1 below a power of two),
  // all below 2^26. Here the scaling keeps every digit of the product (vr < 2^30), and the one
  // digit below it that rounding needs is computed on its own when the loop would not see it.
  const u32 s = d.minus == d.plus ? 1 : 0;
  const u32 mant = static_cast<u32>(d.mant);
  const u32 mv = mant << s, mp = (mant + static_cast<u32>(d.plus)) << s, mm = (mant - static_cast<u32>(d.minus)) << s;
  const i32 e2 = d.exp - static_cast<i32>(s);
  const bool accept_bounds = d.inclusive;

  u32 vr, vp, vm;
  i32 e10;
  bool vm_trailing_zeros = false, vr_trailing_zeros = false;
  u32 last_removed = 0;
  if (e2 >= 0) {
    const u32 q = log10_pow2(e2);
    e10 = static_cast<i32>(q);
    const i32 k = POW5_BITS_F32 + pow5bits(static_cast<i32>(q)) - 1;
    const i32 i = -e2 + static_cast<i32>(q) + k;
    vr = mul_pow5_inv_div_pow2(mv, q, i);
    vp = mul_pow5_inv_div_pow2(mp, q, i);
    vm = mul_pow5_inv_div_pow2(mm, q, i);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      // The loop below removes no digit: the first digit dropped by the scaling decides.
      const i32 l = POW5_BITS_F32 + pow5bits(static_cast<i32>(q - 1)) - 1;
      last_removed = mul_pow5_inv_div_pow2(mv, q - 1, -e2 + static_cast<i32>(q) - 1 + l) % 10;
    }
    if (q <= 9) {
      // Only one of mv, mp, mm can be a multiple of five.
      if (mv % 5 == 0) vr_trailing_zeros = multiple_of_pow5_32(mv, q);
      else if (accept_bounds) vm_trailing_zeros = multiple_of_pow5_32(mm, q);
      else vp -= multiple_of_pow5_32(mp, q);
    }
  } else {
    const u32 q = log10_pow5(-e2);
    e10 = static_cast<i32>(q) + e2;
    const i32 i = -e2 - static_cast<i32>(q);
    const i32 k = pow5bits(i) - POW5_BITS_F32;
    const i32 j = static_cast<i32>(q) - k;
    vr = mul_pow5_div_pow2(mv, static_cast<u32>(i), j);
    vp = mul_pow5_div_pow2(mp, static_cast<u32>(i), j);
    vm = mul_pow5_div_pow2(mm, static_cast<u32>(i), j);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      const i32 jj = static_cast<i32>(q) - 1 - (pow5bits(i + 1) - POW5_BITS_F32);
      last_removed = mul_pow5_div_pow2(mv, static_cast<u32>(i + 1), jj) % 10;
    }
    if (q <= 1) {
      // mv has at least two trailing zero bits, mp and mm (when even) one.
      vr_trailing_zeros = true;
      if (accept_bounds) vm_trailing_zeros = multiple_of_pow2(mm, q);
      else --vp;
    } else if (q < 31) {
      // The digits below the one kept in `last_removed`.
      vr_trailing_zeros = multiple_of_pow2(mv, q - 1);
    }
  }

  i32 removed = 0;
  u32 output;
  if (vm_trailing_zeros || vr_trailing_zeros) {
    output = round_exact_digits<u32>(vr, vp, vm, vm_trailing_zeros, last_removed, accept_bounds, removed);
  } else {
    // Two digits at a time while the interval allows, then one.
    bool round_up = last_removed >= 5;
    for (;;) {
      const u32 vp100 = vp / 100, vm100 = vm / 100;
      if (vp100 <= vm100) break;
      const u32 vr100 = vr / 100;
      round_up = vr - vr100 * 100 >= 50;
      vr = vr100, vp = vp100, vm = vm100;
      removed += 2;
    }
    const u32 vp10 = vp / 10, vm10 = vm / 10;
    if (vp10 > vm10) {
      const u32 vr10 = vr / 10;
      round_up = vr - vr10 * 10 >= 5;
      vr = vr10, vp = vp10, vm = vm10;
      ++removed;
    }
    output = vr + (vr == vm || round_up);
  }
  return Decimal{output, e10 + removed};
}

Digits format_shortest(const Decoded& d, slice::Slice<u8> buf) {
  if (d.mant == 0) flt2dec_assert_failed("assertion failed: d.mant > 0");
  if (d.minus == 0) flt2dec_assert_failed("assertion failed: d.minus > 0");
  if (d.plus == 0) flt2dec_assert_failed("assertion failed: d.plus > 0");
  if (buf.len() < MAX_SIG_DIGITS) flt2dec_assert_failed("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  const Decimal r = shortest_decimal(d);
  const u32 len = detail::decimal_length17(r.digits);
  detail::write_digits(buf.data(), r.digits, len);
  return Digits{len, static_cast<i16>(r.exp10 + static_cast<i32>(len))};
}

}  // namespace keel::core::num::flt2dec::strategy::shortest
