// The syntax of decimal numbers: digits with an optional point and an optional exponent
// ("1", "1.5", ".5", "5.", "1e-7", "2.5E+10"), and the spellings of infinity and NaN.
#pragma once

#include "keel/core/num/dec2flt/number.hpp"
#include "keel/core/option/option.hpp"

namespace keel::core::num::dec2flt::parse {

// The number in s[0..n) (sign already removed) when all of it is a decimal number.
KEEL_EXPORT option::Option<number::Number> parse_number(const u8* s, usize n, bool negative) noexcept;

namespace parse_partial_inf_nan {
// For bytes that start with an infinity spelling: 8 when bytes 3..8 are "inity" in any case,
// else 3.
KEEL_EXPORT usize parse_inf_rest(const u8* s, usize n) noexcept;
}  // namespace parse_partial_inf_nan

}  // namespace keel::core::num::dec2flt::parse
