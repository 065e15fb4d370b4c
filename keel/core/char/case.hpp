// Character properties and case mapping of single characters (Unicode 14.0).
//
//   char_::is_alphabetic(U'é');                 // true
//   for (char32_t c : char_::to_uppercase(U'ß')) ...   // 'S', 'S'
//
// ASCII is answered before any table. Case mappings are the full (context-free) mappings: one to
// three characters; text-level rules such as the final sigma belong to `alloc::str`. Nothing here
// allocates or panics.
#pragma once

#include "keel/core/char/escape.hpp"
#include "keel/core/unicode/unicode_data.hpp"

namespace keel::core::char_ {

// The Alphabetic property.
KEEL_EXPORT bool is_alphabetic(char32_t c) noexcept;
// The Lowercase property.
KEEL_EXPORT bool is_lowercase(char32_t c) noexcept;
// The Uppercase property.
KEEL_EXPORT bool is_uppercase(char32_t c) noexcept;
// General category Nd, Nl or No.
KEEL_EXPORT bool is_numeric(char32_t c) noexcept;
inline bool is_alphanumeric(char32_t c) noexcept { return is_alphabetic(c) || is_numeric(c); }
// Control characters (general category Cc).
constexpr bool is_control(char32_t c) noexcept { return unicode::unicode_data::cc::lookup(c); }

// The one to three characters of a case mapping.
class KEEL_EXPORT CaseMappingIter {
 public:
  explicit CaseMappingIter(unicode::unicode_data::CaseResult r) noexcept
      : chars_{r.chars[0], r.chars[1], r.chars[2]}, pos_(0), len_(r.chars[2] ? 3 : r.chars[1] ? 2 : 1) {}
  Option<char32_t> next() noexcept {
    if (pos_ == len_) return option::None;
    return chars_[pos_++];
  }
  usize len() const noexcept { return static_cast<usize>(len_ - pos_); }
  SizeHint size_hint() const noexcept { return SizeHint{len(), Option<usize>(len())}; }
  CharsIter<CaseMappingIter> begin() const noexcept { return CharsIter<CaseMappingIter>(*this); }
  CharsEnd end() const noexcept { return {}; }

 private:
  char32_t chars_[3];
  u8 pos_, len_;
};

using ToLowercase = CaseMappingIter;
using ToUppercase = CaseMappingIter;

KEEL_EXPORT ToLowercase to_lowercase(char32_t c) noexcept;
KEEL_EXPORT ToUppercase to_uppercase(char32_t c) noexcept;

}  // namespace keel::core::char_

namespace keel::core::fmt {
template <> struct Display<char_::CaseMappingIter> {
  static Result fmt(const char_::CaseMappingIter& e, Formatter& f) { return char_::write_escape(e, f); }
};
}  // namespace keel::core::fmt
