/*
 * Turns empty results of the checked Duration arithmetic into panics, and writes durations as text
 * for debug formatting. The add, sub, mul and div forms call their checked counterparts and either
 * unwrap the value or panic at the location they were given. For text, the largest unit among s,
 * ms and µs that leaves a nonzero whole part is chosen, with ns for the rest, and a shared decimal
 * writer then produces, rounds and pads the digits.
 */
#include "keel/core/time/duration.hpp"

namespace keel::core::time {

Duration Duration::make(u64 secs, u32 nanos, const Location& loc) {
  u64 extra = nanos / NANOS_PER_SEC;
  u64 s;
  if (__builtin_add_overflow(secs, extra, &s)) panicking::panic(str::Str("overflow in Duration::new"), loc);
  return Duration(s, nanos % NANOS_PER_SEC);
}

Duration Duration::add(Duration o, const Location& loc) const {
  auto r = checked_add(o);
  if (r.is_none()) panicking::panic(str::Str("overflow when adding durations"), loc);
  return *r;
}
Duration Duration::sub(Duration o, const Location& loc) const {
  auto r = checked_sub(o);
  if (r.is_none()) panicking::panic(str::Str("overflow when subtracting durations"), loc);
  return *r;
}
Duration Duration::mul(u32 k, const Location& loc) const {
  auto r = checked_mul(k);
  if (r.is_none()) panicking::panic(str::Str("overflow when multiplying duration by scalar"), loc);
  return *r;
}
Duration Duration::div(u32 d, const Location& loc) const {
  auto r = checked_div(d);
  if (r.is_none()) panicking::panic(str::Str("divide by zero error when dividing duration by scalar"), loc);
  return *r;
}

}  // namespace keel::core::time

namespace keel::core::fmt {

namespace {
usize decimal_digits(u64 v) {
  usize n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// `divisor` is the place value of the first fractional digit: for 1500ms the fraction is 500000000
// and the divisor 100000000, which gives the digit 5 and no remainder, so "1.5".
Result fmt_decimal(Formatter& f, u64 integer_part, u32 fractional_part, u32 divisor, str::Str prefix,
                   str::Str postfix) {
  char buf[9] = {'0', '0', '0', '0', '0', '0', '0', '0', '0'};
  usize end_limit = f.precision().is_some() ? (*f.precision() < 9 ? *f.precision() : 9) : 9;
  usize pos = 0;
  // Stopping at a zero remainder drops trailing zeros and also keeps the division away from a
  // divisor that has reached 0 after the last digit.
  while (fractional_part > 0 && pos < end_limit) {
    buf[pos] = static_cast<char>('0' + fractional_part / divisor);
    fractional_part %= divisor;
    divisor /= 10;
    ++pos;
  }
  // The remainder is compared with half of the last kept place, halves going up: 1235ms at
  // precision 2 leaves 5000000 against 1000000 * 5 and becomes 1.24.
  if (fractional_part > 0 && fractional_part >= divisor * 5) {
    // Round up, carrying through trailing nines; all nines (or no digit) carry into the
    // integer part, which wraps at its maximum.
    bool carried = true;
    usize rev = pos;
    while (carried && rev > 0) {
      --rev;
      if (buf[rev] < '9') {
        buf[rev] = static_cast<char>(buf[rev] + 1);
        carried = false;
      } else {
        buf[rev] = '0';
      }
    }
    if (carried) integer_part += 1;
  }
  // Without a precision, just the produced digits are shown. With one, up to 9 come from the
  // zero-filled buffer and `emit` appends the rest as zeros.
  usize end = f.precision().is_some() ? (*f.precision() < 9 ? *f.precision() : 9) : pos;
  usize frac_width = f.precision().is_some() ? *f.precision() : pos;

  auto emit = [&](Write& w) -> Result {
    if (!prefix.is_empty() && w.write_str(prefix).is_err()) return Err(Error{});
    char ibuf[20];
    usize n = 0;
    u64 v = integer_part;
    do {
      ibuf[19 - n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    if (w.write_str(Str(ibuf + 20 - n, n)).is_err()) return Err(Error{});
    if (end > 0) {
      if (w.write_char(U'.').is_err()) return Err(Error{});
      if (w.write_str(Str(buf, end)).is_err()) return Err(Error{});
      for (usize i = end; i < frac_width; ++i)
        if (w.write_char(U'0').is_err()) return Err(Error{});
    }
    return w.write_str(postfix);
  };

  if (f.width().is_none()) return emit(f.sink());
  // Measured after rounding, so a carry such as 999.9 to 1000.0 counts its extra digit. The
  // postfix is counted in characters because the micro sign takes two bytes.
  usize len = prefix.len() + char_count(postfix) + decimal_digits(integer_part) + (end > 0 ? 1 + frac_width : 0);
  usize width = *f.width();
  if (width <= len) return emit(f.sink());
  usize post;
  if (f.emit_padding(width - len, ALIGN_LEFT, &post).is_err()) return Err(Error{});
  if (emit(f.sink()).is_err()) return Err(Error{});
  return f.emit_post_padding(post);
}
}  // namespace

Result Debug<time::Duration>::fmt(const time::Duration& d, Formatter& f) {
  str::Str prefix = f.sign_plus() ? str::Str("+") : str::Str("");
  u64 secs = d.as_secs();
  u32 nanos = d.subsec_nanos();
  if (secs > 0) return fmt_decimal(f, secs, nanos, time::NANOS_PER_SEC / 10, prefix, str::Str("s"));
  if (nanos >= time::NANOS_PER_MILLI)
    return fmt_decimal(f, nanos / time::NANOS_PER_MILLI, nanos % time::NANOS_PER_MILLI, time::NANOS_PER_MILLI / 10,
                       prefix, str::Str("ms"));
  if (nanos >= time::NANOS_PER_MICRO)
    return fmt_decimal(f, nanos / time::NANOS_PER_MICRO, nanos % time::NANOS_PER_MICRO, time::NANOS_PER_MICRO / 10,
                       prefix, str::Str("\xC2\xB5s"));
  return fmt_decimal(f, nanos, 0, 1, prefix, str::Str("ns"));
}

}  // namespace keel::core::fmt
