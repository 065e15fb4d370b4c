#include "keel/core/hash/sip.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <utility>

#include "keel/core/fmt/format_string.hpp"

#if __has_include(<highwayhash/sip_hash.h>)
#include <highwayhash/sip_hash.h>
#define KEEL_HAVE_HIGHWAYHASH 1
#endif

namespace {

using namespace keel;
using namespace keel::core::hash::sip;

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

const u64 K0 = 0x0706050403020100ULL, K1 = 0x0f0e0d0c0b0a0908ULL;  // key bytes 00 01 .. 0f

TEST(SipHash, ReferenceVectorOfTheEmptyMessage) {
  EXPECT_EQ(SipHasher24::new_with_keys(K0, K1).finish(), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(SipHasher::new_with_keys(K0, K1).finish(), 0x726fdb47dd0e0e31ULL);
}

#ifdef KEEL_HAVE_HIGHWAYHASH
// Messages 00 01 .. of length 0 to 63 (the authors' test table) and random messages and keys,
// written whole and in random pieces, against HighwayHash's SipHash-2-4 and SipHash-1-3.
TEST(SipHash, MatchesHighwayHashOnReferenceMessagesAndRandomSplits) {
  std::mt19937_64 rng(9);
  u8 msg[1100];
  for (int round = 0; round < 400; ++round) {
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
      usize n = rng() % 12;
      if (n > len - at) n = len - at;
      if (n == 8 && rng() % 2) {
        u64 w;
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
  auto h = [] { return SipHasher13::new_with_keys(5, 6); };
  auto bytes = [&](std::initializer_list<u8> bs) {
    auto x = h();
    for (u8 b : bs) x.write(&b, 1);
    return x.finish();
  };
  EXPECT_EQ(hash_one(u32{0x04030201}, h()), bytes({1, 2, 3, 4}));
  EXPECT_EQ(hash_one(true, h()), bytes({1}));
  EXPECT_EQ(hash_one(core::str::Str("ab"), h()), bytes({'a', 'b', 0xff}));
  EXPECT_EQ(hash_one(std::make_pair(u8{7}, u8{8}), h()), bytes({7, 8}));
  EXPECT_EQ(hash_one(std::make_tuple(u8{7}, u8{8}, u8{9}), h()), bytes({7, 8, 9}));
  const u8 arr[] = {9, 8};
  EXPECT_EQ(hash_one(core::slice::Slice<const u8>(arr), h()), bytes({2, 0, 0, 0, 0, 0, 0, 0, 9, 8}));
  EXPECT_NE(hash_one(std::make_pair(core::str::Str("ab"), core::str::Str("c")), h()),
            hash_one(std::make_pair(core::str::Str("a"), core::str::Str("bc")), h()));
}

TEST(SipHash, DebugForms) {
  State s{1, 2, 3, 4};
  EXPECT_EQ(debug(s), "State { v0: 1, v2: 2, v1: 3, v3: 4 }");
  auto h = SipHasher13::new_with_keys(0, 0);
  h.hasher.state = s;
  EXPECT_EQ(debug(h),
            "SipHasher13 { hasher: Hasher { k0: 0, k1: 0, length: 0, state: State { v0: 1, v2: 2, v1: 3, v3: 4 }, "
            "tail: 0, ntail: 0, _marker: Sip13Rounds } }");
  auto g = SipHasher::new_with_keys(0, 0);
  std::string dg = debug(g);
  EXPECT_EQ(dg.rfind("SipHasher(SipHasher24 { hasher: Hasher { k0: 0, k1: 0, length: 0, state: State { v0: ", 0), 0u)
      << dg;
  EXPECT_NE(dg.find("_marker: Sip24Rounds } })"), std::string::npos) << dg;
  EXPECT_EQ(debug(s, true), "State {\n    v0: 1,\n    v2: 2,\n    v1: 3,\n    v3: 4,\n}");
}

}  // namespace
