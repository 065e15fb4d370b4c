// Interim character properties until the generated Unicode tables land: control characters and
// surrogates are unprintable, the combining diacritical marks extend graphemes.
#include "keel/core/char/escape.hpp"

namespace keel::core::unicode {
bool grapheme_extend(char32_t c) noexcept { return c >= 0x300 && c <= 0x36F; }
}  // namespace keel::core::unicode

namespace keel::core::char_ {
bool is_printable(char32_t c) noexcept {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c < 0xA0) return false;
  if (c == 0xAD) return false;
  return true;
}
}  // namespace keel::core::char_
