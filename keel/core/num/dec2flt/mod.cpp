/*
 * Turns text into a float by trying cheaper methods before the exact one. convert takes off the
 * sign, parses the number and tries the fast path, then the approximate product, and last the
 * digit-by-digit slow path. Text that is not a number gets one more chance as inf or nan. The
 * steps after the fast path work on the magnitude, and the sign is applied at the end.
 */
#include "keel/core/num/dec2flt/mod.hpp"

#include "keel/core/num/dec2flt/lemire.hpp"
#include "keel/core/num/dec2flt/parse.hpp"
#include "keel/core/num/dec2flt/slow.hpp"

namespace keel::core::num::dec2flt {

str::Str ParseFloatError::description() const noexcept {
  return kind == FloatErrorKind::Empty ? str::Str("cannot parse float from empty string")
                                       : str::Str("invalid float literal");
}

namespace {

template <class F>
F biased_fp_to_float(common::BiasedFp fp) noexcept {
  using R = RawFloat<F>;
  // Needs e >= 0. compute_float can round a subnormal up to the smallest normal, returning the
  // hidden bit still in f with e = 1. Both then set the same bit, so this must be an or, not an
  // addition.
  return R::from_u64_bits(fp.f | (static_cast<u64>(fp.e) << R::MANTISSA_EXPLICIT_BITS));
}

// Setting bit 0x20 folds ASCII capitals, so w must be lower-case letters. Three bytes are read,
// which the caller's length check covers.
inline bool eq_ignore_case3(const u8* s, const char* w) noexcept {
  return (s[0] | 0x20) == w[0] && (s[1] | 0x20) == w[1] && (s[2] | 0x20) == w[2];
}

template <class F>
bool parse_inf_nan(const u8* s, usize n, bool negative, F& out) noexcept {
  if (n < 3) return false;
  if (eq_ignore_case3(s, "nan")) {
    if (n != 3) return false;
    F v = __builtin_nan("");
    out = negative ? -v : v;
    return true;
  }
  if (eq_ignore_case3(s, "inf")) {
    // A partial match is a failure: "infinit" matches 3 of its 7 bytes.
    if (parse::parse_partial_inf_nan::parse_inf_rest(s, n) != n) return false;
    F v = static_cast<F>(__builtin_inf());
    out = negative ? -v : v;
    return true;
  }
  return false;
}

template <class F>
inline result::Result<F, ParseFloatError> convert(str::Str text) noexcept {
  const u8* s = text.as_ptr();
  usize n = text.len();
  if (n == 0) return result::Err(pfe_empty());
  bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') {
    ++s;
    --n;
  }
  if (n == 0) return result::Err(pfe_invalid());
  auto num = parse::parse_number_inline(s, n, negative);
  if (num.is_none()) {
    F v;
    if (parse_inf_nan<F>(s, n, negative, v)) return result::Ok(v);
    return result::Err(pfe_invalid());
  }
  F value;
  // This result is returned without negation, so it relies on the sign handed to
  // parse_number_inline above.
  if (num->template try_fast_path<F>(value)) return result::Ok(value);
  common::BiasedFp fp = lemire::compute_float<F>(num->exponent, num->mantissa);
  // With more than 19 digits the truncated mantissa is a lower bound: the result is decided
  // only if mantissa + 1 gives the same float.
  if (num->many_digits && fp.e >= 0 && !(fp == lemire::compute_float<F>(num->exponent, num->mantissa + 1)))
    fp.e = -1;
  // The slow path reads the digits again from the text, with s already past the sign.
  if (fp.e < 0) {
    if constexpr (::std::is_same_v<F, f64>) fp = slow::parse_long_mantissa_f64(s, n);
    else fp = slow::parse_long_mantissa_f32(s, n);
  }
  value = biased_fp_to_float<F>(fp);
  // Negating also gives -0 for a negative input that underflowed.
  return result::Ok(negative ? -value : value);
}

}  // namespace

result::Result<f64, ParseFloatError> dec2flt_f64(str::Str s) noexcept { return convert<f64>(s); }
result::Result<f32, ParseFloatError> dec2flt_f32(str::Str s) noexcept { return convert<f32>(s); }

}  // namespace keel::core::num::dec2flt

namespace keel::core::fmt {
Result Display<::keel::core::num::dec2flt::ParseFloatError>::fmt(const ::keel::core::num::dec2flt::ParseFloatError& e, Formatter& f) {
  return f.pad(e.description());
}
// The fixed layout ignores padding, and the first failed write ends the output with an error.
Result Debug<::keel::core::num::dec2flt::ParseFloatError>::fmt(const ::keel::core::num::dec2flt::ParseFloatError& e, Formatter& f) {
  Str kind = e.kind == ::keel::core::num::dec2flt::FloatErrorKind::Empty ? Str("Empty") : Str("Invalid");
  Write& w = f.sink();
  if (f.alternate()) {
    if (w.write_str("ParseFloatError {\n    kind: ").is_err() || w.write_str(kind).is_err()) return Err(Error{});
    return w.write_str(",\n}");
  }
  if (w.write_str("ParseFloatError { kind: ").is_err() || w.write_str(kind).is_err()) return Err(Error{});
  return w.write_str(" }");
}
}  // namespace keel::core::fmt
