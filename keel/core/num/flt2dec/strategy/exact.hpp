// Exact digits without big numbers. Up to 18 digits come from one fixed-width multiplication:
// the value times a 125-bit power of five (a power of ten, with its factor two as a shift)
// gives the digits and the remainder that decides the rounding, with an error of a few units of
// 2^-64 of the last digit. Integers below 2^128 are divided exactly; larger ones are built in
// base 10^18 (their significand times a table power of two) and rounded from all their digits;
// a fraction wanted to at most 19 places comes from one 128-bit product; a value below a tenth
// of the last unit kept gives no digit at once. When the remainder lies within the error of
// zero, of one unit or of half a unit (exact ties above all), or when none of these applies,
// `grisu::format_exact` produces the digits instead. Either way the result is the one
// `grisu::format_exact` and `dragon::format_exact` compute: correctly rounded, ties to even,
// the same digit count and exponent (when no digit survives, the exponent is only known to be
// at most the limit, as for them).
//
// Never allocates; panics only on the same broken-input assertions as Grisu.
#pragma once

#include "keel/core/num/flt2dec/mod.hpp"

namespace keel::core::num::flt2dec::strategy::exact {

// The fast path alone: nothing when it cannot decide the digits.
KEEL_EXPORT option::Option<Digits> format_exact_opt(const Decoded& d, slice::Slice<u8> buf, i16 limit) noexcept;

// The exact digits of `d` into `buf`, rounded at `buf.len()` digits or at 10^limit.
KEEL_EXPORT Digits format_exact(const Decoded& d, slice::Slice<u8> buf, i16 limit);

}  // namespace keel::core::num::flt2dec::strategy::exact
