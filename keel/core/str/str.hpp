// `Str`: a borrowed string slice, a pointer and a length in bytes of valid UTF-8 text, never
// NUL-terminated. It never owns; it is as cheap to copy as two words.
//
// Building one from a `const char*` measures it with strlen; from a pointer and a length takes
// the bytes as they are. Both trust the caller that the bytes are UTF-8: text from outside goes
// through `core::str::from_utf8` instead. Comparison is byte-wise (which is code-point order).
//
// Text operations: searching (`find`, `rfind`, `contains`, `split_once`, `strip_prefix`, ...;
// substrings by the two-way search of pattern.hpp, characters by the byte search) and trimming
// of Unicode white space are compiled into the library and never allocate. The iterators
// (`chars`, `char_indices`, `split`, `splitn`, `rsplit`, `lines`, `encode_utf16`) are defined in
// keel/core/str/iter.hpp, which keel/keel.hpp and keel/core/str/converts.hpp include:
//
//   for (Str field : line.split(',')) ...
//   if (auto kv = line.split_once("=")) use(kv->first, kv->second);
//   for (char32_t c : name.chars()) ...
#pragma once

#include <compare>
#include <concepts>

#include "keel/core/fwd.hpp"
#include "keel/core/panic/location.hpp"
#include "keel/core/panicking.hpp"

namespace keel::core::str {

class Str;
struct StrPair;
namespace pattern {
class StrSearcher;
class CharSearcher;
}  // namespace pattern
namespace iter {
class Chars;
class CharIndices;
template <class S> class Split;
template <class S> class RSplit;
template <class S> class SplitN;
class Lines;
class EncodeUtf16;
}  // namespace iter

// Panics with the text-slicing message for `s[begin..end]` (out of bounds, order, or not on a
// character boundary).
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void slice_error_fail(Str s, usize begin, usize end,
                                                          const panic::location::Location& loc);

class KEEL_EXPORT Str {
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

  // The byte offset of the first / last occurrence of a substring or a character, or nothing.
  // An empty needle is found at 0 (`find`) and at the length (`rfind`).
  KEEL_EXPORT option::Option<usize> find(Str needle) const noexcept;
  KEEL_EXPORT option::Option<usize> find(char32_t c) const noexcept;
  KEEL_EXPORT option::Option<usize> rfind(Str needle) const noexcept;
  KEEL_EXPORT option::Option<usize> rfind(char32_t c) const noexcept;
  KEEL_EXPORT bool contains(Str needle) const noexcept;
  KEEL_EXPORT bool contains(char32_t c) const noexcept;
  // The text before and after the first (`split_once`) or last (`rsplit_once`) occurrence of
  // the separator, or nothing when it does not occur.
  KEEL_EXPORT option::Option<StrPair> split_once(Str sep) const noexcept;
  KEEL_EXPORT option::Option<StrPair> split_once(char32_t sep) const noexcept;
  KEEL_EXPORT option::Option<StrPair> rsplit_once(Str sep) const noexcept;
  KEEL_EXPORT option::Option<StrPair> rsplit_once(char32_t sep) const noexcept;
  // The rest after the prefix / before the suffix, or nothing when it is not there.
  KEEL_EXPORT option::Option<Str> strip_prefix(Str prefix) const noexcept;
  KEEL_EXPORT option::Option<Str> strip_suffix(Str suffix) const noexcept;
  // Without leading and/or trailing white space (the Unicode White_Space characters).
  KEEL_EXPORT Str trim() const noexcept;
  KEEL_EXPORT Str trim_start() const noexcept;
  KEEL_EXPORT Str trim_end() const noexcept;
  // Without leading and/or trailing ASCII white space (space, \t, \n, \f, \r).
  KEEL_EXPORT Str trim_ascii() const noexcept;
  // The number of scalars (a word at a time for long texts).
  KEEL_EXPORT usize char_count() const noexcept;
  // The text of [begin, end), or nothing where `slice` would panic.
  KEEL_EXPORT option::Option<Str> get(usize begin, usize end) const noexcept;
  KEEL_EXPORT bool starts_with(char32_t c) const noexcept;
  KEEL_EXPORT bool ends_with(char32_t c) const noexcept;

  // The bytes, for range-for.
  inline slice::Slice<const u8> bytes() const noexcept;
  // Iterators (iter.hpp).
  iter::Chars chars() const noexcept;
  iter::CharIndices char_indices() const noexcept;
  // The pieces between separators, from the front; an empty text gives one empty piece.
  iter::Split<pattern::StrSearcher> split(Str sep) const noexcept;
  iter::Split<pattern::CharSearcher> split(char32_t sep) const noexcept;
  // The same pieces from the back.
  iter::RSplit<pattern::StrSearcher> rsplit(Str sep) const noexcept;
  iter::RSplit<pattern::CharSearcher> rsplit(char32_t sep) const noexcept;
  // At most `n` pieces from the front; the last piece is the rest of the text.
  iter::SplitN<pattern::StrSearcher> splitn(usize n, Str sep) const noexcept;
  iter::SplitN<pattern::CharSearcher> splitn(usize n, char32_t sep) const noexcept;
  // The lines, without their "\n" or "\r\n"; a final line feed does not start another line.
  iter::Lines lines() const noexcept;
  // The UTF-16 units of the text.
  iter::EncodeUtf16 encode_utf16() const noexcept;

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
constexpr str::Str Location::file() const noexcept {
  return str::Str(file_ptr, file_len == UNMEASURED ? __builtin_strlen(file_ptr) : file_len);
}
}  // namespace keel::core::panic::location

#include "keel/core/slice/slice.hpp"

namespace keel::core::str {
inline slice::Slice<const u8> Str::as_bytes() const noexcept {
  return slice::Slice<const u8>(as_ptr(), len_);
}
inline slice::Slice<const u8> Str::bytes() const noexcept { return as_bytes(); }

// Two pieces of one text, as `split_once` returns them; binds as `auto [a, b] = *pair`.
struct StrPair {
  Str first, second;
  friend constexpr bool operator==(const StrPair&, const StrPair&) noexcept = default;
};

namespace traits {
// Panics with "attempted to index str up to maximum usize".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void str_index_overflow_fail(
    const panic::location::Location& loc = panic::location::Location::caller());
}  // namespace traits
}  // namespace keel::core::str
