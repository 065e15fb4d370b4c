// Fixed-capacity unsigned big integers for exact float formatting: `Big32x40` (40 digits of
// 32 bits, 1280 bits) and the small test instance `tests::Big8x3` (3 digits of 8 bits).
//
// A value lives wholly inside the object (no allocation) and is copied by value. Every
// operation mutates the receiver in place and returns it for chaining. A value may carry zero
// digits below `used`; every operation treats them as zeros.
//
// Panics (invariant violations; the users of this type never reach them): a write to a digit
// at or beyond the capacity (the out-of-bounds index failure), `sub` of a larger value
// ("assertion failed: noborrow"), `mul_pow2` by a whole-digit shift that leaves no digit
// ("assertion failed: digits < 40"), `div_rem_small` by zero ("assertion failed: other > 0"),
// `div_rem` by zero ("assertion failed: !d.is_zero()").
#pragma once

#include <compare>
#include <type_traits>

#include "keel/core/panicking.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::num::bignum {

// The panics of this module, at the module's fixed locations.
KEEL_NORETURN KEEL_EXPORT KEEL_COLD void bignum_assert_failed(str::Str message);
KEEL_NORETURN KEEL_EXPORT KEEL_COLD void bignum_index_failed(usize index, usize len);
KEEL_NORETURN KEEL_EXPORT KEEL_COLD void divide_by_zero_failed();

template <class D> struct Wide;
template <> struct Wide<u8> { using type = u16; };
template <> struct Wide<u16> { using type = u32; };
template <> struct Wide<u32> { using type = u64; };

// The high and low digits of a * b + c + carry (which cannot overflow two digits).
template <class D>
struct FullMulAdd { D high, low; };
template <class D>
constexpr FullMulAdd<D> full_mul_add(D a, D b, D c, D carry) noexcept {
  using W = typename Wide<D>::type;
  W v = static_cast<W>(a) * static_cast<W>(b) + static_cast<W>(c) + static_cast<W>(carry);
  return {static_cast<D>(v >> (sizeof(D) * 8)), static_cast<D>(v)};
}
// The quotient and remainder of (borrow * 2^bits + a) / divisor, with borrow < divisor.
template <class D>
struct FullDivRem { D quot, rem; };
template <class D>
constexpr FullDivRem<D> full_div_rem(D a, D divisor, D borrow) {
  using W = typename Wide<D>::type;
  if (divisor == 0) divide_by_zero_failed();
  W lhs = (static_cast<W>(borrow) << (sizeof(D) * 8)) | static_cast<W>(a);
  W rhs = static_cast<W>(divisor);
  return {static_cast<D>(lhs / rhs), static_cast<D>(lhs % rhs)};
}

template <class D, usize N>
class Big {
 public:
  static constexpr usize DIGIT_BITS = sizeof(D) * 8;
  static constexpr usize CAPACITY = N;

  usize used;   // digits in use
  D limbs[N];   // least significant first; zero at and above `used`

  // The one-digit value v (`used` is 1, also for 0).
  static constexpr Big from_small(D v) noexcept {
    Big b{};
    b.limbs[0] = v;
    b.used = 1;
    return b;
  }
  // v split into digits; `used` counts the digits up to the highest non-zero one.
  static constexpr Big from_u64(u64 v) {
    Big b{};
    usize sz = 0;
    while (v > 0) {
      b.at(sz) = static_cast<D>(v);
      v = DIGIT_BITS >= 64 ? 0 : v >> (DIGIT_BITS % 64);
      ++sz;
    }
    b.used = sz;
    return b;
  }

  slice::Slice<const D> digits() const noexcept { return slice::Slice<const D>(limbs, used); }

  // Bit i (i below the capacity in bits).
  constexpr u8 get_bit(usize i) const {
    usize d = i / DIGIT_BITS, b = i % DIGIT_BITS;
    if (d >= N) bignum_index_failed(d, N);
    return static_cast<u8>((limbs[d] >> b) & 1);
  }
  constexpr bool is_zero() const noexcept {
    for (usize i = 0; i < used; ++i)
      if (limbs[i] != 0) return false;
    return true;
  }
  // The number of bits up to the highest set bit; 0 for zero.
  constexpr usize bit_length() const noexcept {
    for (usize i = used; i-- > 0;) {
      if (limbs[i] != 0) return i * DIGIT_BITS + (DIGIT_BITS - static_cast<usize>(clz(limbs[i])));
    }
    return 0;
  }

  constexpr Big& add(const Big& other) {
    usize sz = used > other.used ? used : other.used;
    bool carry = false;
    for (usize i = 0; i < sz; ++i) {
      D s;
      bool c1 = __builtin_add_overflow(limbs[i], other.limbs[i], &s);
      bool c2 = __builtin_add_overflow(s, static_cast<D>(carry), &limbs[i]);
      carry = c1 || c2;
    }
    if (carry) {
      at(sz) = 1;
      ++sz;
    }
    used = sz;
    return *this;
  }
  constexpr Big& add_small(D v) {
    bool carry = __builtin_add_overflow(limbs[0], v, &limbs[0]);
    usize i = 1;
    while (carry) {
      D& d = at(i);
      carry = __builtin_add_overflow(d, static_cast<D>(1), &d);
      ++i;
    }
    if (i > used) used = i;
    return *this;
  }
  constexpr Big& sub(const Big& other) {
    usize sz = used > other.used ? used : other.used;
    bool noborrow = true;
    for (usize i = 0; i < sz; ++i) {
      D s;
      bool c1 = __builtin_add_overflow(limbs[i], static_cast<D>(~other.limbs[i]), &s);
      bool c2 = __builtin_add_overflow(s, static_cast<D>(noborrow), &limbs[i]);
      noborrow = c1 || c2;
    }
    if (!noborrow) bignum_assert_failed("assertion failed: noborrow");
    used = sz;
    return *this;
  }
  constexpr Big& mul_small(D v) {
    usize sz = used;
    D carry = 0;
    for (usize i = 0; i < sz; ++i) {
      auto r = full_mul_add<D>(limbs[i], v, 0, carry);
      limbs[i] = r.low;
      carry = r.high;
    }
    if (carry > 0) {
      at(sz) = carry;
      ++sz;
    }
    used = sz;
    return *this;
  }
  constexpr Big& mul_pow2(usize bits) {
    usize digits = bits / DIGIT_BITS;
    bits %= DIGIT_BITS;
    if (digits >= N) bignum_assert_failed(N == 40 ? str::Str("assertion failed: digits < 40")
                                                  : str::Str("assertion failed: digits < 3"));
    for (usize i = used; i-- > 0;) at(i + digits) = limbs[i];
    for (usize i = 0; i < digits; ++i) limbs[i] = 0;
    usize sz = used + digits;
    if (bits > 0 && sz > 0) {
      usize last = sz;
      D overflow = static_cast<D>(limbs[last - 1] >> (DIGIT_BITS - bits));
      if (overflow > 0) {
        at(last) = overflow;
        ++sz;
      }
      for (usize i = last - 1; i > digits; --i)
        limbs[i] = static_cast<D>((limbs[i] << bits) | (limbs[i - 1] >> (DIGIT_BITS - bits)));
      limbs[digits] = static_cast<D>(limbs[digits] << bits);
    }
    used = sz;
    return *this;
  }
  constexpr Big& mul_pow5(usize e) {
    constexpr auto small = largest_pow5();
    while (e >= small.exp) {
      mul_small(small.value);
      e -= small.exp;
    }
    D rest = 1;
    for (usize i = 0; i < e; ++i) rest = static_cast<D>(rest * 5);
    return mul_small(rest);
  }
  // self * other, by schoolbook multiplication.
  constexpr Big& mul_digits(slice::Slice<const D> other) {
    D ret[N] = {};
    usize retsz;
    if (used < other.len()) retsz = mul_inner(ret, limbs, used, other.data(), other.len());
    else retsz = mul_inner(ret, other.data(), other.len(), limbs, used);
    for (usize i = 0; i < N; ++i) limbs[i] = ret[i];
    used = retsz;
    return *this;
  }
  // Divides in place by a one-digit value and returns the remainder.
  constexpr D div_rem_small(D other) {
    if (other == 0) bignum_assert_failed("assertion failed: other > 0");
    D borrow = 0;
    for (usize i = used; i-- > 0;) {
      auto r = full_div_rem<D>(limbs[i], other, borrow);
      limbs[i] = r.quot;
      borrow = r.rem;
    }
    return borrow;
  }
  // q = self / d and r = self % d, by binary long division.
  constexpr void div_rem(const Big& d, Big& q, Big& r) const {
    if (d.is_zero()) bignum_assert_failed("assertion failed: !d.is_zero()");
    for (usize i = 0; i < N; ++i) q.limbs[i] = r.limbs[i] = 0;
    r.used = d.used;
    q.used = 1;
    bool q_is_zero = true;
    for (usize i = bit_length(); i-- > 0;) {
      r.mul_pow2(1);
      r.limbs[0] = static_cast<D>(r.limbs[0] | get_bit(i));
      if (r >= d) {
        r.sub(d);
        usize di = i / DIGIT_BITS;
        if (q_is_zero) {
          q.used = di + 1;
          q_is_zero = false;
        }
        q.limbs[di] = static_cast<D>(q.limbs[di] | (D{1} << (i % DIGIT_BITS)));
      }
    }
  }

  friend constexpr bool operator==(const Big& a, const Big& b) noexcept { return cmp(a, b) == 0; }
  friend constexpr ::std::strong_ordering operator<=>(const Big& a, const Big& b) noexcept {
    int c = cmp(a, b);
    return c < 0 ? ::std::strong_ordering::less : c > 0 ? ::std::strong_ordering::greater : ::std::strong_ordering::equal;
  }

 private:
  struct Pow5 { D value; usize exp; };
  static constexpr Pow5 largest_pow5() {
    using W = typename Wide<D>::type;
    W v = 1;
    usize e = 0;
    while (v * 5 <= static_cast<W>(static_cast<D>(~D{0}))) {
      v *= 5;
      ++e;
    }
    return {static_cast<D>(v), e};
  }
  static constexpr int clz(D v) noexcept {
    return __builtin_clzll(static_cast<unsigned long long>(v)) - static_cast<int>(64 - DIGIT_BITS);
  }
  static constexpr int cmp(const Big& a, const Big& b) noexcept {
    usize sz = a.used > b.used ? a.used : b.used;
    for (usize i = sz; i-- > 0;) {
      if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
    }
    return 0;
  }
  constexpr D& at(usize i) {
    if (i >= N) bignum_index_failed(i, N);
    return limbs[i];
  }
  static constexpr usize mul_inner(D (&ret)[N], const D* aa, usize na, const D* bb, usize nb) {
    usize retsz = 0;
    for (usize i = 0; i < na; ++i) {
      D a = aa[i];
      if (a == 0) continue;
      usize sz = nb;
      D carry = 0;
      for (usize j = 0; j < nb; ++j) {
        if (i + j >= N) bignum_index_failed(i + j, N);
        auto r = full_mul_add<D>(a, bb[j], ret[i + j], carry);
        ret[i + j] = r.low;
        carry = r.high;
      }
      if (carry > 0) {
        if (i + sz >= N) bignum_index_failed(i + sz, N);
        ret[i + sz] = carry;
        ++sz;
      }
      if (retsz < i + sz) retsz = i + sz;
    }
    return retsz;
  }
};

using Big32x40 = Big<u32, 40>;

namespace tests {
using Big8x3 = Big<u8, 3>;
}  // namespace tests

}  // namespace keel::core::num::bignum
