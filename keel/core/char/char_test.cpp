/*
 * Tests the character escapes, properties and case mappings against expectations built with
 * printf, written out by hand, or taken from the included reference tables. Escape and mapping
 * iterators alike are drained through one helper, which also checks that their reported length
 * falls by one with each character and that they stay ended. The ASCII shortcuts are compared with
 * the reference separately, because those code points never reach the lookup tables.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "keel/core/char/case.hpp"
#include "keel/core/char/escape.hpp"
#include "keel/core/unicode/testdata/reference.inc"
#include "keel/keel.hpp"

namespace ch = keel::core::char_;

namespace {

// The characters an escape iterator yields, as UTF-32, checking `len()` on the way.
template <class E>
std::u32string collect(E e) {
  std::u32string out;
  EXPECT_EQ(e.size_hint().lower, e.len());
  // The length is read once up front, so the loop is bounded even if the iterator never reports
  // its end.
  for (size_t expected = e.len(); expected > 0; --expected) {
    EXPECT_EQ(e.len(), expected);
    auto c = e.next();
    if (c.is_none()) {
      ADD_FAILURE() << "ended early";
      break;
    }
    out.push_back(c.unwrap());
  }
  EXPECT_EQ(e.len(), 0u);
  EXPECT_TRUE(e.next().is_none());
  return out;
}

std::u32string hex_escape(unsigned c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", c);
  return std::u32string(buf, buf + std::string(buf).size());
}

}  // namespace

TEST(CharEscape, UnicodeEscapeOfEveryScalarMatchesPrintf) {
  // Every code point below 0x20000 is tried, then one in 61.
  for (unsigned c = 0; c < 0x110000; c += (c < 0x20000 ? 1 : 61)) {
    // Surrogates are not scalar values, so they are left out.
    if (c >= 0xD800 && c < 0xE000) continue;
    ASSERT_EQ(collect(ch::escape_unicode(static_cast<char32_t>(c))), hex_escape(c)) << c;
  }
  // The stride of 61 from 0x20000 steps over the last code point, so it is tested by itself.
  EXPECT_EQ(collect(ch::escape_unicode(0x10FFFF)), U"\\u{10ffff}");
  EXPECT_EQ(collect(ch::escape_unicode(0)), U"\\u{0}");
}

TEST(CharEscape, DefaultAndDebugForms) {
  struct Case {
    char32_t c;
    std::u32string escape_default, escape_debug;
  };
  // The two forms part in this table at NUL, which the debug form shortens to \0, and at é and the
  // emoji, which the debug form keeps as they are.
  const Case cases[] = {
      {U'\0', U"\\u{0}", U"\\0"},
      {U'\t', U"\\t", U"\\t"},
      {U'\n', U"\\n", U"\\n"},
      {U'\r', U"\\r", U"\\r"},
      {U'\\', U"\\\\", U"\\\\"},
      {U'\'', U"\\'", U"\\'"},
      {U'"', U"\\\"", U"\\\""},
      {U' ', U" ", U" "},
      {U'a', U"a", U"a"},
      {U'~', U"~", U"~"},
      {0x7F, U"\\u{7f}", U"\\u{7f}"},
      {0x1B, U"\\u{1b}", U"\\u{1b}"},
      {U'é', U"\\u{e9}", U"é"},
      {0xA0, U"\\u{a0}", U"\\u{a0}"},         // no-break space: a separator
      {0xAD, U"\\u{ad}", U"\\u{ad}"},         // soft hyphen: a format character
      {0x301, U"\\u{301}", U"\\u{301}"},      // combining acute: extends a grapheme
      {0x200D, U"\\u{200d}", U"\\u{200d}"},   // zero-width joiner: format and extender
      {0xE0100, U"\\u{e0100}", U"\\u{e0100}"},  // variation selector: printable but extends
      {0x1F600, U"\\u{1f600}", U"\U0001F600"},
      {0x10FFFF, U"\\u{10ffff}", U"\\u{10ffff}"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<unsigned>(k.c));
    EXPECT_EQ(collect(ch::escape_default(k.c)), k.escape_default);
    EXPECT_EQ(collect(ch::escape_debug(k.c)), k.escape_debug);
  }
  // Inside strings the single quote stays, inside character literals the double quote.
  EXPECT_EQ(collect(ch::escape_debug_ext(U'\'', false, true)), U"'");
  EXPECT_EQ(collect(ch::escape_debug_ext(U'"', true, false)), U"\"");
  // Turning on both quote flags does not affect a printable letter, and a newline is escaped
  // whatever the flags.
  EXPECT_TRUE(ch::escape_debug_ext(U'é', true, true).is_unescaped());
  EXPECT_FALSE(ch::escape_debug_ext(U'\n', true, true).is_unescaped());
}

TEST(CharEscape, IteratorsAreDisplayAndRangeFor) {
  EXPECT_EQ(keel::format("{}", ch::escape_unicode(U'é')), "\\u{e9}");
  EXPECT_EQ(keel::format("{}", ch::escape_default(U'\'')), "\\'");
  EXPECT_EQ(keel::format("{}", ch::escape_debug(U'\u00e9')), "é");
  EXPECT_EQ(keel::format("{:?}", U'\u0301'), "'\\u{301}'");
  // Inside a string the accent is escaped even though it follows a letter it could combine with.
  EXPECT_EQ(keel::format("{:?}", keel::Str("a\u00a0b\u0301")), "\"a\\u{a0}b\\u{301}\"");
  std::u32string seen;
  for (char32_t c : ch::escape_debug(U'\t')) seen.push_back(c);
  EXPECT_EQ(seen, U"\\t");
}

TEST(CharCase, PropertiesUseTheTables) {
  struct Case {
    char32_t c;
    bool alphabetic, lowercase, uppercase, numeric;
  };
  // Several rows show that the properties are independent: the titlecase ǅ is alphabetic but
  // neither lower nor upper case, and the Roman numeral is alphabetic, upper case and numeric at
  // once.
  for (Case k : {Case{U'a', true, true, false, false}, Case{U'Z', true, false, true, false},
                 Case{U'5', false, false, false, true}, Case{U' ', false, false, false, false},
                 Case{U'é', true, true, false, false}, Case{U'ǅ', true, false, false, false},
                 Case{U'ª', true, true, false, false}, Case{0x2167, true, false, true, true},  // Roman numeral eight
                 Case{U'٣', false, false, false, true}, Case{U'½', false, false, false, true},
                 Case{U'中', true, false, false, false}, Case{0x1F189, true, false, true, false}}) {
    SCOPED_TRACE(static_cast<unsigned>(k.c));
    EXPECT_EQ(ch::is_alphabetic(k.c), k.alphabetic);
    EXPECT_EQ(ch::is_lowercase(k.c), k.lowercase);
    EXPECT_EQ(ch::is_uppercase(k.c), k.uppercase);
    EXPECT_EQ(ch::is_numeric(k.c), k.numeric);
  }
  // 0x85 lies in the second control block, 0x80 to 0x9F; 0xA0 is the first code point after it.
  EXPECT_TRUE(ch::is_control(0x85));
  EXPECT_FALSE(ch::is_control(0xA0));
}

// The ASCII fast paths agree with the tables' reference data.
TEST(CharCase, AsciiPathsAgreeWithTheReference) {
  // Reference ranges are half-open: the first bound belongs to the range, the second does not.
  auto in = [](const auto& ranges, unsigned c) {
    for (auto& r : ranges)
      if (c >= r[0] && c < r[1]) return true;
    return false;
  };
  for (unsigned c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(ch::is_alphabetic(c), in(ALPHABETIC_RANGES, c));
    EXPECT_EQ(ch::is_lowercase(c), in(LOWERCASE_RANGES, c));
    EXPECT_EQ(ch::is_uppercase(c), in(UPPERCASE_RANGES, c));
    EXPECT_EQ(ch::is_numeric(c), in(N_RANGES, c));
  }
}

TEST(CharCase, MappingsOfEveryCodePointMatchTheReference) {
  // A reference row holds the code point followed by three slots for its mapping. Zero slots are
  // padding and are skipped, so ß gives S, S and nothing for the third.
  auto expected = [](const auto& table, unsigned c) {
    for (auto& e : table)
      if (e[0] == c) {
        std::u32string s;
        for (int i = 1; i < 4; ++i)
          if (e[i]) s.push_back(static_cast<char32_t>(e[i]));
        return s;
      }
    // A code point without a row maps to itself. It is returned unfiltered, so 0 yields one NUL
    // character rather than an empty string.
    return std::u32string(1, static_cast<char32_t>(c));
  };
  // Code points with a mapping, their neighbours, and all of ASCII and Latin-1.
  std::vector<unsigned> probe;
  for (unsigned c = 0; c < 0x100; ++c) probe.push_back(c);
  for (auto& e : LOWER_REFERENCE) probe.insert(probe.end(), {e[0] - 1, e[0], e[0] + 1});
  for (auto& e : UPPER_REFERENCE) probe.insert(probe.end(), {e[0] - 1, e[0], e[0] + 1});
  // Each probe goes through both directions, so a code point taken from one table is also checked
  // against the other.
  for (unsigned c : probe) {
    ASSERT_EQ(collect(ch::to_lowercase(static_cast<char32_t>(c))), expected(LOWER_REFERENCE, c)) << c;
    ASSERT_EQ(collect(ch::to_uppercase(static_cast<char32_t>(c))), expected(UPPER_REFERENCE, c)) << c;
  }
  EXPECT_EQ(keel::format("{}", ch::to_uppercase(U'ß')), "SS");
  EXPECT_EQ(collect(ch::to_lowercase(0x130)), U"i\u0307");
  EXPECT_EQ(collect(ch::to_uppercase(U'ǅ')), U"Ǆ");
  // The iterator's length is at least 1 even when all slots are zero, so NUL comes out as one
  // character. The expected string is built by count because a literal would end at the NUL and
  // compare as empty.
  EXPECT_EQ(collect(ch::to_lowercase(U'\0')), std::u32string(1, U'\0'));
}
