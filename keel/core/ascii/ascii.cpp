/*
 * Turns bytes into printable ASCII escapes, singly or for a whole slice. The slice formatter asks
 * the single-byte function about each byte, and the length of the answer tells it whether to copy
 * the byte or replace it.
 */
#include "keel/core/ascii/ascii.hpp"

namespace keel::core::ascii {

EscapeDefault escape_default(u8 c) noexcept {
  constexpr char HEX[] = "0123456789abcdef";
  u8 d[4] = {0, 0, 0, 0};
  switch (c) {
    case '\t': d[0] = '\\', d[1] = 't'; return EscapeDefault(d, 2);
    case '\r': d[0] = '\\', d[1] = 'r'; return EscapeDefault(d, 2);
    case '\n': d[0] = '\\', d[1] = 'n'; return EscapeDefault(d, 2);
    case '\\':
    case '\'':
    case '"': d[0] = '\\', d[1] = c; return EscapeDefault(d, 2);
    default: break;
  }
  if (c >= 0x20 && c <= 0x7E) {
    d[0] = c;
    return EscapeDefault(d, 1);
  }
  // High nibble first: 0x7F picks HEX[7] and HEX[15], giving \x7f.
  d[0] = '\\', d[1] = 'x', d[2] = static_cast<u8>(HEX[c >> 4]), d[3] = static_cast<u8>(HEX[c & 0xF]);
  return EscapeDefault(d, 4);
}

}  // namespace keel::core::ascii

namespace keel::core::fmt {

Result Display<slice::EscapeAscii>::fmt(const slice::EscapeAscii& e, Formatter& f) {
  // Runs of bytes that stand for themselves are written in one piece.
  const u8* p = e.bytes().data();
  const usize n = e.bytes().len();
  usize from = 0;
  for (usize i = 0; i < n; ++i) {
    ascii::EscapeDefault esc = ascii::escape_default(p[i]);
    if (esc.len() == 1) continue;
    if (i > from) {
      Result r = f.write_str(str::Str(reinterpret_cast<const char*>(p) + from, i - from));
      if (r.is_err()) return r;
    }
    Result r = f.write_str(esc.as_str());
    if (r.is_err()) return r;
    // The next run starts after the escaped byte. The bytes a, 0x01, b are written as a, then
    // \x01, then b after the loop.
    from = i + 1;
  }
  if (n > from) return f.write_str(str::Str(reinterpret_cast<const char*>(p) + from, n - from));
  return result::Ok();
}

}  // namespace keel::core::fmt
