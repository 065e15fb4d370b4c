// Scalars: conversion from integers, UTF-8 and UTF-16 encoding of one scalar, decoding of UTF-16
// with its unpaired-surrogate error, and digit conversions. A scalar is a `char32_t` in
// U+0000..U+10FFFF outside the surrogates U+D800..U+DFFF.
// (`char` is a C++ keyword, so the module is spelled `core::char_`.)
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::char_ {

inline constexpr char32_t MAX = U'\U0010FFFF';
inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// Whether `i` is a scalar value.
constexpr bool is_scalar(u32 i) noexcept { return i < 0xD800 || (i > 0xDFFF && i <= 0x10FFFF); }

// `i` as a scalar, or nothing for a surrogate or a value above U+10FFFF.
constexpr option::Option<char32_t> from_u32(u32 i) noexcept {
  if (!is_scalar(i)) return option::None;
  return static_cast<char32_t>(i);
}
// `i` as a scalar; the caller vouches that it is one.
constexpr char32_t from_u32_unchecked(u32 i) noexcept { return static_cast<char32_t>(i); }

// The number of bytes of `c` in UTF-8 (1 to 4) and of 16-bit units in UTF-16 (1 or 2).
constexpr usize len_utf8(char32_t c) noexcept {
  u32 v = static_cast<u32>(c);
  return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
}
constexpr usize len_utf16(char32_t c) noexcept { return static_cast<u32>(c) < 0x10000 ? 1 : 2; }

// Writes the UTF-8 bytes of `code` to `dst`, which has room for 4; returns how many it wrote.
// Every value below 2^21 is encoded by its bit pattern (surrogates included).
constexpr usize encode_utf8_raw(u32 code, u8* dst) noexcept {
  if (code < 0x80) {
    dst[0] = static_cast<u8>(code);
    return 1;
  }
  if (code < 0x800) {
    dst[0] = static_cast<u8>(0xC0 | (code >> 6));
    dst[1] = static_cast<u8>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    dst[0] = static_cast<u8>(0xE0 | (code >> 12));
    dst[1] = static_cast<u8>(0x80 | ((code >> 6) & 0x3F));
    dst[2] = static_cast<u8>(0x80 | (code & 0x3F));
    return 3;
  }
  dst[0] = static_cast<u8>(0xF0 | (code >> 18));
  dst[1] = static_cast<u8>(0x80 | ((code >> 12) & 0x3F));
  dst[2] = static_cast<u8>(0x80 | ((code >> 6) & 0x3F));
  dst[3] = static_cast<u8>(0x80 | (code & 0x3F));
  return 4;
}

// Writes the UTF-16 units of `code` to `dst`, which has room for 2; returns how many it wrote.
constexpr usize encode_utf16_raw(u32 code, u16* dst) noexcept {
  if (code < 0x10000) {
    dst[0] = static_cast<u16>(code);
    return 1;
  }
  code -= 0x10000;
  dst[0] = static_cast<u16>(0xD800 | (code >> 10));
  dst[1] = static_cast<u16>(0xDC00 | (code & 0x3FF));
  return 2;
}

// Encodes `c` into the front of `dst` and returns that text; panics when `dst` is too short.
KEEL_EXPORT str::Str encode_utf8(char32_t c, slice::Slice<u8> dst,
                                 const panic::location::Location& loc = panic::location::Location::caller());
// Encodes `c` as UTF-16 into the front of `dst` and returns those units; panics when `dst` is
// too short.
KEEL_EXPORT slice::Slice<u16> encode_utf16(char32_t c, slice::Slice<u16> dst,
                                           const panic::location::Location& loc = panic::location::Location::caller());

// The value of `c` as a digit of `radix` (2 to 36; letters in either case), or nothing. Panics
// when `radix` is above 36.
KEEL_EXPORT option::Option<u32> to_digit(char32_t c, u32 radix,
                                         const panic::location::Location& loc = panic::location::Location::caller());
inline bool is_digit(char32_t c, u32 radix) { return to_digit(c, radix).is_some(); }
// The lower-case digit for `num` in `radix`, or nothing when `num` >= `radix`. Panics when
// `radix` is above 36.
KEEL_EXPORT option::Option<char32_t> from_digit(u32 num, u32 radix,
                                                const panic::location::Location& loc = panic::location::Location::caller());

}  // namespace keel::core::char_

namespace keel::core::char_::decode {

// A surrogate that is not part of a high-low pair. Display: "unpaired surrogate found: {:x}".
struct DecodeUtf16Error {
  u16 code;
  u16 unpaired_surrogate() const noexcept { return code; }
  str::Str description() const noexcept { return str::Str("unpaired surrogate found"); }
  friend constexpr bool operator==(const DecodeUtf16Error&, const DecodeUtf16Error&) noexcept = default;
};

// Decodes UTF-16 units: each step yields a scalar or, for an unpaired surrogate, the error;
// the unit after an unpaired high surrogate is decoded on its own in the next step.
class DecodeUtf16 {
 public:
  using Item = result::Result<char32_t, DecodeUtf16Error>;
  explicit DecodeUtf16(slice::Slice<const u16> units) noexcept : p_(units.data()), end_(units.data() + units.len()) {}

  option::Option<Item> next() noexcept {
    u32 u;
    if (has_buf_) {
      has_buf_ = false;
      u = buf_;
    } else {
      if (p_ == end_) return option::None;
      u = *p_++;
    }
    if (u < 0xD800 || u > 0xDFFF) return Item(result::Ok(static_cast<char32_t>(u)));
    if (u >= 0xDC00) return Item(result::Err(DecodeUtf16Error{static_cast<u16>(u)}));
    if (p_ == end_) return Item(result::Err(DecodeUtf16Error{static_cast<u16>(u)}));
    u32 u2 = *p_++;
    if (u2 < 0xDC00 || u2 > 0xDFFF) {
      // Not a low surrogate: keep it for the next step.
      buf_ = static_cast<u16>(u2);
      has_buf_ = true;
      return Item(result::Err(DecodeUtf16Error{static_cast<u16>(u)}));
    }
    return Item(result::Ok(static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00))));
  }

  // Range-for over the items.
  struct Sentinel {};
  class Iter {
   public:
    explicit Iter(DecodeUtf16* d) noexcept : d_(d), cur_(d->next()) {}
    const Item& operator*() const noexcept { return *cur_; }
    Iter& operator++() noexcept {
      cur_ = d_->next();
      return *this;
    }
    bool operator!=(Sentinel) const noexcept { return cur_.is_some(); }

   private:
    DecodeUtf16* d_;
    option::Option<Item> cur_;
  };
  Iter begin() noexcept { return Iter(this); }
  Sentinel end() noexcept { return {}; }

 private:
  const u16* p_;
  const u16* end_;
  u16 buf_ = 0;
  bool has_buf_ = false;
};

inline DecodeUtf16 decode_utf16(slice::Slice<const u16> units) noexcept { return DecodeUtf16(units); }

}  // namespace keel::core::char_::decode

namespace keel::core::char_ {
using decode::decode_utf16;
using decode::DecodeUtf16;
using decode::DecodeUtf16Error;
}  // namespace keel::core::char_

namespace keel::core::fmt {
template <> struct Display<char_::decode::DecodeUtf16Error> {
  KEEL_EXPORT static Result fmt(const char_::decode::DecodeUtf16Error& e, Formatter& f);
};
template <> struct Debug<char_::decode::DecodeUtf16Error> {
  KEEL_EXPORT static Result fmt(const char_::decode::DecodeUtf16Error& e, Formatter& f);
};
}  // namespace keel::core::fmt
