// `Decimal`: an arbitrary-precision decimal of up to 768 significant digits, the exact slow
// path of float parsing. The value is 0.d1d2d3... * 10^point_position.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::core::num::dec2flt::decimal {

struct Decimal {
  static constexpr usize MAX_DIGITS = 768;
  static constexpr usize MAX_DIGITS_WITHOUT_OVERFLOW = 19;
  static constexpr i32 DECIMAL_POINT_RANGE = 2047;

  usize digit_count = 0;
  i32 point_position = 0;
  bool truncated = false;  // non-zero digits were dropped
  u8 digits[MAX_DIGITS] = {};

  // Appends a digit (counted even when there is no room left).
  void try_add_digit(u8 d) noexcept {
    if (digit_count < MAX_DIGITS) digits[digit_count] = d;
    ++digit_count;
  }
  // Removes trailing zero digits.
  void trim() noexcept {
    while (digit_count != 0 && digits[digit_count - 1] == 0) --digit_count;
  }
  // The value rounded to an integer (ties to even); 0 below zero, 2^64 - 1 above 10^18.
  KEEL_EXPORT u64 round() const noexcept;
  // Multiplies the value by 2^shift (shift <= 60).
  KEEL_EXPORT void left_shift(usize shift) noexcept;
  // Divides the value by 2^shift (shift <= 60).
  KEEL_EXPORT void right_shift(usize shift) noexcept;
};

// A `Decimal` with the first 768 significant digits of a decimal number in s[0..n) (which the
// syntax parser has already accepted).
KEEL_EXPORT void parse_decimal(const u8* s, usize n, Decimal& out) noexcept;

}  // namespace keel::core::num::dec2flt::decimal
