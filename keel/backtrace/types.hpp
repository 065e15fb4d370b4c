// A file name as the debugging information gives it: bytes (this platform) or 16-bit units.
#pragma once

#include "keel/core/slice/slice.hpp"

namespace keel::std::backtrace_keel::types {

struct BytesOrWideString {
  enum class Kind : u8 { Bytes, Wide } kind = Kind::Bytes;
  core::slice::Slice<const u8> bytes;
  core::slice::Slice<const u16> wide;

  static BytesOrWideString from_bytes(core::slice::Slice<const u8> b) noexcept {
    BytesOrWideString s;
    s.bytes = b;
    return s;
  }
};

}  // namespace keel::std::backtrace_keel::types
