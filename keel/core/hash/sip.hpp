// Keyed SipHash (Aumasson and Bernstein) as streaming hashers: `SipHasher13` (1 compression
// round, 3 finalisation rounds; the default hasher's algorithm), `SipHasher24` (2 and 4) and
// `SipHasher` (SipHash-2-4 under its plain name).
//
//   SipHasher13 h = SipHasher13::new_with_keys(k0, k1);
//   h.write(bytes, n);
//   u64 x = h.finish();      // the hash of everything written so far; h can go on
//
// The hash depends only on the keys and the concatenation of the bytes written, not on how they
// were split between writes. Nothing here allocates or panics.
#pragma once

#include <type_traits>

#include "keel/core/fmt/mod.hpp"
#include "keel/core/hash/mod.hpp"

namespace keel::core::hash::sip {

// The four words of SipHash state, declared in the order v0, v2, v1, v3.
struct State {
  u64 v0;
  u64 v2;
  u64 v1;
  u64 v3;

  static inline u64 rotl(u64 x, int b) noexcept { return (x << b) | (x >> (64 - b)); }
  inline void compress() noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// The round-count markers.
struct Sip13Rounds {
  static inline void c_rounds(State& s) noexcept { s.compress(); }
  static inline void d_rounds(State& s) noexcept {
    s.compress();
    s.compress();
    s.compress();
  }
};
struct Sip24Rounds {
  static inline void c_rounds(State& s) noexcept {
    s.compress();
    s.compress();
  }
  static inline void d_rounds(State& s) noexcept {
    s.compress();
    s.compress();
    s.compress();
    s.compress();
  }
};

namespace detail {
// Loads 0 to 7 bytes as the low bytes of a little-endian word.
inline u64 u8to64_le(const u8* p, usize len) noexcept {
  u64 out = 0;
  usize i = 0;
  if (i + 3 < len) {
    u32 w;
    __builtin_memcpy(&w, p + i, 4);
    out = w;
    i += 4;
  }
  if (i + 1 < len) {
    u16 w;
    __builtin_memcpy(&w, p + i, 2);
    out |= static_cast<u64>(w) << (i * 8);
    i += 2;
  }
  if (i < len) {
    out |= static_cast<u64>(p[i]) << (i * 8);
    ++i;
  }
  return out;
}
inline u64 load_u64_le(const u8* p) noexcept {
  u64 w;
  __builtin_memcpy(&w, p, 8);
  return w;
}
}  // namespace detail

// The SipHash state machine for one round count `S`.
template <class S>
struct Hasher : HasherWrites<Hasher<S>> {
  u64 k0;
  u64 k1;
  usize length;  // bytes written so far
  State state;
  u64 tail;      // up to 7 pending bytes, little-endian
  usize ntail;   // how many bytes of `tail` are valid
  [[no_unique_address]] S _marker;

  Hasher() noexcept : Hasher(0, 0) {}
  // Built field by field in place: a value-initialised copy would go through memory.
  Hasher(u64 key0, u64 key1) noexcept
      : k0(key0),
        k1(key1),
        length(0),
        state{key0 ^ 0x736f6d6570736575ULL, key0 ^ 0x6c7967656e657261ULL, key1 ^ 0x646f72616e646f6dULL,
              key1 ^ 0x7465646279746573ULL},
        tail(0),
        ntail(0) {}
  static Hasher new_with_keys(u64 key0, u64 key1) noexcept { return Hasher(key0, key1); }

  void reset() noexcept {
    length = 0;
    state.v0 = k0 ^ 0x736f6d6570736575ULL;
    state.v1 = k1 ^ 0x646f72616e646f6dULL;
    state.v2 = k0 ^ 0x6c7967656e657261ULL;
    state.v3 = k1 ^ 0x7465646279746573ULL;
    tail = 0;
    ntail = 0;
  }

  __attribute__((always_inline)) void write(const u8* msg, usize len) noexcept {
    length += len;
    usize needed = 0;
    if (ntail != 0) {
      needed = 8 - ntail;
      usize take = len < needed ? len : needed;
      tail |= detail::u8to64_le(msg, take) << (8 * (ntail & 7));
      if (len < needed) {
        ntail += len;
        return;
      }
      state.v3 ^= tail;
      S::c_rounds(state);
      state.v0 ^= tail;
      ntail = 0;
    }
    usize rest = len - needed;
    usize left = rest & 7;
    usize i = needed;
    usize end = needed + (rest - left);
    if (i < end) {
      // The state in locals: stores to it could otherwise alias the byte input.
      State st = state;
#pragma GCC unroll 4
      for (; i < end; i += 8) {
        u64 mi = detail::load_u64_le(msg + i);
        st.v3 ^= mi;
        S::c_rounds(st);
        st.v0 ^= mi;
      }
      state = st;
    }
    tail = detail::u8to64_le(msg + i, left);
    ntail = left;
  }
  void write(slice::Slice<const u8> bytes) noexcept { write(bytes.data(), bytes.len()); }

  // Eight bytes at once: the same result as `write` of their native-endian bytes.
  void write_u64(u64 x) noexcept {
    if (ntail == 0) {
      length += 8;
      state.v3 ^= x;
      S::c_rounds(state);
      state.v0 ^= x;
    } else {
      write(reinterpret_cast<const u8*>(&x), 8);
    }
  }
  void write_usize(usize x) noexcept { write_u64(static_cast<u64>(x)); }

  __attribute__((always_inline)) u64 finish() const noexcept {
    State s = state;
    u64 b = ((static_cast<u64>(length) & 0xff) << 56) | tail;
    s.v3 ^= b;
    S::c_rounds(s);
    s.v0 ^= b;
    s.v2 ^= 0xff;
    S::d_rounds(s);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  }
};

// The whole hash of a message of at most 16 bytes, for keys that are one integer: the same
// value `Hasher<S>` gives for those bytes, without its buffer. `lo` and `hi` hold the message
// as little-endian words (bytes past `n` zero); `n` is its length. Messages under 8 bytes are
// only the length block; 8 to 15 bytes are one block and the length block; 16 bytes are two
// blocks and the length block.
template <class S>
__attribute__((always_inline)) inline u64 hash_short(u64 k0, u64 k1, u64 lo, u64 hi, usize n) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x646f72616e646f6dULL,
          k1 ^ 0x7465646279746573ULL};
  u64 b = static_cast<u64>(n) << 56;
  if (n >= 8) {
    s.v3 ^= lo;
    S::c_rounds(s);
    s.v0 ^= lo;
    lo = hi;
  }
  if (n >= 16) {
    s.v3 ^= hi;
    S::c_rounds(s);
    s.v0 ^= hi;
    lo = 0;
  }
  b |= lo;
  s.v3 ^= b;
  S::c_rounds(s);
  s.v0 ^= b;
  s.v2 ^= 0xff;
  S::d_rounds(s);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
// One 8-byte word (its native-endian bytes): one block and the length block.
template <class S>
__attribute__((always_inline)) inline u64 hash_u64(u64 k0, u64 k1, u64 x) noexcept {
  return hash_short<S>(k0, k1, x, 0, 8);
}

// SipHash-1-3.
struct SipHasher13 : HasherWrites<SipHasher13> {
  Hasher<Sip13Rounds> hasher;

  SipHasher13() noexcept : hasher(0, 0) {}
  SipHasher13(u64 k0, u64 k1) noexcept : hasher(k0, k1) {}
  static SipHasher13 new_with_keys(u64 k0, u64 k1) noexcept { return SipHasher13(k0, k1); }
  // Keys 0 and 0.
  static SipHasher13 make() noexcept { return new_with_keys(0, 0); }
  void write(const u8* p, usize n) noexcept { hasher.write(p, n); }
  void write(slice::Slice<const u8> b) noexcept { hasher.write(b.data(), b.len()); }
  void write_u64(u64 x) noexcept { hasher.write_u64(x); }
  void write_usize(usize x) noexcept { hasher.write_u64(x); }
  u64 finish() const noexcept { return hasher.finish(); }
};

// SipHash-2-4.
struct SipHasher24 : HasherWrites<SipHasher24> {
  Hasher<Sip24Rounds> hasher;

  SipHasher24() noexcept : hasher(0, 0) {}
  SipHasher24(u64 k0, u64 k1) noexcept : hasher(k0, k1) {}
  static SipHasher24 new_with_keys(u64 k0, u64 k1) noexcept { return SipHasher24(k0, k1); }
  static SipHasher24 make() noexcept { return new_with_keys(0, 0); }
  void write(const u8* p, usize n) noexcept { hasher.write(p, n); }
  void write(slice::Slice<const u8> b) noexcept { hasher.write(b.data(), b.len()); }
  void write_u64(u64 x) noexcept { hasher.write_u64(x); }
  void write_usize(usize x) noexcept { hasher.write_u64(x); }
  u64 finish() const noexcept { return hasher.finish(); }
};

// SipHash-2-4 under its plain name: a tuple of one `SipHasher24`.
struct SipHasher : HasherWrites<SipHasher> {
  SipHasher24 _0;

  SipHasher() noexcept : _0(0, 0) {}
  SipHasher(u64 k0, u64 k1) noexcept : _0(k0, k1) {}
  static SipHasher new_with_keys(u64 k0, u64 k1) noexcept { return SipHasher(k0, k1); }
  static SipHasher make() noexcept { return new_with_keys(0, 0); }
  void write(const u8* p, usize n) noexcept { _0.write(p, n); }
  void write(slice::Slice<const u8> b) noexcept { _0.write(b); }
  void write_u64(u64 x) noexcept { _0.write_u64(x); }
  void write_usize(usize x) noexcept { _0.write_u64(x); }
  u64 finish() const noexcept { return _0.finish(); }
};

static_assert(sizeof(State) == 32);

// Debug forms.
KEEL_EXPORT fmt::Result state_debug(const State& s, fmt::Formatter& f);
KEEL_EXPORT fmt::Result hasher13_debug(const Hasher<Sip13Rounds>& h, fmt::Formatter& f);
KEEL_EXPORT fmt::Result hasher24_debug(const Hasher<Sip24Rounds>& h, fmt::Formatter& f);

}  // namespace keel::core::hash::sip

namespace keel::core::fmt {
template <> struct Debug<hash::sip::State> {
  static Result fmt(const hash::sip::State& s, Formatter& f) { return hash::sip::state_debug(s, f); }
};
template <> struct Debug<hash::sip::Sip13Rounds> {
  static Result fmt(hash::sip::Sip13Rounds, Formatter& f) { return f.write_str(Str("Sip13Rounds")); }
};
template <> struct Debug<hash::sip::Sip24Rounds> {
  static Result fmt(hash::sip::Sip24Rounds, Formatter& f) { return f.write_str(Str("Sip24Rounds")); }
};
template <> struct Debug<hash::sip::Hasher<hash::sip::Sip13Rounds>> {
  static Result fmt(const hash::sip::Hasher<hash::sip::Sip13Rounds>& h, Formatter& f) {
    return hash::sip::hasher13_debug(h, f);
  }
};
template <> struct Debug<hash::sip::Hasher<hash::sip::Sip24Rounds>> {
  static Result fmt(const hash::sip::Hasher<hash::sip::Sip24Rounds>& h, Formatter& f) {
    return hash::sip::hasher24_debug(h, f);
  }
};
template <> struct Debug<hash::sip::SipHasher13> {
  static Result fmt(const hash::sip::SipHasher13& h, Formatter& f) {
    return f.debug_struct_field1_finish(Str("SipHasher13"), Str("hasher"), h.hasher);
  }
};
template <> struct Debug<hash::sip::SipHasher24> {
  static Result fmt(const hash::sip::SipHasher24& h, Formatter& f) {
    return f.debug_struct_field1_finish(Str("SipHasher24"), Str("hasher"), h.hasher);
  }
};
template <> struct Debug<hash::sip::SipHasher> {
  static Result fmt(const hash::sip::SipHasher& h, Formatter& f) {
    return f.debug_tuple_field1_finish(Str("SipHasher"), h._0);
  }
};
}  // namespace keel::core::fmt
