#include "keel/core/slice/memchr.hpp"

namespace keel::core::slice::memchr {

namespace {
constexpr usize USIZE_BYTES = sizeof(usize);
constexpr u64 LO_USIZE = 0x0101010101010101ull;
constexpr u64 HI_USIZE = 0x8080808080808080ull;

// Whether some byte of `u` or of `v` is zero, with one branch for the pair.
constexpr bool pair_contains_zero_byte(u64 u, u64 v) noexcept {
  return (((u - LO_USIZE) & ~u) | ((v - LO_USIZE) & ~v)) & HI_USIZE;
}
constexpr u64 repeat_byte(u8 b) noexcept { return static_cast<u64>(b) * LO_USIZE; }

#if defined(__SSE2__)
// On x86-64 a pair of aligned words is tested as one 16-byte lane vector: the byte compare of
// both words at once, then the movemask of the result.
typedef u8 Pair __attribute__((vector_size(16)));
inline Pair load_pair(const u8* p) noexcept {
  Pair v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline Pair splat(u8 x) noexcept { return Pair{} + x; }
typedef char Lanes __attribute__((vector_size(16)));
inline u32 mask(Lanes m) noexcept { return static_cast<u32>(__builtin_ia32_pmovmskb128(m)); }
inline u32 eq_mask(Pair a, Pair b) noexcept { return mask(reinterpret_cast<Lanes>(a == b)); }
// Whether any of four pairs holds a byte of `rep`.
inline bool any4(const u8* p, Pair rep) noexcept {
  Lanes m = reinterpret_cast<Lanes>(load_pair(p) == rep) | reinterpret_cast<Lanes>(load_pair(p + 16) == rep) |
            reinterpret_cast<Lanes>(load_pair(p + 32) == rep) | reinterpret_cast<Lanes>(load_pair(p + 48) == rep);
  return mask(m) != 0;
}
#endif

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
#if defined(__SSE2__)
  {
    const Pair rep = splat(x);
    // Four steps per pass while 64 bytes remain; a pass that sees the byte leaves the rest to
    // the one-step loop, so the search stops at the same pair.
    while (len - offset >= 8 * USIZE_BYTES && !any4(p + offset, rep)) offset += 8 * USIZE_BYTES;
    while (offset <= len - 2 * USIZE_BYTES) {
      if (eq_mask(load_pair(p + offset), rep)) break;
      offset += 2 * USIZE_BYTES;
    }
  }
#else
  const u64 repeated_x = repeat_byte(x);
  // Two steps per pass while 32 bytes remain; a pass that sees the byte leaves the rest to the
  // one-step loop, so the search stops at the same pair.
  while (len - offset >= 4 * USIZE_BYTES) {
    u64 a = load(p + offset) ^ repeated_x, b = load(p + offset + 8) ^ repeated_x;
    u64 c = load(p + offset + 16) ^ repeated_x, d = load(p + offset + 24) ^ repeated_x;
    if (pair_contains_zero_byte(a, b) || pair_contains_zero_byte(c, d)) break;
    offset += 4 * USIZE_BYTES;
  }
  while (offset <= len - 2 * USIZE_BYTES) {
    u64 u = load(p + offset) ^ repeated_x;
    u64 v = load(p + offset + USIZE_BYTES) ^ repeated_x;
    if (pair_contains_zero_byte(u, v)) break;
    offset += 2 * USIZE_BYTES;
  }
#endif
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
#if defined(__SSE2__)
  {
    const Pair rep = splat(x);
    while (offset - prefix >= 8 * USIZE_BYTES && !any4(p + offset - 64, rep)) offset -= 8 * USIZE_BYTES;
    while (offset > prefix) {
      if (eq_mask(load_pair(p + offset - 16), rep)) break;
      offset -= 2 * USIZE_BYTES;
    }
  }
#else
  const u64 repeated_x = repeat_byte(x);
  while (offset - prefix >= 4 * USIZE_BYTES) {
    u64 a = load(p + offset - 32) ^ repeated_x, b = load(p + offset - 24) ^ repeated_x;
    u64 c = load(p + offset - 16) ^ repeated_x, d = load(p + offset - 8) ^ repeated_x;
    if (pair_contains_zero_byte(a, b) || pair_contains_zero_byte(c, d)) break;
    offset -= 4 * USIZE_BYTES;
  }
  while (offset > prefix) {
    u64 u = load(p + offset - 2 * USIZE_BYTES) ^ repeated_x;
    u64 v = load(p + offset - USIZE_BYTES) ^ repeated_x;
    if (pair_contains_zero_byte(u, v)) break;
    offset -= 2 * USIZE_BYTES;
  }
#endif
  // The matching pair (if any) and the head, bytewise backward.
  for (usize i = offset; i > 0;) {
    --i;
    if (p[i] == x) return i;
  }
  return option::None;
}

}  // namespace keel::core::slice::memchr
