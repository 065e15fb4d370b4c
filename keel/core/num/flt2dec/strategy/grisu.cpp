#include "keel/core/num/flt2dec/strategy/grisu.hpp"

#include "keel/core/num/flt2dec/strategy/dragon.hpp"

namespace keel::core::num::flt2dec::strategy::grisu {

using diy_float::Fp;

CachedPower cached_power(i16 alpha, i16 gamma) noexcept {
  (void)alpha;
  constexpr int range = 80;
  constexpr int domain = CACHED_POW10_LAST_E - CACHED_POW10_FIRST_E;
  int idx = (static_cast<int>(gamma) - CACHED_POW10_FIRST_E) * range / domain;
  const CachedPow10& c = CACHED_POW10[idx];
  return CachedPower{c.k, Fp{c.f, c.e}};
}

Pow10 max_pow10_no_more_than(u32 x) noexcept {
  constexpr u32 X9 = 1000000000, X8 = 100000000, X7 = 10000000, X6 = 1000000, X5 = 100000, X4 = 10000,
                X3 = 1000, X2 = 100, X1 = 10;
  if (x < X4) {
    if (x < X2) return x < X1 ? Pow10{0, 1} : Pow10{1, X1};
    return x < X3 ? Pow10{2, X2} : Pow10{3, X3};
  }
  if (x < X6) return x < X5 ? Pow10{4, X4} : Pow10{5, X5};
  if (x < X8) return x < X7 ? Pow10{6, X6} : Pow10{7, X7};
  return x < X9 ? Pow10{8, X8} : Pow10{9, X9};
}

namespace {

// The kappa + 1 decimal digits of x (x < 10^(kappa + 1)), most significant first, computed
// without branches into `tmp`; returns where they start.
inline const u8* integral_digits(u32 x, u8 kappa, u8 (&tmp)[10]) noexcept {
  for (int j = 9; j >= 0; --j) {
    tmp[j] = static_cast<u8>(x % 10);
    x /= 10;
  }
  return tmp + (9 - kappa);
}

// Moves the last digit of buf[0..len] down while that brings it closer to v and stays in the
// interval; then reports whether the result is provably the shortest closest one. All
// quantities are scaled alike: `remainder` is plus1 minus the digits, `threshold` the interval
// width, `plus1v` plus1 minus v, `ten_kappa` one unit of the last digit, `ulp` the error bound.
option::Option<Digits> round_and_weed(u8* buf, usize len, i16 exp, u64 remainder, u64 threshold, u64 plus1v,
                                      u64 ten_kappa, u64 ulp) {
  if (plus1v < ulp) return option::None;
  u64 plus1v_down = plus1v + ulp;  // plus1 - (v - 1 ulp)
  u64 plus1v_up = plus1v - ulp;    // plus1 - (v + 1 ulp)
  u64 w = remainder;
  {
    u8& last = buf[len - 1];
    while (w < plus1v_up && threshold - w >= ten_kappa &&
           (w + ten_kappa < plus1v_up || plus1v_up - w >= w + ten_kappa - plus1v_up)) {
      last -= 1;
      w += ten_kappa;
    }
  }
  if (w < plus1v_down && threshold - w >= ten_kappa &&
      (w + ten_kappa < plus1v_down || plus1v_down - w >= w + ten_kappa - plus1v_down))
    return option::None;
  if (2 * ulp <= w && w <= threshold - 4 * ulp) return Digits{len, exp};
  return option::None;
}

// The final rounding decision of the exact mode with remainder < ten_kappa and error `ulp`.
option::Option<Digits> possibly_round(u8* buf, usize cap, usize len, i16 exp, i16 limit, u64 remainder,
                                      u64 ten_kappa, u64 ulp) {
  if (ulp >= ten_kappa) return option::None;
  if (ten_kappa - ulp <= ulp) return option::None;
  // Rounding down is safe: even with the error the remainder stays below half a unit.
  if (ten_kappa - remainder > remainder && ten_kappa - 2 * remainder >= 2 * ulp) return Digits{len, exp};
  // Rounding up is safe: even with the error the remainder stays above half a unit.
  if (remainder > ulp && ten_kappa - (remainder - ulp) <= remainder - ulp) {
    if (auto c = round_up(buf, len); c.is_some()) {
      exp = static_cast<i16>(exp + 1);
      if (exp > limit && len < cap) buf[len++] = *c;
    }
    return Digits{len, exp};
  }
  return option::None;
}

}  // namespace

option::Option<Digits> format_shortest_opt(const Decoded& d, slice::Slice<u8> buf) {
  if (d.mant == 0) flt2dec_assert_failed("assertion failed: d.mant > 0");
  if (d.minus == 0) flt2dec_assert_failed("assertion failed: d.minus > 0");
  if (d.plus == 0) flt2dec_assert_failed("assertion failed: d.plus > 0");
  if (!(d.mant + d.plus < (u64{1} << 61))) flt2dec_assert_failed("assertion failed: d.mant + d.plus < (1 << 61)");
  if (buf.len() < MAX_SIG_DIGITS) flt2dec_assert_failed("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  u8* out = buf.data();
  const usize cap = buf.len();

  Fp plus = Fp{d.mant + d.plus, d.exp}.normalize();
  Fp minus = Fp{d.mant - d.minus, d.exp}.normalize_to(plus.e);
  Fp v = Fp{d.mant, d.exp}.normalize_to(plus.e);

  CachedPower cp = cached_power(static_cast<i16>(ALPHA - plus.e - 64), static_cast<i16>(GAMMA - plus.e - 64));
  i16 minusk = cp.k;
  plus = plus.mul(cp.fp);
  minus = minus.mul(cp.fp);
  v = v.mul(cp.fp);

  // The conservative interval (minus1, plus1) covers the error of the products.
  u64 plus1 = plus.f + 1;
  u64 minus1 = minus.f - 1;
  int e = -plus.e;
  u64 mask = (u64{1} << e) - 1;
  u32 plus1int = static_cast<u32>(plus1 >> e);
  u64 plus1frac = plus1 & mask;

  Pow10 mk = max_pow10_no_more_than(plus1int);
  u64 delta1 = plus1 - minus1;
  u64 delta1frac = delta1 & mask;
  i16 exp = static_cast<i16>(mk.kappa - minusk + 1);

  usize i = 0;
  u8 idig[10];
  const u8* id = integral_digits(plus1int, mk.kappa, idig);
  u32 ten_kappa = mk.ten_kappa;
  u32 remainder = plus1int;
  for (;;) {
    u32 q = id[i], r = remainder - q * ten_kappa;
    out[i++] = static_cast<u8>('0' + q);
    u64 plus1rem = (static_cast<u64>(r) << e) + plus1frac;
    if (plus1rem < delta1)
      return round_and_weed(out, i, exp, plus1rem, delta1, plus1 - v.f, static_cast<u64>(ten_kappa) << e, 1);
    if (i > mk.kappa) break;
    ten_kappa /= 10;
    remainder = r;
  }

  u64 rem = plus1frac;
  u64 threshold = delta1frac;
  u64 ulp = 1;
  for (;;) {
    if (i == cap) return option::None;
    rem *= 10;
    threshold *= 10;
    ulp *= 10;
    u64 q = rem >> e, r = rem & mask;
    out[i++] = static_cast<u8>('0' + q);
    if (r < threshold) return round_and_weed(out, i, exp, r, threshold, (plus1 - v.f) * ulp, u64{1} << e, ulp);
    rem = r;
  }
}

option::Option<Digits> format_exact_opt(const Decoded& d, slice::Slice<u8> buf, i16 limit) {
  if (d.mant == 0) flt2dec_assert_failed("assertion failed: d.mant > 0");
  if (!(d.mant < (u64{1} << 61))) flt2dec_assert_failed("assertion failed: d.mant < (1 << 61)");
  if (buf.len() == 0) flt2dec_assert_failed("assertion failed: !buf.is_empty()");
  u8* out = buf.data();
  const usize cap = buf.len();

  Fp v = Fp{d.mant, d.exp}.normalize();
  CachedPower cp = cached_power(static_cast<i16>(ALPHA - v.e - 64), static_cast<i16>(GAMMA - v.e - 64));
  i16 minusk = cp.k;
  v = v.mul(cp.fp);

  int e = -v.e;
  u64 mask = (u64{1} << e) - 1;
  u32 vint = static_cast<u32>(v.f >> e);
  u64 vfrac = v.f & mask;
  u64 err = 1;  // the error of the product, in units of the last bit

  Pow10 mk = max_pow10_no_more_than(vint);
  i16 exp = static_cast<i16>(mk.kappa - minusk + 1);

  if (exp <= limit)
    return possibly_round(out, cap, 0, exp, limit, v.f / 10, static_cast<u64>(mk.ten_kappa) << e, err << e);

  usize len = static_cast<usize>(exp - limit) < cap ? static_cast<usize>(exp - limit) : cap;

  usize i = 0;
  u8 idig[10];
  const u8* id = integral_digits(vint, mk.kappa, idig);
  u32 ten_kappa = mk.ten_kappa;
  u32 remainder = vint;
  for (;;) {
    u32 q = id[i], r = remainder - q * ten_kappa;
    out[i++] = static_cast<u8>('0' + q);
    if (i == len) {
      u64 vrem = (static_cast<u64>(r) << e) + vfrac;
      return possibly_round(out, cap, len, exp, limit, vrem, static_cast<u64>(ten_kappa) << e, err << e);
    }
    if (i > mk.kappa) break;
    ten_kappa /= 10;
    remainder = r;
  }

  u64 rem = vfrac;
  u64 maxerr = u64{1} << (e - 1);
  while (err < maxerr) {
    rem *= 10;
    err *= 10;
    u64 q = rem >> e, r = rem & mask;
    out[i++] = static_cast<u8>('0' + q);
    if (i == len) return possibly_round(out, cap, len, exp, limit, r, u64{1} << e, err);
    rem = r;
  }
  return option::None;
}

Digits format_shortest(const Decoded& d, slice::Slice<u8> buf) {
  if (auto r = format_shortest_opt(d, buf); r.is_some()) return *r;
  return dragon::format_shortest(d, buf);
}

namespace {
// Exact digits of an integer value (d.exp >= 0) by repeated division by 10^9: the common case
// where Grisu gives up (large values with many digits), much cheaper than Dragon's digit loop
// and with the same result.
Digits exact_integer(const Decoded& d, slice::Slice<u8> buf, i16 limit) {
  bignum::Big32x40 x = bignum::Big32x40::from_u64(d.mant);
  x.mul_pow2(static_cast<usize>(d.exp));
  u32 chunks[40];
  usize nchunks = 0;
  while (x.used > 0 && x.limbs[x.used - 1] == 0) --x.used;
  while (x.used > 0) {
    // x / 10^9 in place, with a constant divisor (a multiplication per digit).
    u64 rem = 0;
    for (usize i = x.used; i-- > 0;) {
      u64 cur = (rem << 32) | x.limbs[i];
      u64 q = cur / 1000000000u;
      rem = cur - q * 1000000000u;
      x.limbs[i] = static_cast<u32>(q);
    }
    chunks[nchunks++] = static_cast<u32>(rem);
    while (x.used > 0 && x.limbs[x.used - 1] == 0) --x.used;
  }
  u8 digits[9 * 40];
  usize n = 0;
  {
    u32 top = chunks[nchunks - 1];
    u8 tmp[10];
    usize t = 0;
    while (top) {
      tmp[t++] = static_cast<u8>('0' + top % 10);
      top /= 10;
    }
    while (t) digits[n++] = tmp[--t];
  }
  for (usize c = nchunks - 1; c-- > 0;) {
    u32 v = chunks[c];
    for (usize j = 9; j-- > 0;) {
      digits[n + j] = static_cast<u8>('0' + v % 10);
      v /= 10;
    }
    n += 9;
  }
  int k = static_cast<int>(n);
  u8* out = buf.data();
  if (k < limit) return Digits{0, static_cast<i16>(k)};
  usize len = static_cast<usize>(k - limit) < buf.len() ? static_cast<usize>(k - limit) : buf.len();
  if (len >= n) {
    for (usize i = 0; i < n; ++i) out[i] = digits[i];
    for (usize i = n; i < len; ++i) out[i] = '0';
    return Digits{len, static_cast<i16>(k)};
  }
  for (usize i = 0; i < len; ++i) out[i] = digits[i];
  u8 first = digits[len];
  bool rest = false;
  for (usize i = len + 1; i < n && !rest; ++i) rest = digits[i] != '0';
  bool up = first > '5' || (first == '5' && (rest || (len > 0 && (out[len - 1] & 1) == 1)));
  if (up) {
    if (auto c = round_up(out, len); c.is_some()) {
      k += 1;
      if (k > limit && len < buf.len()) out[len++] = *c;
    }
  }
  return Digits{len, static_cast<i16>(k)};
}
// Whether any of the bits [0, t) of x is set.
bool any_bit_below(const bignum::Big32x40& x, usize t) {
  usize full = t / 32;
  for (usize i = 0; i < full && i < x.used; ++i)
    if (x.limbs[i]) return true;
  usize rem = t % 32;
  if (rem && full < x.used && (x.limbs[full] & ((u32{1} << rem) - 1))) return true;
  return false;
}

// Bits [t, t + 128) of x.
u128 bits_from(const bignum::Big32x40& x, usize t) {
  u128 v = 0;
  usize first = t / 32, sh = t % 32;
  for (usize i = 0; i < 5; ++i) {
    usize li = first + i;
    u128 limb = li < bignum::Big32x40::CAPACITY ? x.limbs[li] : 0;
    int pos = static_cast<int>(32 * i) - static_cast<int>(sh);
    if (pos >= 0 && pos < 128) v |= limb << pos;
    else if (pos < 0) v |= limb >> -pos;
  }
  return v;
}

// 10^n as u128, n <= 38.
u128 pow10_u128(usize n) {
  u128 v = 1;
  for (usize i = 0; i < n; ++i) v *= 10;
  return v;
}

// Exact digits of a value below 2^64 with few digits to produce: the value scaled by
// 10^s (s >= 0) is mant * 5^s * 2^(exp + s), so the digits are a big integer shifted right by
// a number of bits, and the rounding is read off the bits shifted out. At most 37 digits. Nothing when the case
// does not fit (the caller then runs Dragon).
option::Option<Digits> exact_fraction(const Decoded& d, slice::Slice<u8> buf, i16 limit) {
  int k = dragon::estimate_scaling_factor(d.mant, d.exp);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (k <= limit) return option::None;
    usize n = static_cast<usize>(k - limit) < buf.len() ? static_cast<usize>(k - limit) : buf.len();
    int s = static_cast<int>(n) - k;
    if (n > 37 || s < 0) return option::None;  // q < 10^(n+1) must fit in 128 bits
    int t = -static_cast<int>(d.exp) - s;  // value * 10^s = (mant * 5^s) >> t
    if (t <= 0 || t >= 1100) return option::None;
    bignum::Big32x40 x = bignum::Big32x40::from_u64(d.mant);
    x.mul_pow5(static_cast<usize>(s));
    u128 q = bits_from(x, static_cast<usize>(t));
    u128 top = pow10_u128(n);
    if (q >= top) {
      // The estimate of the exponent was one too low.
      k += 1;
      continue;
    }
    bool half = x.get_bit(static_cast<usize>(t - 1));
    bool rest = any_bit_below(x, static_cast<usize>(t - 1));
    bool up = half && (rest || (q & 1) == 1);
    if (up) q += 1;
    u8* out = buf.data();
    usize len = n;
    if (q == top) {
      // Rounded up to the next power of ten.
      out[0] = '1';
      for (usize i = 1; i < n; ++i) out[i] = '0';
      k += 1;
      if (k > limit && len < buf.len()) out[len++] = '0';
      return Digits{len, static_cast<i16>(k)};
    }
    constexpr u64 E19 = 10000000000000000000ull;
    u64 lo = static_cast<u64>(q % E19), hi = static_cast<u64>(q / E19);
    for (usize i = n; i-- > 0;) {
      out[i] = static_cast<u8>('0' + lo % 10);
      lo /= 10;
      if (n - i == 19) lo = hi;
    }
    return Digits{len, static_cast<i16>(k)};
  }
  return option::None;
}
}  // namespace

Digits format_exact(const Decoded& d, slice::Slice<u8> buf, i16 limit) {
  if (auto r = format_exact_opt(d, buf, limit); r.is_some()) return *r;
  if (d.exp >= 0 && buf.len() > 0) return exact_integer(d, buf, limit);
  if (buf.len() > 0)
    if (auto r = exact_fraction(d, buf, limit); r.is_some()) return *r;
  return dragon::format_exact(d, buf, limit);
}

}  // namespace keel::core::num::flt2dec::strategy::grisu
