#include "keel/alloc/str_case.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "keel/testing/python_oracle.hpp"
#include "keel/keel.hpp"

namespace kstr = keel::alloc::str;
using keel::Str;

namespace {
std::string std_of(const keel::String& s) { return std::string(s.data(), s.len()); }
void append_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6)), s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12)), s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18)), s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), s += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

TEST(StrCase, CasesFromTheTables) {
  struct Case {
    const char *in, *lower, *upper;
  };
  for (Case k : {
           Case{"", "", ""},
           Case{"straße", "straße", "STRASSE"},
           Case{"ΣΑΣ", "σας", "ΣΑΣ"},
           Case{"Σ", "σ", "Σ"},
           Case{"ΑΣ", "ας", "ΑΣ"},
           Case{"ΑΣΑ", "ασα", "ΑΣΑ"},
           Case{"ΑΣ Α", "ας α", "ΑΣ Α"},
           Case{"ΑΣ'", "ας'", "ΑΣ'"},    // apostrophe: case-ignorable after the sigma
           Case{"ΑΣ'Α", "ασ'α", "ΑΣ'Α"},  // ... skipped to find a cased letter
           Case{"Α'Σ", "α'ς", "Α'Σ"},    // ... and before it
           Case{" Σ", " σ", " Σ"},
           Case{"ǅ", "ǆ", "Ǆ"},
           Case{"İ", "i̇", "İ"},
           Case{"ﬃ", "ﬃ", "FFI"},
           Case{"Hello, World! 123", "hello, world! 123", "HELLO, WORLD! 123"},
           // The sigma after a converted 16-byte ASCII block still sees the cased letter before it.
           Case{"ABCDEFGHIJKLMNOPΣ", "abcdefghijklmnopς", "ABCDEFGHIJKLMNOPΣ"},
           Case{"ABCDEFGHIJKLMNO Σ", "abcdefghijklmno σ", "ABCDEFGHIJKLMNO Σ"},
       }) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(kstr::to_lowercase(Str(k.in)), k.lower);
    EXPECT_EQ(kstr::to_uppercase(Str(k.in)), k.upper);
  }
}

TEST(StrCase, AsciiBlocksAndTailAgreeAndReserveTheInputLength) {
  // 40 bytes: two blocks of 16, then 8 bytes per character; then a non-ASCII byte in each position.
  std::string in = "The Quick Brown Fox Jumps Over The Lazy!";
  ASSERT_EQ(in.size(), 40u);
  std::string lower = in, upper = in;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  keel::String l = kstr::to_lowercase(Str(in)), u = kstr::to_uppercase(Str(in));
  EXPECT_EQ(std_of(l), lower);
  EXPECT_EQ(std_of(u), upper);
  EXPECT_EQ(l.capacity(), 40u);
  for (size_t at = 0; at <= in.size(); ++at) {
    SCOPED_TRACE(at);
    std::string s = in.substr(0, at) + "É" + in.substr(at);
    std::string want = lower.substr(0, at) + "é" + lower.substr(at);
    EXPECT_EQ(std_of(kstr::to_lowercase(Str(s))), want);
  }
}

// Python's str.lower/str.upper apply the same full mappings and the same final-sigma rule.
TEST(StrCase, AgreesWithPythonOnAllScalarsAndRandomGreekText) {
  if (!keel_test::python_unicode_14()) GTEST_SKIP() << "python3 with Unicode 14.0 not available";
  std::string all;
  for (char32_t c = 0; c < 0x110000; ++c)
    if (c < 0xD800 || c >= 0xE000) append_utf8(all, c);
  // Random words of Greek letters, sigmas, case-ignorable and uncased characters, and ASCII.
  const char32_t alphabet[] = {U'Σ', U'Σ', U'Σ', U'σ', U'Α', U'β', U'\'', U'.', 0x301, 0x345, U' ', U'a', U'B',
                               U'1', 0x2E, 0xAD, 0x3A2, U'ǅ', U'ß', 0x130, 0x10400, 0x1F600};
  std::mt19937 rng(14);
  std::string random;
  for (int i = 0; i < 20000; ++i) {
    append_utf8(random, alphabet[rng() % (sizeof alphabet / sizeof alphabet[0])]);
    if (rng() % 9 == 0) random += "\n";
  }
  for (const std::string* input : {&all, &random}) {
    std::string py_lower, py_upper;
    ASSERT_TRUE(keel_test::python_run(
        "import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8').lower().encode('utf-8'))\n",
        &py_lower, *input));
    ASSERT_TRUE(keel_test::python_run(
        "import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8').upper().encode('utf-8'))\n",
        &py_upper, *input));
    EXPECT_TRUE(std_of(kstr::to_lowercase(Str(*input))) == py_lower);
    EXPECT_TRUE(std_of(kstr::to_uppercase(Str(*input))) == py_upper);
  }
  // Line by line too, so that words at the start and end of a text are covered: a line feed is
  // neither cased nor case-ignorable, so Python's lower-casing of the whole text is that of each
  // line.
  std::string py_lower;
  ASSERT_TRUE(keel_test::python_run(
      "import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8').lower().encode('utf-8'))\n",
      &py_lower, random));
  std::string joined;
  size_t from = 0;
  while (from <= random.size()) {
    size_t nl = random.find('\n', from);
    if (nl == std::string::npos) nl = random.size();
    joined += std_of(kstr::to_lowercase(Str(random.substr(from, nl - from))));
    if (nl < random.size()) joined += '\n';
    from = nl + 1;
  }
  EXPECT_TRUE(joined == py_lower);
}
