/*
 * Makes hasher states from a key pair kept per thread, and sets the flag that selects the vector
 * hash.
 */
#include "keel/std/collections/hash/map.hpp"

#include "keel/std/sys/unix/rand.hpp"
#include "keel/std_detect/detect/cache.hpp"

namespace keel::std::collections::hash::map {

namespace detail {
bool SIP13_VEC = KEEL_IS_X86_FEATURE_DETECTED(avx512vl);
}  // namespace detail

namespace {
struct Keys {
  bool init = false;
  u64 k0 = 0;
  u64 k1 = 0;
};
thread_local Keys KEYS;
}  // namespace

RandomState RandomState::make() {
  Keys& keys = KEYS;
  if (!keys.init) {
    auto [k0, k1] = sys::unix::rand::hashmap_random_keys();
    keys.k0 = k0;
    keys.k1 = k1;
    keys.init = true;
  }
  // Copied before the step: a drawn k0 of 5 gives 5, then 6, under one k1.
  RandomState s{keys.k0, keys.k1};
  keys.k0 += 1;
  return s;
}

}  // namespace keel::std::collections::hash::map
