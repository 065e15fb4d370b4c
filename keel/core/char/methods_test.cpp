// Scalars: every code point through from_u32, encode_utf8 / from_utf8 / decoding round trips,
// UTF-16 encoding and decoding with unpaired surrogates.
#include "keel/core/char/methods.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keel/core/str/converts.hpp"
#include "keel/keel.hpp"
#include "keel/testing/panics.hpp"

namespace {

using keel::u16;
using keel::u32;
using keel::u8;
using keel::usize;
using keel::core::slice::Slice;
namespace ch = keel::core::char_;

TEST(CharScalars, EveryCodePointRoundTripsThroughUtf8AndUtf16) {
  // Runs one past U+10FFFF, so the first value above the range must be refused as well.
  for (u32 v = 0; v <= 0x110000; ++v) {
    bool scalar = v < 0xD800 || (v >= 0xE000 && v <= 0x10FFFF);
    auto c = ch::from_u32(v);
    ASSERT_EQ(c.is_some(), scalar) << v;
    if (!scalar) continue;
    u8 buf[4];
    keel::core::str::Str s = ch::encode_utf8(*c, Slice<u8>(buf, 4));
    ASSERT_EQ(s.len(), ch::len_utf8(*c));
    ASSERT_TRUE(keel::core::str::from_utf8(s.as_bytes()).is_ok()) << v;
    auto it = s.chars();
    ASSERT_EQ(static_cast<u32>(*it.next()), v);
    // A second item would mean the bytes had been read as more than one scalar.
    ASSERT_TRUE(it.next().is_none());
    u16 units[2];
    auto u = ch::encode_utf16(*c, Slice<u16>(units, 2));
    ASSERT_EQ(u.len(), ch::len_utf16(*c));
    auto d = ch::decode_utf16(Slice<const u16>(u.data(), u.len()));
    auto r = d.next();
    ASSERT_TRUE(r.is_some() && r->is_ok());
    ASSERT_EQ(static_cast<u32>(**r), v);
    ASSERT_TRUE(d.next().is_none());
  }
  // The loop shows that encoder and decoder agree; these fixed units pin the encoding itself.
  // 0x1F600 - 0x10000 is 0xF600, whose upper bits 0x3D give 0xD83D and whose low ten bits 0x200
  // give 0xDE00.
  u16 smile[2];
  auto u = ch::encode_utf16(U'\U0001F600', Slice<u16>(smile, 2));
  EXPECT_EQ(u[0], 0xD83D);
  EXPECT_EQ(u[1], 0xDE00);
}

TEST(CharScalars, DecodeUtf16ReportsUnpairedSurrogates) {
  struct Case {
    std::vector<u16> units;
    std::vector<long> want;  // scalar, or -code for an unpaired surrogate
  };
  // The fifth row exercises the held-back unit: the first 0xD800 is unpaired, the second is kept
  // for the next step and then pairs with 0xDC00 to give 0x10000.
  const Case cases[] = {
      {{0xDC00}, {-0xDC00}},
      {{0xD800, 0x0041}, {-0xD800, 0x41}},
      {{0xD800}, {-0xD800}},
      {{0xD83D, 0xDE00, 0x61}, {0x1F600, 0x61}},
      {{0xD800, 0xD800, 0xDC00}, {-0xD800, 0x10000}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<long> got;
    // The loop keeps the temporary decoder alive, which matters because its iterator holds a
    // pointer to it.
    for (const auto& r : ch::decode_utf16(Slice<const u16>(c.units.data(), c.units.size())))
      got.push_back(r.is_ok() ? long(*r) : -long(r.unwrap_err().unpaired_surrogate()));
    EXPECT_EQ(got, c.want);
  }
  ch::DecodeUtf16Error e{0xDC00};
  EXPECT_EQ(std::string(keel::format("{}", e).as_str()), "unpaired surrogate found: dc00");
  EXPECT_EQ(std::string(e.description()), "unpaired surrogate found");
}

TEST(CharScalars, Digits) {
  EXPECT_EQ(*ch::to_digit(U'7', 10), 7u);
  EXPECT_EQ(*ch::to_digit(U'F', 16), 15u);
  EXPECT_EQ(*ch::to_digit(U'z', 36), 35u);
  EXPECT_TRUE(ch::to_digit(U'a', 10).is_none());
  // U+0661 is the Arabic-Indic digit one; only ASCII digits and letters count.
  EXPECT_TRUE(ch::to_digit(U'\u0661', 10).is_none());
  EXPECT_EQ(*ch::from_digit(11, 16), U'b');
  // The largest digit in radix 10 is 9, so 10 is the first number refused.
  EXPECT_TRUE(ch::from_digit(10, 10).is_none());
}

TEST(CharScalarsDeathTest, EncodeIntoShortBufferPanics) {
  u8 buf[4];
  KEEL_EXPECT_PANIC((void)ch::encode_utf8(U'\u20AC', Slice<u8>(buf, 2)), "encode_utf8: U\\+20AC takes 3 bytes, but the buffer holds 2");
  // 37 is the lowest radix refused, and it panics even though '1' would be a digit.
  KEEL_EXPECT_PANIC((void)ch::to_digit(U'1', 37), "to_digit: radix is too high");
}

}  // namespace
