/*
 * Checks that OsString and OsStr keep arbitrary bytes intact through conversion, appending,
 * copying, boxing and formatting. Pointer and capacity comparisons show where a buffer is taken
 * over or reused, which equal contents alone could not prove. Inputs with NUL or invalid UTF-8 are
 * built through the bytes helper, since a plain C string would end at the first NUL.
 */
#include "keel/std/ffi/os_str.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keel/alloc/fmt.hpp"

using keel::u8;
using keel::alloc::string::String;
using keel::core::slice::Slice;
using keel::core::str::Str;
using keel::std::ffi::OsStr;
using keel::std::ffi::OsString;

namespace {
Slice<const u8> bytes(const char* p, keel::usize n) { return Slice<const u8>(reinterpret_cast<const u8*>(p), n); }
::std::string str(Slice<const u8> b) { return ::std::string(reinterpret_cast<const char*>(b.data()), b.len()); }
::std::string str(const String& s) { return ::std::string(s.data(), s.len()); }
}  // namespace

TEST(OsString, ConversionsKeepData) {
  String text("abc");
  const u8* buf = text.as_ptr();
  OsString o = OsString::from(::std::move(text));
  EXPECT_EQ(o.as_bytes().data(), buf);  // the buffer is taken over
  // Converts a copy, because into_string consumes the object it is called on.
  auto back = OsString(o).into_string();
  ASSERT_TRUE(back.is_ok());
  EXPECT_EQ(str(*back), "abc");

  OsString bad = OsStr::from_bytes(bytes("f\xff", 2)).to_owned();
  EXPECT_EQ(bad.capacity(), 2u);
  auto r = ::std::move(bad).into_string();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(str(r.unwrap_err().as_bytes()), "f\xff");
  OsStr b = OsStr::from_bytes(bytes("f\xff", 2));
  EXPECT_TRUE(b.to_str().is_none());
  // The single bad byte becomes U+FFFD, which takes three bytes in UTF-8: EF BF BD.
  EXPECT_EQ(::std::string(Str(b.to_string_lossy())), "f\xEF\xBF\xBD");
  EXPECT_TRUE(OsStr("ok").to_string_lossy().is_borrowed());
}

TEST(OsString, PushCloneBoxCase) {
  OsString o;
  o.push(OsStr("ab"));
  o.push(OsStr::from_bytes(bytes("\0\xe9", 2)));
  // Formatting appends through write_str, so the 7 lands after the four raw bytes already there.
  ASSERT_TRUE(keel::core::fmt::write_to(o, "{}", 7).is_ok());
  EXPECT_EQ(str(o.as_bytes()), ::std::string("ab\0\xe9" "7", 5));
  // Only ASCII letters change case; the NUL and 0xE9 pass through.
  EXPECT_EQ(str(o.as_os_str().to_ascii_uppercase().as_bytes()), ::std::string("AB\0\xe9" "7", 5));
  EXPECT_EQ(str(OsStr("MiXeD").to_ascii_lowercase().as_bytes()), "mixed");

  OsString target = OsStr("a much longer old value").to_owned();
  const u8* old = target.as_bytes().data();
  OsStr("short").clone_into(target);
  EXPECT_EQ(str(target.as_bytes()), "short");
  EXPECT_EQ(target.as_bytes().data(), old);  // the buffer is reused

  OsString big = OsString::with_capacity(64);
  big.push(OsStr("xyz"));
  auto boxed = ::std::move(big).into_boxed_os_str();
  EXPECT_EQ(boxed.len(), 3u);
  OsString again = ::std::move(boxed).into_os_string();
  // Boxing keeps just the used bytes, so the 64 reserved at first come back as 3.
  EXPECT_EQ(again.capacity(), 3u);
  EXPECT_EQ(again, OsStr("xyz"));
  keel::std::ffi::BoxOsStr empty;
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_TRUE(OsStr("a") < OsStr("b"));
}

TEST(OsString, TextAndDebugForms) {
  // Width counts only for valid text here: "ab" is padded to five columns, while the invalid input
  // ignores the requested 20.
  struct Case {
    const char* what;
    ::std::string got, want;
  } cases[] = {
      {"display valid padded", str(keel::alloc::fmt::format("[{:>5}]", OsStr("ab"))), "[   ab]"},
      {"display empty", str(keel::alloc::fmt::format("[{}]", OsStr(""))), "[]"},
      {"display invalid", str(keel::alloc::fmt::format("{:>20}", OsStr::from_bytes(bytes("a\xff" "b\xc3", 4)))),
       "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"debug", str(keel::alloc::fmt::format("{:?}", OsStr::from_bytes(bytes("a\n\xff", 3)))), "\"a\\n\\xFF\""},
      {"debug quote", str(keel::alloc::fmt::format("{:?}", OsStr("\"é"))), "\"\\\"é\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}
