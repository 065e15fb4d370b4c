// Counting the scalars of valid UTF-8 text: the bytes that are not continuation bytes. Long
// texts are counted a word at a time with per-byte lane sums.
#pragma once

#include "keel/core/str/str.hpp"

namespace keel::core::str::count {

// The number of scalars in `s`: bytewise below 32 bytes, a word at a time from there.
KEEL_EXPORT usize count_chars(Str s) noexcept;
// The word-at-a-time count over aligned words, with the unaligned head and tail bytewise.
KEEL_EXPORT usize do_count_chars(Str s) noexcept;
// The bytewise count.
KEEL_EXPORT usize char_count_general_case(const u8* p, usize n) noexcept;

}  // namespace keel::core::str::count
