// `OsString` and `OsStr`: the platform's native strings (file names, paths, environment
// variables, arguments), which on this platform are arbitrary bytes.
//
//   OsString s = OsString::from(String("name"));    // takes the buffer, no copy
//   s.push(OsStr::from_bytes(raw));
//   Option<Str> t = s.as_os_str().to_str();          // nothing unless the bytes are UTF-8
//   keel::format("{}", s)                            // invalid bytes shown as U+FFFD
//   keel::format("{:?}", s)                          // quoted, invalid bytes as \xHH
//
// Only `into_string` and `to_str` can fail (invalid UTF-8), and they lose nothing. Equality and
// ordering are on the raw bytes.
#pragma once

#include <compare>

#include "keel/std/sys/unix/os_str.hpp"

namespace keel::std::ffi::os_str {

using ::keel::alloc::string::String;
using ::keel::alloc::vec::Vec;
using core::option::Option;
using core::str::Str;

class OsString;
class BoxOsStr;

class KEEL_EXPORT OsStr {
 public:
  OsStr() noexcept = default;
  static OsStr from_bytes(core::slice::Slice<const u8> b) noexcept { return OsStr(sys::unix::os_str::Slice(b)); }
  OsStr(Str s) noexcept : inner_(s.as_bytes()) {}
  OsStr(const char* s) noexcept : OsStr(Str(s)) {}
  explicit OsStr(sys::unix::os_str::Slice s) noexcept : inner_(s) {}

  core::slice::Slice<const u8> as_bytes() const noexcept { return inner_.inner; }
  usize len() const noexcept { return inner_.inner.len(); }
  bool is_empty() const noexcept { return inner_.inner.is_empty(); }
  Option<Str> to_str() const noexcept { return inner_.to_str(); }
  ::keel::alloc::borrow::Cow to_string_lossy() const { return inner_.to_string_lossy(); }
  inline OsString to_owned() const;
  inline void clone_into(OsString& target) const;
  inline OsString to_ascii_lowercase() const;
  inline OsString to_ascii_uppercase() const;
  inline BoxOsStr into_boxed() const;
  const sys::unix::os_str::Slice& as_inner() const noexcept { return inner_; }

  friend bool operator==(OsStr a, OsStr b) noexcept { return a.as_bytes() == b.as_bytes(); }
  friend ::std::strong_ordering operator<=>(OsStr a, OsStr b) noexcept {
    auto c = a.as_bytes() <=> b.as_bytes();
    return c < 0 ? ::std::strong_ordering::less : c > 0 ? ::std::strong_ordering::greater : ::std::strong_ordering::equal;
  }

 private:
  sys::unix::os_str::Slice inner_;
};

// An owned, boxed OsStr: exactly its bytes (pointer and length).
class KEEL_EXPORT BoxOsStr {
 public:
  BoxOsStr() noexcept = default;  // the empty box: allocates nothing
  explicit BoxOsStr(::keel::alloc::boxed::Box<u8[]> b) noexcept : inner_(::std::move(b)) {}
  OsStr as_os_str() const noexcept { return OsStr::from_bytes(core::slice::Slice<const u8>(inner_.data(), inner_.len())); }
  usize len() const noexcept { return inner_.len(); }
  const u8* data() const noexcept { return inner_.data(); }
  // Back to an OsString with capacity = length, without copying.
  inline OsString into_os_string() &&;

 private:
  ::keel::alloc::boxed::Box<u8[]> inner_;
};

class KEEL_EXPORT OsString final : public core::fmt::Write {
 public:
  OsString() noexcept = default;
  explicit OsString(sys::unix::os_str::Buf b) noexcept : inner_(::std::move(b)) {}
  static OsString with_capacity(usize cap) { return OsString(sys::unix::os_str::Buf::with_capacity(cap)); }
  // Takes the String's buffer over, without copying.
  static OsString from(String s) noexcept { return OsString(sys::unix::os_str::Buf::from_string(::std::move(s))); }
  OsString(const OsString& o) : inner_(o.as_os_str().as_inner().to_owned()) {}
  OsString& operator=(const OsString& o) {
    if (this != &o) o.as_os_str().clone_into(*this);
    return *this;
  }
  OsString(OsString&&) noexcept = default;
  OsString& operator=(OsString&&) noexcept = default;

  OsStr as_os_str() const noexcept { return OsStr(inner_.as_slice()); }
  operator OsStr() const noexcept { return as_os_str(); }
  // The same buffer as a String if UTF-8, otherwise this OsString back, unchanged.
  core::result::Result<String, OsString> into_string() && {
    auto r = ::std::move(inner_).into_string();
    if (r.is_ok()) return core::result::Ok(::std::move(r).unwrap_unchecked());
    return core::result::Err(OsString(::std::move(r).unwrap_err_unchecked()));
  }
  void push(OsStr s) { inner_.push_slice(s.as_inner()); }
  // As a text sink: appends, never fails.
  core::fmt::Result write_str(Str s) override {
    inner_.push_slice(sys::unix::os_str::Slice::from_str(s));
    return core::result::Ok();
  }
  BoxOsStr into_boxed_os_str() && { return BoxOsStr(::std::move(inner_).into_box()); }
  usize len() const noexcept { return inner_.inner.len(); }
  bool is_empty() const noexcept { return inner_.inner.is_empty(); }
  usize capacity() const noexcept { return inner_.inner.capacity(); }
  void clear() noexcept { inner_.inner.clear(); }
  void reserve(usize n) { inner_.inner.reserve(n); }
  void shrink_to_fit() { inner_.inner.shrink_to_fit(); }
  core::slice::Slice<const u8> as_bytes() const noexcept { return inner_.inner.as_slice(); }
  sys::unix::os_str::Buf& as_mut_inner() noexcept { return inner_; }

  friend bool operator==(const OsString& a, const OsString& b) noexcept { return a.as_os_str() == b.as_os_str(); }
  friend bool operator==(const OsString& a, OsStr b) noexcept { return a.as_os_str() == b; }
  friend ::std::strong_ordering operator<=>(const OsString& a, const OsString& b) noexcept {
    return a.as_os_str() <=> b.as_os_str();
  }

 private:
  sys::unix::os_str::Buf inner_;
};

inline OsString OsStr::to_owned() const { return OsString(inner_.to_owned()); }
inline void OsStr::clone_into(OsString& target) const { inner_.clone_into(target.as_mut_inner()); }
inline OsString OsStr::to_ascii_lowercase() const { return OsString(inner_.to_ascii_lowercase()); }
inline OsString OsStr::to_ascii_uppercase() const { return OsString(inner_.to_ascii_uppercase()); }
inline BoxOsStr OsStr::into_boxed() const { return BoxOsStr(inner_.into_box()); }
inline OsString BoxOsStr::into_os_string() && { return OsString(sys::unix::os_str::Buf::from_box(::std::move(inner_))); }

}  // namespace keel::std::ffi::os_str

namespace keel::std::ffi {
using os_str::BoxOsStr;
using os_str::OsStr;
using os_str::OsString;
}  // namespace keel::std::ffi

namespace keel::core::fmt {
template <> struct Display<::keel::std::ffi::OsStr> {
  static Result fmt(const ::keel::std::ffi::OsStr& s, Formatter& f) {
    return ::keel::std::sys::unix::os_str::display_bytes(s.as_bytes(), f);
  }
};
template <> struct Debug<::keel::std::ffi::OsStr> {
  static Result fmt(const ::keel::std::ffi::OsStr& s, Formatter& f) {
    return ::keel::std::sys::unix::os_str::debug_bytes(s.as_bytes(), f);
  }
};
template <> struct Display<::keel::std::ffi::OsString> {
  static Result fmt(const ::keel::std::ffi::OsString& s, Formatter& f) {
    return ::keel::std::sys::unix::os_str::display_bytes(s.as_bytes(), f);
  }
};
template <> struct Debug<::keel::std::ffi::OsString> {
  static Result fmt(const ::keel::std::ffi::OsString& s, Formatter& f) {
    return ::keel::std::sys::unix::os_str::debug_bytes(s.as_bytes(), f);
  }
};
}  // namespace keel::core::fmt
