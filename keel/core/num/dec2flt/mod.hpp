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

// The conversion routines, one per float type.
KEEL_EXPORT result::Result<f64, ParseFloatError> dec2flt_f64(str::Str s) noexcept;
KEEL_EXPORT result::Result<f32, ParseFloatError> dec2flt_f32(str::Str s) noexcept;

template <class F>
inline result::Result<F, ParseFloatError> dec2flt(str::Str s) noexcept {
  if constexpr (::std::is_same_v<F, f64>) return dec2flt_f64(s);
  else return dec2flt_f32(s);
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
