// Decoding of UTF-8 text that is already known to be valid: the width table, the continuation
// test, and forward and backward decoding of one scalar. Nothing here checks its input; text
// from outside goes through `from_utf8` (converts.hpp) first.
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/primitive.hpp"

namespace keel::core::str::validations {

// The length of the UTF-8 sequence led by a byte: 1 for ASCII, 2 to 4 for a lead byte, 0 for a
// continuation byte, the overlong leads C0 and C1, and F5..FF.
KEEL_EXPORT extern const u8 UTF8_WIDTH[256];

inline constexpr u8 CONT_MASK = 0x3F;

// The sequence length for lead byte `b` (0 when `b` cannot lead).
inline usize utf8_char_width(u8 b) noexcept { return UTF8_WIDTH[b]; }

// Whether `b` is a continuation byte (80..BF).
constexpr bool utf8_is_cont_byte(u8 b) noexcept { return static_cast<i8>(b) < -64; }

constexpr u32 utf8_first_byte(u8 b, u32 width) noexcept { return static_cast<u32>(b & (0x7F >> width)); }
constexpr u32 utf8_acc_cont_byte(u32 ch, u8 b) noexcept { return (ch << 6) | static_cast<u32>(b & CONT_MASK); }

// Decodes the scalar that starts at `p` and stores its byte length in `*width`. `p` must point
// at the first byte of a scalar of valid text.
inline char32_t decode_unchecked(const u8* p, usize* width) noexcept {
  u32 x = p[0];
  if (x < 0x80) {
    *width = 1;
    return static_cast<char32_t>(x);
  }
  u32 init = x & 0x1F;
  u32 y = p[1] & CONT_MASK;
  if (x < 0xE0) {
    *width = 2;
    return static_cast<char32_t>((init << 6) | y);
  }
  u32 z = p[2] & CONT_MASK;
  u32 y_z = (y << 6) | z;
  if (x < 0xF0) {
    *width = 3;
    return static_cast<char32_t>((init << 12) | y_z);
  }
  u32 w = p[3] & CONT_MASK;
  *width = 4;
  return static_cast<char32_t>(((init & 7) << 18) | (y_z << 6) | w);
}

// The next scalar of valid text in [*it, end), advancing `*it` past it; nothing at the end.
inline option::Option<u32> next_code_point(const u8*& it, const u8* end) noexcept {
  if (it == end) return option::None;
  usize w;
  char32_t c = decode_unchecked(it, &w);
  it += w;
  return static_cast<u32>(c);
}

// The scalar of valid text that ends at `*it`, moving `*it` back to its first byte; nothing when
// `*it` is `begin`.
inline option::Option<u32> next_code_point_reverse(const u8* begin, const u8*& it) noexcept {
  if (it == begin) return option::None;
  const u8* p = it - 1;
  while (utf8_is_cont_byte(*p)) --p;
  usize w;
  char32_t c = decode_unchecked(p, &w);
  it = p;
  return static_cast<u32>(c);
}

}  // namespace keel::core::str::validations

namespace keel::core::str {
using validations::UTF8_WIDTH;
using validations::utf8_char_width;
}  // namespace keel::core::str
