#include "keel/core/num/float_fmt.hpp"

#include "keel/core/num/flt2dec/mod.hpp"
#include "keel/core/num/flt2dec/strategy/exact.hpp"
#include "keel/core/num/flt2dec/strategy/shortest.hpp"

namespace keel::core::fmt::float_ {

namespace flt2dec = ::keel::core::num::flt2dec;
namespace exact = ::keel::core::num::flt2dec::strategy::exact;
namespace shortest = ::keel::core::num::flt2dec::strategy::shortest;
using ::keel::core::num::fmt::Part;

namespace {
constexpr usize EXACT_BUF = 1024;

inline flt2dec::Sign sign_of(bool plus) { return plus ? flt2dec::Sign::MinusPlus : flt2dec::Sign::Minus; }

template <class F>
__attribute__((noinline)) Result decimal_exact(Formatter& f, F v, bool sign_plus, usize precision) {
  u8 buf[EXACT_BUF];
  Part parts[4];
  auto out = flt2dec::to_exact_fixed_str(exact::format_exact, v, sign_of(sign_plus), precision, buf, parts);
  return f.pad_formatted_parts(out);
}
// The shortest forms without a width, laid out straight into one buffer and written with one
// call: the text `to_shortest_str` (with 0 or 1 fractional digits) and `to_shortest_exp_str`
// (bounds (0, 0)) lay out as parts, byte for byte. The longest text is a sign, "0.", 323 zeros
// and 17 digits (the smallest subnormal f64 in decimal form).
constexpr usize SHORTEST_TEXT = 352;

inline char* put(char* p, const char* s, usize n) noexcept {
  __builtin_memcpy(p, s, n);
  return p + n;
}

// Sign, then NaN, inf or zero; nullptr for a finite non-zero value (the sign is still written).
inline char* special_or_sign(char* p, const flt2dec::decoder::DecodeResult& dr, bool sign_plus,
                             const char* zero, usize zero_len) noexcept {
  if (dr.full.kind == flt2dec::FullDecoded::Nan) return put(p, "NaN", 3);
  if (dr.negative) *p++ = '-';
  else if (sign_plus) *p++ = '+';
  if (dr.full.kind == flt2dec::FullDecoded::Infinite) return put(p, "inf", 3);
  if (dr.full.kind == flt2dec::FullDecoded::Zero) return put(p, zero, zero_len);
  return nullptr;
}

// Decimal form with `frac` (0 or 1) minimum fractional digits.
template <class F>
usize shortest_decimal_text(char* out, F v, bool sign_plus, usize frac) noexcept {
  const auto dr = flt2dec::decoder::decode(v);
  char* p = out;
  if (char* end = special_or_sign(p, dr, sign_plus, "0.0", frac ? 3 : 1)) return static_cast<usize>(end - out);
  p += dr.negative || sign_plus;
  const shortest::Decimal dec = shortest::shortest_decimal(dr.full.finite);
  const u32 n = shortest::detail::decimal_length17(dec.digits);
  const i32 k = dec.exp10 + static_cast<i32>(n);
  u8* up = reinterpret_cast<u8*>(p);
  if (k <= 0) {
    const usize z = static_cast<usize>(-k);
    up[0] = '0';
    up[1] = '.';
    __builtin_memset(up + 2, '0', z);
    shortest::detail::write_digits(up + 2 + z, dec.digits, n);
    p += 2 + z + n;
  } else if (static_cast<u32>(k) < n) {
    // The digits one place to the right, then the integral ones moved back over the point.
    shortest::detail::write_digits(up + 1, dec.digits, n);
    for (i32 i = 0; i < k; ++i) up[i] = up[i + 1];
    up[k] = '.';
    p += n + 1;
  } else {
    shortest::detail::write_digits(up, dec.digits, n);
    const usize z = static_cast<usize>(k) - n;
    __builtin_memset(up + n, '0', z);
    p += n + z;
    if (frac) p = put(p, ".0", 2);
  }
  return static_cast<usize>(p - out);
}

// Exponential form, no minimum digit count.
template <class F>
usize shortest_exp_text(char* out, F v, bool sign_plus, bool upper) noexcept {
  const auto dr = flt2dec::decoder::decode(v);
  char* p = out;
  if (char* end = special_or_sign(p, dr, sign_plus, upper ? "0E0" : "0e0", 3)) return static_cast<usize>(end - out);
  p += dr.negative || sign_plus;
  const shortest::Decimal dec = shortest::shortest_decimal(dr.full.finite);
  const u32 n = shortest::detail::decimal_length17(dec.digits);
  const i32 x = dec.exp10 + static_cast<i32>(n) - 1;
  u8* up = reinterpret_cast<u8*>(p);
  if (n > 1) {
    shortest::detail::write_digits(up + 1, dec.digits, n);
    up[0] = up[1];
    up[1] = '.';
    p += n + 1;
  } else {
    *p++ = static_cast<char>('0' + dec.digits);
  }
  *p++ = upper ? 'E' : 'e';
  u32 ax = static_cast<u32>(x);
  if (x < 0) {
    *p++ = '-';
    ax = static_cast<u32>(-x);
  }
  if (ax >= 100) {
    p[0] = static_cast<char>('0' + ax / 100);
    p[1] = static_cast<char>('0' + ax / 10 % 10);
    p[2] = static_cast<char>('0' + ax % 10);
    p += 3;
  } else if (ax >= 10) {
    p[0] = static_cast<char>('0' + ax / 10);
    p[1] = static_cast<char>('0' + ax % 10);
    p += 2;
  } else {
    *p++ = static_cast<char>('0' + ax);
  }
  return static_cast<usize>(p - out);
}

template <class F>
__attribute__((noinline)) Result decimal_shortest_parts(Formatter& f, F v, bool sign_plus, usize min_precision) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  Part parts[4];
  auto out = flt2dec::to_shortest_str(shortest::format_shortest, v, sign_of(sign_plus), min_precision, buf, parts);
  return f.pad_formatted_parts(out);
}
template <class F>
__attribute__((noinline)) Result exponential_shortest_parts(Formatter& f, F v, bool sign_plus, bool upper) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  Part parts[6];
  auto out = flt2dec::to_shortest_exp_str(shortest::format_shortest, v, sign_of(sign_plus), 0, 0, upper, buf, parts);
  return f.pad_formatted_parts(out);
}
template <class F>
inline Result decimal_shortest(Formatter& f, F v, bool sign_plus, usize min_precision) {
  if (f.width().is_some() || min_precision > 1) return decimal_shortest_parts(f, v, sign_plus, min_precision);
  char text[SHORTEST_TEXT];
  return f.write_str(Str(text, shortest_decimal_text(text, v, sign_plus, min_precision)));
}
template <class F>
inline Result exponential_shortest(Formatter& f, F v, bool sign_plus, bool upper) {
  if (f.width().is_some()) return exponential_shortest_parts(f, v, sign_plus, upper);
  char text[SHORTEST_TEXT];
  return f.write_str(Str(text, shortest_exp_text(text, v, sign_plus, upper)));
}
template <class F>
__attribute__((noinline)) Result exponential_exact(Formatter& f, F v, bool sign_plus, usize ndigits, bool upper) {
  u8 buf[EXACT_BUF];
  Part parts[6];
  auto out = flt2dec::to_exact_exp_str(exact::format_exact, v, sign_of(sign_plus), ndigits, upper, buf, parts);
  return f.pad_formatted_parts(out);
}
}  // namespace

Result float_to_decimal_common_exact(Formatter& f, f64 v, bool sp, usize p) { return decimal_exact(f, v, sp, p); }
Result float_to_decimal_common_exact(Formatter& f, f32 v, bool sp, usize p) { return decimal_exact(f, v, sp, p); }
Result float_to_decimal_common_shortest(Formatter& f, f64 v, bool sp, usize p) { return decimal_shortest(f, v, sp, p); }
Result float_to_decimal_common_shortest(Formatter& f, f32 v, bool sp, usize p) { return decimal_shortest(f, v, sp, p); }
Result float_to_exponential_common_exact(Formatter& f, f64 v, bool sp, usize n, bool up) {
  return exponential_exact(f, v, sp, n, up);
}
Result float_to_exponential_common_exact(Formatter& f, f32 v, bool sp, usize n, bool up) {
  return exponential_exact(f, v, sp, n, up);
}
Result float_to_exponential_common_shortest(Formatter& f, f64 v, bool sp, bool up) {
  return exponential_shortest(f, v, sp, up);
}
Result float_to_exponential_common_shortest(Formatter& f, f32 v, bool sp, bool up) {
  return exponential_shortest(f, v, sp, up);
}

}  // namespace keel::core::fmt::float_
