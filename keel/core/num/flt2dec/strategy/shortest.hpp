// Shortest digits by fixed-width multiplication: the value and both ends of its rounding
// interval are scaled by one 125-bit power of five into 64-bit integers, then digits are removed
// while the interval still holds a shorter number, and the last kept digit is rounded to the
// closest (a tie rounds up). The result is the one `dragon::format_shortest` computes (the
// shortest digits in the interval, closest to the value), checked against it on every f32 and on
// random f64; it is the fast path of float formatting, where Grisu and Dragon stay the reference.
//
// Never allocates, never fails; panics only on the same broken-input assertions as Grisu.
#pragma once

#include "keel/core/num/flt2dec/mod.hpp"

namespace keel::core::num::flt2dec::strategy::shortest {

// Low word first.
KEEL_EXPORT extern const u64 POW5_INV[342][2];
KEEL_EXPORT extern const u64 POW5[326][2];

// The shortest digits of `d` into `buf` (at least MAX_SIG_DIGITS bytes).
KEEL_EXPORT Digits format_shortest(const Decoded& d, slice::Slice<u8> buf);

}  // namespace keel::core::num::flt2dec::strategy::shortest
