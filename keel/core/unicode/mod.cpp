/*
 * Forwards the grapheme-extension and printability questions to the property lookups, refusing
 * code points below U+0300 before the grapheme lookup is made.
 */
#include "keel/core/char/escape.hpp"
#include "keel/core/unicode/printable.hpp"
#include "keel/core/unicode/unicode_data.hpp"

namespace keel::core::unicode {
bool grapheme_extend(char32_t c) noexcept { return c >= 0x300 && unicode_data::grapheme_extend::lookup(c); }
}  // namespace keel::core::unicode

namespace keel::core::char_ {
bool is_printable(char32_t c) noexcept { return unicode::printable::is_printable(c); }
}  // namespace keel::core::char_
