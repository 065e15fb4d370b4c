// Lossy decoding: chunks, the lossy debug form, String::from_utf8_lossy; differential against
// Python's maximal-subpart replacement when python3 is available.
#include "keel/core/str/lossy.hpp"

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keel/keel.hpp"
#include "keel/testing/testing.hpp"

namespace {

using keel::u8;
using keel::usize;
using keel::core::slice::Slice;
using keel::core::str::lossy::Utf8Chunks;

// The slice borrows `s`, so one made from a temporary string is good only until the end of the
// calling statement.
Slice<const u8> bytes_of(const std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }

// Copies the result out, as `cow` may own the text and ends with this function.
std::string lossy(const std::string& in) {
  auto cow = keel::alloc::string::String::from_utf8_lossy(bytes_of(in));
  return std::string(cow.as_str());
}

TEST(Utf8Chunks, SplitsIntoValidTextAndInvalidRuns) {
  struct Case {
    std::string in;
    std::vector<std::pair<std::string, std::string>> chunks;  // (valid, invalid)
  };
  // The literal is split after \x80 because a following `b` would be read as part of the hex
  // escape. E0 80 makes two runs since E0 needs A0 to BF next, while the cut-off F0 90 80 is one
  // run; ED A0 80 fails at each byte and makes three.
  const Case cases[] = {
      {"", {}},
      {"abc", {{"abc", ""}}},
      {"a\x80" "b", {{"a", "\x80"}, {"b", ""}}},
      {"\xE0\x80", {{"", "\xE0"}, {"", "\x80"}}},
      {"\xF0\x90\x80", {{"", "\xF0\x90\x80"}}},
      {"x\xF0\x90\x80y", {{"x", "\xF0\x90\x80"}, {"y", ""}}},
      {"\xED\xA0\x80", {{"", "\xED"}, {"", "\xA0"}, {"", "\x80"}}},
      {"\xC2\x41", {{"", "\xC2"}, {"A", ""}}},
      {"\xE2\x82\x41", {{"", "\xE2\x82"}, {"A", ""}}},
      {"\xC3\xA9\xFF\xFF", {{"\xC3\xA9", "\xFF"}, {"", "\xFF"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& ch : Utf8Chunks(bytes_of(c.in)))
      got.emplace_back(std::string(ch.valid()), std::string(reinterpret_cast<const char*>(ch.invalid().data()), ch.invalid().len()));
    EXPECT_EQ(got, c.chunks);
  }
}

TEST(FromUtf8Lossy, ReplacesEachInvalidRunAndBorrowsValidText) {
  EXPECT_EQ(lossy("a\x80" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy("\xE0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy("\xF0\x90\x80"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy(""), "");
  std::string valid = "h\xC3\xA9llo w\xC3\xB6rld";
  auto cow = keel::alloc::string::String::from_utf8_lossy(bytes_of(valid));
  EXPECT_TRUE(cow.is_borrowed());
  // Equal pointers show that valid input comes back as a view of the same bytes.
  EXPECT_EQ(static_cast<const void*>(cow.as_str().data()), static_cast<const void*>(valid.data()));
  auto owned = keel::alloc::string::String::from_utf8_lossy(bytes_of("ab\xFF"));
  EXPECT_FALSE(owned.is_borrowed());
}

TEST(Utf8Chunks, DebugFormEscapesQuotesAndInvalidBytes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a\xFF'", "\"a\\xFF\\'\""},
      {"\"q\"\n\t", "\"\\\"q\\\"\\n\\t\""},
      {"\xC3\xA9\x80\x01", "\"\xC3\xA9\\x80\\u{1}\""},
      {"", "\"\""},
      {"\xF0\x90\x80", "\"\\xF0\\x90\\x80\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto dbg = Utf8Chunks(bytes_of(c.in)).debug();
    EXPECT_EQ(std::string(keel::format("{:?}", dbg).as_str()), c.want);
  }
}

TEST(Utf8Chunks, DisplayFormReplacesInvalidRuns) {
  EXPECT_EQ(std::string(keel::format("{}", Utf8Chunks(bytes_of("a\x80" "b\xF0\x90\x80")).display()).as_str()),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // Width counts characters, not bytes: é takes two bytes but counts once, so four spaces fill the
  // six.
  EXPECT_EQ(std::string(keel::format("[{:>6}]", Utf8Chunks(bytes_of("h\xC3\xA9")).display()).as_str()), "[    h\xC3\xA9]");
  EXPECT_EQ(std::string(keel::format("[{}]", Utf8Chunks(bytes_of("")).display()).as_str()), "[]");
}

// Python's decode(errors="replace") substitutes maximal subparts, the same rule.
TEST(FromUtf8Lossy, AgreesWithPython) {
  if (system("python3 -c 'pass' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
  keel::testing::TempDir dir;
  std::string in_path = dir.path() + "/in.txt";
  // The fixed seed gives the same inputs on each run.
  std::mt19937_64 rng(99);
  // Many of these sit at the edges of the ranges the decoder tests, where an off-by-one would
  // show.
  const u8 interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                            0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> inputs;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    int n = int(rng() % 12);
    // Two bytes in three on average come from the table, the rest from the full range.
    for (int k = 0; k < n; ++k) s += char(rng() % 3 ? interesting[rng() % sizeof interesting] : u8(rng()));
    inputs.push_back(s);
  }
  {
    std::ofstream out(in_path);
    for (const std::string& s : inputs) {
      // Hex keeps newline and zero bytes from breaking the one-input-per-line format; an empty
      // input becomes an empty line and still holds its place.
      for (unsigned char c : s) {
        char b[3];
        snprintf(b, sizeof b, "%02x", c);
        out << b;
      }
      out << "\n";
    }
  }
  std::string cmd = "python3 -c \"import sys\nfor l in sys.stdin: print(bytes.fromhex(l.strip()).decode('utf-8','replace').encode('utf-8').hex())\" < " + in_path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // Room enough: 11 input bytes turn into at most 33, which is 66 hex digits and a line end.
  char line[1024];
  usize i = 0;
  while (fgets(line, sizeof line, p) && i < inputs.size()) {
    std::string hexs(line);
    while (!hexs.empty() && (hexs.back() == '\n' || hexs.back() == '\r')) hexs.pop_back();
    std::string want;
    for (usize k = 0; k + 1 < hexs.size(); k += 2) want += char(std::stoi(hexs.substr(k, 2), nullptr, 16));
    ASSERT_EQ(lossy(inputs[i]), want) << "input #" << i;
    ++i;
  }
  pclose(p);
  // The loop ends quietly if Python stops early, so the count shows whether each input was
  // compared.
  EXPECT_EQ(i, inputs.size());
}

}  // namespace
