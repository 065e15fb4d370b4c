// `CString`: an owned C string, a boxed byte slice (pointer, length) whose last byte is its only
// NUL, with no spare capacity.
//
//   auto c = CString::make("path").unwrap();   // NulError if the text holds a NUL
//   ::open(c.as_ptr(), O_RDONLY);
//
// Construction allocates once (room for the NUL included) and shrinks to fit; the errors hand
// the given bytes back.
#pragma once

#include "keel/alloc/borrow.hpp"
#include "keel/alloc/string.hpp"
#include "keel/core/ffi/c_str.hpp"

namespace keel::alloc::ffi::c_str {
class CString;
}

namespace keel::alloc::boxed {
// A boxed C string: one block holding the bytes and their NUL, no spare room.
//   Box<CStr> b = Box<CStr>::from(cstr);   // a copy
//   CString c = std::move(b).into_c_string();   // the same block
template <>
class Box<core::ffi::c_str::CStr> {
 public:
  // A one-byte block holding only the NUL.
  KEEL_EXPORT Box();
  // A copy of `s`'s bytes with the NUL.
  KEEL_EXPORT static Box from(core::ffi::c_str::CStr s);
  // Takes over a block of bytes ending in their only NUL.
  static Box from_boxed_bytes(Box<u8[]> bytes) noexcept { return Box(::std::move(bytes)); }
  Box(Box&&) noexcept = default;
  Box& operator=(Box&&) noexcept = default;

  core::ffi::c_str::CStr as_c_str() const noexcept {
    return core::ffi::c_str::CStr::from_bytes_with_nul_unchecked(core::slice::Slice<const u8>(bytes_.data(), bytes_.len()));
  }
  core::ffi::c_str::CStr operator*() const noexcept { return as_c_str(); }
  operator core::ffi::c_str::CStr() const noexcept { return as_c_str(); }
  // The block as a `CString` (no copy).
  ffi::c_str::CString into_c_string() && noexcept;
  Box<u8[]> into_boxed_bytes() && noexcept { return ::std::move(bytes_); }

 private:
  explicit Box(Box<u8[]> b) noexcept : bytes_(::std::move(b)) {}
  Box<u8[]> bytes_;
};
}  // namespace keel::alloc::boxed

namespace keel::alloc::ffi::c_str {

using core::ffi::c_str::CStr;
using core::ffi::c_str::FromBytesWithNulErrorKind;
using core::result::Result;
using core::slice::Slice;
using core::str::Str;
using vec::Vec;

class CString;

// An interior NUL: its position and the bytes given.
struct NulError {
  usize pos_;
  Vec<u8> bytes_;
  usize nul_position() const noexcept { return pos_; }
  Vec<u8> into_vec() && noexcept { return ::std::move(bytes_); }
  Str description() const noexcept { return Str("nul byte found in data"); }
};

struct FromVecWithNulError {
  FromBytesWithNulErrorKind error_kind_;
  Vec<u8> bytes_;
  Slice<const u8> as_bytes() const noexcept { return bytes_; }
  Vec<u8> into_bytes() && noexcept { return ::std::move(bytes_); }
};

struct IntoStringError;

class KEEL_EXPORT CString {
 public:
  // A one-byte block holding only the NUL.
  CString();
  // From text or bytes: the bytes and a NUL, or `NulError` at the first NUL.
  static Result<CString, NulError> make(Slice<const u8> bytes);
  static Result<CString, NulError> make(Str s) { return make(s.as_bytes()); }
  static Result<CString, NulError> make(const char* s) { return make(Str(s)); }
  static Result<CString, NulError> make(Vec<u8> bytes);
  // Appends the NUL and shrinks; the caller guarantees there is no NUL.
  static CString from_vec_unchecked(Vec<u8> bytes);
  // Bytes that end in their only NUL.
  static Result<CString, FromVecWithNulError> from_vec_with_nul(Vec<u8> bytes);
  static CString from_vec_with_nul_unchecked(Vec<u8> bytes);
  // Takes back a string handed out by `into_raw`; its length is found with strlen.
  static CString from_raw(char* p) noexcept;
  static CString from_c_str(CStr s);

  CString(const CString& o) : CString(from_c_str(o.as_c_str())) {}
  CString& operator=(const CString& o);
  CString(CString&&) noexcept = default;
  CString& operator=(CString&&) noexcept = default;

  const char* as_ptr() const noexcept { return reinterpret_cast<const char*>(inner_.data()); }
  CStr as_c_str() const noexcept { return CStr::from_bytes_with_nul_unchecked(inner_); }
  operator CStr() const noexcept { return as_c_str(); }
  Slice<const u8> as_bytes() const noexcept { return as_c_str().to_bytes(); }
  Slice<const u8> as_bytes_with_nul() const noexcept { return inner_; }
  // Gives up ownership; take it back with `from_raw`.
  char* into_raw() && noexcept { return reinterpret_cast<char*>(inner_.into_raw().ptr); }
  // The text without the NUL, or the C string back with the UTF-8 error.
  Result<string::String, IntoStringError> into_string() &&;
  // The bytes without the NUL (the capacity stays length + 1), and with it.
  Vec<u8> into_bytes() &&;
  Vec<u8> into_bytes_with_nul() &&;
  // The same block as a boxed `CStr`, and back.
  boxed::Box<CStr> into_boxed_c_str() && noexcept { return boxed::Box<CStr>::from_boxed_bytes(::std::move(inner_)); }
  static CString from_boxed_c_str(boxed::Box<CStr> b) noexcept {
    CString c(0);
    c.inner_ = ::std::move(b).into_boxed_bytes();
    return c;
  }
  // Replaces this string's bytes with `src`'s: the block is reused (shrunk, or grown by the
  // amortised rule when too small, then shrunk to fit).
  void clone_from_c_str(CStr src);
  // `String::from_utf8_lossy` of the bytes without the NUL (borrowing from this string when they
  // are valid UTF-8).
  borrow::Cow to_string_lossy() const;

  friend bool operator==(const CString& a, const CString& b) noexcept { return a.as_c_str() == b.as_c_str(); }
  friend auto operator<=>(const CString& a, const CString& b) noexcept { return a.as_c_str() <=> b.as_c_str(); }

 private:
  explicit CString(int) noexcept {}
  boxed::Box<u8[]> inner_;
};

struct IntoStringError {
  CString inner_;
  core::str::Utf8Error error_;
  CString into_cstring() && noexcept { return ::std::move(inner_); }
  core::str::Utf8Error utf8_error() const noexcept { return error_; }
  Str description() const noexcept { return Str("C string contained non-utf8 bytes"); }
  // The UTF-8 error behind this one.
  core::option::Option<core::error::ErrorRef> source() const noexcept { return core::error::ErrorRef::of(error_); }
};

// `CStr` operations that allocate.
// `String::from_utf8_lossy` of the bytes without the NUL.
KEEL_EXPORT borrow::Cow to_string_lossy(CStr s);
// A boxed `CStr` back to a `CString`: the same block.
inline CString into_c_string(boxed::Box<CStr> b) noexcept { return CString::from_boxed_c_str(::std::move(b)); }
// An owned copy of `s`.
inline CString to_owned(CStr s) { return CString::from_c_str(s); }

}  // namespace keel::alloc::ffi::c_str

namespace keel::core::fmt {
template <> struct Debug<::keel::alloc::ffi::c_str::CString> {
  static Result fmt(const ::keel::alloc::ffi::c_str::CString& s, Formatter& f) {
    return ffi::c_str::debug_bytes(s.as_bytes(), f);
  }
};
template <> struct Display<::keel::alloc::ffi::c_str::NulError> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::ffi::c_str::NulError& e, Formatter& f);
};
template <> struct Display<::keel::alloc::ffi::c_str::FromVecWithNulError> {
  KEEL_EXPORT static Result fmt(const ::keel::alloc::ffi::c_str::FromVecWithNulError& e, Formatter& f);
};
template <> struct Display<::keel::alloc::ffi::c_str::IntoStringError> {
  static Result fmt(const ::keel::alloc::ffi::c_str::IntoStringError& e, Formatter& f) {
    return f.write_str(e.description());
  }
};
}  // namespace keel::core::fmt

namespace keel::alloc::boxed {
inline ffi::c_str::CString Box<core::ffi::c_str::CStr>::into_c_string() && noexcept {
  return ffi::c_str::CString::from_boxed_c_str(::std::move(*this));
}
}  // namespace keel::alloc::boxed
