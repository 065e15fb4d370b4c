#include "keel/core/str/converts.hpp"

#include "keel/core/fmt/format_string.hpp"

namespace keel::core::str {

using option::None;
using option::Option;

const u8 UTF8_WIDTH[256] = {
    // 0x00..0x7F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x80..0xC1
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0,
    // 0xC2..0xDF
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xE0..0xEF
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    // 0xF0..0xF4, 0xF5..0xFF
    4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

result::Result<Str, Utf8Error> from_utf8(slice::Slice<const u8> bytes) noexcept {
  const u8* v = bytes.data();
  const usize len = bytes.len();
  constexpr u64 NONASCII = 0x8080808080808080ull;
  usize i = 0;
  auto err = [&](usize at, Option<u8> elen) { return result::Err(Utf8Error{at, elen}); };
  while (i < len) {
    u8 first = v[i];
    if (first < 0x80) {
      if ((reinterpret_cast<usize>(v + i) & 7) == 0) {
        if (len >= 16) {
          while (i < len - 15) {
            u64 a, b;
            __builtin_memcpy(&a, v + i, 8);
            __builtin_memcpy(&b, v + i + 8, 8);
            if ((a | b) & NONASCII) break;
            i += 16;
          }
        }
        while (i < len && v[i] < 0x80) ++i;
      } else {
        ++i;
      }
      continue;
    }
    usize start = i;
    u8 w = UTF8_WIDTH[first];
    auto next = [&](usize k) -> int { return start + k < len ? v[start + k] : -1; };
    auto cont = [](int b) { return b >= 0x80 && b <= 0xBF; };
    switch (w) {
      case 2: {
        int b1 = next(1);
        if (b1 < 0) return err(start, None);
        if (!cont(b1)) return err(start, u8{1});
        break;
      }
      case 3: {
        int b1 = next(1);
        if (b1 < 0) return err(start, None);
        bool ok = first == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF) : first == 0xED ? (b1 >= 0x80 && b1 <= 0x9F) : cont(b1);
        if (!ok) return err(start, u8{1});
        int b2 = next(2);
        if (b2 < 0) return err(start, None);
        if (!cont(b2)) return err(start, u8{2});
        break;
      }
      case 4: {
        int b1 = next(1);
        if (b1 < 0) return err(start, None);
        bool ok = first == 0xF0 ? (b1 >= 0x90 && b1 <= 0xBF) : first == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F) : cont(b1);
        if (!ok) return err(start, u8{1});
        int b2 = next(2);
        if (b2 < 0) return err(start, None);
        if (!cont(b2)) return err(start, u8{2});
        int b3 = next(3);
        if (b3 < 0) return err(start, None);
        if (!cont(b3)) return err(start, u8{3});
        break;
      }
      default: return err(start, u8{1});
    }
    i = start + w;
  }
  return result::Ok(Str::from_utf8_unchecked(v, len));
}

}  // namespace keel::core::str

namespace keel::core::fmt {
Result Display<str::error::Utf8Error>::fmt(const str::error::Utf8Error& e, Formatter& f) {
  if (e.error_len_.is_some())
    return write_to(f, "invalid utf-8 sequence of {} bytes from index {}", *e.error_len_, e.valid_up_to_);
  return write_to(f, "incomplete utf-8 byte sequence from index {}", e.valid_up_to_);
}
}  // namespace keel::core::fmt
