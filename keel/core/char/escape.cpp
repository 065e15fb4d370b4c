#include "keel/core/char/escape.hpp"

namespace keel::core::char_ {

EscapeDebug escape_debug_ext(char32_t c, bool escape_single_quote, bool escape_double_quote) noexcept {
  switch (c) {
    case U'\0': return EscapeDebug::backslash(U'0');
    case U'\t': return EscapeDebug::backslash(U't');
    case U'\n': return EscapeDebug::backslash(U'n');
    case U'\r': return EscapeDebug::backslash(U'r');
    case U'\\': return EscapeDebug::backslash(U'\\');
    case U'"':
      return escape_double_quote ? EscapeDebug::backslash(U'"') : EscapeDebug::printable(c);
    case U'\'':
      return escape_single_quote ? EscapeDebug::backslash(U'\'') : EscapeDebug::printable(c);
    default: break;
  }
  if (unicode::grapheme_extend(c)) return EscapeDebug::unicode(c);
  if (is_printable(c)) return EscapeDebug::printable(c);
  return EscapeDebug::unicode(c);
}

}  // namespace keel::core::char_
