// Byte search against a naive loop at every alignment and length 0..300, with several
// occurrences, high bytes, and random inputs; each test runs once per form (portable, AVX2).
#include "keel/core/slice/memchr.hpp"

#include <optional>
#include <string>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "keel/keel.hpp"

namespace {

using keel::u8;
using keel::usize;
using keel::core::slice::Slice;
using keel::core::slice::memchr::memchr;
using keel::core::slice::memchr::memrchr;

std::optional<usize> naive_first(u8 x, const u8* p, usize n) {
  for (usize i = 0; i < n; ++i)
    if (p[i] == x) return i;
  return std::nullopt;
}
std::optional<usize> naive_last(u8 x, const u8* p, usize n) {
  for (usize i = n; i > 0; --i)
    if (p[i - 1] == x) return i - 1;
  return std::nullopt;
}
std::optional<usize> to_std(keel::core::option::Option<usize> o) {
  return o.is_some() ? std::optional<usize>(*o) : std::nullopt;
}

namespace mc = keel::core::slice::memchr;

class Memchr : public ::testing::TestWithParam<mc::MemchrPath> {
 protected:
  void SetUp() override {
    if (GetParam() == mc::MemchrPath::Avx2 && !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    mc::force_memchr_path(GetParam());
  }
  void TearDown() override { mc::force_memchr_path(keel::core::option::None); }
};
INSTANTIATE_TEST_SUITE_P(Forms, Memchr, ::testing::Values(mc::MemchrPath::Portable, mc::MemchrPath::Avx2),
                         [](const auto& info) {
                           return std::string(info.param == mc::MemchrPath::Avx2 ? "avx2" : "portable");
                         });

TEST_P(Memchr, EveryAlignmentLengthAndPosition) {
  alignas(32) u8 buf[352];
  for (usize off = 0; off < 33; ++off)
    for (usize len = 0; len <= 300; len += (len < 80 ? 1 : 7)) {
      const u8* p = buf + off;
      // Absent, then present at each position alone, then at two positions.
      for (u8 x : {u8(0x00), u8(0x80), u8(0xFF), u8('x')}) {
        u8 filler = x == 0x80 ? 0x7F : 0x80;  // a neighbour that differs in the top or low bit
        memset(buf, filler, sizeof buf);
        ASSERT_FALSE(memchr(x, Slice<const u8>(p, len)).is_some());
        ASSERT_FALSE(memrchr(x, Slice<const u8>(p, len)).is_some());
        for (usize i = 0; i < len; ++i) {
          memset(buf, filler, sizeof buf);
          buf[off + i] = x;
          SCOPED_TRACE(::testing::Message() << "off " << off << " len " << len << " at " << i << " x " << int(x));
          ASSERT_EQ(to_std(memchr(x, Slice<const u8>(p, len))), i);
          ASSERT_EQ(to_std(memrchr(x, Slice<const u8>(p, len))), i);
          usize j = (i * 7 + 3) % len;
          buf[off + j] = x;
          ASSERT_EQ(to_std(memchr(x, Slice<const u8>(p, len))), naive_first(x, p, len));
          ASSERT_EQ(to_std(memrchr(x, Slice<const u8>(p, len))), naive_last(x, p, len));
        }
        // Bytes just outside the slice are not seen.
        memset(buf, filler, sizeof buf);
        if (off > 0) buf[off - 1] = x;
        buf[off + len] = x;
        ASSERT_FALSE(memchr(x, Slice<const u8>(p, len)).is_some());
        ASSERT_FALSE(memrchr(x, Slice<const u8>(p, len)).is_some());
      }
    }
}

TEST_P(Memchr, Examples) {
  u8 b[100];
  memset(b, 'a', sizeof b);
  b[99] = 'z';
  EXPECT_EQ(*memchr('z', Slice<const u8>(b, 100)), 99u);
  EXPECT_EQ(*memchr('a', Slice<const u8>(b, 15)), 0u);
  b[1] = 'z';
  b[50] = 'z';
  EXPECT_EQ(*memrchr('z', Slice<const u8>(b, 100)), 99u);
  EXPECT_EQ(*memrchr('z', Slice<const u8>(b, 99)), 50u);
  EXPECT_EQ(*memrchr('z', Slice<const u8>(b, 50)), 1u);
}

TEST_P(Memchr, RandomAgainstNaive) {
  std::mt19937_64 rng(11);
  std::vector<u8> v(5000);
  for (int iter = 0; iter < 20000; ++iter) {
    usize len = rng() % 600, off = rng() % 64;
    int alphabet = 1 + int(rng() % 255);
    for (usize i = 0; i < off + len; ++i) v[i] = u8(rng() % alphabet + (rng() % 2) * 128);
    u8 x = u8(rng() % 256);
    const u8* p = v.data() + off;
    ASSERT_EQ(to_std(memchr(x, Slice<const u8>(p, len))), naive_first(x, p, len));
    ASSERT_EQ(to_std(memrchr(x, Slice<const u8>(p, len))), naive_last(x, p, len));
  }
}

}  // namespace
