// `String`: owned, growable UTF-8 text: pointer, capacity, length (a `Vec<u8>` that always holds
// valid UTF-8).
//
//   String s = "hello";            // from text
//   s.push_str(", world");
//   s.push(U'!');
//   keel::write(s, " {}", 42);     // formatted append
//   std::string_view v = s;        // borrowed view
//
// Growth follows `RawVec` (minimum 8 bytes, doubling). Copying (the copy constructor) allocates
// exactly the length. Operations taking byte offsets panic unless they are character
// boundaries; `from_utf8` and `from_utf16` return errors for bad input instead.
#pragma once

#include "keel/alloc/boxed.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/core/error.hpp"
#include "keel/core/str/converts.hpp"

namespace keel::alloc::borrow {
class Cow;
}

namespace keel::alloc::string {

using core::option::Option;
using core::panic::location::Location;
using core::str::Str;

class String;

// Bytes that were not UTF-8, handed back with the error.
struct FromUtf8Error {
  vec::Vec<u8> bytes_;
  core::str::Utf8Error error_;

  core::slice::Slice<const u8> as_bytes() const noexcept { return bytes_; }
  vec::Vec<u8> into_bytes() && noexcept { return ::std::move(bytes_); }
  core::str::Utf8Error utf8_error() const noexcept { return error_; }
  Str description() const noexcept { return Str("invalid utf-8"); }
};

struct FromUtf16Error {
  Str description() const noexcept { return Str("invalid utf-16"); }
};

class KEEL_EXPORT String {
 public:
  String() noexcept = default;
  String(Str s) { push_str(s); }
  // Copies NUL-terminated text; panics with "invalid utf-8 in a C++ string: {}" (the error)
  // at the caller's line when the bytes are not UTF-8, so a `String` always holds text.
  String(const char* s, const Location& loc = Location::caller());
  static String with_capacity(usize cap) {
    String s;
    s.vec_ = vec::Vec<u8>::with_capacity(cap);
    return s;
  }
  // Bytes to text, or the bytes back with the error.
  static core::result::Result<String, FromUtf8Error> from_utf8(vec::Vec<u8> bytes);
  static String from_utf8_unchecked(vec::Vec<u8> bytes) noexcept {
    String s;
    s.vec_ = ::std::move(bytes);
    return s;
  }
  // Bytes to text with each invalid run replaced by U+FFFD: borrowed (no copy) when the bytes are
  // valid, owned otherwise.
  static borrow::Cow from_utf8_lossy(core::slice::Slice<const u8> bytes);
  // UTF-16 units to text; an unpaired surrogate fails the whole conversion.
  static core::result::Result<String, FromUtf16Error> from_utf16(core::slice::Slice<const u16> units);
  static String from_raw_parts(u8* ptr, usize len, usize cap) noexcept {
    return from_utf8_unchecked(vec::Vec<u8>::from_raw_parts(ptr, len, cap));
  }
  // Takes a boxed text over: capacity = length.
  static String from_box(boxed::BoxStr b) noexcept;

  // Copy: a new buffer of exactly the length.
  String(const String& o) : String(with_capacity(o.len())) { vec_.extend_from_slice(o.as_bytes()); }
  // Copy-assign reuses this buffer when it is large enough (grows amortised otherwise).
  String& operator=(const String& o) {
    if (this != &o) clone_from(o);
    return *this;
  }
  String(String&&) noexcept = default;
  String& operator=(String&&) noexcept = default;
  void clone_from(const String& o) {
    vec_.clear();
    push_str(o.as_str());
  }

  usize len() const noexcept { return vec_.len(); }
  usize size() const noexcept { return vec_.len(); }
  usize capacity() const noexcept { return vec_.capacity(); }
  bool is_empty() const noexcept { return vec_.is_empty(); }
  const char* data() const noexcept { return reinterpret_cast<const char*>(vec_.data()); }
  const u8* as_ptr() const noexcept { return vec_.data(); }
  Str as_str() const noexcept { return Str::from_utf8_unchecked(vec_.data(), vec_.len()); }
  operator Str() const noexcept { return as_str(); }
  // Converts to `::std::string_view`.
  template <class V>
    requires requires { typename V::traits_type; } && ::std::constructible_from<V, const char*, usize>
  operator V() const noexcept {
    return V(data(), len());
  }
  core::slice::Slice<const u8> as_bytes() const noexcept { return vec_.as_slice(); }
  // The bytes, mutable: the caller keeps them UTF-8.
  vec::Vec<u8>& as_mut_vec() noexcept { return vec_; }
  vec::Vec<u8> into_bytes() && noexcept { return ::std::move(vec_); }
  boxed::BoxStr into_boxed_str() &&;
  struct RawParts {
    u8* ptr;
    usize len;
    usize cap;
  };
  // Pointer, length, capacity, in that order; the caller owns the block.
  RawParts into_raw_parts() && noexcept {
    auto p = vec_.into_raw_parts();
    return RawParts{p.ptr, p.len, p.cap};
  }

  void reserve(usize additional) { vec_.reserve(additional); }
  void reserve_exact(usize additional) { vec_.reserve_exact(additional); }
  core::result::Result<void, collections::TryReserveError> try_reserve(usize additional) noexcept {
    return vec_.try_reserve(additional);
  }
  core::result::Result<void, collections::TryReserveError> try_reserve_exact(usize additional) noexcept {
    return vec_.try_reserve_exact(additional);
  }
  void shrink_to_fit() { vec_.shrink_to_fit(); }

  // Appends `s` (amortised growth); `s` may be a part of this string itself.
  void push_str(Str s) { vec_.extend_from_slice(s.as_bytes()); }
  String& operator+=(Str s) {
    push_str(s);
    return *this;
  }
  // Appends the UTF-8 encoding of `c` (1 to 4 bytes). ASCII is appended inline. Panics with
  // "invalid char: U+{:X} is not a Unicode scalar value" for a surrogate or a value past
  // U+10FFFF.
  void push(char32_t c, const Location& loc = Location::caller()) {
    if (KEEL_LIKELY(static_cast<u32>(c) < 0x80)) {
      vec_.push(static_cast<u8>(c));
      return;
    }
    push_multibyte(c, loc);
  }
  // `push` of a character of 2 to 4 bytes (or of an invalid one, which panics).
  void push_multibyte(char32_t c, const Location& loc = Location::caller());
  Option<char32_t> pop();
  // Inserts at byte `idx`; panics unless it is a character boundary.
  void insert(usize idx, char32_t c, const Location& loc = Location::caller());
  void insert_str(usize idx, Str s, const Location& loc = Location::caller());
  // Moves [idx, len) right and copies `bytes` in; `idx` is a boundary (checked by the caller).
  void insert_bytes(usize idx, core::slice::Slice<const u8> bytes);
  // Removes the character at byte `idx`; panics when out of range or inside a character.
  char32_t remove(usize idx, const Location& loc = Location::caller());
  // Cuts to `new_len` bytes; panics unless it is a boundary. Longer lengths do nothing.
  void truncate(usize new_len, const Location& loc = Location::caller());
  void clear() noexcept { vec_.clear(); }
  template <class F>
  void retain(F&& keep);

  // A `Drain` of [start, end): iterating it yields the removed characters; dropping it removes
  // the range.
  class Drain;
  Drain drain(usize start, usize end, const Location& loc = Location::caller());

  friend bool operator==(const String& a, const String& b) noexcept { return a.as_str() == b.as_str(); }
  friend bool operator==(const String& a, Str b) noexcept { return a.as_str() == b; }
  friend bool operator==(const String& a, const char* b) noexcept { return a.as_str() == Str(b); }
  friend ::std::strong_ordering operator<=>(const String& a, const String& b) noexcept { return a.as_str() <=> b.as_str(); }
  friend String operator+(String a, Str b) {
    a.push_str(b);
    return a;
  }

 private:
  vec::Vec<u8> vec_;
};

// `drain`'s range: remaining characters readable with `as_str`; the range is removed on drop
// (when the string still holds it): the tail moves down over it.
class KEEL_EXPORT String::Drain {
 public:
  Drain(String* s, usize start, usize end) noexcept : string_(s), start_(start), end_(end), pos_(start) {}
  Drain(const Drain&) = delete;
  Drain(Drain&& o) noexcept : string_(o.string_), start_(o.start_), end_(o.end_), pos_(o.pos_) { o.string_ = nullptr; }
  ~Drain();
  // The text not yet iterated.
  Str as_str() const noexcept { return string_->as_str().slice(pos_, end_); }
  core::slice::Slice<const u8> as_ref() const noexcept { return as_str().as_bytes(); }
  // The next character of the range.
  Option<char32_t> next() noexcept;
  // Bounds on the characters left: at least ceil(bytes / 4), at most the byte count.
  struct SizeHint {
    usize lower;
    Option<usize> upper;
  };
  SizeHint size_hint() const noexcept {
    usize n = end_ - pos_;
    return SizeHint{(n + 3) / 4, n};
  }

 private:
  String* string_;
  usize start_, end_, pos_;
};

// A `fmt::Write` sink appending to a String; it never fails.
class KEEL_EXPORT StringSink final : public core::fmt::Write {
 public:
  explicit StringSink(String& s) noexcept : s_(s) {}
  core::fmt::Result write_str(Str s) override;
  core::fmt::Result write_char(char32_t c) override;

 private:
  String& s_;
};

// Decodes the scalar at byte `i` of valid UTF-8, returning it and its width.
KEEL_EXPORT char32_t decode_at(const u8* p, usize* width) noexcept;
// Encodes `c` into `out` (4 bytes of room); returns the byte count.
KEEL_EXPORT usize encode_utf8(char32_t c, u8* out) noexcept;

template <class F>
void String::retain(F&& keep) {
  usize r = 0, w = 0, n = len();
  u8* p = vec_.data();
  while (r < n) {
    usize width;
    char32_t c = decode_at(p + r, &width);
    if (keep(c)) {
      if (w != r) __builtin_memmove(p + w, p + r, width);
      w += width;
    }
    r += width;
  }
  vec_.set_len(w);
}

// Formats into a new String.
KEEL_EXPORT String format_arguments(const core::fmt::Arguments& args);

}  // namespace keel::alloc::string

namespace keel::alloc::boxed {

// The private record text is wrapped in when it becomes a boxed error value: one String (a
// 24-byte block). Display is the text, Debug its quoted form, description the text.
struct StringError {
  string::String text;
  core::str::Str description() const noexcept { return text.as_str(); }
};
static_assert(sizeof(StringError) == 24);

using ErrorBox = Box<core::dyn::Dyn<core::error::Error>>;

// Text as a boxed error value: a `String` is taken over, a string slice copied.
KEEL_EXPORT ErrorBox error_from(string::String text);
KEEL_EXPORT ErrorBox error_from(core::str::Str text);
inline ErrorBox error_from(const char* text) { return error_from(core::str::Str(text)); }

}  // namespace keel::alloc::boxed

namespace keel::core::fmt {
template <> struct Display<::keel::alloc::string::String> {
  static Result fmt(const ::keel::alloc::string::String& s, Formatter& f) { return f.pad(s.as_str()); }
};
template <> struct Debug<::keel::alloc::string::String> {
  static Result fmt(const ::keel::alloc::string::String& s, Formatter& f) { return str_debug(s.as_str(), f); }
};
template <> struct Display<::keel::alloc::string::FromUtf8Error> {
  static Result fmt(const ::keel::alloc::string::FromUtf8Error& e, Formatter& f) { return Display<str::Utf8Error>::fmt(e.error_, f); }
};
template <> struct Display<::keel::alloc::string::FromUtf16Error> {
  static Result fmt(const ::keel::alloc::string::FromUtf16Error&, Formatter& f) {
    return f.pad(Str("invalid utf-16: lone surrogate found"));
  }
};
template <> struct Display<::keel::alloc::boxed::StringError> {
  static Result fmt(const ::keel::alloc::boxed::StringError& e, Formatter& f) { return f.pad(e.text.as_str()); }
};
template <> struct Debug<::keel::alloc::boxed::StringError> {
  static Result fmt(const ::keel::alloc::boxed::StringError& e, Formatter& f) { return str_debug(e.text.as_str(), f); }
};
template <> struct Display<::keel::alloc::boxed::BoxStr> {
  static Result fmt(const ::keel::alloc::boxed::BoxStr& s, Formatter& f) { return f.pad(s.as_str()); }
};
template <> struct Debug<::keel::alloc::boxed::BoxStr> {
  static Result fmt(const ::keel::alloc::boxed::BoxStr& s, Formatter& f) { return str_debug(s.as_str(), f); }
};
}  // namespace keel::core::fmt
