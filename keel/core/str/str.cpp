/*
 * Searches, splits, trims and slices text, and builds the panic messages for bad slices. Searches
 * pick a path by needle: a plain byte search for one-byte needles, and otherwise the two-way or
 * character searcher, with a vector scan tried first for forward substring search. Splitting runs
 * a searcher and cuts the text around its first match from the chosen end. Results that are text
 * are views into the receiver's bytes, cut without checks, so each caller must have established
 * character boundaries first.
 */
#include "keel/core/str/str.hpp"

#include "keel/core/str/utf8_simd.hpp"

#include "keel/core/char/methods.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/core/slice/memchr.hpp"
#include "keel/core/str/count.hpp"
#include "keel/core/str/iter.hpp"
#include "keel/core/str/pattern.hpp"
#include "keel/core/str/validations.hpp"

namespace keel::core::str {

namespace {
// A `start..end` range in debug form.
struct ByteRange {
  usize start, end;
};
}  // namespace
}  // namespace keel::core::str

namespace keel::core::fmt {
// Must precede the `{:?}` use in `slice_error_fail`, because a specialization has to be declared
// before anything instantiates it.
template <> struct Debug<str::ByteRange> {
  static Result fmt(const str::ByteRange& r, Formatter& f) { return write_to(f, "{}..{}", r.start, r.end); }
};
}  // namespace keel::core::fmt

namespace keel::core::str {

using option::None;
using option::Option;

// Expects a range that really is invalid. The checks run in order: bounds, then begin <= end, and
// what remains is taken to be an offset inside a character.
void slice_error_fail(Str s, usize begin, usize end, const panic::location::Location& loc) {
  constexpr usize MAX_DISPLAY_LENGTH = 256;
  // The text shown: at most 256 bytes, cut back to a character boundary.
  usize trunc = s.len();
  bool cut = false;
  if (s.len() > MAX_DISPLAY_LENGTH) {
    // If a three-byte character starts at 255, byte 256 is inside it and the cut moves back to
    // 255.
    trunc = MAX_DISPLAY_LENGTH;
    while (!s.is_char_boundary(trunc)) --trunc;
    cut = true;
  }
  Str shown(s.data(), trunc);
  Str ellipsis = cut ? Str("[...]") : Str("");

  // Comes first because the boundary lookup and decoding below need offsets within the text. If
  // both offsets are too large, `begin` is reported.
  if (begin > s.len() || end > s.len()) {
    usize oob = begin > s.len() ? begin : end;
    panicking::panic_at(loc, "byte index {} is out of bounds of `{}`{}", oob, shown, ellipsis);
  }
  if (begin > end) {
    panicking::panic_at(loc, "begin <= end ({} <= {}) when slicing `{}`{}", begin, end, shown, ellipsis);
  }
  // For "aé" sliced 0..2, `begin` is a boundary, so `index` is 2; stepping back gives `char_start`
  // 1, the width is 2 and the range shown is 1..3.
  usize index = !s.is_char_boundary(begin) ? begin : end;
  usize char_start = index;
  while (!s.is_char_boundary(char_start)) --char_start;
  usize width;
  char32_t c = validations::decode_unchecked(s.as_ptr() + char_start, &width);
  ByteRange range{char_start, char_start + width};
  panicking::panic_at(loc, "byte index {} is not a char boundary; it is inside {:?} (bytes {:?}) of `{}`{}", index, c,
                      range, shown, ellipsis);
}

namespace traits {
void str_index_overflow_fail(const panic::location::Location& loc) {
  panicking::panic(Str("attempted to index str up to maximum usize"), loc);
}
}  // namespace traits

namespace {

// The Unicode White_Space characters.
bool is_whitespace(char32_t c) noexcept {
  u32 v = static_cast<u32>(c);
  if (v < 0x80) return v == ' ' || (v >= 0x09 && v <= 0x0D);
  switch (v) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default: return v >= 0x2000 && v <= 0x200A;
  }
}
// Leaves out 0x0B, which `is_whitespace` accepts, so `trim` removes a vertical tab and
// `trim_ascii` keeps it.
bool is_ascii_whitespace(u8 b) noexcept { return b == ' ' || b == '\t' || b == '\n' || b == '\x0C' || b == '\r'; }

// Checks nothing: needs a <= b <= s.len(), with both on character boundaries.
Str sub(Str s, usize a, usize b) noexcept { return Str::from_utf8_unchecked(s.as_ptr() + a, b - a); }

// The encoding of `c` as text in `buf`.
Str encode(char32_t c, u8 (&buf)[4]) noexcept {
  // The result points into `buf`, so it is usable only while the caller's buffer lives.
  return Str::from_utf8_unchecked(buf, char_::encode_utf8_raw(static_cast<u32>(c), buf));
}

}  // namespace

Option<usize> Str::find(Str needle) const noexcept {
  // A one-byte needle is ASCII in valid UTF-8, and such a byte never occurs inside a longer
  // character.
  if (needle.len() == 1) return slice::memchr::memchr(needle.as_ptr()[0], as_bytes());
  usize from = 0;
  if (needle.len() >= 2 && needle.len() <= len() && simd::find_vector_enabled()) {
    const simd::FindOutcome r = simd::find_avx2(as_ptr(), len(), needle.as_ptr(), needle.len());
    if (r.kind == simd::FindOutcome::Found) return r.at;
    if (r.kind == simd::FindOutcome::Absent) return None;
    // Too many candidates: Two-Way from where the vector scan stopped. A match of valid text
    // starts on a character boundary wherever the search starts, so the suffix may be cut
    // inside a character.
    from = r.at;
  }
  // Also takes empty needles, which match at 0, and needles longer than the text.
  pattern::StrSearcher s(Str::from_utf8_unchecked(as_ptr() + from, len() - from), needle);
  auto m = s.next_match();
  if (m.is_none()) return None;
  // The searcher counts from the suffix: a match at 5 with `from` 40 is at 45 in the whole text.
  return m->start + from;
}

Option<usize> Str::find(char32_t c) const noexcept {
  if (static_cast<u32>(c) < 0x80) return slice::memchr::memchr(static_cast<u8>(c), as_bytes());
  pattern::CharSearcher s(*this, c);
  auto m = s.next_match();
  if (m.is_none()) return None;
  return m->start;
}

// An empty needle gives `len()`, the last boundary.
Option<usize> Str::rfind(Str needle) const noexcept {
  if (needle.len() == 1) return slice::memchr::memrchr(needle.as_ptr()[0], as_bytes());
  pattern::StrSearcher s(*this, needle);
  auto m = s.next_match_back();
  if (m.is_none()) return None;
  return m->start;
}

Option<usize> Str::rfind(char32_t c) const noexcept {
  if (static_cast<u32>(c) < 0x80) return slice::memchr::memrchr(static_cast<u8>(c), as_bytes());
  pattern::CharSearcher s(*this, c);
  auto m = s.next_match_back();
  if (m.is_none()) return None;
  return m->start;
}

bool Str::contains(Str needle) const noexcept { return find(needle).is_some(); }
bool Str::contains(char32_t c) const noexcept { return find(c).is_some(); }

// "a=b=c" split at "=" gives "a" and "b=c"; `rsplit_once` gives "a=b" and "c". An empty separator
// matches at 0, leaving an empty first part.
Option<StrPair> Str::split_once(Str sep) const noexcept {
  pattern::StrSearcher s(*this, sep);
  auto m = s.next_match();
  if (m.is_none()) return None;
  return StrPair{sub(*this, 0, m->start), sub(*this, m->end, len_)};
}

Option<StrPair> Str::split_once(char32_t sep) const noexcept {
  u8 buf[4];
  // The local buffer may die on return, since both parts point into this text and not into the
  // separator.
  return split_once(encode(sep, buf));
}

Option<StrPair> Str::rsplit_once(Str sep) const noexcept {
  pattern::StrSearcher s(*this, sep);
  auto m = s.next_match_back();
  if (m.is_none()) return None;
  return StrPair{sub(*this, 0, m->start), sub(*this, m->end, len_)};
}

Option<StrPair> Str::rsplit_once(char32_t sep) const noexcept {
  u8 buf[4];
  return rsplit_once(encode(sep, buf));
}

// Removes one occurrence only: "aab" without "a" is "ab". A prefix equal to the whole text gives
// an empty text, not None.
Option<Str> Str::strip_prefix(Str prefix) const noexcept {
  if (!starts_with(prefix)) return None;
  return sub(*this, prefix.len(), len_);
}

Option<Str> Str::strip_suffix(Str suffix) const noexcept {
  if (!ends_with(suffix)) return None;
  return sub(*this, 0, len_ - suffix.len());
}

bool Str::starts_with(char32_t c) const noexcept {
  u8 buf[4];
  return starts_with(encode(c, buf));
}

bool Str::ends_with(char32_t c) const noexcept {
  u8 buf[4];
  return ends_with(encode(c, buf));
}

Str Str::trim_start() const noexcept {
  const u8* p = as_ptr();
  usize i = 0;
  while (i < len_) {
    usize w;
    char32_t c = validations::decode_unchecked(p + i, &w);
    if (!is_whitespace(c)) break;
    i += w;
  }
  return sub(*this, i, len_);
}

Str Str::trim_end() const noexcept {
  const u8* begin = as_ptr();
  const u8* it = begin + len_;
  while (it != begin) {
    // Decoding moves `it` back over the character, so the old position is kept and restored when
    // that character has to stay.
    const u8* at = it;
    auto c = validations::next_code_point_reverse(begin, it);
    if (!is_whitespace(static_cast<char32_t>(*c))) {
      it = at;
      break;
    }
  }
  return sub(*this, 0, static_cast<usize>(it - begin));
}

Str Str::trim() const noexcept { return trim_start().trim_end(); }

Str Str::trim_ascii() const noexcept {
  const u8* p = as_ptr();
  // Single bytes suffice because ASCII values never appear inside a multi-byte character. Text
  // that is all whitespace ends with a == b, hence empty.
  usize a = 0, b = len_;
  while (a < b && is_ascii_whitespace(p[a])) ++a;
  while (b > a && is_ascii_whitespace(p[b - 1])) --b;
  return sub(*this, a, b);
}

usize Str::char_count() const noexcept { return count::count_chars(*this); }

Option<Str> Str::get(usize begin, usize end) const noexcept {
  if (!can_slice(begin, end)) return None;
  return sub(*this, begin, end);
}

namespace iter {
// "a\r\n\nb\n" yields "a", "", "b" and then None: a final newline adds no empty line.
Option<Str> Lines::next() noexcept {
  if (rest_.is_empty()) return None;
  auto nl = slice::memchr::memchr('\n', rest_.as_bytes());
  Str line;
  if (nl.is_some()) {
    line = sub(rest_, 0, *nl);
    rest_ = sub(rest_, *nl + 1, rest_.len());
    // Drops a single '\r', and only before a '\n'; a last line without a newline keeps its own.
    if (line.len() > 0 && line.as_ptr()[line.len() - 1] == '\r') line = sub(line, 0, line.len() - 1);
  } else {
    line = rest_;
    rest_ = sub(rest_, rest_.len(), rest_.len());
  }
  return line;
}
}  // namespace iter

}  // namespace keel::core::str
