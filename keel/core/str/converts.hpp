// UTF-8 validation: bytes to text.
#pragma once

#include "keel/core/result/result.hpp"
#include "keel/core/slice/slice.hpp"
#include "keel/core/str/error.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::str {

using error::Utf8Error;

// The bytes as text, or where they stop being UTF-8. Never panics, never allocates.
KEEL_EXPORT result::Result<Str, Utf8Error> from_utf8(slice::Slice<const u8> bytes) noexcept;

// The length of the UTF-8 sequence led by `b`: 1 to 4, 0 for a byte that cannot lead.
KEEL_EXPORT extern const u8 UTF8_WIDTH[256];

}  // namespace keel::core::str
