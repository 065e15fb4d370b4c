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
__attribute__((noinline)) Result decimal_exact_parts(Formatter& f, F v, bool sign_plus, usize precision) {
  u8 buf[EXACT_BUF];
  Part parts[4];
  auto out = flt2dec::to_exact_fixed_str(exact::format_exact, v, sign_of(sign_plus), precision, buf, parts);
  return f.pad_formatted_parts(out);
}
// The shortest forms without a width, laid out straight into one buffer and written with one
// call: the text `to_shortest_str` (with 0 or 1 fractional digits) and `to_shortest_exp_str`
// (bounds (0, 0)) lay out as parts, byte for byte. The longest text is a sign, "0.", 323 zeros
// and 17 digits (the smallest subnormal f64 in decimal form); runs of digits and zeros are
// copied 16 bytes at a time, so the buffer has room beyond that.
constexpr usize SHORTEST_TEXT = 352 + 32;
static_assert(DISPLAY_ROOM >= SHORTEST_TEXT);

inline char* put(char* p, const char* s, usize n) noexcept {
  __builtin_memcpy(p, s, n);
  return p + n;
}
inline void copy16(void* to, const void* from) noexcept { __builtin_memcpy(to, from, 16); }
// n zeros at p (and possibly more bytes up to p + 16, which the caller overwrites or ignores).
inline void zeros(u8* p, usize n) noexcept {
  static constexpr char Z[] = "0000000000000000";
  if (n <= 16) copy16(p, Z);
  else __builtin_memset(p, '0', n);
}

// "e" or "E", then the exponent x (|x| < 1000) in decimal.
inline char* exponent(char* p, i32 x, bool upper) noexcept {
  // The '-' is stored either way; without a sign the first digit overwrites it.
  p[0] = upper ? 'E' : 'e';
  p[1] = '-';
  p += 1 + (x < 0);
  const u32 ax = static_cast<u32>(x < 0 ? -x : x);
  u8* up = reinterpret_cast<u8*>(p);
  if (ax >= 100) {
    const u32 h = ax / 100;
    up[0] = static_cast<u8>('0' + h);
    shortest::detail::put_pair(up + 1, ax - h * 100);
    return p + 3;
  }
  if (ax >= 10) {
    shortest::detail::put_pair(up, ax);
    return p + 2;
  }
  up[0] = static_cast<u8>('0' + ax);
  return p + 1;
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

template <class F>
inline shortest::Decimal shortest_of(const flt2dec::Decoded& d) noexcept {
  if constexpr (sizeof(F) == 4) return shortest::shortest_decimal_f32(d);
  else return shortest::shortest_decimal(d);
}

// Decimal form with `frac` (0 or 1) minimum fractional digits.
template <class F>
usize shortest_decimal_text(char* out, F v, bool sign_plus, usize frac) noexcept {
  const auto dr = flt2dec::decoder::decode(v);
  char* p = out;
  if (char* end = special_or_sign(p, dr, sign_plus, "0.0", frac ? 3 : 1)) return static_cast<usize>(end - out);
  p += dr.negative || sign_plus;
  const shortest::Decimal dec = shortest_of<F>(dr.full.finite);
  const u32 n = shortest::detail::decimal_length17(dec.digits);
  const i32 k = dec.exp10 + static_cast<i32>(n);
  u8* up = reinterpret_cast<u8*>(p);
  if (k <= 0) {
    const usize z = static_cast<usize>(-k);
    up[0] = '0';
    up[1] = '.';
    zeros(up + 2, z);
    shortest::detail::write_digits(up + 2 + z, dec.digits, n);
    p += 2 + z + n;
  } else if (static_cast<u32>(k) < n) {
    // The fractional digits from the right, then the integral ones from what is left.
    const u64 integral = shortest::detail::write_last(up + n + 1, dec.digits, n - static_cast<u32>(k));
    shortest::detail::write_digits(up, integral, static_cast<u32>(k));
    up[k] = '.';
    p += n + 1;
  } else {
    shortest::detail::write_digits(up, dec.digits, n);
    const usize z = static_cast<usize>(k) - n;
    zeros(up + n, z);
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
  const shortest::Decimal dec = shortest_of<F>(dr.full.finite);
  const u32 n = shortest::detail::decimal_length17(dec.digits);
  const i32 x = dec.exp10 + static_cast<i32>(n) - 1;
  if (n > 1) {
    // The digits land one byte on, the rest already in place after the point; only the first
    // moves ahead of it (no wide reload of bytes just stored in small pieces).
    u8* up = reinterpret_cast<u8*>(p);
    shortest::detail::write_digits(up + 1, dec.digits, n);
    up[0] = up[1];
    up[1] = '.';
    p += n + 1;
  } else {
    *p++ = static_cast<char>('0' + dec.digits);
  }
  p = exponent(p, x, upper);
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
__attribute__((noinline)) Result exponential_exact_parts(Formatter& f, F v, bool sign_plus, usize ndigits, bool upper) {
  u8 buf[EXACT_BUF];
  Part parts[6];
  auto out = flt2dec::to_exact_exp_str(exact::format_exact, v, sign_of(sign_plus), ndigits, upper, buf, parts);
  return f.pad_formatted_parts(out);
}

// The exact forms without a width, laid out as `to_exact_exp_str` and `to_exact_fixed_str` lay
// them out as parts, straight into one buffer and written with one call: up to EXACT_FAST
// significant digits in exponential form and up to EXACT_FAST fractional digits in decimal form
// (whose text is then at most a sign, 309 integral digits, the point and the fraction).
constexpr usize EXACT_FAST = 40;
constexpr usize EXACT_TEXT = 1 + 309 + 1 + EXACT_FAST + 32;

// n bytes from `from` to `to`, in 16-byte steps (both have room for the last step).
inline void copy_runs(u8* to, const u8* from, usize n) noexcept {
  for (usize i = 0; i < n; i += 16) copy16(to + i, from + i);
}
// n zeros, with the same slack.
inline void zero_runs(u8* p, usize n) noexcept {
  static constexpr char Z[] = "0000000000000000";
  for (usize i = 0; i < n; i += 16) copy16(p + i, Z);
}

template <class F>
Result exponential_exact_text(Formatter& f, F v, bool sign_plus, usize ndigits, bool upper) {
  const auto dr = flt2dec::decoder::decode(v);
  char text[EXACT_TEXT];
  char* p = text;
  if (dr.full.kind == flt2dec::FullDecoded::Nan) return f.write_str(Str("NaN"));
  if (dr.negative) *p++ = '-';
  else if (sign_plus) *p++ = '+';
  u8* up = reinterpret_cast<u8*>(p);
  if (dr.full.kind == flt2dec::FullDecoded::Infinite) {
    p = put(p, "inf", 3);
  } else if (dr.full.kind == flt2dec::FullDecoded::Zero) {
    *up = '0';
    if (ndigits > 1) {
      up[1] = '.';
      zero_runs(up + 2, ndigits - 1);
      p += ndigits + 1;
    } else {
      p += 1;
    }
    p = exponent(p, 0, upper);
  } else {
    const usize maxlen = flt2dec::estimate_max_buf_len(dr.full.finite.exp);
    const usize trunc = ndigits < maxlen ? ndigits : maxlen;
    // The digits land one byte on, already in place after the point; only the first moves
    // ahead of it. (Copying them in wide steps from a scratch buffer just written in small
    // stores stalls on every value.)
    const flt2dec::Digits r = exact::format_exact(dr.full.finite, slice::Slice<u8>(up + 1, trunc), -32768);
    // The first digit, then "." and the rest padded with zeros to ndigits, then the exponent.
    up[0] = up[1];
    if (r.len > 1 || ndigits > 1) {
      up[1] = '.';
      if (ndigits > r.len) zero_runs(up + 1 + r.len, ndigits - r.len);
      p += 1 + (ndigits > r.len ? ndigits : r.len);
    } else {
      p += 1;
    }
    p = exponent(p, static_cast<i32>(r.exp) - 1, upper);
  }
  return f.write_str(Str(text, static_cast<usize>(p - text)));
}

template <class F>
Result decimal_exact_text(Formatter& f, F v, bool sign_plus, usize frac) {
  const auto dr = flt2dec::decoder::decode(v);
  char text[EXACT_TEXT];
  char* p = text;
  if (dr.full.kind == flt2dec::FullDecoded::Nan) return f.write_str(Str("NaN"));
  if (dr.negative) *p++ = '-';
  else if (sign_plus) *p++ = '+';
  u8* up = reinterpret_cast<u8*>(p);
  auto zero = [&] {
    up[0] = '0';
    if (frac > 0) {
      up[1] = '.';
      zero_runs(up + 2, frac);
      return p + 2 + frac;
    }
    return p + 1;
  };
  if (dr.full.kind == flt2dec::FullDecoded::Infinite) {
    p = put(p, "inf", 3);
  } else if (dr.full.kind == flt2dec::FullDecoded::Zero) {
    p = zero();
  } else {
    u8 d[EXACT_BUF];
    const usize maxlen = flt2dec::estimate_max_buf_len(dr.full.finite.exp);
    const i16 limit = static_cast<i16>(-static_cast<int>(frac));
    const flt2dec::Digits r = exact::format_exact(dr.full.finite, slice::Slice<u8>(d, maxlen), limit);
    if (r.exp <= limit) {
      p = zero();
    } else if (r.exp <= 0) {
      // "0.", -k zeros, the digits, then zeros up to `frac` fractional digits.
      const usize z = static_cast<usize>(-r.exp);
      up[0] = '0';
      up[1] = '.';
      zero_runs(up + 2, z);
      copy_runs(up + 2 + z, d, r.len);
      const usize have = z + r.len;
      if (frac > have) zero_runs(up + 2 + have, frac - have);
      p += 2 + (frac > have ? frac : have);
    } else {
      const usize k = static_cast<usize>(r.exp);
      if (k < r.len) {
        // Integral digits, ".", the fractional ones, zeros up to `frac`.
        copy_runs(up, d, k);
        up[k] = '.';
        copy_runs(up + k + 1, d + k, r.len - k);
        const usize have = r.len - k;
        if (frac > have) zero_runs(up + k + 1 + have, frac - have);
        p += k + 1 + (frac > have ? frac : have);
      } else {
        copy_runs(up, d, r.len);
        zero_runs(up + r.len, k - r.len);
        p += k;
        if (frac > 0) {
          *p++ = '.';
          zero_runs(reinterpret_cast<u8*>(p), frac);
          p += frac;
        }
      }
    }
  }
  return f.write_str(Str(text, static_cast<usize>(p - text)));
}

template <class F>
__attribute__((noinline)) Result decimal_exact(Formatter& f, F v, bool sign_plus, usize precision) {
  if (f.width().is_some() || precision > EXACT_FAST) return decimal_exact_parts(f, v, sign_plus, precision);
  return decimal_exact_text(f, v, sign_plus, precision);
}
template <class F>
__attribute__((noinline)) Result exponential_exact(Formatter& f, F v, bool sign_plus, usize ndigits, bool upper) {
  if (f.width().is_some() || ndigits > EXACT_FAST || ndigits == 0) return exponential_exact_parts(f, v, sign_plus, ndigits, upper);
  return exponential_exact_text(f, v, sign_plus, ndigits, upper);
}

}  // namespace

usize display_text(char* out, f64 v) noexcept { return shortest_decimal_text(out, v, false, 0); }
usize display_text(char* out, f32 v) noexcept { return shortest_decimal_text(out, v, false, 0); }
usize debug_text(char* out, f64 v) noexcept {
  if (GeneralFormat::already_rounded_value_should_use_exponential(v)) return shortest_exp_text(out, v, false, false);
  return shortest_decimal_text(out, v, false, 1);
}
usize debug_text(char* out, f32 v) noexcept {
  if (GeneralFormat::already_rounded_value_should_use_exponential(v)) return shortest_exp_text(out, v, false, false);
  return shortest_decimal_text(out, v, false, 1);
}
usize exp_text(char* out, f64 v, bool upper) noexcept { return shortest_exp_text(out, v, false, upper); }
usize exp_text(char* out, f32 v, bool upper) noexcept { return shortest_exp_text(out, v, false, upper); }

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
