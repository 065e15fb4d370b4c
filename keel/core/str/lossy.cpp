/*
 * Cuts a byte slice into runs of well-formed UTF-8, each paired with the ill-formed bytes that
 * stopped it, and prints bytes in two forms built on those chunks. The scanner keeps no state but
 * the unread slice, which each call shortens from the front. Both formatters run their own scanner
 * over the source and stop at the first failed write, so part of the output may already be out
 * when they return an error.
 */
#include "keel/core/str/lossy.hpp"

#include "keel/core/char/escape.hpp"
#include "keel/core/str/validations.hpp"

namespace keel::core::str::lossy {

namespace {
// The top bit of each of eight bytes: a word that gives zero under it is all ASCII, in either byte
// order.
constexpr u64 NONASCII_MASK = 0x8080808080808080ull;
// As signed values 0x80 to 0xBF are -128 to -65, so one comparison tests the whole range.
inline bool is_cont(u8 b) noexcept { return static_cast<i8>(b) < -64; }
}  // namespace

option::Option<Utf8Chunk> Utf8Chunks::next() noexcept {
  if (source_.is_empty()) return option::None;
  const u8* s = source_.data();
  const usize n = source_.len();
  // A byte past the end reads as 0, which no sequence accepts: a cut-off sequence is invalid.
  auto get = [&](usize k) -> u8 { return k < n ? s[k] : 0; };

  usize i = 0;
  usize valid_up_to = 0;
  while (i < n) {
    const u8 byte = s[i];
    if (byte < 0x80) {
      // ASCII: a word at a time while there is one.
      ++i;
      while (i + 8 <= n) {
        u64 w;
        __builtin_memcpy(&w, s + i, 8);
        if (w & NONASCII_MASK) break;
        i += 8;
      }
      valid_up_to = i;
      continue;
    }
    // The lead byte is taken before its followers are checked, so a failed sequence leaves at
    // least one byte in the run and the next call moves on. A refused byte is not taken: for E2 82
    // 41, `i` stops at 2, the run is E2 82, and 41 starts the next chunk.
    ++i;
    bool ok = true;
    switch (validations::UTF8_WIDTH[byte]) {
      case 2:
        if (!is_cont(get(i))) ok = false;
        else ++i;
        break;
      case 3: {
        u8 b = get(i);
        bool second;
        // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F a
        // surrogate.
        if (byte == 0xE0) second = b >= 0xA0 && b <= 0xBF;
        else if (byte == 0xED) second = b >= 0x80 && b <= 0x9F;
        else second = is_cont(b);
        if (!second) {
          ok = false;
          break;
        }
        ++i;
        if (!is_cont(get(i))) {
          ok = false;
          break;
        }
        ++i;
        break;
      }
      case 4: {
        u8 b = get(i);
        bool second;
        // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would
        // pass U+10FFFF.
        if (byte == 0xF0) second = b >= 0x90 && b <= 0xBF;
        else if (byte == 0xF4) second = b >= 0x80 && b <= 0x8F;
        else second = is_cont(b);
        if (!second) {
          ok = false;
          break;
        }
        ++i;
        if (!is_cont(get(i))) {
          ok = false;
          break;
        }
        ++i;
        if (!is_cont(get(i))) {
          ok = false;
          break;
        }
        ++i;
        break;
      }
      default: ok = false; break;
    }
    if (!ok) break;
    valid_up_to = i;
  }
  // [0, valid_up_to) is text, [valid_up_to, i) the invalid run (empty if the input ran out).
  Utf8Chunk chunk{Str::from_utf8_unchecked(s, valid_up_to), slice::Slice<const u8>(s + valid_up_to, i - valid_up_to)};
  source_ = slice::Slice<const u8>(s + i, n - i);
  return chunk;
}

}  // namespace keel::core::str::lossy

namespace keel::core::fmt {

Result Debug<str::lossy::Debug>::fmt(const str::lossy::Debug& d, Formatter& f) {
  Write& w = f.sink();
  if (w.write_char(U'"').is_err()) return Err(Error{});
  static const char HEX[] = "0123456789ABCDEF";
  str::lossy::Utf8Chunks chunks(d.source);
  for (const str::lossy::Utf8Chunk& chunk : chunks) {
    // The valid part with both quotes escaped, unescaped runs written whole.
    Str valid = chunk.valid();
    const u8* p = valid.as_ptr();
    usize from = 0, i = 0;
    while (i < valid.len()) {
      usize at = i, width;
      char32_t c = str::validations::decode_unchecked(p + i, &width);
      i += width;
      char_::EscapeDebug esc = char_::escape_debug_ext(c, /*escape_single_quote=*/true, /*escape_double_quote=*/true);
      if (esc.is_unescaped()) continue;
      // Characters held back since `from` must go out before the escape, or the order would
      // change.
      if (at > from && w.write_str(Str(valid.data() + from, at - from)).is_err()) return Err(Error{});
      for (char32_t e : esc)
        if (w.write_char(e).is_err()) return Err(Error{});
      from = i;
    }
    if (from < valid.len() && w.write_str(Str(valid.data() + from, valid.len() - from)).is_err()) return Err(Error{});
    // Each invalid byte as \xHH.
    for (u8 b : chunk.invalid()) {
      char buf[4] = {'\\', 'x', HEX[b >> 4], HEX[b & 0xF]};
      if (w.write_str(Str(buf, 4)).is_err()) return Err(Error{});
    }
  }
  return w.write_char(U'"');
}

Result Display<str::lossy::Display>::fmt(const str::lossy::Display& d, Formatter& f) {
  str::lossy::Utf8Chunks chunks(d.source);
  auto first = chunks.next();
  // Empty input has no chunk but still goes through padding.
  if (first.is_none()) return f.pad(Str(""));
  // Only the last chunk can lack an invalid run, so this one is the whole input and can be padded
  // as one text.
  if (first->invalid().is_empty()) return f.pad(first->valid());
  constexpr Str REPLACEMENT("\xEF\xBF\xBD", 3);
  Write& w = f.sink();
  if (w.write_str(first->valid()).is_err() || w.write_str(REPLACEMENT).is_err()) return Err(Error{});
  while (auto chunk = chunks.next()) {
    if (w.write_str(chunk->valid()).is_err()) return Err(Error{});
    if (!chunk->invalid().is_empty() && w.write_str(REPLACEMENT).is_err()) return Err(Error{});
  }
  return Ok();
}

}  // namespace keel::core::fmt
