// The always-correct slow path: the decimal text converted exactly through `Decimal`, by
// shifting it into [1/2, 1) by powers of two and rounding the significand.
#pragma once

#include "keel/core/num/dec2flt/common.hpp"

namespace keel::core::num::dec2flt::slow {

// s[0..n) (a syntactically valid number without sign) as a biased float of type F.
KEEL_EXPORT common::BiasedFp parse_long_mantissa_f64(const u8* s, usize n) noexcept;
KEEL_EXPORT common::BiasedFp parse_long_mantissa_f32(const u8* s, usize n) noexcept;

}  // namespace keel::core::num::dec2flt::slow
