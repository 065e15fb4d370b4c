// Unicode 14.0 character properties and case mappings, one namespace per property. The tables
// behind them are generated (unicode_data.cpp, by tools/gen_unicode_tables.py) and never edited
// by hand. Every `lookup` takes a Unicode scalar value (at most 0x10FFFF), never panics and never
// allocates.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::core::unicode::unicode_data {

namespace alphabetic {
KEEL_EXPORT bool lookup(char32_t c) noexcept;  // Alphabetic
}
namespace case_ignorable {
KEEL_EXPORT bool lookup(char32_t c) noexcept;  // Case_Ignorable
}
namespace cased {
KEEL_EXPORT bool lookup(char32_t c) noexcept;  // Cased
}
namespace grapheme_extend {
KEEL_EXPORT bool lookup(char32_t c) noexcept;  // Grapheme_Extend
}
namespace n {
KEEL_EXPORT bool lookup(char32_t c) noexcept;  // General_Category Nd, Nl or No
}
namespace lowercase {
KEEL_EXPORT bool lookup(char32_t c) noexcept;  // Lowercase
}
namespace uppercase {
KEEL_EXPORT bool lookup(char32_t c) noexcept;  // Uppercase
}
namespace cc {
// Control characters: below 0x20, or 0x7F to 0x9F.
constexpr bool lookup(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
}  // namespace cc

// A full case mapping: one to three characters, unused positions U+0000.
struct CaseResult {
  char32_t chars[3];
};

namespace conversions {
// The full lower-/upper-case mapping of `c` (`c` itself when it has none). ASCII is mapped here
// too, but callers handle it first.
KEEL_EXPORT CaseResult to_lower(char32_t c) noexcept;
KEEL_EXPORT CaseResult to_upper(char32_t c) noexcept;
}  // namespace conversions

}  // namespace keel::core::unicode::unicode_data
