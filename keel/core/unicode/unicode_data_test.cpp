/*
 * Compares the property lookups and case mappings with two separate sources over the code point
 * range: reference tables included at build time, and the output of a Python interpreter when a
 * suitable one is present. Range lists are expanded into one flag per code point and case tables
 * into maps, so the expected answer comes from plain indexing or a map search rather than from a
 * copy of the search under test. Smaller tests pin boundary values by hand.
 */
#include "keel/core/unicode/unicode_data.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "keel/core/char/escape.hpp"
#include "keel/core/unicode/printable.hpp"
#include "keel/testing/python_oracle.hpp"
#include "keel/core/unicode/testdata/reference.inc"

namespace ud = keel::core::unicode::unicode_data;
using keel::core::unicode::printable::is_printable;

namespace {

// One past U+10FFFF, so loops up to it include the surrogates unless they skip them.
constexpr unsigned MAX_CP = 0x110000;

// Membership of every code point from a list of [begin, end) ranges.
template <size_t N>
std::vector<bool> members(const unsigned (&ranges)[N][2]) {
  std::vector<bool> m(MAX_CP);
  for (auto& r : ranges)
    for (unsigned c = r[0]; c < r[1]; ++c) m[c] = true;
  return m;
}

// `expected` holds MAX_CP flags indexed by code point, the answer `lookup` must give for each.
struct Property {
  const char* name;
  bool (*lookup)(char32_t) noexcept;
  std::vector<bool> expected;
};

std::vector<Property> properties() {
  return {
      {"alphabetic", ud::alphabetic::lookup, members(ALPHABETIC_RANGES)},
      {"case_ignorable", ud::case_ignorable::lookup, members(CASE_IGNORABLE_RANGES)},
      {"cased", ud::cased::lookup, members(CASED_RANGES)},
      {"grapheme_extend", ud::grapheme_extend::lookup, members(GRAPHEME_EXTEND_RANGES)},
      {"n", ud::n::lookup, members(N_RANGES)},
      {"lowercase", ud::lowercase::lookup, members(LOWERCASE_RANGES)},
      {"uppercase", ud::uppercase::lookup, members(UPPERCASE_RANGES)},
      {"printable", is_printable, members(PRINTABLE_RANGES)},
  };
}

// The full mapping of a table lookup as a vector of code points.
std::vector<unsigned> mapped(ud::CaseResult r) {
  // The first character is kept even when it is U+0000, since U+0000 maps to itself; in the other
  // two places zero is padding.
  std::vector<unsigned> v{static_cast<unsigned>(r.chars[0])};
  for (int i = 1; i < 3; ++i)
    if (r.chars[i]) v.push_back(static_cast<unsigned>(r.chars[i]));
  return v;
}

// A row is the code point followed by up to three mapped ones, with zeros as padding that is
// dropped.
template <size_t N>
std::map<unsigned, std::vector<unsigned>> reference_map(const unsigned (&table)[N][4]) {
  std::map<unsigned, std::vector<unsigned>> m;
  for (auto& e : table) {
    std::vector<unsigned> v;
    for (int i = 1; i < 4; ++i)
      if (e[i]) v.push_back(e[i]);
    m[e[0]] = v;
  }
  return m;
}

}  // namespace

TEST(UnicodeData, EveryCodePointOfEveryPropertyMatchesTheDatabase) {
  for (const Property& p : properties()) {
    SCOPED_TRACE(p.name);
    // Mismatches are counted and just the first is kept, so a broken table gives one failure per
    // property instead of one per code point.
    unsigned wrong = 0, first = 0;
    for (unsigned c = 0; c < MAX_CP; ++c)
      if (p.lookup(static_cast<char32_t>(c)) != p.expected[c] && wrong++ == 0) first = c;
    EXPECT_EQ(wrong, 0u) << "first mismatch at U+" << std::hex << first;
  }
}

TEST(UnicodeData, ControlCharacters) {
  EXPECT_TRUE(ud::cc::lookup(0x00));
  EXPECT_TRUE(ud::cc::lookup(0x1F));
  EXPECT_FALSE(ud::cc::lookup(0x20));
  EXPECT_FALSE(ud::cc::lookup(0x7E));
  EXPECT_TRUE(ud::cc::lookup(0x7F));
  EXPECT_TRUE(ud::cc::lookup(0x9F));
  EXPECT_FALSE(ud::cc::lookup(0xA0));
}

TEST(UnicodeData, PrintabilityEdgeCases) {
  struct Case {
    char32_t c;
    bool printable;
  };
  for (Case k : {Case{U'\0', false}, Case{U' ', true}, Case{U'~', true}, Case{0x7F, false}, Case{0xA0, false},
                 Case{0xAD, false}, Case{U'é', true}, Case{0x3000, false}, Case{0xFFFD, true}, Case{0xFFFF, false},
                 Case{0x1F600, true}, Case{0x2A6DF, true}, Case{0x2A6E0, false}, Case{0x2A700, true},
                 Case{0xE0100, true}, Case{0xE01EF, true}, Case{0xE01F0, false}, Case{0x10FFFF, false}}) {
    SCOPED_TRACE(static_cast<unsigned>(k.c));
    EXPECT_EQ(is_printable(k.c), k.printable);
    // The char_ function must give the same answer as the one in `printable` that it forwards to.
    EXPECT_EQ(keel::core::char_::is_printable(k.c), k.printable);
  }
}

TEST(UnicodeData, CaseTablesMatchTheReferenceForEveryCodePoint) {
  const auto lower = reference_map(LOWER_REFERENCE), upper = reference_map(UPPER_REFERENCE);
  for (unsigned c = 0; c < MAX_CP; ++c) {
    auto l = lower.find(c), u = upper.find(c);
    // A code point without a row must come back unchanged.
    std::vector<unsigned> self{c};
    ASSERT_EQ(mapped(ud::conversions::to_lower(static_cast<char32_t>(c))), l == lower.end() ? self : l->second) << c;
    ASSERT_EQ(mapped(ud::conversions::to_upper(static_cast<char32_t>(c))), u == upper.end() ? self : u->second) << c;
  }
}

TEST(UnicodeData, CaseMappingEdgeCases) {
  EXPECT_EQ(mapped(ud::conversions::to_lower(0x130)), (std::vector<unsigned>{'i', 0x307}));
  EXPECT_EQ(mapped(ud::conversions::to_upper(U'ß')), (std::vector<unsigned>{'S', 'S'}));
  EXPECT_EQ(mapped(ud::conversions::to_upper(U'ǅ')), (std::vector<unsigned>{0x1C4}));
  EXPECT_EQ(mapped(ud::conversions::to_upper(0x390)), (std::vector<unsigned>{0x399, 0x308, 0x301}));
  EXPECT_EQ(mapped(ud::conversions::to_lower(0)), (std::vector<unsigned>{0}));
}

// Independent oracle: Python's unicodedata categories and str.lower/str.upper.
TEST(UnicodeData, AgreesWithPythonUnicodedata) {
  if (!keel_test::python_unicode_14()) GTEST_SKIP() << "python3 with Unicode 14.0 not available";
  std::string cats;
  ASSERT_TRUE(keel_test::python_run(
      "import sys, unicodedata\n"
      "sys.stdout.write(''.join(unicodedata.category(chr(c)) for c in range(0x110000)))\n",
      &cats));
  // A category is a two-letter ASCII code, so code point `c` owns characters 2c and 2c + 1; a
  // wrong size would shift the comparisons below.
  ASSERT_EQ(cats.size(), 2u * MAX_CP);
  for (unsigned c = 0; c < MAX_CP; ++c) {
    const char k0 = cats[2 * c], k1 = cats[2 * c + 1];
    // The C categories count as unprintable, which takes in surrogates, private use and unassigned
    // code points, as do the separators except the ASCII space.
    const bool unprintable = k0 == 'C' || (k0 == 'Z' && c != 0x20);
    const char32_t ch = static_cast<char32_t>(c);
    ASSERT_EQ(is_printable(ch), !unprintable) << std::hex << c;
    ASSERT_EQ(ud::n::lookup(ch), k0 == 'N') << std::hex << c;
    ASSERT_EQ(ud::cc::lookup(ch), k0 == 'C' && k1 == 'c') << std::hex << c;
    // Every upper- or lower-case letter has the corresponding property.
    if (k0 == 'L' && k1 == 'u') ASSERT_TRUE(ud::uppercase::lookup(ch)) << std::hex << c;
    if (k0 == 'L' && k1 == 'l') ASSERT_TRUE(ud::lowercase::lookup(ch)) << std::hex << c;
    // Tested in one direction only, as Case_Ignorable also holds for characters outside Mn.
    if (k0 == 'M' && k1 == 'n') ASSERT_TRUE(ud::case_ignorable::lookup(ch)) << std::hex << c;
  }

  std::string maps;
  // Each character is converted alone, so Python's context rule for a final sigma does not apply.
  // A line holds the code point, its lower form and its upper form in hex, with commas inside a
  // form, and is printed when either form differs.
  ASSERT_TRUE(keel_test::python_run(
      "import sys\n"
      "out = []\n"
      "for c in range(0x110000):\n"
      "    if 0xD800 <= c < 0xE000: continue\n"
      "    s = chr(c); l = s.lower(); u = s.upper()\n"
      "    if l != s or u != s:\n"
      "        out.append('%x %s %s' % (c, ','.join('%x' % ord(x) for x in l), ','.join('%x' % ord(x) for x in u)))\n"
      "print('\\n'.join(out))\n",
      &maps));
  std::map<unsigned, std::pair<std::vector<unsigned>, std::vector<unsigned>>> py;
  std::istringstream in(maps);
  std::string cp, l, u;
  auto parse = [](const std::string& s) {
    std::vector<unsigned> v;
    std::istringstream is(s);
    std::string part;
    while (std::getline(is, part, ',')) v.push_back(static_cast<unsigned>(std::strtoul(part.c_str(), nullptr, 16)));
    return v;
  };
  while (in >> cp >> l >> u) py[static_cast<unsigned>(std::strtoul(cp.c_str(), nullptr, 16))] = {parse(l), parse(u)};
  // Catches truncated or badly parsed output before missing entries are taken for characters that
  // map to themselves.
  ASSERT_GT(py.size(), 2000u);
  for (unsigned c = 0; c < MAX_CP; ++c) {
    // The script prints nothing for surrogates, so there is nothing to compare with.
    if (c >= 0xD800 && c < 0xE000) continue;
    auto it = py.find(c);
    std::vector<unsigned> self{c};
    ASSERT_EQ(mapped(ud::conversions::to_lower(static_cast<char32_t>(c))), it == py.end() ? self : it->second.first)
        << std::hex << c;
    ASSERT_EQ(mapped(ud::conversions::to_upper(static_cast<char32_t>(c))), it == py.end() ? self : it->second.second)
        << std::hex << c;
  }
}
