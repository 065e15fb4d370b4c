/*
 * Answers character properties and case mappings by range comparison for ASCII and by Unicode
 * table lookup from 0x80 up.
 */
#include "keel/core/char/case.hpp"

namespace keel::core::char_ {

namespace ud = unicode::unicode_data;

bool is_alphabetic(char32_t c) noexcept {
  // Setting bit 0x20 folds upper case onto lower, so one range serves both: A (0x41) becomes 0x61,
  // while @ (0x40) becomes 0x60 and stays outside.
  if (c < 0x80) return ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
  return ud::alphabetic::lookup(c);
}

bool is_lowercase(char32_t c) noexcept {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return ud::lowercase::lookup(c);
}

bool is_uppercase(char32_t c) noexcept {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return ud::uppercase::lookup(c);
}

bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return ud::n::lookup(c);
}

ToLowercase to_lowercase(char32_t c) noexcept {
  if (c < 0x80) return CaseMappingIter(ud::CaseResult{{(c >= U'A' && c <= U'Z') ? (c | 0x20) : c, 0, 0}});
  return CaseMappingIter(ud::conversions::to_lower(c));
}

ToUppercase to_uppercase(char32_t c) noexcept {
  // The range check matters: clearing the bit unconditionally would turn { (0x7B) into [ (0x5B).
  if (c < 0x80) return CaseMappingIter(ud::CaseResult{{(c >= U'a' && c <= U'z') ? (c & ~char32_t{0x20}) : c, 0, 0}});
  return CaseMappingIter(ud::conversions::to_upper(c));
}

}  // namespace keel::core::char_
