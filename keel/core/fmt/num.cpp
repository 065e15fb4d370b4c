/*
 * Turns integers into text. Digits are laid down from the right end of a stack buffer toward the
 * left, and the used tail goes to the Formatter. Decimal values up to 64 bits take one conversion,
 * 128-bit ones are first split into 19-digit chunks, the radix forms run one masking loop per
 * base, and exp_impl builds a mantissa, padding zeros and an exponent. The decimal and exponential
 * routines receive a magnitude and a sign flag, the radix routines a raw bit pattern, so the
 * arithmetic here is unsigned throughout.
 */
#include "keel/core/fmt/num.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/num/fmt.hpp"

namespace keel::core::fmt::num {

namespace {

// put_pair finds pair k at a fixed offset in this table, so its size is pinned: 6 bytes of
// prefixes, 100 pairs of two digits, and the terminating NUL.
static_assert(sizeof(DIGIT_DATA) == 6 + 200 + 1);

// Each use names its own line.
#define NUM_LOC KEEL_LOC_HERE("library/core/src/fmt/num")

using detail::dec_digits;
using detail::put_pair;

// Four digits of v < 10000 at dst[0..4].
[[gnu::always_inline]] inline void put4(u8* dst, u32 v) {
  put_pair(dst, v / 100);
  put_pair(dst + 2, v % 100);
}
// Eight digits of v < 10^8 at dst[0..8].
[[gnu::always_inline]] inline void put8(u8* dst, u32 v) {
  put4(dst, v / 10000);
  put4(dst + 4, v % 10000);
}

template <class W>
[[gnu::always_inline]] inline Result fmt_dec(W n, bool is_nonnegative, Formatter& f) {
  u8 buf[39];
  u8* end = buf + sizeof buf;
  u8* start = dec_digits<W>(n, end);
  Str digits(reinterpret_cast<const char*>(start), static_cast<usize>(end - start));
  // Without width or sign, `pad_integral` writes the digits alone: do so directly.
  if (KEEL_LIKELY(f.width_.is_none() && is_nonnegative && !(f.flags_ & FLAG_SIGN_PLUS)))
    return f.buf_->write_str(digits);
  return f.pad_integral(is_nonnegative, Str("", 0), digits);
}

KEEL_NORETURN KEEL_COLD void digit_out_of_range(u8 base, u8 x) {
  panicking::panic_at(NUM_LOC, "number not in the range 0..={}: {}", static_cast<u8>(base - 1), x);
}

template <class R>
[[gnu::always_inline]] inline u8 digit_of(u8 x) {
  if (x >= R::BASE) digit_out_of_range(R::BASE, x);
  if constexpr (R::BASE == 16) {
    if (x >= 10) return static_cast<u8>((::std::is_same_v<R, UpperHex> ? 'A' : 'a') + (x - 10));
  }
  return static_cast<u8>('0' + x);
}

constexpr char LOWER_HEX_DIGITS[] = "0123456789abcdef";
constexpr char UPPER_HEX_DIGITS[] = "0123456789ABCDEF";

// The digits of x in radix R (a power of two), at least one, ending at `end`.
template <class R, class U>
[[gnu::always_inline]] inline u8* radix_digits(U x, u8* end) {
  // Bits per digit. 255 in octal gives 255 & 7 = 7, then 31 & 7 = 7, then 3, so the text is 377.
  constexpr unsigned SHIFT = R::BASE == 2 ? 1 : R::BASE == 8 ? 3 : 4;
  constexpr U MASK = R::BASE - 1;
  u8* cur = end;
  do {
    u8 d = static_cast<u8>(x & MASK);
    if constexpr (::std::is_same_v<R, LowerHex>) *--cur = static_cast<u8>(LOWER_HEX_DIGITS[d]);
    else if constexpr (::std::is_same_v<R, UpperHex>) *--cur = static_cast<u8>(UPPER_HEX_DIGITS[d]);
    else *--cur = digit_of<R>(d);
    x >>= SHIFT;
  } while (x != 0);
  return cur;
}

template <class R, class U>
Result fmt_radix(U x, Formatter& f) {
  // Binary is the longest form, one byte per bit of a u128.
  u8 buf[128];
  u8* end = buf + sizeof buf;
  u8* start = radix_digits<R>(x, end);
  Str digits(reinterpret_cast<const char*>(start), static_cast<usize>(end - start));
  // FLAG_ALTERNATE also rules out the shortcut, because the prefix is handed to pad_integral.
  if (f.width_.is_none() && !(f.flags_ & (FLAG_SIGN_PLUS | FLAG_ALTERNATE))) return f.buf_->write_str(digits);
  return f.pad_integral(true, R::PREFIX, digits);
}

template <class U>
Result dispatch_radix(U x, Radix r, Formatter& f) {
  switch (r) {
    case Radix::Binary: return fmt_radix<Binary>(x, f);
    case Radix::Octal: return fmt_radix<Octal>(x, f);
    case Radix::LowerHex: return fmt_radix<LowerHex>(x, f);
    default: return fmt_radix<UpperHex>(x, f);
  }
}

// The exponential form of a magnitude, in U's arithmetic.
template <class U>
Result exp_impl(U n, bool is_nonnegative, bool upper, Formatter& f) {
  usize exponent = 0;
  // Trailing zeros go into the exponent.
  while (n >= 10 && n % 10 == 0) {
    n /= 10;
    exponent += 1;
  }
  usize added = 0;
  if (f.precision_.is_some()) {
    usize p = *f.precision_;
    // d counts the digits after the leading one: 1234 gives 3.
    usize d = 0;
    for (U t = n; t >= 10; t /= 10) ++d;
    usize dropped = 0;
    if (p > d) added = p - d;
    if (d > p) dropped = d - p;
    if (dropped > 0) {
      // Stops one digit short, so that n % 10 is then the first dropped digit. For 12345 at
      // precision 1, dropped is 3: the loop leaves 123, r is 3, and n ends as 12 with exponent 3.
      for (usize i = 0; i + 1 < dropped; ++i) {
        n /= 10;
        exponent += 1;
      }
      // Round half up on the first dropped digit only.
      u8 r = static_cast<u8>(n % 10);
      n /= 10;
      exponent += 1;
      if (r >= 5) {
        // Rounding up can add a digit: 995 at precision 1 is cut to 99 and becomes 100, which
        // equals the limit 10^2, so it is reduced to 10 with one more in the exponent and prints
        // as 1.0e3.
        n += 1;
        // p < d <= 38, so 10^(p+1) fits in U.
        U limit = 1;
        for (usize i = 0; i <= p; ++i) limit *= 10;
        if (n == limit) {
          n /= 10;
          exponent += 1;
        }
      }
    }
  }
  // From here the exponent grows by one for each digit written after the point, so a difference
  // from mark tells that a fraction exists.
  usize mark = exponent;

  // Up to 39 digits and the point.
  u8 mbuf[40];
  u8* end = mbuf + sizeof mbuf;
  u8* cur = end;
  while (n >= 100) {
    cur -= 2;
    put_pair(cur, static_cast<u32>(n % 100));
    n /= 100;
    exponent += 2;
  }
  if (n >= 10) {
    *--cur = static_cast<u8>('0' + static_cast<u32>(n % 10));
    n /= 10;
    exponent += 1;
  }
  if (exponent != mark || added > 0) *--cur = '.';
  *--cur = static_cast<u8>('0' + static_cast<u32>(n));

  // The letter and at most two digits, since the exponent of a u128 is at most 38.
  u8 ebuf[3];
  ebuf[0] = upper ? 'E' : 'e';
  usize elen;
  if (exponent < 10) {
    ebuf[1] = static_cast<u8>('0' + exponent);
    elen = 2;
  } else {
    put_pair(ebuf + 1, static_cast<u32>(exponent));
    elen = 3;
  }

  Str sign = !is_nonnegative ? Str("-", 1) : f.sign_plus() ? Str("+", 1) : Str("", 0);
  // Padding zeros are passed as a count between mantissa and exponent, so a large precision needs
  // no room in mbuf.
  core::num::fmt::Part parts[3] = {
      core::num::fmt::Part::make_text(slice::Slice<const u8>(cur, static_cast<usize>(end - cur))),
      core::num::fmt::Part::make_zeros(added),
      core::num::fmt::Part::make_text(slice::Slice<const u8>(ebuf, elen)),
  };
  core::num::fmt::Formatted formatted{sign, slice::Slice<const core::num::fmt::Part>(parts, 3)};
  return f.pad_formatted_parts(formatted);
}

}  // namespace

u8 Binary::digit(u8 x) { return digit_of<Binary>(x); }
u8 Octal::digit(u8 x) { return digit_of<Octal>(x); }
u8 LowerHex::digit(u8 x) { return digit_of<LowerHex>(x); }
u8 UpperHex::digit(u8 x) { return digit_of<UpperHex>(x); }

namespace imp {
Result fmt_u8(u8 n, bool is_nonnegative, Formatter& f) { return fmt_dec<u32>(n, is_nonnegative, f); }
Result fmt_u16(u16 n, bool is_nonnegative, Formatter& f) { return fmt_dec<u32>(n, is_nonnegative, f); }
Result fmt_u32(u32 n, bool is_nonnegative, Formatter& f) { return fmt_dec<u32>(n, is_nonnegative, f); }
Result fmt_u64(u64 n, bool is_nonnegative, Formatter& f) { return fmt_dec<u64>(n, is_nonnegative, f); }
Result exp_u64(u64 n, bool is_nonnegative, bool upper, Formatter& f) { return exp_impl<u64>(n, is_nonnegative, upper, f); }
}  // namespace imp

Result exp_u128(u128 n, bool is_nonnegative, bool upper, Formatter& f) {
  return exp_impl<u128>(n, is_nonnegative, upper, f);
}

Result fmt_radix_u64(u64 x, Radix r, Formatter& f) { return dispatch_radix<u64>(x, r, f); }
Result fmt_radix_u128(u128 x, Radix r, Formatter& f) {
  // Values that fit in 64 bits take the 64-bit loop (same digits).
  if (static_cast<u64>(x >> 64) == 0) return dispatch_radix<u64>(static_cast<u64>(x), r, f);
  return dispatch_radix<u128>(x, r, f);
}

namespace {
[[gnu::always_inline]] inline void parse_u64_into_inline(u64 n, u8* buf, usize* curr) {
  // A u64 has up to 20 digits and the writes below are unchecked, so 20 free places are required
  // even for a short n.
  if (KEEL_UNLIKELY(!(*curr > 19))) panicking::panic(Str("assertion failed: *curr > 19"), NUM_LOC);
  usize c = *curr;
  if (n >= 10000000000000000ull) {
    u64 low = n % 10000000000000000ull;
    n /= 10000000000000000ull;
    c -= 16;
    put8(buf + c, static_cast<u32>(low / 100000000));
    put8(buf + c + 8, static_cast<u32>(low % 100000000));
  }
  // 100000000 leaves low = 0 and n = 1: put8 writes eight zeros, and the last step puts the 1
  // before them.
  if (n >= 100000000) {
    u32 low = static_cast<u32>(n % 100000000);
    n /= 100000000;
    c -= 8;
    put8(buf + c, low);
  }
  u32 m = static_cast<u32>(n);  // below 10^8 now
  if (m >= 10000) {
    u32 low = m % 10000;
    m /= 10000;
    c -= 4;
    put4(buf + c, low);
  }
  if (m >= 100) {
    c -= 2;
    put_pair(buf + c, m % 100);
    m /= 100;
  }
  // Also covers n == 0, which must still yield one digit.
  if (m < 10) {
    buf[--c] = static_cast<u8>('0' + m);
  } else {
    c -= 2;
    put_pair(buf + c, m);
  }
  *curr = c;
}

[[gnu::always_inline]] inline void udiv_1e19_inline(u128 n, u128* quot, u64* rem) noexcept {
  constexpr u64 DIV = 10000000000000000000ull;
  // For n below 2^83, n >> 19 fits in 64 bits, and the 19 bits shifted out cannot change the
  // quotient because 2^19 divides 10^19.
  u128 q;
  if (n < DIV) {
    // Below the divisor: quotient 0 (what either branch below computes).
    q = 0;
  } else if (n < (u128{1} << 83)) {
    // 10^19 = 2^19 * 5^19: shift out the power of two, then one 64-bit division by 5^19.
    q = static_cast<u64>(n >> 19) / 19073486328125ull;
  } else {
    // The high 128 bits of n * ceil(2^190 / 10^19), shifted right by 62.
    constexpr u128 FACTOR = (u128{0x760F253EDB4AB0D2ull} << 64) | 0x9598F4F1E8361973ull;
    // Partial products of 64-bit halves. mid sums three values below 2^64, so it cannot overflow,
    // and its upper half is the carry into bit 128. Dropping 128 bits and then 62 more divides by
    // 2^190.
    u128 a_hi = n >> 64, a_lo = static_cast<u64>(n);
    u128 b_hi = FACTOR >> 64, b_lo = static_cast<u64>(FACTOR);
    u128 lo_lo = a_lo * b_lo;
    u128 hi_lo = a_hi * b_lo;
    u128 lo_hi = a_lo * b_hi;
    u128 hi_hi = a_hi * b_hi;
    u128 mid = (lo_lo >> 64) + static_cast<u64>(hi_lo) + static_cast<u64>(lo_hi);
    u128 high = hi_hi + (hi_lo >> 64) + (lo_hi >> 64) + (mid >> 64);
    q = high >> 62;
  }
  *quot = q;
  *rem = static_cast<u64>(n - q * DIV);
}
}  // namespace

void parse_u64_into(u64 n, u8* buf, usize* curr) { parse_u64_into_inline(n, buf, curr); }
void udiv_1e19(u128 n, u128* quot, u64* rem) noexcept { udiv_1e19_inline(n, quot, rem); }

Result fmt_u128(u128 n, bool is_nonnegative, Formatter& f) {
  u8 buf[39];
  usize curr = sizeof buf;
  u128 q1;
  u64 r1;
  udiv_1e19_inline(n, &q1, &r1);
  parse_u64_into_inline(r1, buf, &curr);
  if (q1 != 0) {
    // The low chunk is exactly 19 digits.
    constexpr usize TARGET = sizeof buf - 19;
    // parse_u64_into_inline writes no leading zeros, so they are filled in here. 10^19 gives q1 =
    // 1 and r1 = 0: one zero is written, 18 are filled, and curr becomes 20, just enough for the
    // check in the next call.
    __builtin_memset(buf + TARGET, '0', curr - TARGET);
    curr = TARGET;
    u128 q2;
    u64 r2;
    udiv_1e19_inline(q1, &q2, &r2);
    parse_u64_into_inline(r2, buf, &curr);
    // r2 has at most 19 digits, so curr is still at least 1 and slot 0 is free for the top digit.
    if (q2 != 0) {
      // A single digit: 2^128 < 4 * 10^38.
      __builtin_memset(buf + 1, '0', curr - 1);
      buf[0] = static_cast<u8>('0' + static_cast<u32>(q2));
      curr = 0;
    }
  }
  Str digits(reinterpret_cast<const char*>(buf + curr), sizeof buf - curr);
  if (KEEL_LIKELY(f.width_.is_none() && is_nonnegative && !(f.flags_ & FLAG_SIGN_PLUS)))
    return f.buf_->write_str(digits);
  return f.pad_integral(is_nonnegative, Str("", 0), digits);
}

}  // namespace keel::core::fmt::num

#undef NUM_LOC
