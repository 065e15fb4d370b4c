#include "keel/core/slice/memchr.hpp"

#include <atomic>
#include <immintrin.h>

#include "keel/std_detect/detect/cache.hpp"

namespace keel::core::slice::memchr {

namespace {
constexpr usize USIZE_BYTES = sizeof(usize);
constexpr u64 LO_USIZE = 0x0101010101010101ull;
constexpr u64 HI_USIZE = 0x8080808080808080ull;

// Whether some byte of `u` or of `v` is zero, with one branch for the pair.
constexpr bool pair_contains_zero_byte(u64 u, u64 v) noexcept {
  return (((u - LO_USIZE) & ~u) | ((v - LO_USIZE) & ~v)) & HI_USIZE;
}
constexpr u64 repeat_byte(u8 b) noexcept { return static_cast<u64>(b) * LO_USIZE; }

#if defined(__SSE2__)
// On x86-64 a pair of aligned words is tested as one 16-byte lane vector: the byte compare of
// both words at once, then the movemask of the result.
typedef u8 Pair __attribute__((vector_size(16)));
inline Pair load_pair(const u8* p) noexcept {
  Pair v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline Pair splat(u8 x) noexcept { return Pair{} + x; }
typedef char Lanes __attribute__((vector_size(16)));
inline u32 mask(Lanes m) noexcept { return static_cast<u32>(__builtin_ia32_pmovmskb128(m)); }
inline u32 eq_mask(Pair a, Pair b) noexcept { return mask(reinterpret_cast<Lanes>(a == b)); }
// Whether any of four pairs holds a byte of `rep`.
inline bool any4(const u8* p, Pair rep) noexcept {
  Lanes m = reinterpret_cast<Lanes>(load_pair(p) == rep) | reinterpret_cast<Lanes>(load_pair(p + 16) == rep) |
            reinterpret_cast<Lanes>(load_pair(p + 32) == rep) | reinterpret_cast<Lanes>(load_pair(p + 48) == rep);
  return mask(m) != 0;
}
#endif

inline u64 load(const u8* p) noexcept {
  u64 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace

option::Option<usize> memchr_portable(u8 x, Slice<const u8> text) noexcept {
  const u8* p = text.data();
  const usize len = text.len();
  // Short inputs: one byte at a time.
  if (len < 2 * USIZE_BYTES) {
    for (usize i = 0; i < len; ++i)
      if (p[i] == x) return i;
    return option::None;
  }
  // Head: bytewise up to the first aligned word.
  usize offset = (USIZE_BYTES - (reinterpret_cast<usize>(p) & (USIZE_BYTES - 1))) & (USIZE_BYTES - 1);
  if (offset > len) offset = len;
  for (usize i = 0; i < offset; ++i)
    if (p[i] == x) return i;
  // Body: two aligned words a step while 16 bytes remain.
#if defined(__SSE2__)
  {
    const Pair rep = splat(x);
    // Four steps per pass while 64 bytes remain; a pass that sees the byte leaves the rest to
    // the one-step loop, so the search stops at the same pair.
    while (len - offset >= 8 * USIZE_BYTES && !any4(p + offset, rep)) offset += 8 * USIZE_BYTES;
    while (offset <= len - 2 * USIZE_BYTES) {
      if (eq_mask(load_pair(p + offset), rep)) break;
      offset += 2 * USIZE_BYTES;
    }
  }
#else
  const u64 repeated_x = repeat_byte(x);
  // Two steps per pass while 32 bytes remain; a pass that sees the byte leaves the rest to the
  // one-step loop, so the search stops at the same pair.
  while (len - offset >= 4 * USIZE_BYTES) {
    u64 a = load(p + offset) ^ repeated_x, b = load(p + offset + 8) ^ repeated_x;
    u64 c = load(p + offset + 16) ^ repeated_x, d = load(p + offset + 24) ^ repeated_x;
    if (pair_contains_zero_byte(a, b) || pair_contains_zero_byte(c, d)) break;
    offset += 4 * USIZE_BYTES;
  }
  while (offset <= len - 2 * USIZE_BYTES) {
    u64 u = load(p + offset) ^ repeated_x;
    u64 v = load(p + offset + USIZE_BYTES) ^ repeated_x;
    if (pair_contains_zero_byte(u, v)) break;
    offset += 2 * USIZE_BYTES;
  }
#endif
  // The pair that matched, and whatever the word loop left.
  for (usize i = offset; i < len; ++i)
    if (p[i] == x) return i;
  return option::None;
}

option::Option<usize> memrchr_portable(u8 x, Slice<const u8> text) noexcept {
  const u8* p = text.data();
  const usize len = text.len();
  // head: before the first aligned address; body: whole 16-byte pairs; tail: the rest (< 16).
  usize prefix = (USIZE_BYTES - (reinterpret_cast<usize>(p) & (USIZE_BYTES - 1))) & (USIZE_BYTES - 1);
  if (prefix > len) prefix = len;
  const usize body_len = (len - prefix) / (2 * USIZE_BYTES) * (2 * USIZE_BYTES);
  usize offset = prefix + body_len;  // start of the tail
  // Tail, bytewise from the end.
  for (usize i = len; i > offset;) {
    --i;
    if (p[i] == x) return i;
  }
  // Body, a pair of aligned words at a time from the end.
#if defined(__SSE2__)
  {
    const Pair rep = splat(x);
    while (offset - prefix >= 8 * USIZE_BYTES && !any4(p + offset - 64, rep)) offset -= 8 * USIZE_BYTES;
    while (offset > prefix) {
      if (eq_mask(load_pair(p + offset - 16), rep)) break;
      offset -= 2 * USIZE_BYTES;
    }
  }
#else
  const u64 repeated_x = repeat_byte(x);
  while (offset - prefix >= 4 * USIZE_BYTES) {
    u64 a = load(p + offset - 32) ^ repeated_x, b = load(p + offset - 24) ^ repeated_x;
    u64 c = load(p + offset - 16) ^ repeated_x, d = load(p + offset - 8) ^ repeated_x;
    if (pair_contains_zero_byte(a, b) || pair_contains_zero_byte(c, d)) break;
    offset -= 4 * USIZE_BYTES;
  }
  while (offset > prefix) {
    u64 u = load(p + offset - 2 * USIZE_BYTES) ^ repeated_x;
    u64 v = load(p + offset - USIZE_BYTES) ^ repeated_x;
    if (pair_contains_zero_byte(u, v)) break;
    offset -= 2 * USIZE_BYTES;
  }
#endif
  // The matching pair (if any) and the head, bytewise backward.
  for (usize i = offset; i > 0;) {
    --i;
    if (p[i] == x) return i;
  }
  return option::None;
}


// The 32-byte vector forms. Every load lies inside the text: short texts are covered by two
// overlapping loads of 16, 8 or 4 bytes, long ones by aligned vectors with one unaligned vector
// at each end.
#define KEEL_AVX2 __attribute__((target("avx2")))

namespace {

KEEL_AVX2 inline u32 eq32(const u8* p, __m256i rep) noexcept {
  return static_cast<u32>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), rep)));
}
KEEL_AVX2 inline u32 eq32a(const u8* p, __m256i rep) noexcept {
  return static_cast<u32>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)), rep)));
}
KEEL_AVX2 inline __m256i eqv(const u8* p, __m256i rep) noexcept {
  return _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)), rep);
}
inline u32 eq16(__m128i v, __m128i rep) noexcept {
  return static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, rep)));
}
inline __m128i load16(const u8* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const u8* p) noexcept { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load4(const u8* p) noexcept {
  int v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// The matches of `x` in a text shorter than 32 bytes, as two overlapping loads of `w` bytes that
// cover `p[0..len)` (`w <= len <= 2w`): `a` for the first `w` bytes, `b` for the last `w`. Below
// 4 bytes `w` is 0 and the caller looks bytewise.
struct ShortMasks {
  usize w;
  u32 a, b;
};
inline ShortMasks short_masks(u8 x, const u8* p, usize len) noexcept {
  const __m128i rep = _mm_set1_epi8(static_cast<char>(x));
  if (len >= 16) return {16, eq16(load16(p), rep), eq16(load16(p + len - 16), rep)};
  if (len >= 8) return {8, eq16(load8(p), rep) & 0xFF, eq16(load8(p + len - 8), rep) & 0xFF};
  if (len >= 4) return {4, eq16(load4(p), rep) & 0xF, eq16(load4(p + len - 4), rep) & 0xF};
  return {0, 0, 0};
}

inline option::Option<usize> first_of_short(u8 x, const u8* p, usize len) noexcept {
  const ShortMasks m = short_masks(x, p, len);
  if (m.w == 0) {
    for (usize i = 0; i < len; ++i)
      if (p[i] == x) return i;
    return option::None;
  }
  if (m.a) return static_cast<usize>(__builtin_ctz(m.a));
  if (m.b) return len - m.w + static_cast<usize>(__builtin_ctz(m.b));
  return option::None;
}

inline option::Option<usize> last_of_short(u8 x, const u8* p, usize len) noexcept {
  const ShortMasks m = short_masks(x, p, len);
  if (m.w == 0) {
    for (usize i = len; i > 0;) {
      --i;
      if (p[i] == x) return i;
    }
    return option::None;
  }
  if (m.b) return len - m.w + static_cast<usize>(31 - __builtin_clz(m.b));
  if (m.a) return static_cast<usize>(31 - __builtin_clz(m.a));
  return option::None;
}

}  // namespace

KEEL_AVX2 option::Option<usize> memchr_avx2(u8 x, Slice<const u8> text) noexcept {
  const u8* p = text.data();
  const usize len = text.len();
  if (len < 32) return first_of_short(x, p, len);
  const __m256i rep = _mm256_set1_epi8(static_cast<char>(x));
  if (u32 m = eq32(p, rep)) return static_cast<usize>(__builtin_ctz(m));
  const u8* const end = p + len;
  const u8* q = reinterpret_cast<const u8*>((reinterpret_cast<usize>(p) + 32) & ~usize{31});
  while (end - q >= 128) {
    const __m256i a = eqv(q, rep), b = eqv(q + 32, rep), c = eqv(q + 64, rep), d = eqv(q + 96, rep);
    if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) != 0) {
      if (u32 m = static_cast<u32>(_mm256_movemask_epi8(a))) return usize(q - p) + __builtin_ctz(m);
      if (u32 m = static_cast<u32>(_mm256_movemask_epi8(b))) return usize(q - p) + 32 + __builtin_ctz(m);
      if (u32 m = static_cast<u32>(_mm256_movemask_epi8(c))) return usize(q - p) + 64 + __builtin_ctz(m);
      return usize(q - p) + 96 + __builtin_ctz(static_cast<u32>(_mm256_movemask_epi8(d)));
    }
    q += 128;
  }
  while (end - q >= 32) {
    if (u32 m = eq32a(q, rep)) return usize(q - p) + __builtin_ctz(m);
    q += 32;
  }
  if (q < end) {
    // The last 32 bytes, less those before `q` that are already known.
    const usize skip = usize(q - (end - 32));
    if (u32 m = eq32(end - 32, rep) >> skip) return usize(q - p) + __builtin_ctz(m);
  }
  return option::None;
}

KEEL_AVX2 option::Option<usize> memrchr_avx2(u8 x, Slice<const u8> text) noexcept {
  const u8* p = text.data();
  const usize len = text.len();
  if (len < 32) return last_of_short(x, p, len);
  const __m256i rep = _mm256_set1_epi8(static_cast<char>(x));
  const u8* const end = p + len;
  if (u32 m = eq32(end - 32, rep)) return len - 32 + static_cast<usize>(31 - __builtin_clz(m));
  const u8* q = reinterpret_cast<const u8*>((reinterpret_cast<usize>(end - 32) + 31) & ~usize{31});
  while (q - p >= 128) {
    const __m256i a = eqv(q - 32, rep), b = eqv(q - 64, rep), c = eqv(q - 96, rep), d = eqv(q - 128, rep);
    if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) != 0) {
      if (u32 m = static_cast<u32>(_mm256_movemask_epi8(a))) return usize(q - p) - 32 + (31 - __builtin_clz(m));
      if (u32 m = static_cast<u32>(_mm256_movemask_epi8(b))) return usize(q - p) - 64 + (31 - __builtin_clz(m));
      if (u32 m = static_cast<u32>(_mm256_movemask_epi8(c))) return usize(q - p) - 96 + (31 - __builtin_clz(m));
      return usize(q - p) - 128 + (31 - __builtin_clz(static_cast<u32>(_mm256_movemask_epi8(d))));
    }
    q -= 128;
  }
  while (q - p >= 32) {
    if (u32 m = eq32a(q - 32, rep)) return usize(q - p) - 32 + (31 - __builtin_clz(m));
    q -= 32;
  }
  if (q > p) {
    // The first 32 bytes, less those from `q` on that are already known.
    const usize keep = usize(q - p);
    if (u32 m = eq32(p, rep) & ((u32{1} << keep) - 1)) return static_cast<usize>(31 - __builtin_clz(m));
  }
  return option::None;
}

// The chosen forms, as function pointers that the entry points call in tail position. Until
// the first call they point at resolvers that choose from the processor's features.
namespace {
using Fn = option::Option<usize> (*)(u8, Slice<const u8>) noexcept;
option::Option<usize> resolve_memchr(u8 x, Slice<const u8> text) noexcept;
option::Option<usize> resolve_memrchr(u8 x, Slice<const u8> text) noexcept;
::std::atomic<Fn> MEMCHR{&resolve_memchr};
::std::atomic<Fn> MEMRCHR{&resolve_memrchr};

void choose(MemchrPath p) noexcept {
  const bool avx2 = p == MemchrPath::Avx2;
  MEMCHR.store(avx2 ? &memchr_avx2 : &memchr_portable, ::std::memory_order_relaxed);
  MEMRCHR.store(avx2 ? &memrchr_avx2 : &memrchr_portable, ::std::memory_order_relaxed);
}
MemchrPath detected() noexcept {
  return KEEL_IS_X86_FEATURE_DETECTED(avx2) ? MemchrPath::Avx2 : MemchrPath::Portable;
}
KEEL_COLD option::Option<usize> resolve_memchr(u8 x, Slice<const u8> text) noexcept {
  choose(detected());
  return MEMCHR.load(::std::memory_order_relaxed)(x, text);
}
KEEL_COLD option::Option<usize> resolve_memrchr(u8 x, Slice<const u8> text) noexcept {
  choose(detected());
  return MEMRCHR.load(::std::memory_order_relaxed)(x, text);
}
}  // namespace

option::Option<usize> memchr(u8 x, Slice<const u8> text) noexcept {
  return MEMCHR.load(::std::memory_order_relaxed)(x, text);
}

option::Option<usize> memrchr(u8 x, Slice<const u8> text) noexcept {
  return MEMRCHR.load(::std::memory_order_relaxed)(x, text);
}

void force_memchr_path(option::Option<MemchrPath> p) noexcept { choose(p.is_some() ? *p : detected()); }

}  // namespace keel::core::slice::memchr
