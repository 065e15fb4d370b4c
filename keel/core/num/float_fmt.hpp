// Formatting of 32- and 64-bit floats: `Display`, `Debug`, `LowerExp` and `UpperExp`.
//
//   keel::format("{}", 0.1)        // "0.1"      shortest text that reads back as the value
//   keel::format("{:.3}", 2.0)     // "2.000"    exact, correctly rounded (ties to even)
//   keel::format("{:?}", 1e16)     // "1e16"     exponential from 1e16 and below 1e-4
//   keel::format("{:e}", 1234.5)   // "1.2345e3"
//
// Without a precision the shortest digits are printed; with one, the exact value rounded to
// that many fractional digits (`Display`, `Debug`) or to precision + 1 significant digits
// (`LowerExp`, `UpperExp`). `+` prints a sign on non-negative values (never on NaN). Width,
// fill, alignment and `0` apply through `Formatter::pad_formatted_parts`. Nothing allocates;
// the exact forms use a 1024-byte stack buffer.
#pragma once

#include "keel/core/fmt/mod.hpp"

namespace keel::core::fmt::float_ {

// The four shapes behind the traits; each is a separate routine so that only the exact ones
// pay for the large digit buffer.
KEEL_EXPORT Result float_to_decimal_common_exact(Formatter& f, f64 v, bool sign_plus, usize precision);
KEEL_EXPORT Result float_to_decimal_common_exact(Formatter& f, f32 v, bool sign_plus, usize precision);
KEEL_EXPORT Result float_to_decimal_common_shortest(Formatter& f, f64 v, bool sign_plus, usize min_precision);
KEEL_EXPORT Result float_to_decimal_common_shortest(Formatter& f, f32 v, bool sign_plus, usize min_precision);
KEEL_EXPORT Result float_to_exponential_common_exact(Formatter& f, f64 v, bool sign_plus, usize ndigits, bool upper);
KEEL_EXPORT Result float_to_exponential_common_exact(Formatter& f, f32 v, bool sign_plus, usize ndigits, bool upper);
KEEL_EXPORT Result float_to_exponential_common_shortest(Formatter& f, f64 v, bool sign_plus, bool upper);
KEEL_EXPORT Result float_to_exponential_common_shortest(Formatter& f, f32 v, bool sign_plus, bool upper);

// The shortest forms without any option (what `{}`, `{:?}`, `{:e}` and `{:E}` write) laid out at
// `out`, which must have room for DISPLAY_ROOM bytes (`display_text`) or SHORT_ROOM bytes (the
// others); scratch bytes may land anywhere in that room. Each returns the length of the text.
inline constexpr usize DISPLAY_ROOM = 384, SHORT_ROOM = 64;
KEEL_EXPORT usize display_text(char* out, f64 v) noexcept;
KEEL_EXPORT usize display_text(char* out, f32 v) noexcept;
KEEL_EXPORT usize debug_text(char* out, f64 v) noexcept;
KEEL_EXPORT usize debug_text(char* out, f32 v) noexcept;
KEEL_EXPORT usize exp_text(char* out, f64 v, bool upper) noexcept;
KEEL_EXPORT usize exp_text(char* out, f32 v, bool upper) noexcept;

// Whether `Debug` without a precision prints v in exponential form: |v| >= 1e16, or v non-zero
// and |v| < 1e-4, compared in v's own type (false for NaN).
struct GeneralFormat {
  static bool already_rounded_value_should_use_exponential(f64 v) noexcept {
    f64 a = v < 0 ? -v : v;
    return (a != 0.0 && a < 1e-4) || a >= 1e16;
  }
  static bool already_rounded_value_should_use_exponential(f32 v) noexcept {
    f32 a = v < 0 ? -v : v;
    return (a != 0.0f && a < 1e-4f) || a >= 1e16f;
  }
};

template <class F>
concept Float = ::std::same_as<F, f64> || ::std::same_as<F, f32>;

template <Float F>
inline Result display(F v, Formatter& f) {
  if (f.precision_.is_some()) return float_to_decimal_common_exact(f, v, f.sign_plus(), *f.precision_);
  return float_to_decimal_common_shortest(f, v, f.sign_plus(), 0);
}
template <Float F>
inline Result debug(F v, Formatter& f) {
  if (f.precision_.is_some()) return float_to_decimal_common_exact(f, v, f.sign_plus(), *f.precision_);
  if (GeneralFormat::already_rounded_value_should_use_exponential(v))
    return float_to_exponential_common_shortest(f, v, f.sign_plus(), false);
  return float_to_decimal_common_shortest(f, v, f.sign_plus(), 1);
}
template <Float F>
inline Result exp(F v, Formatter& f, bool upper) {
  if (f.precision_.is_some()) {
    usize p = *f.precision_;
    return float_to_exponential_common_exact(f, v, f.sign_plus(), p == USIZE_MAX ? p : p + 1, upper);
  }
  return float_to_exponential_common_shortest(f, v, f.sign_plus(), upper);
}

}  // namespace keel::core::fmt::float_

namespace keel::core::fmt {
template <float_::Float F> struct Display<F> {
  static Result fmt(F v, Formatter& f) { return float_::display(v, f); }
};
template <float_::Float F> struct Debug<F> {
  static Result fmt(F v, Formatter& f) { return float_::debug(v, f); }
};
template <float_::Float F> struct LowerExp<F> {
  static Result fmt(F v, Formatter& f) { return float_::exp(v, f, false); }
};
template <float_::Float F> struct UpperExp<F> {
  static Result fmt(F v, Formatter& f) { return float_::exp(v, f, true); }
};
template <float_::Float F> struct DirectText<F> {
  static constexpr usize room(u8 trait) noexcept {
    switch (trait) {
      case fs::T_DISPLAY: return float_::DISPLAY_ROOM;
      case fs::T_DEBUG:
      case fs::T_LOWER_EXP:
      case fs::T_UPPER_EXP: return float_::SHORT_ROOM;
      default: return 0;
    }
  }
  static usize write(char* out, u8 trait, F v) noexcept {
    switch (trait) {
      case fs::T_DISPLAY: return float_::display_text(out, v);
      case fs::T_DEBUG: return float_::debug_text(out, v);
      default: return float_::exp_text(out, v, trait == fs::T_UPPER_EXP);
    }
  }
};
}  // namespace keel::core::fmt
