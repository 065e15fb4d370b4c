#include "keel/core/slice/memchr.hpp"

namespace keel::core::slice::memchr {

namespace {
constexpr u64 LO = 0x0101010101010101ull;
constexpr u64 HI = 0x8080808080808080ull;
constexpr bool contains_zero_byte(u64 x) noexcept { return ((x - LO) & ~x & HI) != 0; }
}  // namespace

option::Option<usize> memchr(u8 x, Slice<const u8> text) noexcept {
  const u8* p = text.data();
  const usize len = text.len();
  constexpr usize W = sizeof(u64);
  usize offset = 0;
  // Head: up to the first aligned word, byte by byte.
  usize align = (W - (reinterpret_cast<usize>(p) & (W - 1))) & (W - 1);
  if (len < 2 * W || align > len) align = len;
  for (; offset < align; ++offset)
    if (p[offset] == x) return offset;
  // Body: two aligned words a step.
  const u64 rep = LO * x;
  while (len >= 2 * W && offset <= len - 2 * W) {
    u64 a, b;
    __builtin_memcpy(&a, p + offset, W);
    __builtin_memcpy(&b, p + offset + W, W);
    if (contains_zero_byte(a ^ rep) || contains_zero_byte(b ^ rep)) break;
    offset += 2 * W;
  }
  for (; offset < len; ++offset)
    if (p[offset] == x) return offset;
  return option::None;
}

option::Option<usize> memrchr(u8 x, Slice<const u8> text) noexcept {
  const u8* p = text.data();
  usize i = text.len();
  while (i > 0) {
    --i;
    if (p[i] == x) return i;
  }
  return option::None;
}

}  // namespace keel::core::slice::memchr
