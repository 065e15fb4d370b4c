// Character escapes: the iterator of characters that print one scalar in a debug form.
// (`char` is a C++ keyword, so the module is spelled `core::char_`.)
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::core::char_ {

// Whether `c` prints as itself (it is a graphic character of the Unicode tables).
KEEL_EXPORT bool is_printable(char32_t c) noexcept;

// The characters of one escape: up to 10 (`\u{10ffff}`), iterated in order.
class EscapeDebug {
 public:
  // `c` itself, unescaped.
  static EscapeDebug printable(char32_t c) noexcept {
    EscapeDebug e;
    e.buf_[0] = c;
    e.len_ = 1;
    e.unescaped_ = true;
    return e;
  }
  // A backslash and `c` (`\n`, `\"`, ...).
  static EscapeDebug backslash(char32_t c) noexcept {
    EscapeDebug e;
    e.buf_[0] = U'\\';
    e.buf_[1] = c;
    e.len_ = 2;
    return e;
  }
  // `\u{` hex digits without leading zeros `}`.
  static EscapeDebug unicode(char32_t c) noexcept {
    EscapeDebug e;
    u32 v = static_cast<u32>(c);
    int digits = 1;
    while (digits < 8 && (v >> (4 * digits)) != 0) ++digits;
    e.buf_[0] = U'\\';
    e.buf_[1] = U'u';
    e.buf_[2] = U'{';
    for (int i = 0; i < digits; ++i) {
      u32 d = (v >> (4 * (digits - 1 - i))) & 0xF;
      e.buf_[3 + i] = static_cast<char32_t>(d < 10 ? U'0' + d : U'a' + (d - 10));
    }
    e.buf_[3 + digits] = U'}';
    e.len_ = static_cast<u8>(4 + digits);
    return e;
  }
  bool is_unescaped() const noexcept { return unescaped_; }
  usize len() const noexcept { return len_; }
  const char32_t* begin() const noexcept { return buf_; }
  const char32_t* end() const noexcept { return buf_ + len_; }

 private:
  EscapeDebug() = default;
  char32_t buf_[12] = {};
  u8 len_ = 0;
  bool unescaped_ = false;
};

// The debug escape of `c` inside a string (double quote escaped) or a character literal (single
// quote escaped): the backslash escapes of NUL, tab, line feed, carriage return, the quote and
// backslash; the Unicode escape for grapheme extenders and unprintable characters; else `c`.
KEEL_EXPORT EscapeDebug escape_debug_ext(char32_t c, bool escape_single_quote, bool escape_double_quote) noexcept;

}  // namespace keel::core::char_

namespace keel::core::unicode {
// Whether `c` has the Grapheme_Extend property.
KEEL_EXPORT bool grapheme_extend(char32_t c) noexcept;
}  // namespace keel::core::unicode
