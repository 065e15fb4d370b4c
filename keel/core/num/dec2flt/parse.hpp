// The syntax of decimal numbers: digits with an optional point and an optional exponent
// ("1", "1.5", ".5", "5.", "1e-7", "2.5E+10"), and the spellings of infinity and NaN.
#pragma once

#include "keel/core/num/dec2flt/common.hpp"
#include "keel/core/num/dec2flt/number.hpp"
#include "keel/core/option/option.hpp"

namespace keel::core::num::dec2flt::parse {

using common::is_8digits;
using common::is_digit;
using common::parse_8digits;
using common::read_u64;

// The parser itself, inlined into the conversion routines.
inline option::Option<number::Number> parse_number_inline(const u8* s, usize n, bool negative) noexcept {
  const u8* p = s;
  const u8* const end = s + n;
  u64 mantissa = 0;
  while (p < end && is_digit(*p)) {
    mantissa = mantissa * 10 + static_cast<u64>(*p - '0');
    ++p;
  }
  const u8* const int_end = p;
  i64 n_digits = int_end - s;
  i64 exponent = 0;
  const u8* frac_begin = nullptr;
  const u8* frac_end = nullptr;
  if (p < end && *p == '.') {
    ++p;
    frac_begin = p;
    while (end - p >= 8) {
      u64 v = read_u64(p);
      if (!is_8digits(v)) break;
      mantissa = mantissa * 100000000ull + parse_8digits(v);
      p += 8;
    }
    while (p < end && is_digit(*p)) {
      mantissa = mantissa * 10 + static_cast<u64>(*p - '0');
      ++p;
    }
    frac_end = p;
    i64 n_after = frac_end - frac_begin;
    n_digits += n_after;
    exponent = -n_after;
  }
  if (n_digits == 0) return option::None;

  i64 exp_number = 0;
  if (p < end && (*p | 0x20) == 'e') {
    ++p;
    bool neg_exp = false;
    if (p < end && *p == '-') {
      neg_exp = true;
      ++p;
    } else if (p < end && *p == '+') {
      ++p;
    }
    if (p == end || !is_digit(*p)) return option::None;
    while (p < end && is_digit(*p)) {
      if (exp_number < 0x10000) exp_number = 10 * exp_number + (*p - '0');
      ++p;
    }
    if (neg_exp) exp_number = -exp_number;
    exponent += exp_number;
  }
  if (p != end) return option::None;

  if (n_digits <= 19) return number::Number{exponent, mantissa, negative, false};

  // Leading zeros do not count as significant digits.
  for (const u8* q = s; q < end && (*q == '0' || *q == '.'); ++q)
    if (*q == '0') --n_digits;
  if (n_digits <= 19) return number::Number{exponent, mantissa, negative, false};

  // Keep the first 19 significant digits.
  constexpr u64 MIN_19DIGIT_INT = 100000000000000000ull * 10;
  mantissa = 0;
  const u8* q = s;
  while (q < int_end && mantissa < MIN_19DIGIT_INT) {
    mantissa = mantissa * 10 + static_cast<u64>(*q - '0');
    ++q;
  }
  if (mantissa >= MIN_19DIGIT_INT) {
    exponent = int_end - q;
  } else {
    q = frac_begin;
    while (q < frac_end && mantissa < MIN_19DIGIT_INT) {
      mantissa = mantissa * 10 + static_cast<u64>(*q - '0');
      ++q;
    }
    exponent = -(q - frac_begin);
  }
  exponent += exp_number;
  return number::Number{exponent, mantissa, negative, true};
}

// The number in s[0..n) (sign already removed) when all of it is a decimal number.
KEEL_EXPORT option::Option<number::Number> parse_number(const u8* s, usize n, bool negative) noexcept;

namespace parse_partial_inf_nan {
// For bytes that start with an infinity spelling: 8 when bytes 3..8 are "inity" in any case,
// else 3.
KEEL_EXPORT usize parse_inf_rest(const u8* s, usize n) noexcept;
}  // namespace parse_partial_inf_nan

}  // namespace keel::core::num::dec2flt::parse
