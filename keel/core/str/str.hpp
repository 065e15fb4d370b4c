// `Str`: a borrowed string slice, a pointer and a length in bytes of valid UTF-8 text, never
// NUL-terminated. It never owns; it is as cheap to copy as two words.
//
// Building one from a `const char*` measures it with strlen; from a pointer and a length takes
// the bytes as they are. Both trust the caller that the bytes are UTF-8: text from outside goes
// through `core::str::from_utf8` instead. Comparison is byte-wise (which is code-point order).
#pragma once

#include <compare>
#include <concepts>

#include "keel/core/fwd.hpp"
#include "keel/core/panic/location.hpp"
#include "keel/core/panicking.hpp"

namespace keel::core::str {

class Str;

// Panics with the text-slicing message for `s[begin..end]` (out of bounds, order, or not on a
// character boundary).
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_error_fail(Str s, usize begin, usize end,
                                                          const panic::location::Location& loc);

class Str {
 public:
  constexpr Str() noexcept : ptr_(""), len_(0) {}
  constexpr Str(const char* s) noexcept : ptr_(s), len_(__builtin_strlen(s)) {}
  constexpr Str(const char* s, usize len) noexcept : ptr_(s), len_(len) {}
  // From any standard string or view of chars; the caller vouches for UTF-8.
  template <class S>
    requires(!::std::convertible_to<const S&, const char*>) && requires(const S& s) {
      { s.data() } -> ::std::convertible_to<const char*>;
      { s.size() } -> ::std::convertible_to<usize>;
    }
  constexpr explicit Str(const S& s) noexcept : ptr_(s.data()), len_(s.size()) {}

  // Converts to `::std::string_view` (or any view constructible from pointer and length).
  template <class V>
    requires requires { typename V::traits_type; } && ::std::constructible_from<V, const char*, usize>
  constexpr operator V() const noexcept {
    return V(ptr_, len_);
  }

  static Str from_utf8_unchecked(const u8* p, usize n) noexcept {
    return Str(reinterpret_cast<const char*>(p), n);
  }

  constexpr usize len() const noexcept { return len_; }
  constexpr usize size() const noexcept { return len_; }
  constexpr bool is_empty() const noexcept { return len_ == 0; }
  constexpr const char* data() const noexcept { return ptr_; }
  const u8* as_ptr() const noexcept { return reinterpret_cast<const u8*>(ptr_); }
  inline slice::Slice<const u8> as_bytes() const noexcept;
  // The byte at `i`; panics when out of bounds.
  constexpr u8 byte(usize i, const panic::location::Location& loc = panic::location::Location::caller()) const {
    if (i >= len_) panicking::panic_bounds_check(i, len_, loc);
    return static_cast<u8>(ptr_[i]);
  }

  // Whether `i` is 0, the length, or the offset of the first byte of a character.
  constexpr bool is_char_boundary(usize i) const noexcept {
    if (i == 0) return true;
    if (i < len_) return static_cast<i8>(ptr_[i]) >= -0x40;
    return i == len_;
  }
  // The text of [begin, end); panics unless both are character boundaries in order.
  constexpr Str slice(usize begin, usize end,
                      const panic::location::Location& loc = panic::location::Location::caller()) const {
    if (begin <= end && is_char_boundary(begin) && is_char_boundary(end)) return Str(ptr_ + begin, end - begin);
    slice_error_fail(*this, begin, end, loc);
  }
  constexpr Str slice_from(usize begin, const panic::location::Location& loc = panic::location::Location::caller()) const {
    return slice(begin, len_, loc);
  }
  constexpr Str slice_to(usize end, const panic::location::Location& loc = panic::location::Location::caller()) const {
    return slice(0, end, loc);
  }
  // As `slice`, but nothing instead of a panic.
  constexpr bool can_slice(usize begin, usize end) const noexcept {
    return begin <= end && is_char_boundary(begin) && is_char_boundary(end);
  }

  constexpr bool starts_with(Str p) const noexcept {
    return p.len_ <= len_ && __builtin_memcmp(ptr_, p.ptr_, p.len_) == 0;
  }
  constexpr bool ends_with(Str p) const noexcept {
    return p.len_ <= len_ && __builtin_memcmp(ptr_ + (len_ - p.len_), p.ptr_, p.len_) == 0;
  }

  friend constexpr bool operator==(Str a, Str b) noexcept {
    return a.len_ == b.len_ && (a.len_ == 0 || __builtin_memcmp(a.ptr_, b.ptr_, a.len_) == 0);
  }
  friend constexpr ::std::strong_ordering operator<=>(Str a, Str b) noexcept {
    usize n = a.len_ < b.len_ ? a.len_ : b.len_;
    int c = n == 0 ? 0 : __builtin_memcmp(a.ptr_, b.ptr_, n);
    if (c != 0) return c < 0 ? ::std::strong_ordering::less : ::std::strong_ordering::greater;
    return a.len_ <=> b.len_;
  }

 private:
  const char* ptr_;
  usize len_;
};

}  // namespace keel::core::str

namespace keel::core::panic::location {
constexpr str::Str Location::file() const noexcept { return str::Str(file_ptr, file_len); }
}  // namespace keel::core::panic::location

#include "keel/core/slice/slice.hpp"

namespace keel::core::str {
inline slice::Slice<const u8> Str::as_bytes() const noexcept {
  return slice::Slice<const u8>(as_ptr(), len_);
}
}  // namespace keel::core::str
