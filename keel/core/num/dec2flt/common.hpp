// Byte helpers of float parsing (eight digits at a time) and `BiasedFp`, the result of the
// binary conversion steps.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::core::num::dec2flt::common {

// A float as its explicit significand bits `f` and its biased binary exponent `e`; e < 0
// marks a result the fast step could not decide.
struct BiasedFp {
  u64 f;
  i32 e;
  static constexpr BiasedFp zero_pow2(i32 e) noexcept { return BiasedFp{0, e}; }
  friend constexpr bool operator==(const BiasedFp&, const BiasedFp&) noexcept = default;
};

inline u64 read_u64(const u8* p) noexcept {
  u64 v;
  __builtin_memcpy(&v, p, 8);
  return v;
}
inline void write_u64(u8* p, u64 v) noexcept { __builtin_memcpy(p, &v, 8); }

// Whether all eight bytes of v are ASCII digits.
constexpr bool is_8digits(u64 v) noexcept {
  u64 a = v + 0x4646464646464646ull;
  u64 b = v - 0x3030303030303030ull;
  return ((a | b) & 0x8080808080808080ull) == 0;
}
// The value of eight ASCII digits, the first in the lowest byte.
constexpr u64 parse_8digits(u64 v) noexcept {
  constexpr u64 MASK = 0x000000FF000000FFull;
  constexpr u64 MUL1 = 0x000F424000000064ull;  // 100 + (1000000 << 32)
  constexpr u64 MUL2 = 0x0000271000000001ull;  // 1 + (10000 << 32)
  v -= 0x3030303030303030ull;
  v = v * 10 + (v >> 8);
  u64 v1 = (v & MASK) * MUL1;
  u64 v2 = ((v >> 16) & MASK) * MUL2;
  return static_cast<u64>(static_cast<u32>((v1 + v2) >> 32));
}

inline bool is_digit(u8 c) noexcept { return static_cast<u8>(c - '0') < 10; }

}  // namespace keel::core::num::dec2flt::common
