/*
 * Checks the platform byte searches against the core ones on random slices, and the forward search
 * on an empty slice; the fixed seed makes a failure repeatable.
 */
#include "keel/std/sys/unix/memchr.hpp"

#include "keel/core/slice/memchr.hpp"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using keel::u8;
using keel::usize;
using keel::core::slice::Slice;

// The platform search agrees with the core one on random inputs.
TEST(SysMemchr, AgreesWithCore) {
  std::mt19937_64 rng(5);
  std::vector<u8> v(2048);
  for (int iter = 0; iter < 5000; ++iter) {
    // The offset varies the start alignment; at most 31 + 999 bytes are used, within the 2048 of
    // `v`.
    usize len = rng() % 1000, off = rng() % 32;
    for (usize i = 0; i < off + len; ++i) v[i] = u8(rng() % 40);
    // Needles run to 47 but fresh bytes only to 39, so needles 40 to 47 exercise the not-found
    // result.
    u8 x = u8(rng() % 48);
    Slice<const u8> s(v.data() + off, len);
    auto a = keel::std::sys::unix::memchr::memchr(x, s);
    auto b = keel::core::slice::memchr::memchr(x, s);
    ASSERT_EQ(a.is_some(), b.is_some());
    if (a.is_some()) ASSERT_EQ(*a, *b);
    auto c = keel::std::sys::unix::memchr::memrchr(x, s);
    auto d = keel::core::slice::memchr::memrchr(x, s);
    ASSERT_EQ(c.is_some(), d.is_some());
    if (c.is_some()) ASSERT_EQ(*c, *d);
  }
  EXPECT_TRUE(keel::std::sys::unix::memchr::memchr(0, Slice<const u8>()).is_none());
}

}  // namespace
