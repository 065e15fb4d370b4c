// Decimal text to float, correctly rounded (to nearest, ties to even) for every input.
//
//   auto v = keel::core::num::parse<f64>("2.5e-3");    // Ok(0.0025)
//   auto w = keel::core::num::parse<f32>("inf");       // Ok(inf)
//
// Accepted text: an optional '+' or '-', then either a decimal number (digits with an optional
// '.', at least one digit in all, and an optional exponent 'e'/'E' with an optional sign and at
// least one digit) or one of "inf", "infinity", "nan" in any letter case. Nothing else: no
// spaces, no hexadecimal, no separators. Values too large become infinity and values too small
// zero (of the text's sign); neither is an error. Errors: `Empty` for "", `Invalid` otherwise.
// Allocates nothing; inputs of any length are exact (the slow path keeps 768 digits, which is
// enough to decide every rounding).
#pragma once

#include "keel/core/fmt/mod.hpp"
#include "keel/core/num/dec2flt/float.hpp"
#include "keel/core/num/dec2flt/parse.hpp"
#include "keel/core/result/result.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::num::dec2flt {

enum class FloatErrorKind : u8 { Empty, Invalid };

struct ParseFloatError {
  FloatErrorKind kind;
  KEEL_EXPORT str::Str description() const noexcept;
  friend constexpr bool operator==(const ParseFloatError& a, const ParseFloatError& b) noexcept {
    return a.kind == b.kind;
  }
};

constexpr ParseFloatError pfe_empty() noexcept { return ParseFloatError{FloatErrorKind::Empty}; }
constexpr ParseFloatError pfe_invalid() noexcept { return ParseFloatError{FloatErrorKind::Invalid}; }

// The conversion routines, one per float type, out of line.
KEEL_EXPORT result::Result<f64, ParseFloatError> dec2flt_f64(str::Str s) noexcept;
KEEL_EXPORT result::Result<f32, ParseFloatError> dec2flt_f32(str::Str s) noexcept;

// Their two out-of-line halves: text that is not a decimal number (an infinity or NaN
// spelling, else `Invalid`), and a decimal number that the exact fast path cannot convert
// (Eisel-Lemire, then the slow path); the result carries the number's sign.
KEEL_EXPORT result::Result<f64, ParseFloatError> special_f64(const u8* s, usize n, bool negative) noexcept;
KEEL_EXPORT result::Result<f32, ParseFloatError> special_f32(const u8* s, usize n, bool negative) noexcept;
KEEL_EXPORT f64 binary_f64(const number::Number& num, const u8* s, usize n) noexcept;
KEEL_EXPORT f32 binary_f32(const number::Number& num, const u8* s, usize n) noexcept;

// The conversion routine compiled into the caller: syntax and the exact fast path inline, the
// rest out of line.
template <class F>
inline result::Result<F, ParseFloatError> dec2flt(str::Str text) noexcept {
  const u8* s = text.as_ptr();
  usize n = text.len();
  if (n == 0) return result::Err(pfe_empty());
  bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') {
    ++s;
    --n;
  }
  if (n == 0) return result::Err(pfe_invalid());
  number::Number num;
  if (!parse::parse_number_inline(s, n, negative, num)) {
    if constexpr (::std::is_same_v<F, f64>) return special_f64(s, n, negative);
    else return special_f32(s, n, negative);
  }
  F value;
  if (num.template try_fast_path<F>(value)) return result::Ok(value);
  if constexpr (::std::is_same_v<F, f64>) return result::Ok(binary_f64(num, s, n));
  else return result::Ok(binary_f32(num, s, n));
}

}  // namespace keel::core::num::dec2flt

namespace keel::core::num {
using dec2flt::FloatErrorKind;
using dec2flt::ParseFloatError;

// The text conversion of f32 and f64 (see above).
template <class F>
  requires ::std::is_same_v<F, f64> || ::std::is_same_v<F, f32>
inline result::Result<F, ParseFloatError> parse(str::Str s) noexcept {
  return dec2flt::dec2flt<F>(s);
}
}  // namespace keel::core::num

namespace keel::core::fmt {
template <> struct Display<::keel::core::num::dec2flt::ParseFloatError> {
  KEEL_EXPORT static Result fmt(const ::keel::core::num::dec2flt::ParseFloatError& e, Formatter& f);
};
template <> struct Debug<::keel::core::num::dec2flt::ParseFloatError> {
  KEEL_EXPORT static Result fmt(const ::keel::core::num::dec2flt::ParseFloatError& e, Formatter& f);
};
}  // namespace keel::core::fmt
