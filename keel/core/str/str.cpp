#include "keel/core/str/str.hpp"

#include "keel/core/fmt/format_string.hpp"

namespace keel::core::str {

namespace {
// A `start..end` range in debug form.
struct ByteRange {
  usize start, end;
};
}  // namespace
}  // namespace keel::core::str

namespace keel::core::fmt {
template <> struct Debug<str::ByteRange> {
  static Result fmt(const str::ByteRange& r, Formatter& f) { return write_to(f, "{}..{}", r.start, r.end); }
};
}  // namespace keel::core::fmt

namespace keel::core::str {

void slice_error_fail(Str s, usize begin, usize end, const panic::location::Location& loc) {
  constexpr usize MAX_DISPLAY_LENGTH = 256;
  usize trunc = s.len();
  bool cut = false;
  if (s.len() > MAX_DISPLAY_LENGTH) {
    trunc = MAX_DISPLAY_LENGTH;
    while (!s.is_char_boundary(trunc)) --trunc;
    cut = true;
  }
  Str shown(s.data(), trunc);
  Str ellipsis = cut ? Str("[...]") : Str("");

  if (begin > s.len() || end > s.len()) {
    usize oob = begin > s.len() ? begin : end;
    panicking::panic_at(loc, "byte index {} is out of bounds of `{}`{}", oob, shown, ellipsis);
  }
  if (begin > end) {
    panicking::panic_at(loc, "begin <= end ({} <= {}) when slicing `{}`{}", begin, end, shown, ellipsis);
  }
  usize index = !s.is_char_boundary(begin) ? begin : end;
  usize char_start = index;
  while (!s.is_char_boundary(char_start)) --char_start;
  const u8* p = s.as_ptr() + char_start;
  u8 b = p[0];
  usize w = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = w == 1   ? b
               : w == 2 ? ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu)
               : w == 3 ? ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu)
                        : ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  ByteRange range{char_start, char_start + w};
  panicking::panic_at(loc, "byte index {} is not a char boundary; it is inside {:?} (bytes {:?}) of `{}`{}", index, c,
                      range, shown, ellipsis);
}

}  // namespace keel::core::str
