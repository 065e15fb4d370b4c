// The process-wide cache of detected processor features: two 64-bit words, zero at load. Bit 63
// of each word marks it initialised; word 0 holds features 0 to 62 (bit N = feature N), word 1
// features 63 and up shifted down by 63. Detection runs on the first test; racing first tests
// each detect and store the same value. Relaxed atomics, no lock; never allocates.
#pragma once

#include <atomic>

#include "keel/core/primitive.hpp"
#include "keel/std_detect/detect/arch_x86.hpp"

namespace keel::std_detect::detect::cache {

// The feature set produced by detection before it is split into the two words.
struct Initializer {
  u64 bits = 0;
  constexpr bool test(u32 bit) const noexcept { return bit < 64 && ((bits >> bit) & 1) != 0; }
  constexpr void set(u32 bit) noexcept { bits |= u64{1} << bit; }
  constexpr void clear(u32 bit) noexcept { bits &= ~(u64{1} << bit); }
};

struct Cache {
  ::std::atomic<u64> words[2];
};
KEEL_EXPORT extern Cache CACHE;

inline constexpr u64 INITIALIZED_MARKER = u64{1} << 63;

// Runs detection, stores both words with their markers and returns the set.
KEEL_EXPORT KEEL_COLD Initializer detect_and_initialize() noexcept;

// Stores `set` as the two words with their markers (what detection does with its result).
KEEL_EXPORT void initialize(Initializer set) noexcept;

// Clears both words so that the next test detects again (for tests).
KEEL_EXPORT void reset() noexcept;

// Whether feature bit `n` is set, detecting on first use.
inline bool test(u32 n) noexcept {
  const u32 word = n < 63 ? 0 : 1;
  u64 w = CACHE.words[word].load(::std::memory_order_relaxed);
  if (KEEL_UNLIKELY(w == 0)) {
    const u64 set = detect_and_initialize().bits;
    return ((set >> n) & 1) != 0;
  }
  return ((w >> (n % 63)) & 1) != 0;
}

}  // namespace keel::std_detect::detect::cache

namespace keel::std_detect {

template <detect::Feature F>
inline bool is_x86_feature_detected() noexcept {
  static_assert(F != detect::Feature::_last, "not a feature");
  return detect::cache::test(static_cast<u32>(F));
}

}  // namespace keel::std_detect

// KEEL_IS_X86_FEATURE_DETECTED(avx2), KEEL_IS_X86_FEATURE_DETECTED(sse4_2): the test by name.
#define KEEL_IS_X86_FEATURE_DETECTED(name) \
  (::keel::std_detect::is_x86_feature_detected<::keel::std_detect::detect::Feature::name>())
