// Conversions into a scalar that can fail: from a 32-bit value (`CharTryFromError` for a
// surrogate or a value above U+10FFFF) and from text that must hold exactly one scalar
// (`ParseCharError`: `EmptyString` or `TooManyChars`). Allocate nothing, never panic.
//
//   auto c = keel::core::char_::convert::parse_char("é");         // Ok(U'é')
//   auto d = keel::core::char_::convert::try_from_u32(0xD800);    // Err(CharTryFromError)
#pragma once

#include "keel/core/char/methods.hpp"
#include "keel/core/num/error.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::char_::convert {

// `char::try_from(u32)`.
constexpr result::Result<char32_t, CharTryFromError> try_from_u32(u32 i) noexcept {
  if (!is_scalar(i)) return result::Err(CharTryFromError{});
  return result::Ok(static_cast<char32_t>(i));
}

// `char::from_str`: the text's only scalar.
inline result::Result<char32_t, ParseCharError> parse_char(str::Str s) noexcept {
  if (s.len() == 0) return result::Err(ParseCharError{CharErrorKind::EmptyString});
  const u8* p = s.as_ptr();
  // Text is valid UTF-8, so the lead byte gives the length of the first scalar.
  usize n = p[0] < 0x80 ? 1 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
  if (s.len() != n) return result::Err(ParseCharError{CharErrorKind::TooManyChars});
  u32 c;
  if (n == 1) c = p[0];
  else if (n == 2) c = (static_cast<u32>(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  else if (n == 3) c = (static_cast<u32>(p[0] & 0x0F) << 12) | (static_cast<u32>(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  else
    c = (static_cast<u32>(p[0] & 0x07) << 18) | (static_cast<u32>(p[1] & 0x3F) << 12) |
        (static_cast<u32>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  return result::Ok(static_cast<char32_t>(c));
}

}  // namespace keel::core::char_::convert
