// `HashMap<K, V, S>`: an unordered map, an open-addressing table probed 16 control bytes at a
// time; and the default hasher state: `RandomState` and `DefaultHasher` (SipHash-1-3 under
// per-map random keys).
//
//   HashMap<u64, String> m;
//   m.insert(7, "seven");                // Option<V>: the previous value, if any
//   if (auto v = m.get(7)) ...           // Option<const V&>
//   m.entry(8).or_insert("eight");
//   for (auto [k, v] : m) ...            // in no particular order
//
// Keys need `Hash<K>` (keel/core/hash/mod.hpp) and `==`; lookups take any type that hashes and
// compares like the key (text `Str` for `String` keys; an integer of another type finds the key
// of the same value, never a wrapped or narrowed one; an integer against a floating-point key
// does not compile). A custom `S` is any type with `build_hasher()` returning a `Hasher`.
//
// Each bucket has one control byte: empty, deleted, or the top 7 bits of its key's hash. A
// lookup hashes once, then compares the 7-bit tag against a group of 16 control bytes at once
// (SSE2) and the keys only where the tag matches; probing moves by growing strides between
// groups. The home bucket's slot is requested with its control bytes, so a hit near home waits
// for one miss to memory. Under the default state a key that is one integer, enum or pointer
// hashes through SipHash-1-3's short form (the same value as the streaming hasher); an 8-byte
// one, where the processor has AVX-512VL, through its two-register vector form. The table keeps at least 1/8 of its buckets free. An empty map allocates nothing;
// growth doubles the buckets (one allocation: slots, then control bytes) and moves every
// element. Elements are relocated on growth, so references to them do not survive an
// insertion; iteration order is unspecified and changes with growth. Allocation failure goes
// to `handle_alloc_error`; a capacity whose size overflows panics with "capacity overflow".
#pragma once

#include <type_traits>
#include <utility>

#include "keel/alloc/alloc.hpp"
#include "keel/alloc/raw_vec.hpp"
#include "keel/alloc/string.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/core/fmt/mod.hpp"
#include "keel/core/hash/sip.hpp"
#include "keel/alloc/collections/entry.hpp"
#include "keel/alloc/collections/lookup.hpp"
#include "keel/core/option/option.hpp"

namespace keel::core::hash {
// Owned text hashes as its `Str`, so that a `String` key is found by `Str`.
template <>
struct Hash<::keel::alloc::string::String> {
  template <class H>
  static void hash(const ::keel::alloc::string::String& s, H& h) {
    h.write_str(s.as_str());
  }
};
template <class T>
struct Hash<::keel::alloc::vec::Vec<T>> {
  template <class H>
  static void hash(const ::keel::alloc::vec::Vec<T>& v, H& h) {
    Hash<slice::Slice<const T>>::hash(v.as_slice(), h);
  }
};
}  // namespace keel::core::hash

namespace keel::std::collections::hash::map {

using core::option::None;
using core::option::Option;

// The hasher of maps that are not given one: SipHash-1-3 keyed by its `RandomState`.
struct DefaultHasher : core::hash::HasherWrites<DefaultHasher> {
  core::hash::sip::SipHasher13 _0;

  // Keys 0 and 0.
  static DefaultHasher make() noexcept { return DefaultHasher{{}, core::hash::sip::SipHasher13::new_with_keys(0, 0)}; }
  void write(const u8* p, usize n) noexcept { _0.write(p, n); }
  void write_u64(u64 x) noexcept { _0.write_u64(x); }
  void write_usize(usize x) noexcept { _0.write_u64(x); }
  u64 finish() const noexcept { return _0.finish(); }
};

// The keys for new hashers. Each thread draws random keys from the system once; each new
// `RandomState` then takes them and steps the first key by one, so maps made one after another
// still hash differently.
struct RandomState {
  u64 k0;
  u64 k1;

  KEEL_EXPORT static RandomState make();
  DefaultHasher build_hasher() const noexcept {
    return DefaultHasher{{}, core::hash::sip::SipHasher13::new_with_keys(k0, k1)};
  }
};

// The hash of one value under a hasher state.
template <class S, class T>
inline u64 hash_one(const S& state, const T& v) {
  auto h = state.build_hasher();
  core::hash::hash(v, h);
  return h.finish();
}

namespace detail {
// Keys hashed by the library's own one-integer-write forms: the integers (bool as one byte),
// enums (as their underlying integer) and pointers (as a usize). A program's own `Hash` for
// such a type (an enum, say) carries no marker and goes the general way.
template <class T>
concept OneIntKey = (::std::is_integral_v<T> || ::std::is_same_v<T, u128> || ::std::is_same_v<T, i128> ||
                     ::std::is_enum_v<T> || ::std::is_pointer_v<T>) &&
                    requires { requires core::hash::Hash<T>::ONE_INT_WRITE; };

// SipHash-1-3 of a message of at most 16 bytes under `k0`, `k1` (`lo`, `hi`: its bytes as
// little-endian words, zero past `n`): the value of the streaming hasher. Below 8 bytes the
// message is only the length block; from 8, one block and the length block; at 16, two blocks
// and the length block. The last finalisation round is cut to what the result reads: four
// operations fewer per hash, the same value (the tests hold it to the streaming hasher).
__attribute__((always_inline)) inline u64 sip13_short(u64 k0, u64 k1, u64 lo, u64 hi, usize n) noexcept {
  using core::hash::sip::State;
  State s{k0 ^ 0x736f6d6570736575ULL, k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x646f72616e646f6dULL,
          k1 ^ 0x7465646279746573ULL};
  u64 b = static_cast<u64>(n) << 56;
  if (n >= 8) {
    s.v3 ^= lo;
    s.compress();
    s.v0 ^= lo;
    lo = hi;
  }
  if (n >= 16) {
    s.v3 ^= hi;
    s.compress();
    s.v0 ^= hi;
    lo = 0;
  }
  b |= lo;
  s.v3 ^= b;
  s.compress();
  s.v0 ^= b;
  s.v2 ^= 0xff;
  s.compress();
  s.compress();
  // The third round. Its second half makes v0' = v0 + v3 and v3' = rotl(v3, 21) ^ v0', and
  // the result xors both, so v0' cancels: the result is rotl(v1, 17) ^ v2' ^ rotl(v2', 32) ^
  // rotl(v3, 21) with v2' = v2 + v1 (v1, v2, v3 as the first half leaves them), and v0 is
  // needed only for the first half's v1.
  const u64 v0 = s.v0 + s.v1;
  const u64 v1 = State::rotl(s.v1, 13) ^ v0;
  u64 v2 = s.v2 + s.v3;
  const u64 v3 = State::rotl(s.v3, 16) ^ v2;
  v2 += v1;
  return State::rotl(v1, 17) ^ v2 ^ State::rotl(v2, 32) ^ State::rotl(v3, 21);
}

// The same SipHash-1-3 of one 8-byte word, with the four state words in two 128-bit registers
// (v0 and v2 in one, v1 and v3 in the other) so that each round is eight vector operations
// instead of fourteen scalar ones: add, rotate (AVX-512VL's per-lane rotate), xor, then one
// shuffle that both rotates v0 by 32 and swaps the lanes for the round's second half, and the
// same again. A lookup then holds about 50 instructions of hashing instead of 75, so more
// lookups fit in the processor's window and their misses to memory overlap. Only for processors
// with AVX-512VL (the caller tests); the key-only vectors come in from the caller so that a loop
// builds them once.
typedef u64 SipLanes __attribute__((vector_size(16)));
struct SipVecKeys {
  SipLanes a;  // v0, v2 as the keys make them
  SipLanes b;  // v1, v3
};
__attribute__((always_inline)) inline SipVecKeys sip13_vec_keys(u64 k0, u64 k1) noexcept {
  return SipVecKeys{SipLanes{k0 ^ 0x736f6d6570736575ULL, k0 ^ 0x6c7967656e657261ULL},
                    SipLanes{k1 ^ 0x646f72616e646f6dULL, k1 ^ 0x7465646279746573ULL}};
}
template <bool WithTag>
__attribute__((always_inline)) inline u64 sip13_u64_vec_impl(SipVecKeys keys, u64 x, SipLanes* tag) noexcept {
  // Rotate counts of the two halves of a round for (v1, v3); the length block (8 bytes) for v3,
  // then for v0 together with v2's 0xff.
  const SipLanes rot1 = {13, 16};
  const SipLanes rot2 = {17, 21};
  const SipLanes len_v3 = {0, u64{8} << 56};
  const SipLanes len_v0_ff = {u64{8} << 56, 0xff};
  SipLanes a, b, t, u;
  u64 out;
  // A round after its first addition (which the first round makes from the key register).
#define KEEL_SIP_VEC_ROUND_REST             \
  "vprolvq %[r1], %[b], %[b]\n\t"           \
  "vpxor %[a], %[b], %[b]\n\t"              \
  "vpshufd $0x1e, %[a], %[a]\n\t"           \
  "vpaddq %[b], %[a], %[a]\n\t"             \
  "vprolvq %[r2], %[b], %[b]\n\t"           \
  "vpxor %[a], %[b], %[b]\n\t"              \
  "vpshufd $0x1e, %[a], %[a]\n\t"
#define KEEL_SIP_VEC_ROUND "vpaddq %[b], %[a], %[a]\n\t" KEEL_SIP_VEC_ROUND_REST
  // The first round reads the key vectors into fresh registers, so that they stay for the next
  // hash without a copy.
#define KEEL_SIP_VEC_HASH                   \
  "vmovq %[x], %[t]\n\t"                    \
  "vpslldq $8, %[t], %[u]\n\t"              \
  "vpxor %[u], %[kb], %[b]\n\t"             \
  "vpaddq %[b], %[ka], %[a]\n\t"            \
  KEEL_SIP_VEC_ROUND_REST                   \
  "vpxor %[t], %[a], %[a]\n\t"              \
  "vpxor %[l3], %[b], %[b]\n\t"             \
  KEEL_SIP_VEC_ROUND                        \
  "vpxor %[l0], %[a], %[a]\n\t"             \
  KEEL_SIP_VEC_ROUND                        \
  KEEL_SIP_VEC_ROUND                        \
  KEEL_SIP_VEC_ROUND                        \
  "vpxor %[a], %[b], %[b]\n\t"              \
  "vpshufd $0x4e, %[b], %[t]\n\t"           \
  "vpxor %[t], %[b], %[b]\n\t"              \
  "vmovq %[b], %[out]\n\t"
#define KEEL_SIP_VEC_INPUTS                                                                        \
  [x] "r"(x), [ka] "x"(keys.a), [kb] "x"(keys.b), [r1] "x"(rot1), [r2] "x"(rot2), [l3] "x"(len_v3), \
      [l0] "x"(len_v0_ff)
  if constexpr (WithTag) {
    // The table's 7-bit tag (the hash's top bits) in every byte, for the control-byte compare.
    asm inline(KEEL_SIP_VEC_HASH
               "vpsrlq $57, %[b], %[u]\n\t"
               "vpbroadcastb %[u], %[u]"
               : [out] "=r"(out), [a] "=&x"(a), [b] "=&x"(b), [t] "=&x"(t), [u] "=&x"(u)
               : KEEL_SIP_VEC_INPUTS);
    *tag = u;
  } else {
    asm inline(KEEL_SIP_VEC_HASH
               : [out] "=r"(out), [a] "=&x"(a), [b] "=&x"(b), [t] "=&x"(t), [u] "=&x"(u)
               : KEEL_SIP_VEC_INPUTS);
  }
#undef KEEL_SIP_VEC_INPUTS
#undef KEEL_SIP_VEC_HASH
#undef KEEL_SIP_VEC_ROUND
#undef KEEL_SIP_VEC_ROUND_REST
  return out;
}
__attribute__((always_inline)) inline u64 sip13_u64_vec(SipVecKeys keys, u64 x) noexcept {
  return sip13_u64_vec_impl<false>(keys, x, nullptr);
}
// The same, and the tag byte (`hash >> 57`) broadcast to 16 bytes in `tag`.
__attribute__((always_inline)) inline u64 sip13_u64_vec_tag(SipVecKeys keys, u64 x, SipLanes& tag) noexcept {
  return sip13_u64_vec_impl<true>(keys, x, &tag);
}
// Whether `sip13_u64_vec` runs here: set once, when the library loads, from the processor's
// features. A plain flag, not an atomic, so that a loop of lookups reads it once; both forms
// give the same hash, so a read before it is set (the scalar form) is never wrong.
KEEL_EXPORT extern bool SIP13_VEC;
__attribute__((always_inline)) inline bool sip13_vec_usable() noexcept { return SIP13_VEC; }

// An 8-byte one-integer key (integer, enum or pointer) as the word its hash reads.
template <class T>
concept OneWordKey = OneIntKey<T> && sizeof(T) == 8;
template <class T>
__attribute__((always_inline)) inline u64 one_word(T v) noexcept {
  if constexpr (::std::is_pointer_v<T>) {
    return static_cast<u64>(reinterpret_cast<usize>(v));
  } else {
    return static_cast<u64>(v);
  }
}

template <class T>
__attribute__((always_inline)) inline u64 sip13_one_int(u64 k0, u64 k1, T v) noexcept {
  if constexpr (::std::is_pointer_v<T>) {
    return sip13_short(k0, k1, static_cast<u64>(reinterpret_cast<usize>(v)), 0, 8);
  } else if constexpr (::std::is_enum_v<T>) {
    return sip13_one_int(k0, k1, static_cast<::std::underlying_type_t<T>>(v));
  } else if constexpr (::std::is_same_v<T, bool>) {
    return sip13_short(k0, k1, v ? 1 : 0, 0, 1);
  } else if constexpr (sizeof(T) == 16) {
    u128 x = static_cast<u128>(v);
    return sip13_short(k0, k1, static_cast<u64>(x), static_cast<u64>(x >> 64), 16);
  } else if constexpr (sizeof(T) == 8) {
    if (sip13_vec_usable()) return sip13_u64_vec(sip13_vec_keys(k0, k1), static_cast<u64>(v));
    return sip13_short(k0, k1, static_cast<u64>(v), 0, 8);
  } else {
    // The value's own bytes, zero-extended (a negative i8 hashes as its one byte).
    using U = ::std::make_unsigned_t<T>;
    return sip13_short(k0, k1, static_cast<u64>(static_cast<U>(v)), 0, sizeof(T));
  }
}
}  // namespace detail

// The hash of one integer, enum or pointer key under the default state: the value the general
// path (`build_hasher`, `Hash`, `finish`) gives, computed as the two or three SipHash blocks it
// is, with no buffer, so that it inlines into a map's probe.
template <class T>
  requires detail::OneIntKey<T>
__attribute__((always_inline)) inline u64 hash_one(const RandomState& state, const T& v) noexcept {
  return detail::sip13_one_int(state.k0, state.k1, v);
}

namespace raw {

inline constexpr u8 EMPTY = 0xFF;
inline constexpr u8 DELETED = 0x80;
inline constexpr usize GROUP_WIDTH = 16;

// A bit per control byte of a group (bit i for byte i).
struct BitMask {
  u32 bits;
  bool any() const noexcept { return bits != 0; }
  u32 lowest() const noexcept { return static_cast<u32>(__builtin_ctz(bits)); }
  void remove_lowest() noexcept { bits &= bits - 1; }
  u32 leading_zeros() const noexcept { return bits ? static_cast<u32>(__builtin_clz(bits)) - 16 : 16; }
  u32 trailing_zeros() const noexcept { return bits ? static_cast<u32>(__builtin_ctz(bits)) : 16; }
};

// Sixteen control bytes, read unaligned and compared with SSE2.
struct Group {
  typedef char v16 __attribute__((vector_size(16)));
  v16 v;

  static Group load(const u8* p) noexcept {
    Group g;
    __builtin_memcpy(&g.v, p, 16);
    return g;
  }
  // `b` in every byte.
  static v16 splat(u8 b) noexcept { return v16{} + static_cast<char>(b); }
  BitMask match_byte(u8 b) const noexcept { return match_splat(splat(b)); }
  BitMask match_splat(v16 s) const noexcept {
    return BitMask{static_cast<u32>(__builtin_ia32_pmovmskb128((v16)(v == s)))};
  }
  BitMask match_empty() const noexcept { return match_byte(EMPTY); }
  // Empty and deleted bytes are the ones with the top bit set.
  BitMask match_empty_or_deleted() const noexcept {
    return BitMask{static_cast<u32>(__builtin_ia32_pmovmskb128(v))};
  }
  BitMask match_full() const noexcept { return BitMask{match_empty_or_deleted().bits ^ 0xFFFFu}; }
};

// The control bytes of a table without buckets.
alignas(16) inline constexpr u8 EMPTY_CTRL[GROUP_WIDTH] = {EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,
                                                           EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY};

// How many items a table with `bucket_mask + 1` buckets holds: 7/8 of them (all but one below 8).
inline constexpr usize bucket_mask_to_capacity(usize mask) noexcept {
  return mask < 8 ? mask : ((mask + 1) / 8) * 7;
}
// The bucket count for `cap` items: a power of two; 0 when it overflows.
inline constexpr usize capacity_to_buckets(usize cap) noexcept {
  if (cap < 8) return cap < 4 ? 4 : 8;
  if (cap > USIZE_MAX / 8) return 0;
  usize adjusted = cap * 8 / 7;
  return usize{1} << (64 - __builtin_clzll(static_cast<unsigned long long>(adjusted - 1)));
}

}  // namespace raw

namespace detail {
template <class A, class B>
inline bool key_eq(const A& a, const B& b) {
  if constexpr (requires { a == b; }) {
    return a == b;
  } else {
    return b == a;
  }
}
}  // namespace detail

template <class K, class V, class S = RandomState>
class HashMap {
  struct Slot {
    K key;
    V val;
  };

 public:
  using key_type = K;
  using mapped_type = V;
  using Item = ::std::pair<const K&, V&>;
  using ConstItem = ::std::pair<const K&, const V&>;

  // An empty map with fresh random keys; allocates nothing.
  HashMap() : hash_builder_(S::make()) {}
  explicit HashMap(S hasher) : hash_builder_(static_cast<S&&>(hasher)) {}
  static HashMap with_capacity(usize cap) {
    HashMap m;
    m.reserve(cap);
    return m;
  }
  static HashMap with_hasher(S hasher) { return HashMap(static_cast<S&&>(hasher)); }
  HashMap(::std::initializer_list<::std::pair<K, V>> init) : HashMap() {
    reserve(init.size());
    for (const auto& [k, v] : init) insert(k, v);
  }
  HashMap(HashMap&& o) noexcept
      : hash_builder_(o.hash_builder_),
        ctrl_(o.ctrl_),
        slots_(o.slots_),
        bucket_mask_(o.bucket_mask_),
        growth_left_(o.growth_left_),
        items_(o.items_) {
    o.reset_to_empty();
  }
  HashMap& operator=(HashMap&& o) noexcept(NOTHROW_DROP) {
    if (this != &o) {
      free_table();
      hash_builder_ = o.hash_builder_;
      ctrl_ = o.ctrl_;
      slots_ = o.slots_;
      bucket_mask_ = o.bucket_mask_;
      growth_left_ = o.growth_left_;
      items_ = o.items_;
      o.reset_to_empty();
    }
    return *this;
  }
  // A copy holds clones of every pair, under the same hasher state.
  HashMap(const HashMap& o) : hash_builder_(o.hash_builder_) {
    reserve(o.items_);
    for (auto [k, v] : o) insert(k, v);
  }
  HashMap& operator=(const HashMap& o) {
    if (this != &o) {
      HashMap tmp(o);
      *this = static_cast<HashMap&&>(tmp);
    }
    return *this;
  }
  // A key or value whose drop may panic (a `noexcept(false)` destructor) lets the panic through,
  // after every other pair is dropped and the table freed.
  ~HashMap() noexcept(NOTHROW_DROP) { free_table(); }

  usize len() const noexcept { return items_; }
  usize size() const noexcept { return items_; }
  bool is_empty() const noexcept { return items_ == 0; }
  // How many pairs fit before the table grows.
  usize capacity() const noexcept { return items_ + growth_left_; }
  const S& hasher() const noexcept { return hash_builder_; }

  // Room for `additional` more pairs without growing.
  void reserve(usize additional) {
    if (additional > growth_left_) reserve_rehash(additional);
  }
  // Drops every pair; keeps the buckets.
  void clear() noexcept(NOTHROW_DROP) {
    if (items_ == 0) return;
    // Even when a drop panics, the table is left empty (every other pair dropped).
    struct Reset {
      HashMap* m;
      ~Reset() {
        __builtin_memset(m->ctrl_, raw::EMPTY, m->bucket_mask_ + 1 + raw::GROUP_WIDTH);
        m->items_ = 0;
        m->growth_left_ = raw::bucket_mask_to_capacity(m->bucket_mask_);
      }
    } reset{this};
    drop_elements();
  }

  template <class Q>
    requires ::keel::alloc::collections::lookup::Key<K, Q>
  Option<const V&> get(const Q& key) const {
    usize i = find(key);
    if (i == NOT_FOUND) return None;
    return Option<const V&>(slots_[i].val);
  }
  template <class Q>
    requires ::keel::alloc::collections::lookup::Key<K, Q>
  Option<V&> get_mut(const Q& key) {
    usize i = find(key);
    if (i == NOT_FOUND) return None;
    return Option<V&>(slots_[i].val);
  }
  template <class Q>
    requires ::keel::alloc::collections::lookup::Key<K, Q>
  Option<ConstItem> get_key_value(const Q& key) const {
    usize i = find(key);
    if (i == NOT_FOUND) return None;
    return ConstItem(slots_[i].key, slots_[i].val);
  }
  template <class Q>
    requires ::keel::alloc::collections::lookup::Key<K, Q>
  bool contains_key(const Q& key) const {
    return find(key) != NOT_FOUND;
  }

  // Inserts the pair; when the key was present, keeps the stored key, stores `value` and
  // returns the previous value.
  Option<V> insert(K key, V value) {
    u64 hash = make_hash(key);
    usize i = find_hashed(hash, key);
    if (i != NOT_FOUND) {
      Option<V> old(static_cast<V&&>(slots_[i].val));
      slots_[i].val = static_cast<V&&>(value);
      return old;
    }
    insert_new(hash, static_cast<K&&>(key), static_cast<V&&>(value));
    return None;
  }

  template <class Q>
    requires ::keel::alloc::collections::lookup::Key<K, Q>
  Option<V> remove(const Q& key) {
    usize i = find(key);
    if (i == NOT_FOUND) return None;
    return Option<V>(take_bucket(i).second);
  }
  template <class Q>
    requires ::keel::alloc::collections::lookup::Key<K, Q>
  Option<::std::pair<K, V>> remove_entry(const Q& key) {
    usize i = find(key);
    if (i == NOT_FOUND) return None;
    return take_bucket(i);
  }

  // Keeps the pairs for which `keep(key, value)` is true.
  template <class F>
  void retain(F&& keep) {
    for (usize i = 0; i <= bucket_mask_ && items_ > 0; ++i)
      if (is_full(ctrl_[i]) && !keep(static_cast<const K&>(slots_[i].key), slots_[i].val)) take_bucket(i);
  }

  class OccupiedEntry;
  class VacantEntry;
  using Entry = ::keel::alloc::collections::MapEntry<K, V, OccupiedEntry, VacantEntry>;
  Entry entry(K key);

  // Iteration over the pairs, in bucket order.
  template <bool Const>
  class iterator {
    using M = ::std::conditional_t<Const, const HashMap, HashMap>;
    using It = ::std::conditional_t<Const, ConstItem, Item>;

   public:
    using value_type = It;
    using difference_type = isize;
    iterator() noexcept = default;
    iterator(M* m, usize group, usize left) noexcept : m_(m), group_(group), left_(left) {
      if (left_) {
        bits_ = raw::Group::load(m_->ctrl_ + group_).match_full();
        settle();
      }
    }
    It operator*() const noexcept {
      auto& s = m_->slots_[group_ + bits_.lowest()];
      return It(s.key, s.val);
    }
    iterator& operator++() noexcept {
      bits_.remove_lowest();
      --left_;
      if (left_) settle();
      return *this;
    }
    void operator++(int) noexcept { ++*this; }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.left_ == b.left_; }

   private:
    void settle() noexcept {
      while (!bits_.any()) {
        group_ += raw::GROUP_WIDTH;
        bits_ = raw::Group::load(m_->ctrl_ + group_).match_full();
      }
    }
    M* m_ = nullptr;
    usize group_ = 0;
    usize left_ = 0;
    raw::BitMask bits_{0};
  };
  iterator<true> begin() const noexcept { return iterator<true>(this, 0, items_); }
  iterator<true> end() const noexcept { return iterator<true>(this, 0, 0); }
  iterator<false> begin() noexcept { return iterator<false>(this, 0, items_); }
  iterator<false> end() noexcept { return iterator<false>(this, 0, 0); }

  // Drains the map: calls `f(key, value)` with each pair moved out, then leaves it empty.
  template <class F>
  void drain(F&& f) {
    for (usize i = 0; i <= bucket_mask_ && items_ > 0; ++i) {
      if (is_full(ctrl_[i])) {
        auto kv = take_bucket(i);
        f(static_cast<K&&>(kv.first), static_cast<V&&>(kv.second));
      }
    }
  }

 private:
  static constexpr usize NOT_FOUND = USIZE_MAX;
  static bool is_full(u8 c) noexcept { return (c & 0x80) == 0; }
  static u8 h2(u64 hash) noexcept { return static_cast<u8>(hash >> 57); }

  template <class Q>
  __attribute__((always_inline)) u64 make_hash(const Q& q) const {
    return hash_one(hash_builder_, q);
  }
  template <class Q>
  usize find(const Q& q) const {
    static_assert(!::keel::alloc::collections::lookup::lossy_pair_v<K, Q>,
                  "HashMap: this lookup key equals the map's keys only after a lossy conversion; "
                  "look up with the key type");
    if constexpr (::keel::alloc::collections::lookup::MixedIntegers<K, Q>) {
      // An integer of another type: found only when some K has its value, then as that K (the
      // two types hash differently).
      Option<K> k = ::keel::alloc::collections::lookup::to_key<K>(q);
      if (k.is_none()) return NOT_FOUND;
      return find(*k);
    } else {
      // An empty map is probed like any other (its one group of empty bytes ends the probe),
      // so a hash that runs no user code is not skipped for it: the lookup is then the same
      // work every time, which lets a loop of lookups keep the map's fields in registers.
      if constexpr (!(::std::is_same_v<S, RandomState> && detail::OneIntKey<Q>)) {
        if (items_ == 0) return NOT_FOUND;
      }
      if constexpr (::std::is_same_v<S, RandomState> && detail::OneWordKey<Q>) {
        // The vector hash also hands over the tag already spread over a group's bytes.
        if (detail::sip13_vec_usable()) {
          detail::SipLanes tag;
          u64 hash = detail::sip13_u64_vec_tag(detail::sip13_vec_keys(hash_builder_.k0, hash_builder_.k1),
                                               detail::one_word(q), tag);
          return find_tagged(hash, reinterpret_cast<raw::Group::v16&>(tag), q);
        }
      }
      return find_hashed(make_hash(q), q);
    }
  }
  template <class Q>
  __attribute__((always_inline)) usize find_hashed(u64 hash, const Q& key) const {
    return find_tagged(hash, raw::Group::splat(h2(hash)), key);
  }
  // `tag`: the tag of `hash` in each of 16 bytes.
  template <class Q>
  usize find_tagged(u64 hash, raw::Group::v16 tag, const Q& key) const {
    usize pos = static_cast<usize>(hash) & bucket_mask_;
    usize stride = 0;
    // The key is usually at or just after its home bucket: start loading that slot's line
    // while the control bytes arrive, so that a hit waits for one miss to memory, not two.
    if constexpr (sizeof(Slot) <= 64) __builtin_prefetch(slots_ + pos);
    for (;;) {
      raw::Group g = raw::Group::load(ctrl_ + pos);
      for (raw::BitMask m = g.match_splat(tag); m.any(); m.remove_lowest()) {
        usize i = (pos + m.lowest()) & bucket_mask_;
        if (KEEL_LIKELY(detail::key_eq(slots_[i].key, key))) {
          // No bucket index is the not-found mark: lets a caller's test of the result fold.
          if (i == NOT_FOUND) __builtin_unreachable();
          return i;
        }
      }
      if (KEEL_LIKELY(g.match_empty().any())) return NOT_FOUND;
      stride += raw::GROUP_WIDTH;
      pos = (pos + stride) & bucket_mask_;
    }
  }
  // The first empty or deleted bucket on the probe sequence of `hash`.
  usize find_insert_slot(u64 hash) const noexcept {
    usize pos = static_cast<usize>(hash) & bucket_mask_;
    usize stride = 0;
    for (;;) {
      raw::BitMask m = raw::Group::load(ctrl_ + pos).match_empty_or_deleted();
      if (m.any()) {
        usize i = (pos + m.lowest()) & bucket_mask_;
        // In a table smaller than a group, the match may be a padding byte standing for a
        // full bucket: the first group then has a free bucket.
        if (KEEL_UNLIKELY(is_full(ctrl_[i]))) i = raw::Group::load(ctrl_).match_empty_or_deleted().lowest();
        return i;
      }
      stride += raw::GROUP_WIDTH;
      pos = (pos + stride) & bucket_mask_;
    }
  }
  // Sets control byte `i` and its copy past the end (the first group is mirrored there).
  void set_ctrl(usize i, u8 c) noexcept {
    ctrl_[i] = c;
    ctrl_[((i - raw::GROUP_WIDTH) & bucket_mask_) + raw::GROUP_WIDTH] = c;
  }

  Slot* insert_new(u64 hash, K&& key, V&& value) {
    usize i = find_insert_slot(hash);
    u8 old = ctrl_[i];
    if (KEEL_UNLIKELY(growth_left_ == 0 && old == raw::EMPTY)) {
      reserve_rehash(1);
      i = find_insert_slot(hash);
      old = ctrl_[i];
    }
    growth_left_ -= (old == raw::EMPTY);
    set_ctrl(i, h2(hash));
    Slot* s = ::new (static_cast<void*>(slots_ + i)) Slot{static_cast<K&&>(key), static_cast<V&&>(value)};
    ++items_;
    return s;
  }

  // Moves the pair out of full bucket `i` and frees the bucket: empty when no probe sequence
  // can have passed over it (a free byte close enough on both sides), else deleted.
  ::std::pair<K, V> take_bucket(usize i) {
    usize before = (i - raw::GROUP_WIDTH) & bucket_mask_;
    raw::BitMask empty_before = raw::Group::load(ctrl_ + before).match_empty();
    raw::BitMask empty_after = raw::Group::load(ctrl_ + i).match_empty();
    u8 c;
    if (empty_before.leading_zeros() + empty_after.trailing_zeros() >= raw::GROUP_WIDTH) {
      c = raw::DELETED;
    } else {
      c = raw::EMPTY;
      ++growth_left_;
    }
    set_ctrl(i, c);
    --items_;
    Slot& s = slots_[i];
    ::std::pair<K, V> out(static_cast<K&&>(s.key), static_cast<V&&>(s.val));
    s.~Slot();
    return out;
  }

  static usize ctrl_offset(usize buckets) noexcept { return (buckets * sizeof(Slot) + 15) & ~usize{15}; }
  static usize alloc_align() noexcept { return alignof(Slot) > 16 ? alignof(Slot) : 16; }
  static core::alloc::Layout table_layout(usize buckets) {
    if (buckets > (static_cast<usize>(ISIZE_MAX) - 64) / (sizeof(Slot) + 1)) ::keel::alloc::raw_vec::capacity_overflow();
    return core::alloc::Layout::from_size_align_unchecked(ctrl_offset(buckets) + buckets + raw::GROUP_WIDTH,
                                                          alloc_align());
  }

  // The hashes of the elements while they move to a new table: on the stack for small tables.
  struct HashScratch {
    static constexpr usize LOCAL = 32;
    u64 local[LOCAL];
    u64* ptr;
    usize n;
    explicit HashScratch(usize count)
        : ptr(count <= LOCAL ? local : ::keel::alloc::alloc::allocate_array<u64>(count)), n(count) {}
    ~HashScratch() {
      if (ptr != local) ::keel::alloc::alloc::deallocate_array(ptr, n);
    }
    HashScratch(const HashScratch&) = delete;
    HashScratch& operator=(const HashScratch&) = delete;
  };

  // Moves every pair into a new table for at least `items_ + additional` pairs.
  void reserve_rehash(usize additional) {
    if (additional > USIZE_MAX - items_) ::keel::alloc::raw_vec::capacity_overflow();
    usize new_items = items_ + additional;
    usize full_cap = raw::bucket_mask_to_capacity(bucket_mask_);
    // Mostly deleted buckets: rebuild at the same size instead of growing.
    usize want = (new_items <= full_cap / 2 && ctrl_ != raw_empty()) ? full_cap : (new_items > full_cap + 1 ? new_items : full_cap + 1);
    usize buckets = raw::capacity_to_buckets(want);
    if (buckets == 0) ::keel::alloc::raw_vec::capacity_overflow();
    core::alloc::Layout l = table_layout(buckets);

    auto new_table = [&] {
      u8* base = static_cast<u8*>(::keel::alloc::alloc::Global::allocate(l));
      if (!base) ::keel::alloc::alloc::handle_alloc_error(l);
      u8* new_ctrl = base + ctrl_offset(buckets);
      __builtin_memset(new_ctrl, raw::EMPTY, buckets + raw::GROUP_WIDTH);
      return HashMap(hash_builder_, new_ctrl, reinterpret_cast<Slot*>(base), buckets - 1);
    };
    if constexpr (::std::is_trivially_copyable_v<Slot>) {
      // Copies, not moves: the old table owns every element until the end, so a `Hash` that
      // panics midway leaves it as it was, and the new table (whose copies need no drop) is
      // freed on the way out.
      HashMap tmp = new_table();
      for (usize i = 0; tmp.items_ < items_; ++i) {
        if (!is_full(ctrl_[i])) continue;
        u64 hash = make_hash(slots_[i].key);
        usize j = tmp.find_insert_slot(hash);
        tmp.set_ctrl(j, h2(hash));
        __builtin_memcpy(static_cast<void*>(tmp.slots_ + j), static_cast<const void*>(slots_ + i), sizeof(Slot));
        ++tmp.items_;
      }
      adopt(tmp);
    } else {
      // Every hash is computed before anything moves or the new table exists: a `Hash` that
      // panics leaves the map exactly as it was (the hashes' block is freed on the way out).
      HashScratch hashes(items_);
      for (usize i = 0, k = 0; k < items_; ++i)
        if (is_full(ctrl_[i])) hashes.ptr[k++] = make_hash(slots_[i].key);
      // From here on no user code runs but the elements' moves and destructors.
      HashMap tmp = new_table();
      for (usize i = 0, k = 0; k < items_; ++i) {
        if (!is_full(ctrl_[i])) continue;
        Slot& s = slots_[i];
        u64 hash = hashes.ptr[k++];
        usize j = tmp.find_insert_slot(hash);
        tmp.set_ctrl(j, h2(hash));
        ::new (static_cast<void*>(tmp.slots_ + j)) Slot{static_cast<K&&>(s.key), static_cast<V&&>(s.val)};
        ++tmp.items_;
        s.~Slot();
      }
      adopt(tmp);
    }
  }

  // Takes the table of `tmp`, which holds every element now, and frees the old block without
  // dropping any.
  void adopt(HashMap& tmp) noexcept {
    tmp.growth_left_ = raw::bucket_mask_to_capacity(tmp.bucket_mask_) - tmp.items_;
    items_ = 0;
    free_table();
    ctrl_ = tmp.ctrl_;
    slots_ = tmp.slots_;
    bucket_mask_ = tmp.bucket_mask_;
    growth_left_ = tmp.growth_left_;
    items_ = tmp.items_;
    tmp.reset_to_empty();
  }

  HashMap(const S& s, u8* ctrl, Slot* slots, usize mask) noexcept
      : hash_builder_(s), ctrl_(ctrl), slots_(slots), bucket_mask_(mask), growth_left_(0), items_(0) {}

  static u8* raw_empty() noexcept { return const_cast<u8*>(raw::EMPTY_CTRL); }
  void reset_to_empty() noexcept {
    ctrl_ = raw_empty();
    slots_ = nullptr;
    bucket_mask_ = 0;
    growth_left_ = 0;
    items_ = 0;
  }
  static constexpr bool NOTHROW_DROP = core::mem::nothrow_drop<K> && core::mem::nothrow_drop<V>;
  // Drops every full slot; when one drop panics, the others are still dropped while the panic
  // unwinds.
  void drop_elements() noexcept(NOTHROW_DROP) {
    if constexpr (!::std::is_trivially_destructible_v<Slot>) {
      struct Walk {
        HashMap* m;
        usize i;
        usize left;
        bool done;
        void run() {
          for (; left > 0; ++i) {
            if (is_full(m->ctrl_[i])) {
              --left;
              m->slots_[i].~Slot();
            }
          }
        }
        ~Walk() {
          if (done) return;
          ++i;
          run();
        }
      } w{this, 0, items_, false};
      w.run();
      w.done = true;
    }
  }
  void free_table() noexcept(NOTHROW_DROP) {
    if (ctrl_ == raw_empty()) return;
    struct Free {
      HashMap* m;
      ~Free() {
        ::keel::alloc::alloc::Global::deallocate(m->slots_, table_layout(m->bucket_mask_ + 1));
        m->reset_to_empty();
      }
    } f{this};
    drop_elements();
  }

  S hash_builder_;
  u8* ctrl_ = raw_empty();
  Slot* slots_ = nullptr;
  usize bucket_mask_ = 0;
  usize growth_left_ = 0;
  usize items_ = 0;
};

template <class K, class V, class S>
class HashMap<K, V, S>::OccupiedEntry {
 public:
  OccupiedEntry(HashMap* m, usize i) noexcept : m_(m), i_(i) {}
  const K& key() const noexcept { return m_->slots_[i_].key; }
  const V& get() const noexcept { return m_->slots_[i_].val; }
  V& get_mut() noexcept { return m_->slots_[i_].val; }
  V& into_mut() noexcept { return m_->slots_[i_].val; }
  V insert(V value) {
    V old(static_cast<V&&>(m_->slots_[i_].val));
    m_->slots_[i_].val = static_cast<V&&>(value);
    return old;
  }
  ::std::pair<K, V> remove_entry() { return m_->take_bucket(i_); }
  V remove() { return remove_entry().second; }

 private:
  HashMap* m_;
  usize i_;
};

template <class K, class V, class S>
class HashMap<K, V, S>::VacantEntry {
 public:
  VacantEntry(HashMap* m, u64 hash, K key) : m_(m), hash_(hash), key_(static_cast<K&&>(key)) {}
  const K& key() const noexcept { return key_; }
  K into_key() && { return static_cast<K&&>(key_); }
  V& insert(V value) { return m_->insert_new(hash_, static_cast<K&&>(key_), static_cast<V&&>(value))->val; }

 private:
  HashMap* m_;
  u64 hash_;
  K key_;
};

template <class K, class V, class S>
typename HashMap<K, V, S>::Entry HashMap<K, V, S>::entry(K key) {
  u64 hash = make_hash(key);
  usize i = items_ ? find_hashed(hash, key) : NOT_FOUND;
  if (i != NOT_FOUND) return Entry(OccupiedEntry(this, i));
  return Entry(VacantEntry(this, hash, static_cast<K&&>(key)));
}

}  // namespace keel::std::collections::hash::map

namespace keel::core::fmt {
template <class K, class V, class S>
struct Debug<::keel::std::collections::hash::map::HashMap<K, V, S>> {
  static Result fmt(const ::keel::std::collections::hash::map::HashMap<K, V, S>& m, Formatter& f) {
    return f.debug_map().entries(m).finish();
  }
};
template <>
struct Debug<::keel::std::collections::hash::map::RandomState> {
  static Result fmt(const ::keel::std::collections::hash::map::RandomState&, Formatter& f) {
    return f.debug_struct(Str("RandomState")).finish_non_exhaustive();
  }
};
template <>
struct Debug<::keel::std::collections::hash::map::DefaultHasher> {
  static Result fmt(const ::keel::std::collections::hash::map::DefaultHasher&, Formatter& f) {
    return f.debug_struct(Str("DefaultHasher")).finish_non_exhaustive();
  }
};
}  // namespace keel::core::fmt

namespace keel::std::collections {
using hash::map::DefaultHasher;
using hash::map::HashMap;
using hash::map::RandomState;
}  // namespace keel::std::collections
