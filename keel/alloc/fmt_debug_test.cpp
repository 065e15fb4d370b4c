/*
 * Checks the exact Debug text of the alloc layer's containers, pointers and errors. Most cases sit
 * in one table whose got column is formatted while the table is built, and a loop then compares
 * each row with its expected string. The Drain and the multi-line form follow the loop.
 */
#include "keel/alloc/fmt_debug.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keel/alloc/fmt.hpp"

namespace {

using namespace keel;
using alloc::string::String;
using alloc::vec::Vec;
using core::str::Str;

// The length is passed by hand because some inputs hold a NUL inside: "a\0b" must count as 3
// bytes, where strlen would stop at 1.
core::slice::Slice<const u8> bytes(const char* s, usize n) { return {reinterpret_cast<const u8*>(s), n}; }

template <class T>
std::string dbg(const T& v) {
  String s = alloc::fmt::format("{:?}", v);
  return std::string(s.as_str().data(), s.len());
}

TEST(AllocDebugForms, Types) {
  Vec<int> v = {1, 2};
  Vec<Vec<int>> vv;
  vv.push(Vec<int>{3});
  vv.push(Vec<int>{});
  auto boxed = alloc::boxed::Box<int>::make(7);
  auto arc = alloc::sync::Arc<String>::make("shared");
  Vec<u8> too_big;
  // USIZE_MAX bytes is above the ISIZE_MAX limit, so this fails as an overflow without asking the
  // allocator.
  auto overflow = too_big.try_reserve(USIZE_MAX).unwrap_err();
  String text("abcdef");
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {dbg(v), "[1, 2]"},
      {dbg(Vec<int>{}), "[]"},
      {dbg(vv), "[[3], []]"},
      {dbg(boxed), "7"},
      {dbg(arc), "\"shared\""},
      {dbg(arc.downgrade()), "(Weak)"},
      {dbg(String("q\"")), "\"q\\\"\""},
      {dbg(overflow), "TryReserveError { kind: CapacityOverflow }"},
      {dbg(alloc::collections::TryReserveError{alloc::collections::TryReserveErrorKind::alloc_error(
           core::alloc::Layout::from_size_align(8, 8).unwrap())}),
       "TryReserveError { kind: AllocError { layout: Layout { size: 8, align: 8 }, non_exhaustive: () } }"},
      {dbg(String::from_utf8(Vec<u8>(bytes("a\xff", 2))).unwrap_err()),
       "FromUtf8Error { bytes: [97, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }"},
      {dbg(alloc::string::FromUtf16Error{}), "FromUtf16Error(())"},
      {dbg(alloc::ffi::c_str::CString::make(bytes("a\0b", 3)).unwrap_err()), "NulError(1, [97, 0, 98])"},
      {dbg(alloc::ffi::c_str::CString::from_vec_with_nul(Vec<u8>(bytes("a\0b\0", 4))).unwrap_err()),
       "FromVecWithNulError { error_kind: InteriorNul(1), bytes: [97, 0, 98, 0] }"},
      {dbg(alloc::ffi::c_str::CString::from_vec_with_nul(Vec<u8>(bytes("ab", 2))).unwrap_err()),
       "FromVecWithNulError { error_kind: NotNulTerminated, bytes: [97, 98] }"},
      {dbg(alloc::ffi::c_str::CString::make(bytes("\xff", 1)).unwrap().into_string().unwrap_err()),
       "IntoStringError { inner: \"\\xff\", error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
  {
    // Bytes 1, 2 and 3 of abcdef are drained, and none has been taken yet, so all of bcd shows.
    auto d = text.drain(1, 4);
    EXPECT_EQ(dbg(d), "Drain(\"bcd\")");
  }
  // The # flag puts each element on its own indented line with a trailing comma, but an empty list
  // stays [].
  EXPECT_EQ(std::string(alloc::fmt::format("{:#?}", vv).as_str()), "[\n    [\n        3,\n    ],\n    [],\n]");
}

}  // namespace
