/*
 * Turns a float into a sign and a list of text parts. Each entry point decodes its value, then a
 * shared helper picks the sign, answers NaN, infinity and zero without the generator, and
 * otherwise has the generator it was given write digits into the caller's buffer. Those digits d1
 * d2 ... come with an exponent k and mean 0.d1d2... * 10^k; the digits_to functions cut them into
 * parts that point into that same buffer. The buffer must therefore stay unchanged while the
 * result is in use. round_up serves the generators, not the layout.
 */
#include "keel/core/num/flt2dec/mod.hpp"

#include "keel/core/panicking.hpp"

namespace keel::core::num::flt2dec {

using fmt::Formatted;
using fmt::Part;

void flt2dec_assert_failed(str::Str message) {
  panicking::panic(message, KEEL_LOC_HERE("library/core/src/num/flt2dec/mod"));
}

// Trailing nines are skipped to find the digit that can take the increment: "1299" stops at i = 2
// and becomes "1300". "999" has no such digit, so it becomes "100" and the returned '0' is the
// fourth digit of 1000. The caller must then raise its exponent by one and decide whether there is
// room for that digit, since nothing is written at or past d[n].
option::Option<u8> round_up(u8* d, usize n) noexcept {
  usize i = n;
  while (i > 0 && d[i - 1] == '9') --i;
  if (i > 0) {
    d[i - 1] += 1;
    for (usize j = i; j < n; ++j) d[j] = '0';
    return option::None;
  }
  if (n > 0) {
    d[0] = '1';
    for (usize j = 1; j < n; ++j) d[j] = '0';
    return u8{'0'};
  }
  // An empty run counts as zero, so one more unit is the single digit '1'. format_exact relies on
  // this when a value such as 0.6 is rounded to no fractional digits.
  return u8{'1'};
}

// NaN is tested first, so its sign is dropped whatever `negative` says.
str::Str determine_sign(Sign sign, FullDecoded::Kind kind, bool negative) noexcept {
  if (kind == FullDecoded::Nan) return "";
  if (negative) return "-";
  return sign == Sign::MinusPlus ? str::Str("+") : str::Str("");
}

namespace {
slice::Slice<const u8> sub(slice::Slice<const u8> d, usize from, usize to) {
  return slice::Slice<const u8>(d.data() + from, to - from);
}
}  // namespace

// k tells where the point falls: before the digits when k <= 0, among them when 0 < k < n, and
// after them otherwise. `frac_digits` is a minimum: missing places become a zeros part, but
// surplus digits are neither cut nor rounded here.
slice::Slice<const Part> digits_to_dec_str(slice::Slice<const u8> d, i16 k, usize frac_digits,
                                           slice::Slice<Part> parts) {
  if (d.len() == 0) flt2dec_assert_failed("assertion failed: !buf.is_empty()");
  if (d.data()[0] <= '0') flt2dec_assert_failed("assertion failed: buf[0] > b\\'0\\'");
  if (parts.len() < 4) flt2dec_assert_failed("assertion failed: parts.len() >= 4");
  Part* p = parts.data();
  usize n = d.len();
  if (k <= 0) {
    // Widened to int before the negation, so k = -32768 does not overflow.
    usize minus_k = static_cast<usize>(-static_cast<int>(k));
    p[0] = Part::make_text(str::Str("0."));
    p[1] = Part::make_zeros(minus_k);
    p[2] = Part::make_text(d);
    // Tested in two steps so that the unsigned subtraction cannot wrap. "12" with k = -1 and
    // frac_digits = 5 gives "0.", one zero, "12" and 5 - 2 - 1 = 2 zeros: 0.01200.
    if (frac_digits > n && frac_digits - n > minus_k) {
      p[3] = Part::make_zeros(frac_digits - n - minus_k);
      return slice::Slice<const Part>(p, 4);
    }
    return slice::Slice<const Part>(p, 3);
  }
  usize uk = static_cast<usize>(k);
  // "1234" with k = 2 splits into "12", "." and "34"; frac_digits = 4 adds two zeros for 12.3400.
  if (uk < n) {
    p[0] = Part::make_text(sub(d, 0, uk));
    p[1] = Part::make_text(str::Str("."));
    p[2] = Part::make_text(sub(d, uk, n));
    if (frac_digits > n - uk) {
      p[3] = Part::make_zeros(frac_digits - (n - uk));
      return slice::Slice<const Part>(p, 4);
    }
    return slice::Slice<const Part>(p, 3);
  }
  // The digits end at or before the point. "12" with k = 4 needs two zeros to reach it, giving
  // 1200, and frac_digits = 2 makes that 1200.00. When k equals n the zeros part is empty.
  p[0] = Part::make_text(d);
  p[1] = Part::make_zeros(uk - n);
  if (frac_digits > 0) {
    p[2] = Part::make_text(str::Str("."));
    p[3] = Part::make_zeros(frac_digits);
    return slice::Slice<const Part>(p, 4);
  }
  return slice::Slice<const Part>(p, 2);
}

// "1234" with k = 2 and min_ndigits = 6 becomes "1", ".", "234", two zeros, "e" and 1, that is
// 1.23400e1. This is also the longest case and fills all 6 parts.
slice::Slice<const Part> digits_to_exp_str(slice::Slice<const u8> d, i16 k, usize min_ndigits, bool upper,
                                           slice::Slice<Part> parts) {
  if (d.len() == 0) flt2dec_assert_failed("assertion failed: !buf.is_empty()");
  if (d.data()[0] <= '0') flt2dec_assert_failed("assertion failed: buf[0] > b\\'0\\'");
  if (parts.len() < 6) flt2dec_assert_failed("assertion failed: parts.len() >= 6");
  Part* p = parts.data();
  usize n = d.len(), i = 0;
  p[i++] = Part::make_text(sub(d, 0, 1));
  // A single digit still gets a point when more digits are asked for; the text part after it is
  // then empty and the zeros part supplies the places.
  if (n > 1 || min_ndigits > 1) {
    p[i++] = Part::make_text(str::Str("."));
    p[i++] = Part::make_text(sub(d, 1, n));
    if (min_ndigits > n) p[i++] = Part::make_zeros(min_ndigits - n);
  }
  // Moving the point behind the first digit lowers the exponent by one. The int arithmetic keeps k
  // = -32768 in range, and the resulting magnitude 32769 still fits u16.
  int exp = static_cast<int>(k) - 1;
  if (exp < 0) {
    p[i++] = Part::make_text(upper ? str::Str("E-") : str::Str("e-"));
    p[i++] = Part::make_number(static_cast<u16>(-exp));
  } else {
    p[i++] = Part::make_text(upper ? str::Str("E") : str::Str("e"));
    p[i++] = Part::make_number(static_cast<u16>(exp));
  }
  return slice::Slice<const Part>(p, i);
}

namespace {

__attribute__((always_inline)) inline Formatted shortest_str(ShortestFn gen, decoder::DecodeResult dr, Sign sign, usize frac_digits,
                       slice::Slice<u8> buf, slice::Slice<Part> parts) {
  // The sizes are checked before the kind is looked at, so a short buffer panics even for NaN or
  // zero, which use no digits.
  if (parts.len() < 4) flt2dec_assert_failed("assertion failed: parts.len() >= 4");
  if (buf.len() < MAX_SIG_DIGITS) flt2dec_assert_failed("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  str::Str s = determine_sign(sign, dr.full.kind, dr.negative);
  Part* p = parts.data();
  switch (dr.full.kind) {
    case FullDecoded::Nan:
      p[0] = Part::make_text(str::Str("NaN"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    case FullDecoded::Infinite:
      p[0] = Part::make_text(str::Str("inf"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    case FullDecoded::Zero:
      if (frac_digits > 0) {
        p[0] = Part::make_text(str::Str("0."));
        p[1] = Part::make_zeros(frac_digits);
        return Formatted{s, slice::Slice<const Part>(p, 2)};
      }
      p[0] = Part::make_text(str::Str("0"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    default: {
      Digits r = gen(dr.full.finite, buf);
      return Formatted{s, digits_to_dec_str(slice::Slice<const u8>(buf.data(), r.len), r.exp, frac_digits, parts)};
    }
  }
}

__attribute__((always_inline)) inline Formatted shortest_exp_str(ShortestFn gen, decoder::DecodeResult dr, Sign sign, i16 lo, i16 hi, bool upper,
                           slice::Slice<u8> buf, slice::Slice<Part> parts) {
  if (parts.len() < 6) flt2dec_assert_failed("assertion failed: parts.len() >= 6");
  if (buf.len() < MAX_SIG_DIGITS) flt2dec_assert_failed("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  if (!(lo <= hi)) flt2dec_assert_failed("assertion failed: dec_bounds.0 <= dec_bounds.1");
  str::Str s = determine_sign(sign, dr.full.kind, dr.negative);
  Part* p = parts.data();
  switch (dr.full.kind) {
    case FullDecoded::Nan:
      p[0] = Part::make_text(str::Str("NaN"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    case FullDecoded::Infinite:
      p[0] = Part::make_text(str::Str("inf"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    case FullDecoded::Zero:
      // Zero is treated as having visible exponent 0, so it prints plainly only when [lo, hi)
      // contains 0.
      p[0] = (lo <= 0 && 0 < hi) ? Part::make_text(str::Str("0"))
                                 : Part::make_text(upper ? str::Str("0E0") : str::Str("0e0"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    default: {
      Digits r = gen(dr.full.finite, buf);
      slice::Slice<const u8> d(buf.data(), r.len);
      // The visible exponent is the one scientific notation would show. With bounds (-5, 16), 1234
      // has r.exp = 4 and vis = 3 and stays decimal, while 1e16 has vis = 16 and is printed as
      // 1e16.
      int vis = static_cast<int>(r.exp) - 1;
      if (lo <= vis && vis < hi) return Formatted{s, digits_to_dec_str(d, r.exp, 0, parts)};
      return Formatted{s, digits_to_exp_str(d, r.exp, 0, upper, parts)};
    }
  }
}

__attribute__((always_inline)) inline Formatted exact_exp_str(ExactFn gen, decoder::DecodeResult dr, Sign sign, usize ndigits, bool upper,
                        slice::Slice<u8> buf, slice::Slice<Part> parts) {
  if (parts.len() < 6) flt2dec_assert_failed("assertion failed: parts.len() >= 6");
  if (ndigits == 0) flt2dec_assert_failed("assertion failed: ndigits > 0");
  str::Str s = determine_sign(sign, dr.full.kind, dr.negative);
  Part* p = parts.data();
  switch (dr.full.kind) {
    case FullDecoded::Nan:
      p[0] = Part::make_text(str::Str("NaN"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    case FullDecoded::Infinite:
      p[0] = Part::make_text(str::Str("inf"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    case FullDecoded::Zero:
      if (ndigits > 1) {
        p[0] = Part::make_text(str::Str("0."));
        p[1] = Part::make_zeros(ndigits - 1);
        p[2] = Part::make_text(upper ? str::Str("E0") : str::Str("e0"));
        return Formatted{s, slice::Slice<const Part>(p, 3)};
      }
      p[0] = Part::make_text(upper ? str::Str("0E0") : str::Str("0e0"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    default: {
      // The size check waits until here because the bound depends on the binary exponent.
      usize maxlen = estimate_max_buf_len(dr.full.finite.exp);
      if (!(buf.len() >= ndigits || buf.len() >= maxlen))
        flt2dec_assert_failed("assertion failed: buf.len() >= ndigits || buf.len() >= maxlen");
      // The exact expansion has no more than maxlen digits, so asking for more gains nothing. With
      // exp = 0 the bound is 21: for ndigits = 30 the generator gets 21 bytes and
      // digits_to_exp_str pads the rest with zeros.
      usize trunc = ndigits < maxlen ? ndigits : maxlen;
      // The lowest i16 as limit leaves the slice length as what bounds the digit count.
      Digits r = gen(dr.full.finite, slice::Slice<u8>(buf.data(), trunc), -32768);
      return Formatted{s, digits_to_exp_str(slice::Slice<const u8>(buf.data(), r.len), r.exp, ndigits, upper, parts)};
    }
  }
}

__attribute__((always_inline)) inline Formatted exact_fixed_str(ExactFn gen, decoder::DecodeResult dr, Sign sign, usize frac_digits,
                          slice::Slice<u8> buf, slice::Slice<Part> parts) {
  if (parts.len() < 4) flt2dec_assert_failed("assertion failed: parts.len() >= 4");
  str::Str s = determine_sign(sign, dr.full.kind, dr.negative);
  Part* p = parts.data();
  // Shared by true zero and by values that round to zero. The sign is kept, so -0.001 at two
  // places prints as -0.00.
  auto zero = [&]() {
    if (frac_digits > 0) {
      p[0] = Part::make_text(str::Str("0."));
      p[1] = Part::make_zeros(frac_digits);
      return Formatted{s, slice::Slice<const Part>(p, 2)};
    }
    p[0] = Part::make_text(str::Str("0"));
    return Formatted{s, slice::Slice<const Part>(p, 1)};
  };
  switch (dr.full.kind) {
    case FullDecoded::Nan:
      p[0] = Part::make_text(str::Str("NaN"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    case FullDecoded::Infinite:
      p[0] = Part::make_text(str::Str("inf"));
      return Formatted{s, slice::Slice<const Part>(p, 1)};
    case FullDecoded::Zero: return zero();
    default: {
      usize maxlen = estimate_max_buf_len(dr.full.finite.exp);
      if (buf.len() < maxlen) flt2dec_assert_failed("assertion failed: buf.len() >= maxlen");
      // The limit is the power of ten of the last wanted place: -2 for two fractional digits.
      // Counts of 0x8000 or more are clamped to the lowest i16, and digits_to_dec_str still pads
      // to the full frac_digits.
      i16 limit = frac_digits < 0x8000 ? static_cast<i16>(-static_cast<int>(frac_digits)) : i16{-32768};
      Digits r = gen(dr.full.finite, slice::Slice<u8>(buf.data(), maxlen), limit);
      // Nothing reached the last wanted place. 0.001 at two places comes back with exp = -2, equal
      // to the limit, and no digits, which digits_to_dec_str would reject with a panic. 0.006
      // rounds up to "1" with exp = -1 and goes on to print 0.01.
      if (r.exp <= limit) return zero();
      return Formatted{s, digits_to_dec_str(slice::Slice<const u8>(buf.data(), r.len), r.exp, frac_digits, parts)};
    }
  }
}

}  // namespace

// Defines the four entry points for one float type. The type matters only to decoder::decode; past
// that call both widths share the helpers above.
#define KEEL_FLT2DEC_ENTRIES(F)                                                                              \
  Formatted to_shortest_str(ShortestFn gen, F v, Sign sign, usize frac_digits, slice::Slice<u8> buf,        \
                            slice::Slice<Part> parts) {                                                      \
    return shortest_str(gen, decoder::decode(v), sign, frac_digits, buf, parts);                             \
  }                                                                                                          \
  Formatted to_shortest_exp_str(ShortestFn gen, F v, Sign sign, i16 lo, i16 hi, bool upper,                 \
                                slice::Slice<u8> buf, slice::Slice<Part> parts) {                            \
    return shortest_exp_str(gen, decoder::decode(v), sign, lo, hi, upper, buf, parts);                       \
  }                                                                                                          \
  Formatted to_exact_exp_str(ExactFn gen, F v, Sign sign, usize ndigits, bool upper, slice::Slice<u8> buf,  \
                             slice::Slice<Part> parts) {                                                     \
    return exact_exp_str(gen, decoder::decode(v), sign, ndigits, upper, buf, parts);                         \
  }                                                                                                          \
  Formatted to_exact_fixed_str(ExactFn gen, F v, Sign sign, usize frac_digits, slice::Slice<u8> buf,        \
                               slice::Slice<Part> parts) {                                                   \
    return exact_fixed_str(gen, decoder::decode(v), sign, frac_digits, buf, parts);                          \
  }
KEEL_FLT2DEC_ENTRIES(f64)
KEEL_FLT2DEC_ENTRIES(f32)
#undef KEEL_FLT2DEC_ENTRIES

}  // namespace keel::core::num::flt2dec
