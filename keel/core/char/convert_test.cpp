/*
 * Checks both fallible conversions into a scalar, for the value or error they return and for the
 * text each error prints. Numbers are taken on both sides of each edge of the scalar ranges;
 * strings cover one scalar of each UTF-8 length, no scalar, and more than one.
 */
#include "keel/core/char/convert.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keel/keel.hpp"

namespace cc = keel::core::char_::convert;

TEST(CharConvert, TryFromU32) {
  // Every value near the edges of the scalar ranges, against the definition.
  for (keel::u32 v : {0u, 0x7Fu, 0xD7FFu, 0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu,
                      0x110000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(v);
    bool scalar = v < 0xD800 || (v >= 0xE000 && v <= 0x10FFFF);
    auto r = cc::try_from_u32(v);
    ASSERT_EQ(r.is_ok(), scalar);
    // The ASSERT above has already settled which side `r` holds, so neither branch reads the wrong
    // one.
    if (scalar) EXPECT_EQ(static_cast<keel::u32>(*r), v);
    else EXPECT_EQ(std::string(keel::format("{}", r.unwrap_err()).as_str()), "converted integer out of range for `char`");
  }
}

TEST(CharConvert, ParseChar) {
  struct Case {
    const char* text;
    char32_t c;  // 0: an error
    bool empty;
  } cases[] = {
      {"a", U'a', false},       {"\xC3\xA9", U'\u00E9', false}, {"\xE2\x82\xAC", U'\u20AC', false},
      {"\xF0\x9F\x98\x80", U'\U0001F600', false}, {"", 0, true}, {"ab", 0, false},
      {"\xC3\xA9x", 0, false}, {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = cc::parse_char(c.text);
    // Zero can mark failure only because no row parses U+0000; such a row would need a separate
    // flag.
    if (c.c != 0) {
      ASSERT_TRUE(r.is_ok());
      EXPECT_EQ(*r, c.c);
    } else {
      ASSERT_TRUE(r.is_err());
      EXPECT_EQ(r.unwrap_err().kind_, c.empty ? cc::CharErrorKind::EmptyString : cc::CharErrorKind::TooManyChars);
      EXPECT_EQ(std::string(keel::format("{}", r.unwrap_err()).as_str()),
                c.empty ? "cannot parse char from empty string" : "too many characters in string");
    }
  }
}
