/*
 * Does exact decimal arithmetic on an array of digit values 0 to 9. parse_decimal fills a Decimal
 * from text, the shifts scale it in place by powers of two, and round reads off the integer part.
 * Parsing and shifting both strip trailing zeros, and round depends on that to recognise a tie.
 * Non-zero digits that do not fit survive only as the truncated flag.
 */
#include "keel/core/num/dec2flt/decimal.hpp"

#include "keel/core/num/dec2flt/common.hpp"
#include "keel/core/num/dec2flt/table.hpp"

namespace keel::core::num::dec2flt::decimal {

using common::is_8digits;
using common::is_digit;
using common::read_u64;
using common::write_u64;

u64 Decimal::round() const noexcept {
  if (digit_count == 0 || point_position < 0) return 0;
  // At most 18 integer digits get past this line, so n cannot overflow.
  if (point_position > 18) return ~u64{0};
  usize dp = static_cast<usize>(point_position);
  u64 n = 0;
  for (usize i = 0; i < dp; ++i) {
    n *= 10;
    if (i < digit_count) n += digits[i];
  }
  bool round_up = false;
  if (dp < digit_count) {
    round_up = digits[dp] >= 5;
    // A 5 in last place is a tie only if nothing was cut off after it. With dp == 0 the integer
    // part is 0, which is even, so 0.5 gives 0.
    if (digits[dp] == 5 && dp + 1 == digit_count) round_up = truncated || (dp != 0 && (digits[dp - 1] & 1) != 0);
  }
  return round_up ? n + 1 : n;
}

namespace {
// The number of digits the value gains when multiplied by 2^shift.
usize left_shift_new_digits(const Decimal& d, usize shift) noexcept {
  // An entry packs the larger possible gain in its top 5 bits and an offset into POW5_DIGITS in
  // the low 11; the next entry's offset ends the run. Digits that compare below 5^shift gain one
  // fewer: for shift 2 the bound is 25, so 25 becomes 100 and gains one, while 2 becomes 8 and
  // gains none.
  u16 a = LEFT_SHIFT_DIGITS[shift & 63], b = LEFT_SHIFT_DIGITS[(shift & 63) + 1];
  usize nd = a >> 11;
  usize from = a & 0x7FF, to = b & 0x7FF;
  for (usize i = 0; i < to - from; ++i) {
    if (i >= d.digit_count) return nd - 1;
    u8 p5 = POW5_DIGITS[from + i];
    if (d.digits[i] == p5) continue;
    return d.digits[i] < p5 ? nd - 1 : nd;
  }
  return nd;
}
}  // namespace

// Multiplies from the last digit to the first, carrying in n. Writing starts new_digits further
// right, so no unread digit is overwritten. With shift <= 60, n stays below 10 * 2^60 and fits 64
// bits.
void Decimal::left_shift(usize shift) noexcept {
  if (digit_count == 0) return;
  usize new_digits = left_shift_new_digits(*this, shift);
  usize read = digit_count, write = digit_count + new_digits;
  u64 n = 0;
  while (read != 0) {
    --read;
    --write;
    n += static_cast<u64>(digits[read]) << shift;
    u64 q = n / 10, r = n - 10 * q;
    if (write < MAX_DIGITS) digits[write] = static_cast<u8>(r);
    else if (r > 0) truncated = true;
    n = q;
  }
  while (n > 0) {
    --write;
    u64 q = n / 10, r = n - 10 * q;
    if (write < MAX_DIGITS) digits[write] = static_cast<u8>(r);
    else if (r > 0) truncated = true;
    n = q;
  }
  digit_count += new_digits;
  if (digit_count > MAX_DIGITS) digit_count = MAX_DIGITS;
  point_position += static_cast<i32>(new_digits);
  trim();
}

// Long division from the first digit: n >> shift is the next quotient digit and n & mask the
// remainder. Halving 3 yields 1, then 10 / 2 = 5, so the digits are 15 and the point stays after
// the 1.
void Decimal::right_shift(usize shift) noexcept {
  usize read = 0, write = 0;
  u64 n = 0;
  while ((n >> shift) == 0) {
    if (read < digit_count) {
      n = 10 * n + digits[read];
      ++read;
    } else if (n == 0) {
      return;
    } else {
      // The digits have run out, so zeros are appended; read still counts them because the point
      // moves by read - 1.
      while ((n >> shift) == 0) {
        n *= 10;
        ++read;
      }
      break;
    }
  }
  point_position -= static_cast<i32>(read) - 1;
  if (point_position < -DECIMAL_POINT_RANGE) {
    digit_count = 0;
    point_position = 0;
    truncated = false;
    return;
  }
  u64 mask = (u64{1} << shift) - 1;
  while (read < digit_count) {
    u8 nd = static_cast<u8>(n >> shift);
    n = 10 * (n & mask) + digits[read];
    ++read;
    digits[write++] = nd;
  }
  while (n > 0) {
    u8 nd = static_cast<u8>(n >> shift);
    n = 10 * (n & mask);
    if (write < MAX_DIGITS) digits[write++] = nd;
    else if (nd > 0) truncated = true;
  }
  digit_count = write;
  trim();
}

void parse_decimal(const u8* s, usize n, Decimal& d) noexcept {
  d.digit_count = 0;
  d.point_position = 0;
  d.truncated = false;
  const u8* p = s;
  const u8* const end = s + n;
  while (p < end && *p == '0') ++p;
  const u8* const start = p;
  while (p < end && is_digit(*p)) d.try_add_digit(static_cast<u8>(*p++ - '0'));
  if (p < end && *p == '.') {
    ++p;
    const u8* first = p;
    if (d.digit_count == 0)
      while (p < end && *p == '0') ++p;
    while (end - p >= 8 && d.digit_count + 8 < Decimal::MAX_DIGITS) {
      u64 v = read_u64(p);
      if (!is_8digits(v)) break;
      write_u64(d.digits + d.digit_count, v - 0x3030303030303030ull);
      d.digit_count += 8;
      p += 8;
    }
    while (p < end && is_digit(*p)) d.try_add_digit(static_cast<u8>(*p++ - '0'));
    d.point_position = static_cast<i32>(first - p);
  }
  if (d.digit_count != 0) {
    // Trailing zeros (the point aside) carry no digits.
    usize zeros = 0;
    // Must run before the cap below: a 1 followed by 900 zeros shrinks to one digit and is not
    // marked truncated. Since the last remaining digit is non-zero, cutting at 768 does lose a
    // non-zero digit.
    for (const u8* q = p; q > start;) {
      --q;
      if (*q == '0') ++zeros;
      else if (*q != '.') break;
    }
    d.point_position += static_cast<i32>(zeros);
    d.digit_count -= zeros;
    d.point_position += static_cast<i32>(d.digit_count);
    if (d.digit_count > Decimal::MAX_DIGITS) {
      d.truncated = true;
      d.digit_count = Decimal::MAX_DIGITS;
    }
  }
  if (p < end && (*p | 0x20) == 'e') {
    ++p;
    bool neg = false;
    if (p < end && *p == '-') {
      neg = true;
      ++p;
    } else if (p < end && *p == '+') {
      ++p;
    }
    i32 e = 0;
    while (p < end && is_digit(*p)) {
      // Stops growing once e reaches 65536, so it cannot exceed 655359, while the remaining digits
      // are still consumed.
      if (e < 0x10000) e = 10 * e + (*p - '0');
      ++p;
    }
    d.point_position += neg ? -e : e;
  }
  // A reused Decimal may hold old digits past these slots, so readers must go by digit_count.
  for (usize i = d.digit_count; i < Decimal::MAX_DIGITS_WITHOUT_OVERFLOW; ++i) d.digits[i] = 0;
}

}  // namespace keel::core::num::dec2flt::decimal
