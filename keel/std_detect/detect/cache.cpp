/*
 * Fills and clears the two cached words that the inline feature test reads.
 */
#include "keel/std_detect/detect/cache.hpp"

#include "keel/std_detect/detect/os_x86.hpp"

namespace keel::std_detect::detect::cache {

Cache CACHE = {};

Initializer detect_and_initialize() noexcept {
  const Initializer set = os::detect_features(os::native_source());
  initialize(set);
  return set;
}

void initialize(Initializer set) noexcept {
  // The marker keeps even an empty set non-zero, so it is not detected again. It occupies bit 63,
  // which is why feature 63 moves to bit 0 of word 1.
  CACHE.words[0].store(set.bits | INITIALIZED_MARKER, ::std::memory_order_relaxed);
  CACHE.words[1].store(((set.bits >> 63) & 1) | INITIALIZED_MARKER, ::std::memory_order_relaxed);
}

void reset() noexcept {
  CACHE.words[0].store(0, ::std::memory_order_relaxed);
  CACHE.words[1].store(0, ::std::memory_order_relaxed);
}

}  // namespace keel::std_detect::detect::cache
