// `CStr`: a borrowed C string: a byte slice whose last byte is its only NUL. The length counts
// the NUL. Built by checking (`from_bytes_with_nul`, `from_bytes_until_nul`) or from a C
// pointer (`from_ptr`, measured with strlen). Comparison is byte-wise without the NUL.
#pragma once

#include "keel/core/fmt/mod.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/converts.hpp"

namespace keel::core::ffi::c_str {

using panic::location::Location;
using slice::Slice;
using str::Str;

struct FromBytesWithNulErrorKind {
  enum Tag : u8 { InteriorNul, NotNulTerminated };
  Tag tag;
  usize pos;  // InteriorNul: position of the first NUL
  friend bool operator==(const FromBytesWithNulErrorKind& a, const FromBytesWithNulErrorKind& b) noexcept {
    return a.tag == b.tag && (a.tag == NotNulTerminated || a.pos == b.pos);
  }
};

struct FromBytesWithNulError {
  FromBytesWithNulErrorKind kind;
  static FromBytesWithNulError interior_nul(usize pos) noexcept {
    return {{FromBytesWithNulErrorKind::InteriorNul, pos}};
  }
  static FromBytesWithNulError not_nul_terminated() noexcept { return {{FromBytesWithNulErrorKind::NotNulTerminated, 0}}; }
  Str description() const noexcept {
    return kind.tag == FromBytesWithNulErrorKind::InteriorNul ? Str("data provided contains an interior nul byte")
                                                              : Str("data provided is not nul terminated");
  }
  friend bool operator==(const FromBytesWithNulError& a, const FromBytesWithNulError& b) noexcept {
    return a.kind == b.kind;
  }
};

struct FromBytesUntilNulError {
  friend bool operator==(FromBytesUntilNulError, FromBytesUntilNulError) noexcept { return true; }
};

class KEEL_EXPORT CStr {
 public:
  // The empty C string "".
  CStr() noexcept : ptr_(""), len_(1) {}
  // Over `bytes`, whose last byte must be the only NUL.
  static result::Result<CStr, FromBytesWithNulError> from_bytes_with_nul(Slice<const u8> bytes) noexcept;
  // Over `bytes` up to and including the first NUL.
  static result::Result<CStr, FromBytesUntilNulError> from_bytes_until_nul(Slice<const u8> bytes) noexcept;
  // Asserted: panics "input was not nul-terminated" (empty, or the last byte is not 0) or
  // "input contained interior nul" (an earlier 0, scanning from the end towards the start).
  static CStr from_bytes_with_nul_checked(Slice<const u8> bytes, const Location& loc = Location::caller());
  // Trusted: the caller guarantees the invariant.
  static CStr from_bytes_with_nul_unchecked(Slice<const u8> bytes) noexcept {
    return CStr(reinterpret_cast<const char*>(bytes.data()), bytes.len());
  }
  // Over a NUL-terminated C string.
  static CStr from_ptr(const char* p) noexcept { return CStr(p, __builtin_strlen(p) + 1); }

  const char* as_ptr() const noexcept { return ptr_; }
  // Bytes without the NUL, and with it.
  Slice<const u8> to_bytes() const noexcept { return Slice<const u8>(reinterpret_cast<const u8*>(ptr_), len_ - 1); }
  Slice<const u8> to_bytes_with_nul() const noexcept { return Slice<const u8>(reinterpret_cast<const u8*>(ptr_), len_); }
  usize count_bytes() const noexcept { return len_ - 1; }
  bool is_empty() const noexcept { return len_ == 1; }
  // The text without the NUL, or the UTF-8 error.
  result::Result<Str, str::Utf8Error> to_str() const noexcept { return str::from_utf8(to_bytes()); }
  // The C string that starts `k` bytes in; panics unless k < the length with the NUL.
  CStr from_offset(usize k, const Location& loc = Location::caller()) const;

  friend bool operator==(const CStr& a, const CStr& b) noexcept { return a.to_bytes() == b.to_bytes(); }
  friend auto operator<=>(const CStr& a, const CStr& b) noexcept { return a.to_bytes() <=> b.to_bytes(); }

 private:
  CStr(const char* p, usize len) noexcept : ptr_(p), len_(len) {}
  const char* ptr_;
  usize len_;
};

namespace from_bytes_with_nul_unchecked_ns {
// The checked construction behind `from_bytes_with_nul_unchecked` where the invariant is asserted.
inline CStr const_impl(Slice<const u8> bytes, const Location& loc = Location::caller()) {
  return CStr::from_bytes_with_nul_checked(bytes, loc);
}
}  // namespace from_bytes_with_nul_unchecked_ns

// The ASCII byte escape of the C string's bytes between double quotes.
KEEL_EXPORT fmt::Result debug_bytes(Slice<const u8> bytes, fmt::Formatter& f);

}  // namespace keel::core::ffi::c_str

namespace keel::core::fmt {
template <> struct Debug<ffi::c_str::CStr> {
  static Result fmt(const ffi::c_str::CStr& s, Formatter& f) { return ffi::c_str::debug_bytes(s.to_bytes(), f); }
};
template <> struct Display<ffi::c_str::FromBytesWithNulError> {
  KEEL_EXPORT static Result fmt(const ffi::c_str::FromBytesWithNulError& e, Formatter& f);
};
template <> struct Display<ffi::c_str::FromBytesUntilNulError> {
  static Result fmt(ffi::c_str::FromBytesUntilNulError, Formatter& f) {
    return f.write_str(Str("data provided does not contain a nul"));
  }
};
}  // namespace keel::core::fmt
