/*
 * Turns a parsed format string and its arguments into text on a sink. The free function write
 * alternates literal pieces with calls to the arguments' formatters, loading each placeholder's
 * spec into one shared Formatter first. Formatters can then use the pad functions, which measure
 * the text, emit fill before it, write the body and emit the remaining fill after it. A failed
 * sink write ends the work at once, and output already sent stays in the sink. The number parts at
 * the end can be sent through a Formatter or copied straight into a byte slice.
 */
#include "keel/core/fmt/mod.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/num/fmt.hpp"

namespace keel::core::fmt {

// Encodes c as UTF-8 and hands all its bytes to write_str in one call. For example, 0x20AC falls
// in the three-byte range and becomes E2 82 AC: the top 4 bits, then two groups of 6.
Result Write::write_char(char32_t c) {
  char buf[4];
  usize n;
  u32 v = static_cast<u32>(c);
  if (v < 0x80) {
    buf[0] = static_cast<char>(v);
    n = 1;
  } else if (v < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (v >> 6));
    buf[1] = static_cast<char>(0x80 | (v & 0x3F));
    n = 2;
  } else if (v < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (v >> 12));
    buf[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (v & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (v >> 18));
    buf[1] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (v & 0x3F));
    n = 4;
  }
  return write_str(Str(buf, n));
}

Result Write::write_fmt(const Arguments& args) { return fmt::write(*this, args); }

// The volatile read counts as a side effect, so the compiler may not assume that the endless loop
// terminates.
Result USIZE_MARKER(const void* v, Formatter&) {
  // Never called: count arguments are recognised by this function's address alone.
  for (;;) (void)*static_cast<const volatile usize*>(v);
}


// Gives the text only when no formatting is needed: no pieces yield an empty string, one piece
// yields itself. Any argument, or a second piece, yields None.
Option<Str> Arguments::as_str() const noexcept {
  if (pieces.len() == 0 && args.len() == 0) return Str("");
  if (pieces.len() == 1 && args.len() == 0) return pieces.data()[0];
  return None;
}

// Exact without arguments; otherwise a guess of twice the literal text. One argument after "x = "
// gives 8. A short text that starts with an argument, such as pieces "" and " ms", gives 0, as
// does a doubling that overflows.
usize Arguments::estimated_capacity() const noexcept {
  usize total = 0;
  for (const Str& p : pieces) total += p.len();
  if (args.len() == 0) return total;
  if (pieces.len() > 0 && pieces.data()[0].is_empty() && total < 16) return 0;
  usize twice;
  return __builtin_mul_overflow(total, usize{2}, &twice) ? 0 : twice;
}

namespace fs {
// Reached only at compile time (a checked format string cannot fail at run time).
void format_string_error(const char* why) { panicking::panic(Str(why), KEEL_LOC_HERE("library/core/src/fmt")); }
void negative_count(i64 value, const panic::location::Location& loc) {
  panicking::panic_at(loc, "width or precision argument is negative: {}", value);
}
}  // namespace fs

// Writes straight to the sink without pad, so width, fill and precision have no effect on this
// text.
Result opaque_thunk(const void*, Formatter& f) { return f.write_str(Str("<value>")); }

namespace {
// For FromArg, c.value is an index into args, not the count itself, and must be in range because
// it is not checked here. A None result leaves the width or precision unset.
Option<usize> resolve(const CountSpec& c, slice::Slice<const ArgumentV1> args) {
  switch (c.kind) {
    case CountSpec::Literal: return c.value;
    case CountSpec::FromArg: return args.data()[c.value].as_usize();
    default: return None;
  }
}
}  // namespace

// pieces[k] is the text before placeholder k, so there must be at least as many pieces as
// placeholders, with empty ones where two placeholders touch. Without specs the arguments are
// taken in order and f keeps its initial settings.
Result write(Write& out, const Arguments& args) {
  Formatter f(out);
  const Str* pieces = args.pieces.data();
  const ArgumentV1* argv = args.args.data();
  usize k = 0;
  if (!args.specs_ptr) {
    for (; k < args.args.len(); ++k) {
      if (!pieces[k].is_empty() && out.write_str(pieces[k]).is_err()) return Err(Error{});
      if (argv[k].formatter(argv[k].value, f).is_err()) return Err(Error{});
    }
  } else {
    for (; k < args.specs_len; ++k) {
      const ArgSpec& s = args.specs_ptr[k];
      if (!pieces[k].is_empty() && out.write_str(pieces[k]).is_err()) return Err(Error{});
      // All five settings are assigned for every placeholder, so nothing carries over from the one
      // before.
      f.fill_ = s.fill;
      f.flags_ = s.flags;
      f.align_ = s.align;
      f.width_ = resolve(s.width, args.args);
      f.precision_ = resolve(s.precision, args.args);
      // The position comes from the spec, not from k, which lets placeholders reorder or repeat
      // arguments: "{1}{0}" reads argv[1], then argv[0].
      const ArgumentV1& a = argv[s.position];
      if (a.formatter(a.value, f).is_err()) return Err(Error{});
    }
  }
  // k now equals the number of placeholders, so this is the text after the last one. For a string
  // without placeholders k is 0 and the whole text is written here.
  if (k < args.pieces.len() && out.write_str(pieces[k]).is_err()) return Err(Error{});
  return Ok();
}

// Counts the bytes that begin a character, which for valid UTF-8 is the number of code points: C3
// A9 counts as 1.
usize char_count(Str s) noexcept {
  const u8* p = s.as_ptr();
  usize n = s.len(), count = 0, i = 0;
  if (n >= 32) {
    // A word at a time: count the bytes that are not continuation bytes (10xxxxxx).
    for (; i + 8 <= n; i += 8) {
      u64 w;
      // memcpy permits an unaligned p + i. Byte order does not matter, since only the number of
      // matching bytes is used.
      __builtin_memcpy(&w, p + i, 8);
      // The shift moves each byte's bit 6 under its bit 7. A9 (10101001) keeps its marker, C3
      // (11000011) loses it; bits that cross into the next byte land in bit 0 and are masked off.
      u64 cont = (w & ~(w << 1)) & 0x8080808080808080ull;  // bit7 set and bit6 clear
      count += 8 - static_cast<usize>(__builtin_popcountll(cont));
    }
  }
  for (; i < n; ++i) count += (p[i] & 0xC0) != 0x80;
  return count;
}

// Writes the fill that goes before the text and stores in *post how much the caller must emit
// after it with emit_post_padding. dflt applies only when no alignment was set. Centring puts the
// odd character after the text: n = 5 gives 2 before and 3 after.
Result Formatter::emit_padding(usize n, u8 dflt, usize* post) {
  u8 a = align_ == ALIGN_UNSET ? dflt : align_;
  usize pre;
  switch (a) {
    case ALIGN_LEFT: pre = 0; *post = n; break;
    case ALIGN_RIGHT: pre = n; *post = 0; break;
    default: pre = n / 2; *post = (n + 1) / 2; break;
  }
  for (usize i = 0; i < pre; ++i)
    if (buf_->write_char(fill_).is_err()) return Err(Error{});
  return Ok();
}

Result Formatter::emit_post_padding(usize post) {
  for (usize i = 0; i < post; ++i)
    if (buf_->write_char(fill_).is_err()) return Err(Error{});
  return Ok();
}

// Precision cuts the text first, then width pads what is left, both counted in characters rather
// than bytes. Width 6 and precision 3 turn "abcdef" into "abc" plus three fills, on the right by
// default.
Result Formatter::pad(Str s) {
  if (width_.is_none() && precision_.is_none()) return buf_->write_str(s);
  if (precision_.is_some()) {
    usize p = *precision_, seen = 0;
    const u8* b = s.as_ptr();
    for (usize i = 0; i < s.len(); ++i) {
      if ((b[i] & 0xC0) != 0x80) {
        // Checked only at the first byte of a character, so the cut at i never splits one.
        // Precision 0 stops at i = 0 and leaves an empty text; a text with no more than p
        // characters stays whole.
        if (seen == p) {
          s = Str(s.data(), i);
          break;
        }
        ++seen;
      }
    }
  }
  if (width_.is_none()) return buf_->write_str(s);
  usize count = char_count(s);
  // Returning here also keeps the subtraction below from wrapping around.
  if (count >= *width_) return buf_->write_str(s);
  usize post;
  if (emit_padding(*width_ - count, ALIGN_LEFT, &post).is_err()) return Err(Error{});
  if (buf_->write_str(s).is_err()) return Err(Error{});
  return emit_post_padding(post);
}

// digits holds the magnitude only; the sign comes from is_nonnegative. Its byte length is taken as
// its width, so it must be ASCII. With width 6, prefix "0x" and digits "ff", zero padding gives
// "0x00ff", and the default gives "  0xff".
Result Formatter::pad_integral(bool is_nonnegative, Str prefix, Str digits) {
  usize width = digits.len();
  char32_t sign = 0;
  if (!is_nonnegative) sign = U'-';
  else if (sign_plus()) sign = U'+';
  if (sign) width += 1;
  bool use_prefix = alternate();
  if (use_prefix) width += char_count(prefix);
  auto write_prefix = [&]() -> Result {
    if (sign && buf_->write_char(sign).is_err()) return Err(Error{});
    if (use_prefix && buf_->write_str(prefix).is_err()) return Err(Error{});
    return Ok();
  };
  if (width_.is_none() || *width_ <= width) {
    if (write_prefix().is_err()) return Err(Error{});
    return buf_->write_str(digits);
  }
  usize min = *width_;
  // Sign and prefix go out before the fill so that the zeros stand between them and the digits.
  // The requested fill and alignment are overridden, and right alignment leaves nothing to emit
  // afterwards.
  if (sign_aware_zero_pad()) {
    char32_t old_fill = fill_;
    u8 old_align = align_;
    fill_ = U'0';
    align_ = ALIGN_RIGHT;
    if (write_prefix().is_err()) return Err(Error{});
    usize post;
    if (emit_padding(min - width, ALIGN_RIGHT, &post).is_err()) return Err(Error{});
    if (buf_->write_str(digits).is_err()) return Err(Error{});
    if (emit_post_padding(post).is_err()) return Err(Error{});
    // Restored only after the padding is out, because the padding functions read fill_ and align_
    // from the formatter.
    fill_ = old_fill;
    align_ = old_align;
    return Ok();
  }
  usize post;
  if (emit_padding(min - width, ALIGN_RIGHT, &post).is_err()) return Err(Error{});
  if (write_prefix().is_err()) return Err(Error{});
  if (buf_->write_str(digits).is_err()) return Err(Error{});
  return emit_post_padding(post);
}

Result Formatter::write_formatted_parts(const core::num::fmt::Formatted& formatted) {
  static constexpr char ZEROES[] = "0000000000000000000000000000000000000000000000000000000000000000";
  // A short form (every shortest float, most exact ones) is put together here and reaches the
  // sink in one write; a long one goes piece by piece.
  // A short form (every shortest float, most exact ones) is put together here and reaches the
  // sink in one write; a long one goes piece by piece.
  {
    char out[128];
    usize n = 0;
    bool fits = true;
    auto put = [&](const char* p, usize len) {
      // Comparing with the space left, instead of adding len to n, cannot overflow for a huge len;
      // n never exceeds the buffer size.
      if (len > sizeof out - n) return false;
      for (usize i = 0; i < len; ++i) out[n + i] = p[i];
      n += len;
      return true;
    };
    fits = put(reinterpret_cast<const char*>(formatted.sign.as_ptr()), formatted.sign.len());
    for (usize k = 0; fits && k < formatted.parts.len(); ++k) {
      const core::num::fmt::Part& part = formatted.parts[k];
      switch (part.kind) {
        case core::num::fmt::Part::Zeros:
          fits = part.zeros <= sizeof out - n;
          if (fits) {
            for (usize i = 0; i < part.zeros; ++i) out[n + i] = '0';
            n += part.zeros;
          }
          break;
        case core::num::fmt::Part::Number: {
          // A u16 has at most five digits (65535). They are filled from the right, so 407 stores
          // '7', '0', '4' at indexes 2, 1, 0.
          char d[5];
          const usize len = part.len();
          u16 v = part.number;
          for (usize i = len; i-- > 0;) {
            d[i] = static_cast<char>('0' + v % 10);
            v /= 10;
          }
          fits = put(d, len);
          break;
        }
        case core::num::fmt::Part::Text:
          fits = put(reinterpret_cast<const char*>(part.text.data()), part.text.len());
          break;
      }
    }
    // Nothing has reached the sink before this point, so when the text does not fit, the loop
    // below can start again from the sign without duplicating output.
    if (fits) return buf_->write_str(Str(out, n));
  }
  if (!formatted.sign.is_empty() && buf_->write_str(formatted.sign).is_err()) return Err(Error{});
  for (const core::num::fmt::Part& part : formatted.parts) {
    switch (part.kind) {
      case core::num::fmt::Part::Zeros: {
        usize n = part.zeros;
        // Long runs go out in blocks of 64: 150 zeros become writes of 64, 64 and 22.
        while (n > 64) {
          if (buf_->write_str(Str(ZEROES, 64)).is_err()) return Err(Error{});
          n -= 64;
        }
        if (n > 0 && buf_->write_str(Str(ZEROES, n)).is_err()) return Err(Error{});
        break;
      }
      case core::num::fmt::Part::Number: {
        char s[5];
        usize len = part.len();
        u16 v = part.number;
        for (usize i = len; i-- > 0;) {
          s[i] = static_cast<char>('0' + v % 10);
          v /= 10;
        }
        if (buf_->write_str(Str(s, len)).is_err()) return Err(Error{});
        break;
      }
      case core::num::fmt::Part::Text:
        if (buf_->write_str(Str(reinterpret_cast<const char*>(part.text.data()), part.text.len())).is_err())
          return Err(Error{});
        break;
    }
  }
  return Ok();
}

// Pads on the left by default, unlike pad. With zero padding the sign is written first and taken
// off the width: "-" and "1.5" at width 8 leave 7, so four zeros follow the sign and the result is
// "-00001.5".
Result Formatter::pad_formatted_parts(const core::num::fmt::Formatted& formatted) {
  if (width_.is_none()) return write_formatted_parts(formatted);
  usize width = *width_;
  core::num::fmt::Formatted copy = formatted;
  char32_t old_fill = fill_;
  u8 old_align = align_;
  if (sign_aware_zero_pad()) {
    if (!copy.sign.is_empty() && buf_->write_str(copy.sign).is_err()) return Err(Error{});
    width = width > copy.sign.len() ? width - copy.sign.len() : 0;
    // The sign is already in the sink; clearing it in the copy keeps it from being counted or
    // written again.
    copy.sign = Str("");
    fill_ = U'0';
    align_ = ALIGN_RIGHT;
  }
  usize len = copy.len();
  if (width <= len) {
    if (write_formatted_parts(copy).is_err()) return Err(Error{});
  } else {
    usize post;
    if (emit_padding(width - len, ALIGN_RIGHT, &post).is_err()) return Err(Error{});
    if (write_formatted_parts(copy).is_err()) return Err(Error{});
    if (emit_post_padding(post).is_err()) return Err(Error{});
  }
  fill_ = old_fill;
  align_ = old_align;
  return Ok();
}

// All or nothing: a text that does not fit changes neither the buffer nor len_. Since len_ never
// grows past cap_ here, the subtraction does not wrap.
Result FixedBuf::write_str(Str s) {
  usize n = s.len();
  if (n > cap_ - len_) return Err(Error{});
  char* dst = buf_ + len_;
  const char* src = s.data();
  if (n <= 20) {
    // Short texts (numbers above all) in two-byte steps from the end: numbers are produced
    // as digit pairs filled from the right, and loads of the same size and place as those
    // stores are forwarded at once instead of waiting for them.
    usize i = n;
    // For n = 5 this copies the pairs at 3 and 1, and the odd first byte follows.
    while (i >= 2) {
      i -= 2;
      u16 w;
      __builtin_memcpy(&w, src + i, 2);
      __builtin_memcpy(dst + i, &w, 2);
    }
    if (i) dst[0] = src[0];
  } else if (n <= 32) {
    // Float texts: two overlapping 16-byte copies.
    __builtin_memcpy(dst, src, 16);
    // The second copy ends exactly at n, so nothing past the text is touched. For n = 24 the
    // copies cover bytes 0 to 15 and 8 to 23.
    __builtin_memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n <= 64) {
    // Fixed-point texts of large values: two overlapping 32-byte copies, not a library call.
    __builtin_memcpy(dst, src, 32);
    __builtin_memcpy(dst + n - 32, src + n - 32, 32);
  } else {
    __builtin_memcpy(dst, src, n);
  }
  len_ += n;
  return Ok();
}

}  // namespace keel::core::fmt

namespace keel::core::num::fmt {

// The digit loops use this length to place the last digit, so it must match the decimal width
// exactly. Zero counts as one digit and is written as "0".
usize Part::len() const noexcept {
  switch (kind) {
    case Zeros: return zeros;
    case Number: return number < 10 ? 1 : number < 100 ? 2 : number < 1000 ? 3 : number < 10000 ? 4 : 5;
    default: return text.len();
  }
}

// Checks the space before copying, so None means that this part wrote nothing; otherwise the
// result is the number of bytes written.
option::Option<usize> Part::write(slice::Slice<u8> out) const noexcept {
  usize n = len();
  if (out.len() < n) return option::None;
  u8* p = out.data();
  switch (kind) {
    case Zeros: __builtin_memset(p, '0', n); break;
    case Number: {
      u16 v = number;
      for (usize i = n; i-- > 0;) {
        p[i] = static_cast<u8>('0' + v % 10);
        v /= 10;
      }
      break;
    }
    default:
      // memcpy requires valid pointers even for zero bytes, so an empty text skips the call.
      if (n) __builtin_memcpy(p, text.data(), n);
      break;
  }
  return n;
}

usize Formatted::len() const noexcept {
  usize n = sign.len();
  for (const Part& p : parts) n += p.len();
  return n;
}

// Returns the total bytes written, or None as soon as the sign or a part does not fit. Earlier
// parts then remain in out: "-", 1, ".", 5 needs 4 bytes, and with 3 the slice holds "-1." when
// None is returned.
option::Option<usize> Formatted::write(slice::Slice<u8> out) const noexcept {
  if (out.len() < sign.len()) return option::None;
  if (sign.len()) __builtin_memcpy(out.data(), sign.data(), sign.len());
  usize w = sign.len();
  for (const Part& p : parts) {
    // Each successful part reports no more than the space it was given, so w stays within
    // out.len().
    auto r = p.write(slice::Slice<u8>(out.data() + w, out.len() - w));
    if (r.is_none()) return option::None;
    w += *r;
  }
  return w;
}

}  // namespace keel::core::num::fmt
