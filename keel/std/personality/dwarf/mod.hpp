// A forward reader over DWARF-encoded bytes in memory: fixed-size little-endian values (read
// unaligned) and the variable-length LEB128 integers. It trusts its input: exception tables
// are produced by the toolchain and live in the program's own read-only data.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::std::personality::dwarf {

struct DwarfReader {
  const u8* ptr;

  explicit DwarfReader(const u8* p) noexcept : ptr(p) {}

  // A fixed-size value of type T, unaligned, advancing past it.
  template <class T>
  T read() noexcept {
    T v;
    __builtin_memcpy(&v, ptr, sizeof(T));
    ptr += sizeof(T);
    return v;
  }
  u8 read_u8() noexcept { return *ptr++; }

  // Unsigned LEB128: seven bits per byte, low group first; bits beyond 64 are dropped.
  u64 read_uleb128() noexcept {
    u64 result = 0;
    unsigned shift = 0;
    u8 byte;
    do {
      byte = *ptr++;
      if (shift < 64) result |= static_cast<u64>(byte & 0x7F) << shift;
      shift += 7;
    } while (byte & 0x80);
    return result;
  }

  // Signed LEB128: as above, sign-extended from the last group's bit 6.
  i64 read_sleb128() noexcept {
    u64 result = 0;
    unsigned shift = 0;
    u8 byte;
    do {
      byte = *ptr++;
      if (shift < 64) result |= static_cast<u64>(byte & 0x7F) << shift;
      shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40)) result |= ~u64{0} << shift;
    return static_cast<i64>(result);
  }
};

}  // namespace keel::std::personality::dwarf
