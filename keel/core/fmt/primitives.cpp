#include "keel/core/fmt/primitives.hpp"

#include "keel/core/char/escape.hpp"

namespace keel::core::fmt {

Result str_display(Str s, Formatter& f) { return f.pad(s); }

namespace {
// Decodes the scalar at `p[i]` of valid UTF-8 text, advancing `i`.
char32_t next_scalar(const u8* p, usize& i) {
  u8 b = p[i];
  if (b < 0x80) {
    i += 1;
    return b;
  }
  if (b < 0xE0) {
    char32_t c = ((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
    i += 2;
    return c;
  }
  if (b < 0xF0) {
    char32_t c = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
    i += 3;
    return c;
  }
  char32_t c = ((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
  i += 4;
  return c;
}
}  // namespace

Result str_debug(Str s, Formatter& f) {
  Write& w = f.sink();
  if (w.write_char(U'"').is_err()) return Err(Error{});
  const u8* p = s.as_ptr();
  usize from = 0, i = 0;
  while (i < s.len()) {
    usize at = i;
    char32_t c = next_scalar(p, i);
    char_::EscapeDebug esc = char_::escape_debug_ext(c, /*escape_single_quote=*/false, /*escape_double_quote=*/true);
    if (esc.is_unescaped()) continue;
    if (at > from && w.write_str(Str(s.data() + from, at - from)).is_err()) return Err(Error{});
    for (char32_t e : esc)
      if (w.write_char(e).is_err()) return Err(Error{});
    from = i;
  }
  if (from < s.len() && w.write_str(Str(s.data() + from, s.len() - from)).is_err()) return Err(Error{});
  return w.write_char(U'"');
}

Result char_display(char32_t c, Formatter& f) {
  if (f.width_.is_none() && f.precision_.is_none()) return f.sink().write_char(c);
  char buf[4];
  FixedBuf fb(buf, 4);
  (void)static_cast<Write&>(fb).write_char(c);
  return f.pad(fb.as_str());
}

Result char_debug(char32_t c, Formatter& f) {
  Write& w = f.sink();
  if (w.write_char(U'\'').is_err()) return Err(Error{});
  for (char32_t e : char_::escape_debug_ext(c, /*escape_single_quote=*/true, /*escape_double_quote=*/false))
    if (w.write_char(e).is_err()) return Err(Error{});
  return w.write_char(U'\'');
}

Result Debug<Alignment>::fmt(Alignment a, Formatter& f) {
  switch (a) {
    case Alignment::Left: return f.write_str(Str("Left"));
    case Alignment::Right: return f.write_str(Str("Right"));
    default: return f.write_str(Str("Center"));
  }
}

namespace {
constexpr char DEC_DIGITS_LUT[] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of `n` ending at `end`; returns the first digit's position.
char* write_dec(u64 n, char* end) {
  char* cur = end;
  while (n >= 10000) {
    u64 rem = n % 10000;
    n /= 10000;
    u64 d1 = (rem / 100) << 1, d2 = (rem % 100) << 1;
    cur -= 4;
    __builtin_memcpy(cur, DEC_DIGITS_LUT + d1, 2);
    __builtin_memcpy(cur + 2, DEC_DIGITS_LUT + d2, 2);
  }
  if (n >= 100) {
    u64 d1 = (n % 100) << 1;
    n /= 100;
    cur -= 2;
    __builtin_memcpy(cur, DEC_DIGITS_LUT + d1, 2);
  }
  if (n < 10) {
    *--cur = static_cast<char>('0' + n);
  } else {
    cur -= 2;
    __builtin_memcpy(cur, DEC_DIGITS_LUT + (n << 1), 2);
  }
  return cur;
}
}  // namespace

Result fmt_u64(u64 n, bool is_nonnegative, Formatter& f) {
  char buf[20];
  char* end = buf + sizeof buf;
  char* start = write_dec(n, end);
  return f.pad_integral(is_nonnegative, Str(""), Str(start, static_cast<usize>(end - start)));
}

Result fmt_u128(u128 n, bool is_nonnegative, Formatter& f) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* cur = end;
  constexpr u64 E19 = 10000000000000000000ull;
  while (n >= E19) {
    u64 low = static_cast<u64>(n % E19);
    n /= E19;
    char* s = write_dec(low, cur);
    while (s > cur - 19) *--s = '0';
    cur -= 19;
  }
  cur = write_dec(static_cast<u64>(n), cur);
  return f.pad_integral(is_nonnegative, Str(""), Str(cur, static_cast<usize>(end - cur)));
}

namespace {
Str radix_prefix(u32 radix) { return radix == 16 ? Str("0x") : radix == 8 ? Str("0o") : Str("0b"); }
}  // namespace

Result fmt_radix_u64(u64 n, u32 radix, bool upper, Formatter& f) {
  char buf[64];
  char* end = buf + sizeof buf;
  char* cur = end;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    *--cur = digits[n % radix];
    n /= radix;
  } while (n);
  return f.pad_integral(true, radix_prefix(radix), Str(cur, static_cast<usize>(end - cur)));
}

Result fmt_radix_u128(u128 n, u32 radix, bool upper, Formatter& f) {
  char buf[128];
  char* end = buf + sizeof buf;
  char* cur = end;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    *--cur = digits[static_cast<u32>(n % radix)];
    n /= radix;
  } while (n);
  return f.pad_integral(true, radix_prefix(radix), Str(cur, static_cast<usize>(end - cur)));
}

Result pointer_fmt_inner(usize addr, Formatter& f) {
  Option<usize> old_width = f.width_;
  u32 old_flags = f.flags_;
  if (f.alternate()) {
    f.flags_ |= FLAG_SIGN_AWARE_ZERO_PAD;
    if (f.width_.is_none()) f.width_ = usize{18};
  }
  f.flags_ |= FLAG_ALTERNATE;
  Result r = fmt_radix_u64(addr, 16, false, f);
  f.width_ = old_width;
  f.flags_ = old_flags;
  return r;
}

}  // namespace keel::core::fmt
