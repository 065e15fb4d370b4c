/*
 * Compares the escape of each possible byte with a separately built expectation, through every way
 * of reading it: length, text view, iteration and formatting. Slice escaping and trimming are then
 * checked on small inputs, including empty and all-whitespace ones.
 */
#include "keel/core/ascii/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keel/keel.hpp"

namespace ascii = keel::core::ascii;
namespace sl = keel::core::slice;
using keel::u8;

namespace {
// Takes the iterator by value, so draining it leaves the caller's copy whole for later checks.
std::string bytes_of(ascii::EscapeDefault e) {
  std::string s;
  for (auto b = e.next(); b.is_some(); b = e.next()) s.push_back(static_cast<char>(b.unwrap()));
  return s;
}
// The slice borrows the string's bytes, so a temporary argument lasts only until the end of the
// full expression.
keel::core::slice::Slice<const u8> bytes(const std::string& s) {
  return {reinterpret_cast<const u8*>(s.data()), s.size()};
}
std::string str(keel::core::slice::Slice<const u8> s) { return std::string(reinterpret_cast<const char*>(s.data()), s.len()); }
}  // namespace

TEST(AsciiEscape, EveryByte) {
  // The counter is wider than a byte, since a u8 would wrap from 255 to 0 and never end the loop.
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string want;
    switch (b) {
      case '\t': want = "\\t"; break;
      case '\n': want = "\\n"; break;
      case '\r': want = "\\r"; break;
      case '\\': want = "\\\\"; break;
      case '\'': want = "\\'"; break;
      case '"': want = "\\\""; break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          want = std::string(1, static_cast<char>(b));
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", b);
          want = buf;
        }
    }
    ascii::EscapeDefault e = ascii::escape_default(static_cast<u8>(b));
    EXPECT_EQ(e.len(), want.size());
    EXPECT_EQ(std::string(e.as_str()), want);
    EXPECT_EQ(bytes_of(e), want);
    EXPECT_EQ(keel::format("{}", e), want.c_str());
  }
  ascii::EscapeDefault e = ascii::escape_default(0x7F);
  // Both ends consume the same four bytes \x7f: taking f from the back and the backslash from the
  // front leaves x7.
  EXPECT_EQ(e.next_back().unwrap(), 'f');
  EXPECT_EQ(e.next().unwrap(), '\\');
  EXPECT_EQ(std::string(e.as_str()), "x7");
}

TEST(AsciiEscape, SliceEscapeAndTrim) {
  EXPECT_EQ(keel::format("{}", sl::escape_ascii(bytes(std::string("a\x01\"b\xff\n", 6)))), "a\\x01\\\"b\\xff\\n");
  EXPECT_EQ(keel::format("{}", sl::escape_ascii(bytes(""))), "");
  struct Case {
    const char *in, *start, *end, *both;
  };
  for (Case k : {Case{"\t x \n", "x \n", "\t x", "x"}, Case{"", "", "", ""}, Case{" \t\r\n\f", "", "", ""},
                 Case{"\va\v", "\va\v", "\va\v", "\va\v"},  // vertical tab is not ASCII whitespace here
                 Case{"a b", "a b", "a b", "a b"}}) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(str(sl::trim_ascii_start(bytes(k.in))), k.start);
    EXPECT_EQ(str(sl::trim_ascii_end(bytes(k.in))), k.end);
    EXPECT_EQ(str(sl::trim_ascii(bytes(k.in))), k.both);
  }
}
