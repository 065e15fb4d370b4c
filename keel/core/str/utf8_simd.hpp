// Vector forms of UTF-8 validation, chosen once per process from the processor's features
// (keel/std_detect). The portable validator stays the reference: a vector form only finds how
// far the input is certainly valid, and the portable one finishes from there, so errors and
// their positions are the portable validator's own. Never allocate, never panic.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::core::str::simd {

// A position `s` such that `p[0..s)` is valid UTF-8 ending on a character boundary and that
// the rest, from `s`, still needs checking (a block with an error, or the last < 64 bytes).
// Reads only `p[0..len)`. Needs AVX2.
KEEL_EXPORT usize utf8_valid_prefix_avx2(const u8* p, usize len) noexcept;

// Which validator `from_utf8` runs.
enum class Utf8Path : u8 { Detect, Portable, Avx2 };
// Forces a path (for tests and benchmarks); `Detect` returns to the processor's choice.
KEEL_EXPORT void force_utf8_path(Utf8Path p) noexcept;
KEEL_EXPORT Utf8Path utf8_path() noexcept;

}  // namespace keel::core::str::simd

namespace keel::core::str::simd {

// The outcome of a vector substring search: the first match, no match, or the position from
// which the caller must search on with Two-Way because the candidates cost too much to check.
struct FindOutcome {
  enum Kind : u8 { Found, Absent, GaveUp } kind;
  usize at;
};

// The first `needle` (2 bytes or more, at most `hay_len`) in `hay`: 32 positions a step are
// kept when the first, the middle and the last byte of the needle match there, and each kept position
// is compared whole. The comparisons are budgeted against the bytes scanned, so that a needle
// whose ends match everywhere (periodic text) gives up early instead of turning quadratic.
// Reads only the haystack and the needle. Needs AVX2.
KEEL_EXPORT FindOutcome find_avx2(const u8* hay, usize hay_len, const u8* needle, usize needle_len) noexcept;

// Whether substring search may take the vector form (AVX2 detected and not switched off).
KEEL_EXPORT bool find_vector_enabled() noexcept;
// Switches the vector form of substring search off or back on (for tests and benchmarks).
KEEL_EXPORT void force_find_portable(bool portable) noexcept;

}  // namespace keel::core::str::simd
