// Exact digits by one fixed-width multiplication: the value times a 125-bit power of five
// (a power of ten, with its factor two as a shift) gives up to 18 digits and the remainder that
// decides the rounding, with an error of a few units of 2^-64 of the last digit. Integers below
// 2^64 are handled with 64-bit division, exactly. When the remainder lies within the error of
// zero, of one unit or of half a unit (exact ties above all), when more than 18 digits are asked
// for, or when no digit survives the limit, `grisu::format_exact` produces the digits instead.
// Either way the result is the one `grisu::format_exact` and `dragon::format_exact` compute:
// correctly rounded, ties to even, the same digit count and exponent.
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
