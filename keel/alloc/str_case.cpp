#include "keel/alloc/str_case.hpp"

#include "keel/core/char/case.hpp"
#include "keel/core/unicode/unicode_data.hpp"

namespace keel::alloc::str {

namespace {

namespace ud = core::unicode::unicode_data;
using core::str::Str;
using string::String;

constexpr usize BLOCK = 16;

// Converts whole 16-byte ASCII blocks from the start of `s` into `out`; returns the bytes done.
template <bool Lower>
usize ascii_blocks(const u8* p, usize n, u8* out) noexcept {
  usize i = 0;
  while (n - i >= BLOCK) {
    u64 a, b;
    __builtin_memcpy(&a, p + i, 8);
    __builtin_memcpy(&b, p + i + 8, 8);
    if (((a | b) & 0x8080808080808080ull) != 0) break;
    for (usize j = 0; j < BLOCK; ++j) {
      u8 c = p[i + j];
      if (Lower)
        out[i + j] = (c >= 'A' && c <= 'Z') ? static_cast<u8>(c | 0x20) : c;
      else
        out[i + j] = (c >= 'a' && c <= 'z') ? static_cast<u8>(c & ~0x20) : c;
    }
    i += BLOCK;
  }
  return i;
}

// The character ending just before byte `end`, and its start.
char32_t decode_before(const u8* p, usize end, usize* start) noexcept {
  usize i = end - 1;
  while (i > 0 && (p[i] & 0xC0) == 0x80) --i;
  usize w;
  *start = i;
  return string::decode_at(p + i, &w);
}

// Whether the capital sigma at [at, at + 2) ends a word of `s`.
bool is_word_final(const u8* p, usize n, usize at) noexcept {
  usize i = at;
  bool cased_before = false;
  while (i > 0) {
    usize start;
    char32_t c = decode_before(p, i, &start);
    i = start;
    if (!ud::case_ignorable::lookup(c)) {
      cased_before = ud::cased::lookup(c);
      break;
    }
  }
  if (!cased_before) return false;
  i = at + 2;
  while (i < n) {
    usize w;
    char32_t c = string::decode_at(p + i, &w);
    i += w;
    if (!ud::case_ignorable::lookup(c)) return !ud::cased::lookup(c);
  }
  return true;
}

template <bool Lower>
String convert(Str s) {
  const u8* p = s.as_ptr();
  const usize n = s.len();
  String out = String::with_capacity(n);
  vec::Vec<u8>& v = out.as_mut_vec();
  const usize done = ascii_blocks<Lower>(p, n, v.data());
  v.set_len(done);
  usize i = done;
  while (i < n) {
    u8 b = p[i];
    if (b < 0x80) {
      if (Lower)
        b = (b >= 'A' && b <= 'Z') ? static_cast<u8>(b | 0x20) : b;
      else
        b = (b >= 'a' && b <= 'z') ? static_cast<u8>(b & ~0x20) : b;
      v.push(b);
      ++i;
      continue;
    }
    usize w;
    const char32_t c = string::decode_at(p + i, &w);
    if (Lower && c == 0x3A3) {
      // The whole text before the sigma counts, including the ASCII blocks converted above:
      // the word-final rule of the Unicode standard looks at the text, not at where the block
      // conversion stopped. Scanning only the per-character part would give σ for the sigma
      // of "ABCDEFGHIJKLMNOPΣ" (a cased letter precedes it), a plainly wrong result.
      out.push(is_word_final(p, n, i) ? U'\u03C2' : U'\u03C3');
    } else {
      const ud::CaseResult r = Lower ? ud::conversions::to_lower(c) : ud::conversions::to_upper(c);
      out.push(r.chars[0]);
      if (r.chars[1]) out.push(r.chars[1]);
      if (r.chars[2]) out.push(r.chars[2]);
    }
    i += w;
  }
  return out;
}

}  // namespace

string::String to_lowercase(core::str::Str s) { return convert<true>(s); }
string::String to_uppercase(core::str::Str s) { return convert<false>(s); }

}  // namespace keel::alloc::str
