// The fast hasher: maps built on it behave as with the default hasher (against unordered_map
// under random operations), and the hash separates inputs that differ in length or in any bit.
#include "keel/std/collections/hash/fast.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <unordered_map>

#include "keel/std/collections/hash/map.hpp"

namespace {

using keel::u64;
using keel::u8;
namespace hash = keel::std::collections::hash;

u64 hash_bytes(const u8* p, keel::usize n) {
  hash::FastHasher h;
  h.write(p, n);
  return h.finish();
}

TEST(FastHasher, MapAgreesWithUnorderedMap) {
  keel::std::collections::HashMap<u64, u64, hash::FastState> m;
  std::unordered_map<u64, u64> model;
  std::mt19937_64 rng(9);
  for (int i = 0; i < 200000; ++i) {
    // Small keys and keys that differ only in high bits: both must spread over the table.
    const u64 k = rng() % 3 == 0 ? rng() % 5000 : (rng() % 5000) << 40;
    if (rng() % 4 == 0) {
      EXPECT_EQ(m.remove(k).is_some(), model.erase(k) == 1);
    } else {
      m.insert(k, u64(i));
      model[k] = u64(i);
    }
  }
  ASSERT_EQ(m.len(), model.size());
  for (auto& [k, v] : model) {
    auto got = m.get(k);
    ASSERT_TRUE(got.is_some()) << k;
    EXPECT_EQ(*got, v);
  }
}

TEST(FastHasher, SeparatesLengthsAndBits) {
  std::set<u64> seen;
  u8 buf[32] = {};
  // Every length of an all-zero input, and every single-bit change of a 32-byte input.
  for (keel::usize n = 0; n <= 32; ++n) EXPECT_TRUE(seen.insert(hash_bytes(buf, n)).second) << n;
  for (int bit = 0; bit < 256; ++bit) {
    buf[bit / 8] ^= u8(1u << (bit % 8));
    EXPECT_TRUE(seen.insert(hash_bytes(buf, 32)).second) << bit;
    buf[bit / 8] ^= u8(1u << (bit % 8));
  }
  // The same input hashes alike in every hasher.
  EXPECT_EQ(hash_bytes(buf, 5), hash_bytes(buf, 5));
}

}  // namespace
