// Float to decimal text: the digit generators' common shape and the four layout entry points
// that turn a value into a `Formatted` (sign and parts) for `Formatter::pad_formatted_parts`.
//
//   u8 buf[flt2dec::MAX_SIG_DIGITS];
//   fmt::Part parts[4];
//   auto out = flt2dec::to_shortest_str(strategy::grisu::format_shortest, 0.1, Sign::Minus, 0,
//                                       buf, parts);           // "0.1"
//
// Nothing allocates: the digits live in the caller's buffer and the parts in the caller's part
// array, both of which the returned `Formatted` borrows. The buffer and part sizes each entry
// point needs are stated below; smaller ones panic ("assertion failed: ...").
#pragma once

#include "keel/core/num/flt2dec/decoder.hpp"
#include "keel/core/num/fmt.hpp"
#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::core::num::flt2dec {

using decoder::Decoded;
using decoder::FullDecoded;

// Digits for the shortest mode: enough for both float widths.
inline constexpr usize MAX_SIG_DIGITS = 17;

enum class Sign : u8 { Minus, MinusPlus };

// The result of a digit generator: buf[0..len] holds the digits d1 d2 ... (the first never
// '0' when len > 0) and the value is about 0.d1d2... * 10^exp.
struct Digits {
  usize len;
  i16 exp;
  friend constexpr bool operator==(const Digits&, const Digits&) noexcept = default;
};

using ShortestFn = Digits (*)(const Decoded& d, slice::Slice<u8> buf);
using ExactFn = Digits (*)(const Decoded& d, slice::Slice<u8> buf, i16 limit);

// Panics with "assertion failed: <message>" at this module's location.
KEEL_NORETURN KEEL_EXPORT KEEL_COLD void flt2dec_assert_failed(str::Str message);

// An upper bound of the number of digits of the exact expansion of mant * 2^exp (mant < 2^64).
constexpr usize estimate_max_buf_len(i16 exp) noexcept {
  return 21 + ((exp < 0 ? static_cast<usize>(-12 * static_cast<int>(exp)) : static_cast<usize>(5 * exp)) >> 4);
}

// Adds one unit of the last digit of d[0..n]. Returns the carry digit when every digit was '9'
// (the digits become "1" and zeros and the caller appends the returned '0'), or '1' for an
// empty string; nothing otherwise.
KEEL_EXPORT option::Option<u8> round_up(u8* d, usize n) noexcept;

// The sign text of a value: "" for NaN, "-" for negative values (negative zero included), "+"
// for the others under `MinusPlus`.
KEEL_EXPORT str::Str determine_sign(Sign sign, FullDecoded::Kind kind, bool negative) noexcept;

// digits d (n > 0, d[0] > '0') with exponent k laid out as a decimal with at least
// `frac_digits` fractional digits; needs 4 parts.
KEEL_EXPORT slice::Slice<const fmt::Part> digits_to_dec_str(slice::Slice<const u8> d, i16 k, usize frac_digits,
                                                            slice::Slice<fmt::Part> parts);
// ... as d[0] "." d[1..] "e" (k - 1), with at least `min_ndigits` significant digits; 6 parts.
KEEL_EXPORT slice::Slice<const fmt::Part> digits_to_exp_str(slice::Slice<const u8> d, i16 k, usize min_ndigits,
                                                            bool upper, slice::Slice<fmt::Part> parts);

// Shortest digits in decimal form with at least `frac_digits` fractional digits. Buffer of at
// least MAX_SIG_DIGITS bytes, 4 parts.
KEEL_EXPORT fmt::Formatted to_shortest_str(ShortestFn gen, f64 v, Sign sign, usize frac_digits,
                                           slice::Slice<u8> buf, slice::Slice<fmt::Part> parts);
KEEL_EXPORT fmt::Formatted to_shortest_str(ShortestFn gen, f32 v, Sign sign, usize frac_digits,
                                           slice::Slice<u8> buf, slice::Slice<fmt::Part> parts);
// Shortest digits, in decimal form when the visible exponent lies in [dec_lo, dec_hi) and in
// exponential form otherwise ((0, 0): always exponential). Buffer of MAX_SIG_DIGITS, 6 parts.
KEEL_EXPORT fmt::Formatted to_shortest_exp_str(ShortestFn gen, f64 v, Sign sign, i16 dec_lo, i16 dec_hi,
                                               bool upper, slice::Slice<u8> buf, slice::Slice<fmt::Part> parts);
KEEL_EXPORT fmt::Formatted to_shortest_exp_str(ShortestFn gen, f32 v, Sign sign, i16 dec_lo, i16 dec_hi,
                                               bool upper, slice::Slice<u8> buf, slice::Slice<fmt::Part> parts);
// Exactly `ndigits` (> 0) significant digits in exponential form, correctly rounded (ties to
// even). The buffer must hold ndigits or estimate_max_buf_len bytes; 6 parts.
KEEL_EXPORT fmt::Formatted to_exact_exp_str(ExactFn gen, f64 v, Sign sign, usize ndigits, bool upper,
                                            slice::Slice<u8> buf, slice::Slice<fmt::Part> parts);
KEEL_EXPORT fmt::Formatted to_exact_exp_str(ExactFn gen, f32 v, Sign sign, usize ndigits, bool upper,
                                            slice::Slice<u8> buf, slice::Slice<fmt::Part> parts);
// Exactly `frac_digits` fractional digits, correctly rounded (ties to even). The buffer must
// hold estimate_max_buf_len bytes (1024 is always enough); 4 parts.
KEEL_EXPORT fmt::Formatted to_exact_fixed_str(ExactFn gen, f64 v, Sign sign, usize frac_digits,
                                              slice::Slice<u8> buf, slice::Slice<fmt::Part> parts);
KEEL_EXPORT fmt::Formatted to_exact_fixed_str(ExactFn gen, f32 v, Sign sign, usize frac_digits,
                                              slice::Slice<u8> buf, slice::Slice<fmt::Part> parts);

// Writes `f` into `out`, which must hold f.len() bytes; returns the number of bytes written.
// The inline counterpart of `Formatted::write` for callers that format into their own buffer.
inline usize write_formatted(const fmt::Formatted& f, u8* out) noexcept {
  u8* p = out;
  for (usize i = 0; i < f.sign.len(); ++i) *p++ = static_cast<u8>(f.sign.data()[i]);
  for (const fmt::Part& part : f.parts) {
    switch (part.kind) {
      case fmt::Part::Zeros:
        for (usize i = 0; i < part.zeros; ++i) *p++ = '0';
        break;
      case fmt::Part::Number: {
        u16 v = part.number;
        usize n = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
        for (usize i = n; i-- > 0;) {
          p[i] = static_cast<u8>('0' + v % 10);
          v /= 10;
        }
        p += n;
        break;
      }
      default: {
        const u8* t = part.text.data();
        usize n = part.text.len();
        // Short runs as two overlapping fixed-size copies.
        if (n > 16 && n <= 32) {
          __builtin_memcpy(p, t, 16);
          __builtin_memcpy(p + n - 16, t + n - 16, 16);
        } else if (n >= 8 && n <= 16) {
          __builtin_memcpy(p, t, 8);
          __builtin_memcpy(p + n - 8, t + n - 8, 8);
        } else if (n >= 4 && n < 8) {
          __builtin_memcpy(p, t, 4);
          __builtin_memcpy(p + n - 4, t + n - 4, 4);
        } else if (n < 4) {
          for (usize i = 0; i < n; ++i) p[i] = t[i];
        } else {
          __builtin_memcpy(p, t, n);
        }
        p += n;
        break;
      }
    }
  }
  return static_cast<usize>(p - out);
}

}  // namespace keel::core::num::flt2dec
