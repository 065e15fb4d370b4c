#include "keel/core/slice/memchr.hpp"

namespace keel::core::slice::memchr {

namespace {
constexpr usize USIZE_BYTES = sizeof(usize);
constexpr u64 LO_USIZE = 0x0101010101010101ull;
constexpr u64 HI_USIZE = 0x8080808080808080ull;

// Whether some byte of `x` is zero.
constexpr bool contains_zero_byte(u64 x) noexcept { return ((x - LO_USIZE) & ~x & HI_USIZE) != 0; }
constexpr u64 repeat_byte(u8 b) noexcept { return static_cast<u64>(b) * LO_USIZE; }

inline u64 load(const u8* p) noexcept {
  u64 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace

option::Option<usize> memchr(u8 x, Slice<const u8> text) noexcept {
  const u8* p = text.data();
  const usize len = text.len();
  // Short inputs: one byte at a time.
  if (len < 2 * USIZE_BYTES) {
    for (usize i = 0; i < len; ++i)
      if (p[i] == x) return i;
    return option::None;
  }
  // Head: bytewise up to the first aligned word.
  usize offset = (USIZE_BYTES - (reinterpret_cast<usize>(p) & (USIZE_BYTES - 1))) & (USIZE_BYTES - 1);
  if (offset > len) offset = len;
  for (usize i = 0; i < offset; ++i)
    if (p[i] == x) return i;
  // Body: two aligned words a step while 16 bytes remain.
  const u64 repeated_x = repeat_byte(x);
  while (offset <= len - 2 * USIZE_BYTES) {
    u64 u = load(p + offset);
    u64 v = load(p + offset + USIZE_BYTES);
    if (contains_zero_byte(u ^ repeated_x) || contains_zero_byte(v ^ repeated_x)) break;
    offset += 2 * USIZE_BYTES;
  }
  // The pair that matched, and whatever the word loop left.
  for (usize i = offset; i < len; ++i)
    if (p[i] == x) return i;
  return option::None;
}

option::Option<usize> memrchr(u8 x, Slice<const u8> text) noexcept {
  const u8* p = text.data();
  const usize len = text.len();
  // head: before the first aligned address; body: whole 16-byte pairs; tail: the rest (< 16).
  usize prefix = (USIZE_BYTES - (reinterpret_cast<usize>(p) & (USIZE_BYTES - 1))) & (USIZE_BYTES - 1);
  if (prefix > len) prefix = len;
  const usize body_len = (len - prefix) / (2 * USIZE_BYTES) * (2 * USIZE_BYTES);
  usize offset = prefix + body_len;  // start of the tail
  // Tail, bytewise from the end.
  for (usize i = len; i > offset;) {
    --i;
    if (p[i] == x) return i;
  }
  // Body, a pair of aligned words at a time from the end.
  const u64 repeated_x = repeat_byte(x);
  while (offset > prefix) {
    u64 u = load(p + offset - 2 * USIZE_BYTES);
    u64 v = load(p + offset - USIZE_BYTES);
    if (contains_zero_byte(u ^ repeated_x) || contains_zero_byte(v ^ repeated_x)) break;
    offset -= 2 * USIZE_BYTES;
  }
  // The matching pair (if any) and the head, bytewise backward.
  for (usize i = offset; i > 0;) {
    --i;
    if (p[i] == x) return i;
  }
  return option::None;
}

}  // namespace keel::core::slice::memchr
