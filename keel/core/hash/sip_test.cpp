/*
 * Checks the SipHash-1-3 and SipHash-2-4 hashers against fixed tables, then checks other ways of
 * hashing the same bytes against those tables or the streaming hasher. The streaming tests build a
 * keyed hasher, write a message whole or in pieces and compare what `finish` returns, which shows
 * that splitting the input does not change the hash. The later tests rely on that to pin down
 * which bytes standard values feed to a hasher, and then fix the debug text of the hasher types.
 */
#include "keel/core/hash/sip.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>

#include "keel/core/fmt/format_string.hpp"

#if __has_include(<highwayhash/sip_hash.h>)
#include <highwayhash/sip_hash.h>
// Set only when the header is found; it gates the cross-check test below, so a build without the
// library still runs all the others.
#define KEEL_HAVE_HIGHWAYHASH 1
#endif

namespace {

using namespace keel;
using namespace keel::core::hash::sip;

// Collects formatted text in a string. `write_str` reports Ok every time, which is why `debug` can
// discard the result of `write_to`.
class StrSink final : public core::fmt::Write {
 public:
  core::fmt::Result write_str(core::str::Str s) override {
    out.append(s.data(), s.len());
    return core::result::Ok();
  }
  std::string out;
};

template <class T>
std::string debug(const T& v, bool pretty = false) {
  StrSink s;
  if (pretty)
    (void)core::fmt::write_to(s, "{:#?}", v);
  else
    (void)core::fmt::write_to(s, "{:?}", v);
  return s.out;
}

// Each word holds its key bytes little-endian: the lowest byte of K0 is key byte 00 and the lowest
// byte of K1 is key byte 08.
const u64 K0 = 0x0706050403020100ULL, K1 = 0x0f0e0d0c0b0a0908ULL;  // key bytes 00 01 .. 0f

// The reference table: key 00 01 .. 0f, message 00 01 .. of length 0 to 63. The SipHash-2-4
// column is the authors' published table; both were produced by two independent implementations
// (HighwayHash's and one written from the paper) that agree on every entry.
const u64 REFERENCE_24[64] = {
    0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
    0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
    0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
    0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
    0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
    0xbed65cf21aa2ee98ULL, 0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
    0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL, 0x2f2e6163076bcfadULL,
    0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL, 0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL,
    0x7127512f72f27cceULL, 0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
    0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL, 0x9abfd8766a33735cULL,
    0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL, 0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL,
    0xf935451de4f21df2ULL, 0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
    0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL, 0xa192d576b245165aULL,
    0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL, 0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL,
    0xb78dbfaf3a8d83bdULL, 0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
    0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL, 0x958a324ceb064572ULL,
};
// Indexed by message length like the table above, so entry 0 is the hash of the empty message and
// entry 8 that of one full 8-byte word.
const u64 REFERENCE_13[64] = {
    0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL, 0x8bf80ab8e7ddf7fbULL,
    0xcf75576088d38328ULL, 0xdef9d52f49533b67ULL, 0xc50d2b50c59f22a7ULL, 0xd3927d989bb11140ULL,
    0x369095118d299a8eULL, 0x25a48eb36c063de4ULL, 0x79de85ee92ff097fULL, 0x70c118c1f94dc352ULL,
    0x78a384b157b4d9a2ULL, 0x306f760c1229ffa7ULL, 0x605aa111c0f95d34ULL, 0xd320d86d2a519956ULL,
    0xcc4fdd1a7d908b66ULL, 0x9cf2689063dbd80cULL, 0x8ffc389cb473e63eULL, 0xf21f9de58d297d1cULL,
    0xc0dc2f46a6cce040ULL, 0xb992abfe2b45f844ULL, 0x7ffe7b9ba320872eULL, 0x525a0e7fdae6c123ULL,
    0xf464aeb267349c8cULL, 0x45cd5928705b0979ULL, 0x3a3e35e3ca9913a5ULL, 0xa91dc74e4ade3b35ULL,
    0xfb0bed02ef6cd00dULL, 0x88d93cb44ab1e1f4ULL, 0x540f11d643c5e663ULL, 0x2370dd1f8c21d1bcULL,
    0x81157b6c16a7b60dULL, 0x4d54b9e57a8ff9bfULL, 0x759f12781f2a753eULL, 0xcea1a3bebf186b91ULL,
    0x2cf508d3ada26206ULL, 0xb6101c2da3c33057ULL, 0xb3f47496ae3a36a1ULL, 0x626b57547b108392ULL,
    0xc1d2363299e41531ULL, 0x667cc1923f1ad944ULL, 0x65704ffec8138825ULL, 0x24f280d1c28949a6ULL,
    0xc2ca1cedfaf8876bULL, 0xc2164bfc9f042196ULL, 0xa16e9c9368b1d623ULL, 0x49fb169c8b5114fdULL,
    0x9f3143f8df074c46ULL, 0xc6fdaf2412cc86b3ULL, 0x7eaf49d10a52098fULL, 0x1cf313559d292f9aULL,
    0xc44a30dda2f41f12ULL, 0x36fae98943a71ed0ULL, 0x318fb34c73f0bce6ULL, 0xa27abf3670a7e980ULL,
    0xb4bcc0db243c6d75ULL, 0x23f8d852fdb71513ULL, 0x8f035f4da67d8a08ULL, 0xd89cd0e5b7e8f148ULL,
    0xf6f4e6bcf7a644eeULL, 0xaec59ad80f1837f2ULL, 0xc3b2f6154b6694e0ULL, 0x9d199062b7bbb3a8ULL,
};

// Lengths 0 to 63 cover every remainder modulo 8, with zero to seven full words before it.
TEST(SipHash, ReferenceVectors) {
  u8 msg[64];
  for (usize i = 0; i < 64; ++i) msg[i] = static_cast<u8>(i);
  for (usize len = 0; len < 64; ++len) {
    SCOPED_TRACE(len);
    auto h24 = SipHasher24::new_with_keys(K0, K1);
    auto h13 = SipHasher13::new_with_keys(K0, K1);
    h24.write(msg, len);
    h13.write(msg, len);
    EXPECT_EQ(h24.finish(), REFERENCE_24[len]);
    EXPECT_EQ(h13.finish(), REFERENCE_13[len]);
    // The same bytes one at a time and as a 3-byte head then the rest.
    auto b24 = SipHasher24::new_with_keys(K0, K1);
    auto b13 = SipHasher13::new_with_keys(K0, K1);
    // Single-byte writes make the hasher carry a partial word from call to call: at length 9 the
    // eighth write completes a word and the ninth starts the next.
    for (usize i = 0; i < len; ++i) {
      b24.write(msg + i, 1);
      b13.write(msg + i, 1);
    }
    EXPECT_EQ(b24.finish(), REFERENCE_24[len]);
    EXPECT_EQ(b13.finish(), REFERENCE_13[len]);
    // Clamped so that `len - head` cannot wrap below zero. At length 11 the second write has 8
    // bytes, but 5 of them finish the first word and 3 are left over.
    usize head = len < 3 ? len : 3;
    auto s13 = SipHasher13::new_with_keys(K0, K1);
    s13.write(msg, head);
    s13.write(msg + head, len - head);
    EXPECT_EQ(s13.finish(), REFERENCE_13[len]);
  }
  // The plain SipHasher must agree with the 2-4 table, here with nothing written at all.
  EXPECT_EQ(SipHasher::new_with_keys(K0, K1).finish(), REFERENCE_24[0]);
}

// The short form against the streaming hasher and the authors' table: every length it takes
// (0 to 16 bytes), on the reference message and keys and on random ones.
TEST(SipHash, ShortFormMatchesTheStreamingHasher) {
  u8 msg[16];
  for (usize i = 0; i < 16; ++i) msg[i] = static_cast<u8>(i);
  // Packs the first n bytes into the two words the short form takes, with zeros after the message.
  // On a little-endian machine length 3 gives lo = 0x020100 and hi = 0.
  auto words = [](const u8* m, usize n, u64& lo, u64& hi) {
    u8 buf[16] = {};
    std::memcpy(buf, m, n);
    std::memcpy(&lo, buf, 8);
    std::memcpy(&hi, buf + 8, 8);
  };
  // The length must enter the hash separately: message byte 0 is 00, so lengths 0 and 1 both give
  // lo = hi = 0, yet their table entries differ.
  for (usize len = 0; len <= 16; ++len) {
    SCOPED_TRACE(len);
    u64 lo, hi;
    words(msg, len, lo, hi);
    EXPECT_EQ(hash_short<Sip13Rounds>(K0, K1, lo, hi, len), REFERENCE_13[len]);
    EXPECT_EQ(hash_short<Sip24Rounds>(K0, K1, lo, hi, len), REFERENCE_24[len]);
  }
  // Hashing one u64 must equal hashing its 8 bytes, hence table entry 8.
  u64 ref8;
  std::memcpy(&ref8, msg, 8);
  EXPECT_EQ(hash_u64<Sip13Rounds>(K0, K1, ref8), REFERENCE_13[8]);
  // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937_64 rng(19);
  for (int round = 0; round < 2000; ++round) {
    u64 k0 = rng(), k1 = rng();
    // The remainder modulo 17 gives 0 to 16, both ends included.
    usize len = static_cast<usize>(rng() % 17);
    u8 m[16];
    for (auto& b : m) b = static_cast<u8>(rng());
    u64 lo, hi;
    words(m, len, lo, hi);
    auto h = SipHasher13::new_with_keys(k0, k1);
    h.write(m, len);
    ASSERT_EQ(hash_short<Sip13Rounds>(k0, k1, lo, hi, len), h.finish()) << len;
    // Any word value will do for this comparison, so `lo` is used even when the message was
    // shorter than 8 bytes and it is partly padding.
    auto w = SipHasher13::new_with_keys(k0, k1);
    w.write_u64(lo);
    ASSERT_EQ(hash_u64<Sip13Rounds>(k0, k1, lo), w.finish());
  }
}

#ifdef KEEL_HAVE_HIGHWAYHASH
// Messages 00 01 .. of length 0 to 63 (the authors' test table) and random messages and keys,
// written whole and in random pieces, against HighwayHash's SipHash-2-4 and SipHash-1-3.
TEST(SipHash, MatchesHighwayHashOnReferenceMessagesAndRandomSplits) {
  std::mt19937_64 rng(9);
  u8 msg[1100];
  for (int round = 0; round < 400; ++round) {
    // The first 64 rounds use the reference key and take the round number as the length; the other
    // 336 draw key, length and content at random.
    u64 k0 = round < 64 ? K0 : rng(), k1 = round < 64 ? K1 : rng();
    usize len = round < 64 ? static_cast<usize>(round) : rng() % 1100;
    for (usize i = 0; i < len; ++i) msg[i] = round < 64 ? static_cast<u8>(i) : static_cast<u8>(rng());
    SCOPED_TRACE("round " + std::to_string(round) + " len " + std::to_string(len));
    const highwayhash::HH_U64 key[2] = {k0, k1};
    u64 want24 = highwayhash::SipHash(key, reinterpret_cast<const char*>(msg), len);
    u64 want13 = highwayhash::SipHash13(key, reinterpret_cast<const char*>(msg), len);
    auto h24 = SipHasher24::new_with_keys(k0, k1);
    auto h13 = SipHasher13::new_with_keys(k0, k1);
    h24.write(msg, len);
    h13.write(msg, len);
    EXPECT_EQ(h24.finish(), want24);
    EXPECT_EQ(h13.finish(), want13);
    // The same bytes in random pieces, with u64 writes mixed in where 8 bytes are left.
    auto p24 = SipHasher24::new_with_keys(k0, k1);
    auto p13 = SipHasher13::new_with_keys(k0, k1);
    usize at = 0;
    while (at < len) {
      // Pieces are 0 to 11 bytes long. A zero-length piece leaves `at` where it is but still makes
      // an empty write, which must not disturb the hash.
      usize n = rng() % 12;
      if (n > len - at) n = len - at;
      // Half of the 8-byte pieces go through `write_u64`, often while an earlier piece has left a
      // partial word; the result must be the same as for the raw bytes.
      if (n == 8 && rng() % 2) {
        u64 w;
        // Copied rather than read through a cast pointer, since `msg + at` may not be aligned for
        // a u64.
        __builtin_memcpy(&w, msg + at, 8);
        p24.write_u64(w);
        p13.write_u64(w);
      } else {
        p24.write(msg + at, n);
        p13.write(msg + at, n);
      }
      at += n;
    }
    EXPECT_EQ(p24.finish(), want24);
    EXPECT_EQ(p13.finish(), want13);
  }
}
#endif

// `finish` must leave the hasher unchanged: a second call gives the same value, and later writes
// continue from the same state. The second hasher differs only in its second key word.
TEST(SipHash, FinishDoesNotConsumeAndKeysMatter) {
  auto h = SipHasher13::new_with_keys(1, 2);
  h.write_u64(42);
  u64 a = h.finish();
  EXPECT_EQ(h.finish(), a);
  h.write_u8(1);
  EXPECT_NE(h.finish(), a);
  auto g = SipHasher13::new_with_keys(1, 3);
  g.write_u64(42);
  EXPECT_NE(g.finish(), a);
}

TEST(Hash, StandardFormsWriteTheDocumentedBytes) {
  using core::hash::hash_one;
  // Makes a new hasher with the same keys for each side of a comparison, so only the bytes fed in
  // can make the results differ.
  auto h = [] { return SipHasher13::new_with_keys(5, 6); };
  // Gives the expected hash of an explicit byte list. Writing byte by byte is fine because the
  // hash does not depend on how the input is split.
  auto bytes = [&](std::initializer_list<u8> bs) {
    auto x = h();
    for (u8 b : bs) x.write(&b, 1);
    return x.finish();
  };
  EXPECT_EQ(hash_one(u32{0x04030201}, h()), bytes({1, 2, 3, 4}));
  EXPECT_EQ(hash_one(true, h()), bytes({1}));
  // A string is followed by 0xff, a byte that cannot occur in UTF-8, so its end is unambiguous.
  EXPECT_EQ(hash_one(core::str::Str("ab"), h()), bytes({'a', 'b', 0xff}));
  // Pairs and tuples feed just their elements in order, with no count or separator.
  EXPECT_EQ(hash_one(std::make_pair(u8{7}, u8{8}), h()), bytes({7, 8}));
  EXPECT_EQ(hash_one(std::make_tuple(u8{7}, u8{8}, u8{9}), h()), bytes({7, 8, 9}));
  const u8 arr[] = {9, 8};
  // A slice feeds its length first, as an 8-byte little-endian number, then its elements.
  EXPECT_EQ(hash_one(core::slice::Slice<const u8>(arr), h()), bytes({2, 0, 0, 0, 0, 0, 0, 0, 9, 8}));
  // The end bytes keep these apart: a b ff c ff against a ff b c ff. Without them both sides would
  // feed a b c.
  EXPECT_NE(hash_one(std::make_pair(core::str::Str("ab"), core::str::Str("c")), h()),
            hash_one(std::make_pair(core::str::Str("a"), core::str::Str("bc")), h()));
}

TEST(SipHash, DebugForms) {
  // The braces fill the members in declaration order, v0, v2, v1, v3, so v2 is 2 and v1 is 3.
  State s{1, 2, 3, 4};
  EXPECT_EQ(debug(s), "State { v0: 1, v2: 2, v1: 3, v3: 4 }");
  auto h = SipHasher13::new_with_keys(0, 0);
  // Replaces the state derived from the keys with small numbers that can be spelled out in the
  // expected text.
  h.hasher.state = s;
  EXPECT_EQ(debug(h),
            "SipHasher13 { hasher: Hasher { k0: 0, k1: 0, length: 0, state: State { v0: 1, v2: 2, v1: 3, v3: 4 }, "
            "tail: 0, ntail: 0, _marker: Sip13Rounds } }");
  auto g = SipHasher::new_with_keys(0, 0);
  std::string dg = debug(g);
  // `rfind` with position 0 matches only at the start, making this a prefix test. It stops before
  // the state values, which here come from the keys.
  EXPECT_EQ(dg.rfind("SipHasher(SipHasher24 { hasher: Hasher { k0: 0, k1: 0, length: 0, state: State { v0: ", 0), 0u)
      << dg;
  EXPECT_NE(dg.find("_marker: Sip24Rounds } })"), std::string::npos) << dg;
  EXPECT_EQ(debug(s, true), "State {\n    v0: 1,\n    v2: 2,\n    v1: 3,\n    v3: 4,\n}");
}

}  // namespace
