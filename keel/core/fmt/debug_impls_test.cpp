/*
 * Compares the Debug text of the core vocabulary types with literal strings. Two helpers render a
 * value into a string sink, one compact and one pretty, and a single table pairs each result with
 * its expected text. The error values come from real failing calls on small byte inputs, so the
 * rows also depend on what those calls report.
 */
#include "keel/core/fmt/debug_impls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "keel/core/alloc/layout.hpp"
#include "keel/core/cell.hpp"
#include "keel/core/ffi/c_str.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/core/str/converts.hpp"

namespace {

using namespace keel;
using core::str::Str;

class Sink final : public core::fmt::Write {
 public:
  core::fmt::Result write_str(Str s) override {
    out.append(s.data(), s.len());
    return core::result::Ok();
  }
  std::string out;
};

template <class T>
std::string dbg(const T& v) {
  Sink s;
  // A failed write is reported but does not stop the helper, which still returns what was written
  // so far.
  EXPECT_TRUE(core::fmt::write_to(s, "{:?}", v).is_ok());
  return s.out;
}
template <class T>
std::string pretty(const T& v) {
  Sink s;
  EXPECT_TRUE(core::fmt::write_to(s, "{:#?}", v).is_ok());
  return s.out;
}

// The length is passed explicitly because the inputs contain NUL bytes that would end a C string
// early. The slice only points at the characters, so they must outlive it; string literals do.
core::slice::Slice<const u8> bytes(const char* s, usize n) { return {reinterpret_cast<const u8*>(s), n}; }

TEST(CoreDebugForms, VocabularyTypes) {
  using core::option::Option;
  using core::result::Result;
  // Used both as a slice and as a plain array, which select different specialisations but must
  // print alike.
  int xs[] = {1, 2, 3};
  // The values are rendered while the table is initialised, before the loop sets its trace. In the
  // UTF-8 rows, "abc\xff" has three good bytes and then one invalid byte, hence Some(1);
  // "a\xe2\x82" stops inside a three-byte sequence, hence None.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {dbg(Option<int>(core::option::None)), "None"},
      {dbg(Option<int>(5)), "Some(5)"},
      {dbg(Option<Str>(Str("x"))), "Some(\"x\")"},
      {dbg(Option<Option<int>>(Option<int>(core::option::None))), "Some(None)"},
      {dbg(Result<int, Str>(core::result::Ok(1))), "Ok(1)"},
      {dbg(Result<int, Str>(core::result::Err(Str("bad")))), "Err(\"bad\")"},
      {dbg(Result<void, int>(core::result::Ok())), "Ok(())"},
      {dbg(core::slice::Slice<const int>(xs)), "[1, 2, 3]"},
      {dbg(core::slice::Slice<const int>()), "[]"},
      {dbg(xs), "[1, 2, 3]"},
      {dbg(std::pair<int, Str>(1, "a")), "(1, \"a\")"},
      {dbg(KEEL_LOC("src/main", 3, 5)), "Location { file: \"src/main\", line: 3, col: 5 }"},
      {dbg(core::alloc::Layout::from_size_align(16, 8).unwrap()), "Layout { size: 16, align: 8 }"},
      {dbg(core::str::from_utf8(bytes("abc\xff", 4)).unwrap_err()), "Utf8Error { valid_up_to: 3, error_len: Some(1) }"},
      {dbg(core::str::from_utf8(bytes("a\xe2\x82", 3)).unwrap_err()), "Utf8Error { valid_up_to: 1, error_len: None }"},
      {dbg(core::ffi::c_str::CStr::from_bytes_with_nul(bytes("a\0b\0", 4)).unwrap_err()),
       "FromBytesWithNulError { kind: InteriorNul(1) }"},
      {dbg(core::ffi::c_str::CStr::from_bytes_with_nul(bytes("ab", 2)).unwrap_err()),
       "FromBytesWithNulError { kind: NotNulTerminated }"},
      {dbg(core::ffi::c_str::CStr::from_bytes_until_nul(bytes("ab", 2)).unwrap_err()), "FromBytesUntilNulError(())"},
      {dbg(core::ffi::c_str::CStr::from_bytes_with_nul(bytes("a\t\"\x01\0", 5)).unwrap()), "\"a\\t\\\"\\x01\""},
      {dbg(core::cell::BorrowError{}), "BorrowError"},
      {dbg(core::cell::BorrowMutError{}), "BorrowMutError"},
      {dbg(core::alloc::LayoutError{}), "LayoutError"},
      {dbg(core::alloc::AllocError{}), "AllocError"},
      {pretty(Option<int>(5)), "Some(\n    5,\n)"},
      {pretty(core::alloc::Layout::from_size_align(16, 8).unwrap()), "Layout {\n    size: 16,\n    align: 8,\n}"},
      {pretty(std::pair<int, int>(1, 2)), "(\n    1,\n    2,\n)"},
  };
  for (const Case& c : cases) {
    // The expected text doubles as the label of a failing row.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
