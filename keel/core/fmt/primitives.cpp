/*
 * Writes text, characters, alignments and addresses through a Formatter. Display text goes through
 * `pad`, except for a character with neither width nor precision, while the quoted debug forms
 * write to the sink themselves and stop at the first failed write. Addresses go to the integer
 * formatter under options changed for that one call.
 */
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
    // For example, the bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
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
  const usize n = s.len();
  while (i < n) {
    // Printable ASCII other than the quote and the backslash is never escaped.
    u8 b = p[i];
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    usize at = i;
    char32_t c = next_scalar(p, i);
    char_::EscapeDebug esc = char_::escape_debug_ext(c, /*escape_single_quote=*/false, /*escape_double_quote=*/true);
    // Leaving `from` alone keeps this character in the pending run, which is later written in one
    // call.
    if (esc.is_unescaped()) continue;
    // For the text a"b the quote is at 1: the run a goes out first, then the escape, and `from`
    // becomes 2 so that b starts the next run.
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

Result pointer_fmt_inner(usize addr, Formatter& f) {
  Option<usize> old_width = f.width_;
  u32 old_flags = f.flags_;
  if (f.alternate()) {
    f.flags_ |= FLAG_SIGN_AWARE_ZERO_PAD;
    // 18 columns are the two of "0x" plus 16 digits; a width already set is kept.
    if (f.width_.is_none()) f.width_ = usize{18};
  }
  // Set only after the test above, which would otherwise succeed for every pointer.
  f.flags_ |= FLAG_ALTERNATE;
  Result r = num::fmt_radix_u64(addr, num::Radix::LowerHex, f);
  // Restored on failure too, since the caller goes on using the same formatter.
  f.width_ = old_width;
  f.flags_ = old_flags;
  return r;
}

}  // namespace keel::core::fmt
