// Byte search: the first or last position of a byte in a slice. Pure functions over borrowed
// bytes: they never allocate and never panic.
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::core::slice::memchr {

// The index of the first `x` in `text`, or nothing. Below 16 bytes a byte loop; otherwise the
// bytes up to the first 8-byte-aligned address one by one, then two aligned words a step, then
// the remaining bytes one by one.
KEEL_EXPORT option::Option<usize> memchr(u8 x, Slice<const u8> text) noexcept;
// The index of the last `x` in `text`, or nothing: the tail after the last whole pair of aligned
// words bytewise from the end, then pairs of aligned words backward, then bytewise.
KEEL_EXPORT option::Option<usize> memrchr(u8 x, Slice<const u8> text) noexcept;

}  // namespace keel::core::slice::memchr
