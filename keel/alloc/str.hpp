// Text operations that allocate.
//
//   String s = keel::alloc::str::repeat("ab", 5);   // "ababababab", capacity exactly 10
//   keel::alloc::str::clone_into("xyz", s);         // s is "xyz", its buffer reused
#pragma once

#include "keel/alloc/string.hpp"

namespace keel::alloc::str {

using core::str::Str;
using string::String;

// The text n times over, in a buffer of exactly len x n bytes (no allocation when empty);
// "capacity overflow" when len x n overflows.
KEEL_EXPORT String repeat(Str text, usize n);
// Replaces `target`'s contents with `text`, reusing its buffer (growing it by the amortised
// rule only when it is too small).
KEEL_EXPORT void clone_into(Str text, String& target);

}  // namespace keel::alloc::str
