// Byte search for the platform layer: the C library's `memchr` forward, the portable word-at-a-
// time search backward.
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::std::sys::unix::memchr {

// The index of the first `needle` in `haystack` (C `memchr`), or nothing.
KEEL_EXPORT core::option::Option<usize> memchr(u8 needle, core::slice::Slice<const u8> haystack) noexcept;
// The index of the last `needle` in `haystack` (`core::slice::memchr::memrchr`), or nothing.
KEEL_EXPORT core::option::Option<usize> memrchr(u8 needle, core::slice::Slice<const u8> haystack) noexcept;

}  // namespace keel::std::sys::unix::memchr
