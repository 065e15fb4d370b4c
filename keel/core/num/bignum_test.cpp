/*
 * Tests the fixed-capacity integers in three ways: chosen edge cases, broken preconditions that
 * must panic with an exact message, and random operations compared with the compiler's 128-bit
 * integers. The two conversion helpers link both representations, so the random test depends on
 * them and checks their round trip before each operation.
 */
#include "keel/core/num/bignum.hpp"
#include "keel/testing/panics.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using keel::u128;
using keel::u32;
using keel::u64;
using keel::u8;
using keel::core::num::bignum::Big32x40;
using keel::core::num::bignum::tests::Big8x3;

// Builds the value from the top digit down. Digits from index 4 up must be zero, as the shifts
// would otherwise push them out of the result unnoticed.
u128 to_u128(const Big32x40& b) {
  u128 v = 0;
  for (keel::usize i = b.used; i-- > 0;) {
    EXPECT_TRUE(i < 4 || b.limbs[i] == 0);
    v = (v << 32) | b.limbs[i];
  }
  return v;
}
// Shifts the high half up by two digits, then adds the low half. Values below 2^64 still end with
// `used` at 2, so the random test also covers zero digits at the top.
Big32x40 from_u128(u128 v) {
  Big32x40 b = Big32x40::from_u64(static_cast<u64>(v >> 64));
  b.mul_pow2(64);
  return b.add(Big32x40::from_u64(static_cast<u64>(v)));
}

TEST(Bignum, EdgeCases) {
  EXPECT_EQ(Big32x40::from_u64(0).used, 0u);
  EXPECT_TRUE(Big32x40::from_u64(0).is_zero());
  EXPECT_EQ(Big32x40::from_small(0).used, 1u);
  EXPECT_TRUE(Big32x40::from_small(0).is_zero());
  // Equality compares values, not digit counts: `used` is 0 on one side and 1 on the other.
  EXPECT_EQ(Big32x40::from_u64(0), Big32x40::from_small(0));
  EXPECT_EQ(Big32x40::from_u64(1ull << 32).used, 2u);

  Big32x40 a = Big32x40::from_u64(0xFFFFFFFFu);
  a.add(Big32x40::from_small(1));
  EXPECT_EQ(a.used, 2u);
  EXPECT_EQ(a.limbs[0], 0u);
  EXPECT_EQ(a.limbs[1], 1u);

  Big32x40 s = Big32x40::from_u64(1ull << 40);
  s.sub(Big32x40::from_u64(1ull << 40));
  EXPECT_TRUE(s.is_zero());
  // `sub` does not trim, so the zero result keeps both digits of 2^40.
  EXPECT_EQ(s.used, 2u);

  Big32x40 top = Big32x40::from_small(1);
  // 1279 is 39 * 32 + 31, the top bit of the last digit.
  top.mul_pow2(1279);
  EXPECT_EQ(top.bit_length(), 1280u);
  EXPECT_EQ(top.limbs[39], 0x80000000u);
  for (int i = 0; i < 39; ++i) EXPECT_EQ(top.limbs[i], 0u);

  Big32x40 p5 = Big32x40::from_small(3);
  // 5^13 is the largest power of five that fits in 32 bits, so this takes exactly one turn of the
  // loop in `mul_pow5`.
  p5.mul_pow5(13);
  EXPECT_EQ(to_u128(p5), u128{3} * 1220703125u);
  Big32x40 p0 = Big32x40::from_small(7);
  EXPECT_EQ(p0.mul_pow5(0), Big32x40::from_small(7));

  Big32x40 d = Big32x40::from_small(1234);
  EXPECT_EQ(d.div_rem_small(10), 4u);
  EXPECT_EQ(d, Big32x40::from_small(123));

  Big32x40 e20 = Big32x40::from_small(1);
  // Makes 10^20 as 5^20 * 2^20, since it is too large for `from_u64`.
  e20.mul_pow5(20).mul_pow2(20);
  Big32x40 q{}, r{};
  e20.div_rem(Big32x40::from_small(3), q, r);
  EXPECT_TRUE(to_u128(q) == static_cast<u128>(33333333333333333ull) * 1000 + 333);
  EXPECT_EQ(r, Big32x40::from_small(1));

  Big8x3 b8 = Big8x3::from_small(255);
  b8.add_small(1);
  EXPECT_EQ(b8.used, 2u);
  EXPECT_EQ(b8.limbs[0], 0);
  EXPECT_EQ(b8.limbs[1], 1);
}

TEST(BignumDeathTest, Invariants) {
  KEEL_EXPECT_PANIC(Big32x40::from_small(1).sub(Big32x40::from_small(2)), "assertion failed: noborrow");
  KEEL_EXPECT_PANIC(Big32x40::from_small(1).mul_pow2(1280), "assertion failed: digits < 40");
  // Shifting by 39 whole digits passes the digit check, but the remaining 31 bits push the 2 into
  // digit 40.
  KEEL_EXPECT_PANIC(Big32x40::from_small(2).mul_pow2(1279), "index out of bounds: the len is 40 but the index is 40");
  KEEL_EXPECT_PANIC((void)Big32x40::from_small(2).div_rem_small(0), "assertion failed: other > 0");
  Big32x40 q{}, r{};
  KEEL_EXPECT_PANIC(Big32x40::from_small(2).div_rem(Big32x40::from_u64(0), q, r), "assertion failed: !d.is_zero\\(\\)");
  // All three digits are 0xFF, so the carry runs through them and off the end.
  Big8x3 b = Big8x3::from_u64(0xFFFFFF);
  KEEL_EXPECT_PANIC(b.add_small(1), "index out of bounds: the len is 3 but the index is 3");
  // Called directly because `div_rem_small` rejects zero earlier with its own message.
  KEEL_EXPECT_PANIC((void)keel::core::num::bignum::full_div_rem<u32>(1, 0, 0), "attempt to divide by zero");
}

// Random operations on values below 2^128 against unsigned __int128.
TEST(Bignum, AgainstInt128) {
  std::mt19937_64 rng(7);
  for (int it = 0; it < 20000; ++it) {
    // The random shifts vary the magnitudes. x stays below 2^127 and y below 2^64, so x + y cannot
    // overflow; setting the low bit keeps `small` a valid divisor.
    u128 x = (static_cast<u128>(rng() >> (rng() % 64)) << 63) | rng();
    u128 y = static_cast<u128>(rng() >> (rng() % 64));
    u32 small = static_cast<u32>(rng() >> (rng() % 64)) | 1;
    Big32x40 bx = from_u128(x), by = from_u128(y);
    ASSERT_TRUE(to_u128(bx) == x);
    switch (it % 7) {
      case 0: ASSERT_TRUE(to_u128(Big32x40(bx).add(by)) == x + y); break;
      case 1:
        // A smaller x would panic in `sub`.
        if (x >= y) ASSERT_TRUE(to_u128(Big32x40(bx).sub(by)) == x - y);
        break;
      case 2: ASSERT_TRUE(to_u128(Big32x40(by).mul_small(small)) == y * small); break;
      case 3: ASSERT_TRUE(to_u128(Big32x40(by).mul_digits(Big32x40::from_u64(small).digits())) == y * small); break;
      case 4: {
        Big32x40 t = bx;
        u32 rem = t.div_rem_small(small);
        ASSERT_TRUE(to_u128(t) == x / small);
        ASSERT_EQ(rem, static_cast<u32>(x % small));
        break;
      }
      case 5: {
        if (y == 0) break;
        Big32x40 q{}, r{};
        bx.div_rem(by, q, r);
        ASSERT_TRUE(to_u128(q) == x / y);
        ASSERT_TRUE(to_u128(r) == x % y);
        break;
      }
      default:
        ASSERT_EQ(bx < by, x < y);
        ASSERT_EQ(bx == by, x == y);
        // `__builtin_clzll` is undefined for 0, so zero is handled apart and the count uses the
        // high half only when it is non-zero. For x = 1 it is 128 - (64 + 63) = 1.
        ASSERT_EQ(bx.bit_length(), x == 0 ? 0u : 128u - (x >> 64 ? __builtin_clzll(static_cast<u64>(x >> 64))
                                                                  : 64 + __builtin_clzll(static_cast<u64>(x))));
        ASSERT_EQ(bx.get_bit(it % 128), static_cast<u8>((x >> (it % 128)) & 1));
    }
  }
}

}  // namespace
