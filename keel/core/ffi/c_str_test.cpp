/*
 * Checks C string construction, comparison, offsets, UTF-8 conversion and text output against
 * results worked out independently with the C and C++ standard libraries. Inputs containing NULs
 * are std::string objects built with an explicit length or patched by index, because a plain
 * literal would stop at its first NUL. The helpers view such a string as a byte slice without
 * copying, so the string has to outlive the CStr made from it. Formatted text is collected through
 * a sink that appends to a std::string.
 */
#include "keel/core/ffi/c_str.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "keel/core/fmt/format_string.hpp"
#include "keel/testing/panics.hpp"

using keel::usize;
using keel::core::ffi::c_str::CStr;
using keel::core::ffi::c_str::FromBytesWithNulError;
using keel::core::ffi::c_str::FromBytesWithNulErrorKind;
using Bytes = keel::core::slice::Slice<const keel::u8>;

namespace {
Bytes bytes(const std::string& s) { return Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size()); }
std::string str(Bytes b) { return std::string(reinterpret_cast<const char*>(b.data()), b.len()); }

// Formats through a small fixed sink (the core layer has no String).
struct Buf final : keel::core::fmt::Write {
  std::string s;
  keel::core::fmt::Result write_str(keel::core::str::Str t) override {
    s.append(t.data(), t.len());
    return keel::core::result::Ok();
  }
};
template <class T>
std::string display(const T& v) {
  // The sink reports success for every write, so the discarded result could come just from the
  // formatting of v itself.
  Buf b;
  (void)keel::core::fmt::write_to(b, "{}", v);
  return b.s;
}
template <class T>
std::string debug(const T& v) {
  Buf b;
  (void)keel::core::fmt::write_to(b, "{:?}", v);
  return b.s;
}
}  // namespace

TEST(CStr, FromBytesWithNulAgainstMemchr) {
  // 31 characters plus the NUL make 32 bytes. This string and the two of 40 bytes reach the
  // word-at-a-time search, while the short inputs stay in the byte loop below 16.
  std::string long_ok(31, 'x');
  long_ok += '\0';
  std::string long_interior(40, 'y');
  long_interior[17] = '\0';
  for (const std::string& s : {std::string(""), std::string("a", 1), std::string("a\0", 2), std::string("a\0\0", 3),
                               std::string("\0", 1), std::string("\0a", 2), long_ok, long_interior, std::string(40, 'z')}) {
    SCOPED_TRACE(testing::PrintToString(s));
    auto r = CStr::from_bytes_with_nul(bytes(s));
    // The library search is the reference: no NUL, a NUL in the last place and an earlier NUL
    // select the three expected outcomes. The empty string falls in the first group.
    const void* nul = memchr(s.data(), 0, s.size());
    if (!nul) {
      ASSERT_TRUE(r.is_err());
      EXPECT_EQ(r.unwrap_err().kind.tag, FromBytesWithNulErrorKind::NotNulTerminated);
    } else if (static_cast<const char*>(nul) - s.data() == static_cast<long>(s.size()) - 1) {
      ASSERT_TRUE(r.is_ok());
      EXPECT_EQ(r->to_bytes_with_nul().data(), bytes(s).data());  // no copy
      EXPECT_EQ(r->count_bytes(), s.size() - 1);
    } else {
      ASSERT_TRUE(r.is_err());
      EXPECT_EQ(r.unwrap_err().kind.tag, FromBytesWithNulErrorKind::InteriorNul);
      EXPECT_EQ(r.unwrap_err().kind.pos, static_cast<usize>(static_cast<const char*>(nul) - s.data()));
    }
  }
}

TEST(CStr, FromBytesUntilNul) {
  std::string two("a\0b\0", 4);
  auto r = CStr::from_bytes_until_nul(bytes(two));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(str(r->to_bytes()), "a");
  // At 20 bytes this takes the long search path. The NUL at 18 leaves one more 'q' behind it,
  // which must be ignored, so the count is 18.
  std::string longer(20, 'q');
  longer[18] = '\0';
  EXPECT_EQ(CStr::from_bytes_until_nul(bytes(longer))->count_bytes(), 18u);
  EXPECT_TRUE(CStr::from_bytes_until_nul(bytes("ab")).is_err());
  EXPECT_TRUE(CStr::from_bytes_until_nul(bytes("")).is_err());
}

TEST(CStr, ErrorTexts) {
  EXPECT_EQ(display(FromBytesWithNulError::interior_nul(3)), "data provided contains an interior nul byte at byte pos 3");
  EXPECT_EQ(display(FromBytesWithNulError::not_nul_terminated()), "data provided is not nul terminated");
  EXPECT_EQ(std::string(FromBytesWithNulError::interior_nul(3).description().data(),
                        FromBytesWithNulError::interior_nul(3).description().len()),
            "data provided contains an interior nul byte");
  EXPECT_EQ(display(keel::core::ffi::c_str::FromBytesUntilNulError{}), "data provided does not contain a nul");
}

TEST(CStr, DebugEscapesEveryByte) {
  EXPECT_EQ(debug(CStr::from_bytes_with_nul(bytes(std::string("a\t\xff\0", 4))).unwrap()), "\"a\\t\\xff\"");
  // Every non-NUL byte against an independent escape.
  std::string all;
  // NUL is left out because it would count as interior. The counter is an int, since an 8-bit one
  // would wrap before reaching 256.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  all += '\0';
  std::string want = "\"";
  for (int b = 1; b < 256; ++b) {
    char buf[8];
    switch (b) {
      case '\t': want += "\\t"; break;
      case '\r': want += "\\r"; break;
      case '\n': want += "\\n"; break;
      case '\\': want += "\\\\"; break;
      case '\'': want += "\\'"; break;
      case '"': want += "\\\""; break;
      default:
        // The bound keeps bytes from 0x80 up out of isprint, whose answer for them depends on the
        // locale; they are expected as hex.
        if (b < 0x80 && isprint(b)) {
          want += static_cast<char>(b);
        } else {
          snprintf(buf, sizeof buf, "\\x%02x", b);
          want += buf;
        }
    }
  }
  want += "\"";
  EXPECT_EQ(debug(CStr::from_bytes_with_nul(bytes(all)).unwrap()), want);
}

TEST(CStr, OrderingIsBytewiseWithoutTheNul) {
  // The words are in ascending unsigned order. The last two would sort before "a" if bytes were
  // compared as signed char, and "a", "ab", "abc" cover one string being a prefix of another.
  const char* words[] = {"", "a", "ab", "abc", "b", "\x7f", "\x80", "\xff"};
  for (const char* x : words)
    for (const char* y : words) {
      SCOPED_TRACE(std::string(x) + " vs " + y);
      CStr a = CStr::from_ptr(x), b = CStr::from_ptr(y);
      int want = std::string(x).compare(y);  // char_traits<char> compares as unsigned char
      EXPECT_EQ(a == b, want == 0);
      EXPECT_EQ(a < b, want < 0);
      EXPECT_EQ(a > b, want > 0);
    }
}

TEST(CStr, IndexingFromAnOffset) {
  CStr s = CStr::from_ptr("abc");
  EXPECT_EQ(str(s.from_offset(1).to_bytes()), "bc");
  // "abc" has length 4 with its NUL, so offset 3 is the last valid one and 4 is the first to
  // panic.
  EXPECT_TRUE(s.from_offset(3).is_empty());  // just the NUL
  KEEL_EXPECT_PANIC((void)s.from_offset(4), "panicked at 'index out of bounds: the len is 4 but the index is 4'");
  // The file name in the pattern shows that the default location argument reports the calling
  // line's file, not the one that panics.
  KEEL_EXPECT_PANIC((void)s.from_offset(9), "the len is 4 but the index is 9', .*c_str_test.cpp");
}

TEST(CStrDeathTest, AssertedConstruction) {
  namespace u = keel::core::ffi::c_str::from_bytes_with_nul_unchecked_ns;
  EXPECT_EQ(str(u::const_impl(bytes(std::string("ab\0", 3))).to_bytes()), "ab");
  KEEL_EXPECT_PANIC((void)u::const_impl(bytes("")), "panicked at 'input was not nul-terminated'");
  KEEL_EXPECT_PANIC((void)u::const_impl(bytes("ab")), "panicked at 'input was not nul-terminated'");
  // Both faults: the missing terminator is found first.
  KEEL_EXPECT_PANIC((void)u::const_impl(bytes(std::string("a\0b", 3))), "panicked at 'input was not nul-terminated'");
  // The last byte is 0, so the terminator check passes and the backward scan then meets the NUL at
  // index 1.
  KEEL_EXPECT_PANIC((void)u::const_impl(bytes(std::string("a\0b\0", 4))), "panicked at 'input contained interior nul'");
}

TEST(CStr, ToStr) {
  EXPECT_TRUE(CStr::from_ptr("h\xc3\xa9").to_str().is_ok());
  // 0xff cannot occur in UTF-8, so the valid prefix is the two bytes of "ab".
  auto bad = CStr::from_ptr("ab\xff");
  ASSERT_TRUE(bad.to_str().is_err());
  EXPECT_EQ(bad.to_str().unwrap_err().valid_up_to(), 2u);
}
