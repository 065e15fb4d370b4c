// Byte search: the first or last position of a byte in a slice.
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::core::slice::memchr {

// The index of the first `x` in `text`: a byte loop for short inputs, two aligned words a step
// in the middle.
KEEL_EXPORT option::Option<usize> memchr(u8 x, Slice<const u8> text) noexcept;
// The index of the last `x` in `text`.
KEEL_EXPORT option::Option<usize> memrchr(u8 x, Slice<const u8> text) noexcept;

}  // namespace keel::core::slice::memchr
