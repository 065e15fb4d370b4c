#include "keel/core/str/converts.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/str/utf8_simd.hpp"

namespace keel::core::str::converts {

namespace {
constexpr u64 NONASCII_MASK = 0x8080808080808080ull;

inline u64 load(const u8* p) noexcept {
  u64 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

#if defined(__SSE2__)
// Whether any byte of the 16 * `k` bytes at `p` has its top bit set: the two words of each
// block are read as one 16-byte vector and their top bits gathered with movemask.
typedef char Block __attribute__((vector_size(16)));
inline Block load_block(const u8* p) noexcept {
  Block b;
  __builtin_memcpy(&b, p, sizeof b);
  return b;
}
inline bool any_high_4(const u8* p) noexcept {
  Block m = load_block(p) | load_block(p + 16) | load_block(p + 32) | load_block(p + 48);
  return __builtin_ia32_pmovmskb128(m) != 0;
}
inline bool any_high_1(const u8* p) noexcept { return __builtin_ia32_pmovmskb128(load_block(p)) != 0; }
#else
inline bool any_high_4(const u8* p) noexcept {
  return ((load(p) | load(p + 8) | load(p + 16) | load(p + 24) | load(p + 32) | load(p + 40) | load(p + 48) |
           load(p + 56)) &
          NONASCII_MASK) != 0;
}
inline bool any_high_1(const u8* p) noexcept { return ((load(p) | load(p + 8)) & NONASCII_MASK) != 0; }
#endif

KEEL_COLD result::Result<Str, Utf8Error> fail(usize valid_up_to, option::Option<u8> error_len) noexcept {
  return result::Err(Utf8Error{valid_up_to, error_len});
}
}  // namespace

namespace {
// Validates `v[i..len)`, given that `v[0..i)` is valid and ends on a character boundary.
result::Result<Str, Utf8Error> validate_from(const u8* v, const usize len, usize i) noexcept {
  // The offset of the first 8-byte-aligned address in the input.
  const usize align = (8 - (reinterpret_cast<usize>(v) & 7)) & 7;
  const usize blocks_end = len >= 16 ? len - 15 : 0;

  while (i < len) {
    const u8 first = v[i];
    if (first < 0x80) {
      // ASCII: once aligned, skip two words at a time while neither has a high bit set.
      if (((align - i) & 7) == 0) {
        // Four blocks per pass where possible; a pass that sees a high bit leaves the rest to
        // the one-block step, so the stop position is the same.
        while (i + 64 <= len && !any_high_4(v + i)) i += 64;
        while (i < blocks_end && !any_high_1(v + i)) i += 16;
        while (i < len && v[i] < 0x80) ++i;
      } else if (i + 8 <= len) {
        // Not aligned: one unaligned word tells how far the ASCII goes. Either the bytes up to
        // the next boundary are ASCII, or the run ends before the first byte with its top bit.
        const u64 high = load(v + i) & NONASCII_MASK;
        i += high == 0 ? ((align - i) & 7) : static_cast<usize>(__builtin_ctzll(high)) / 8;
      } else {
        ++i;
      }
      continue;
    }

    const usize start = i;
    const usize rest = len - i;
    switch (validations::UTF8_WIDTH[first]) {
      case 2:
        if (rest < 2) return fail(start, option::None);
        if (static_cast<i8>(v[i + 1]) >= -64) return fail(start, u8{1});
        i += 2;
        break;
      case 3: {
        if (rest < 2) return fail(start, option::None);
        const u8 b = v[i + 1];
        bool ok;
        if (first == 0xE0) ok = b >= 0xA0 && b <= 0xBF;
        else if (first == 0xED) ok = b >= 0x80 && b <= 0x9F;
        else ok = static_cast<i8>(b) < -64;
        if (!ok) return fail(start, u8{1});
        if (rest < 3) return fail(start, option::None);
        if (static_cast<i8>(v[i + 2]) >= -64) return fail(start, u8{2});
        i += 3;
        break;
      }
      case 4: {
        if (rest < 2) return fail(start, option::None);
        const u8 b = v[i + 1];
        bool ok;
        if (first == 0xF0) ok = b >= 0x90 && b <= 0xBF;
        else if (first == 0xF4) ok = b >= 0x80 && b <= 0x8F;
        else ok = static_cast<i8>(b) < -64;
        if (!ok) return fail(start, u8{1});
        if (rest < 3) return fail(start, option::None);
        if (static_cast<i8>(v[i + 2]) >= -64) return fail(start, u8{2});
        if (rest < 4) return fail(start, option::None);
        if (static_cast<i8>(v[i + 3]) >= -64) return fail(start, u8{3});
        i += 4;
        break;
      }
      default: return fail(start, u8{1});
    }
  }
  return result::Ok(Str::from_utf8_unchecked(v, len));
}
}  // namespace

result::Result<Str, Utf8Error> from_utf8(slice::Slice<const u8> bytes) noexcept {
  const u8* v = bytes.data();
  const usize len = bytes.len();
  // The vector form tells how far the input is certainly valid; the portable loop finishes (and
  // reports any error exactly).
  usize i = 0;
  if (len >= 64 && simd::utf8_path() == simd::Utf8Path::Avx2) i = simd::utf8_valid_prefix_avx2(v, len);
  return validate_from(v, len, i);
}

}  // namespace keel::core::str::converts

namespace keel::core::fmt {
Result Display<str::error::Utf8Error>::fmt(const str::error::Utf8Error& e, Formatter& f) {
  if (e.error_len_.is_some())
    return write_to(f, "invalid utf-8 sequence of {} bytes from index {}", *e.error_len_, e.valid_up_to_);
  return write_to(f, "incomplete utf-8 byte sequence from index {}", e.valid_up_to_);
}
}  // namespace keel::core::fmt
