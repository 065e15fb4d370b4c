// The constant tables of float parsing: the 128-bit powers of five of the Eisel-Lemire step and
// the digit tables of the decimal slow path's left shift.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::core::num::dec2flt {

namespace table {
inline constexpr i32 SMALLEST_POWER_OF_FIVE = -342;
inline constexpr i32 LARGEST_POWER_OF_FIVE = 308;
inline constexpr usize N_POWERS_OF_FIVE = static_cast<usize>(LARGEST_POWER_OF_FIVE - SMALLEST_POWER_OF_FIVE + 1);
// (high, low) words of 5^q for q = -342..308, normalized so that bit 127 is set (q >= 0:
// truncated; q < 0: the reciprocal rounded up).
KEEL_EXPORT extern const u64 POWER_OF_FIVE_128[N_POWERS_OF_FIVE][2];
}  // namespace table

namespace decimal {
// Entry s: in the top 5 bits the number of decimal digits of 2^s, in the low 11 bits the offset
// of the digits of 5^s in POW5_DIGITS.
KEEL_EXPORT extern const u16 LEFT_SHIFT_DIGITS[65];
// The decimal digits (values 0..9) of 5^1, 5^2, ..., 5^60, concatenated.
KEEL_EXPORT extern const u8 POW5_DIGITS[1308];
}  // namespace decimal

}  // namespace keel::core::num::dec2flt
