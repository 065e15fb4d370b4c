// `FastHasher` and `FastState`: a hasher for maps whose keys no adversary chooses (counters,
// interned ids, pointers), as the map's third parameter:
//
//   keel::std::collections::HashMap<u64, u64, keel::std::collections::hash::FastState> m;
//
// Each 8-byte word is mixed into the state with one 64x64 -> 128-bit multiplication whose halves
// are folded together, so a one-integer key costs two multiplications instead of SipHash's
// rounds. It has no secret key: inputs that collide can be computed, so a map fed with outside
// input (network, files, users) must keep the default `RandomState`, which resists that.
// Never allocates, never panics; the same input gives the same hash in every process.
#pragma once

#include "keel/core/hash/mod.hpp"
#include "keel/core/primitive.hpp"

namespace keel::std::collections::hash {

struct FastHasher : core::hash::HasherWrites<FastHasher> {
  u64 state = 0x243f6a8885a308d3ull;  // the fraction of pi: any odd constant without structure

  static constexpr u64 MUL = 0x9e3779b97f4a7c15ull;
  static constexpr u64 fold(u64 a, u64 b) noexcept {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<u64>(p) ^ static_cast<u64>(p >> 64);
  }

  void write_u64(u64 x) noexcept { state = fold(state ^ x, MUL); }
  void write_usize(usize x) noexcept { write_u64(static_cast<u64>(x)); }
  void write(const u8* p, usize n) noexcept {
    while (n >= 8) {
      u64 w;
      __builtin_memcpy(&w, p, 8);
      write_u64(w);
      p += 8;
      n -= 8;
    }
    // The tail with its length in the top byte, so that inputs differing only in trailing zero
    // bytes hash differently.
    u64 w = static_cast<u64>(n) << 56;
    for (usize i = 0; i < n; ++i) w |= static_cast<u64>(p[i]) << (8 * i);
    write_u64(w);
  }
  // A last multiplication spreads the state's bits over the bits the table looks at.
  u64 finish() const noexcept { return fold(state, 0xbf58476d1ce4e5b9ull); }
};

// The state of maps that use `FastHasher`: nothing to remember.
struct FastState {
  static FastState make() noexcept { return {}; }
  FastHasher build_hasher() const noexcept { return {}; }
};

}  // namespace keel::std::collections::hash
