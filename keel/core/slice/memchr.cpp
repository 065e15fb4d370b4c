#include "keel/core/slice/memchr.hpp"

#include <atomic>
#include <immintrin.h>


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


// The 32-byte vector forms. A text of at most 32 bytes is read as one unaligned vector where that
// cannot cross a page, else as the aligned vector or two that hold it. A longer text is read as
// one unaligned vector at the end where the search starts (inside the text), then as aligned
// vectors. An aligned vector that holds a byte of the text lies in a page that holds it, so no
// load can fault; a load may see bytes on either side of the text, and those are masked off.
// The sanitizers are told not to watch these loads.
#define KEEL_AVX2 __attribute__((target("avx2"), no_sanitize("address", "thread")))

namespace {

constexpr usize VEC = 32;
constexpr usize PAGE = 4096;

KEEL_AVX2 inline __m256i eqv(const u8* p, __m256i rep) noexcept {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), rep);
}
KEEL_AVX2 inline __m256i eqva(const u8* p, __m256i rep) noexcept {
  return _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)), rep);
}
KEEL_AVX2 inline u32 movemask(__m256i v) noexcept { return static_cast<u32>(_mm256_movemask_epi8(v)); }
KEEL_AVX2 inline u32 eq32(const u8* p, __m256i rep) noexcept { return movemask(eqv(p, rep)); }
KEEL_AVX2 inline u32 eq32a(const u8* p, __m256i rep) noexcept { return movemask(eqva(p, rep)); }
KEEL_AVX2 inline bool any(__m256i a, __m256i b, __m256i c, __m256i d) noexcept {
  return movemask(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) != 0;
}
// Two 32-byte masks as one: `lo` in the low half.
inline u64 join(u32 lo, u32 hi) noexcept { return u64{lo} | (u64{hi} << 32); }
inline const u8* align_down(const u8* p) noexcept {
  return reinterpret_cast<const u8*>(reinterpret_cast<usize>(p) & ~(VEC - 1));
}
// Whether the 32 bytes from `p` lie in one page.
inline bool one_page(const u8* p) noexcept { return (reinterpret_cast<usize>(p) & (PAGE - 1)) <= PAGE - VEC; }
inline usize ctz(u32 m) noexcept { return static_cast<u32>(__builtin_ctz(m)); }
inline usize clz(u32 m) noexcept { return static_cast<u32>(__builtin_clz(m)); }
inline usize ctz64(u64 m) noexcept { return static_cast<u32>(__builtin_ctzll(m)); }
inline usize clz64(u64 m) noexcept { return static_cast<u32>(__builtin_clzll(m)); }
// `pos` if it is below `n`, else nothing.
inline option::Option<usize> below(usize pos, usize n) noexcept {
  if (pos < n) return pos;
  return option::None;
}

// The first match in the four vectors `a` to `d` (`a` at offset `base` in the text), known to
// hold one.
KEEL_AVX2 inline usize first_in4(__m256i a, __m256i b, __m256i c, __m256i d, usize base) noexcept {
  if (const u64 m = join(movemask(a), movemask(b))) return base + ctz64(m);
  return base + 64 + ctz64(join(movemask(c), movemask(d)));
}
// The last match in the four vectors `a` to `d` that end at offset `top` (`a` the highest),
// known to hold one.
KEEL_AVX2 inline usize last_in4(__m256i a, __m256i b, __m256i c, __m256i d, usize top) noexcept {
  if (const u64 m = join(movemask(b), movemask(a))) return top - 1 - clz64(m);
  return top - 65 - clz64(join(movemask(d), movemask(c)));
}

KEEL_AVX2 __attribute__((always_inline)) inline option::Option<usize> first_avx2(u8 x, const u8* const p,
                                                                                 const usize n) noexcept {
  const __m256i rep = _mm256_set1_epi8(static_cast<char>(x));
  if (n <= VEC) {
    if (KEEL_UNLIKELY(n == 0)) return option::None;
    if (KEEL_LIKELY(one_page(p))) {
      const u32 m = eq32(p, rep);
      return below(m ? ctz(m) : VEC, n);
    }
    // The aligned vector that holds `p`, less the bytes before it, then the next one.
    const u8* a = align_down(p);
    if (const u32 m = eq32a(a, rep) >> (p - a)) return below(ctz(m), n);
    const usize seen = usize(a + VEC - p);
    if (seen >= n) return option::None;
    const u32 m = eq32a(a + VEC, rep);
    return below(m ? seen + ctz(m) : VEC, n);
  }
  // Up to 256 bytes: two, four or eight unaligned vectors inside the text, overlapping where the
  // length is not a multiple of 32 (bytes known not to match may be looked at again).
  const u8* const end = p + n;
  if (n <= 2 * VEC) {
    if (const u64 m = join(eq32(p, rep), eq32(end - VEC, rep))) {
      const usize lo = ctz64(m);
      return lo < VEC ? lo : lo - 2 * VEC + n;
    }
    return option::None;
  }
  if (n <= 4 * VEC) {
    const __m256i a = eqv(p, rep), b = eqv(p + VEC, rep), c = eqv(end - 2 * VEC, rep), d = eqv(end - VEC, rep);
    if (!any(a, b, c, d)) return option::None;
    if (const u64 m = join(movemask(a), movemask(b))) return ctz64(m);
    return n - 2 * VEC + ctz64(join(movemask(c), movemask(d)));
  }
  if (n <= 8 * VEC) {
    {
      const __m256i a = eqv(p, rep), b = eqv(p + VEC, rep), c = eqv(p + 2 * VEC, rep), d = eqv(p + 3 * VEC, rep);
      if (any(a, b, c, d)) return first_in4(a, b, c, d, 0);
    }
    const u8* const last = end - 4 * VEC;
    const __m256i a = eqv(last, rep), b = eqv(last + VEC, rep), c = eqv(last + 2 * VEC, rep), d = eqv(last + 3 * VEC, rep);
    if (any(a, b, c, d)) return first_in4(a, b, c, d, n - 4 * VEC);
    return option::None;
  }
  // Longer: the first vector unaligned, then aligned ones: blocks of four while a block lies
  // inside the text, then up to four more, the last masked at the end.
  if (const u32 m = eq32(p, rep)) return ctz(m);
  const u8* q = align_down(p) + VEC;
  if (end - q > isize(4 * VEC)) {
    const u8* const last = end - 4 * VEC;
    do {
      const __m256i a = eqva(q, rep), b = eqva(q + VEC, rep), c = eqva(q + 2 * VEC, rep), d = eqva(q + 3 * VEC, rep);
      if (KEEL_UNLIKELY(any(a, b, c, d))) return first_in4(a, b, c, d, usize(q - p));
      q += 4 * VEC;
    } while (q < last);
  }
  if (const u32 m = eq32a(q, rep)) return below(usize(q - p) + ctz(m), n);
  if (q + VEC >= end) return option::None;
  if (const u32 m = eq32a(q + VEC, rep)) return below(usize(q - p) + VEC + ctz(m), n);
  if (q + 2 * VEC >= end) return option::None;
  if (const u32 m = eq32a(q + 2 * VEC, rep)) return below(usize(q - p) + 2 * VEC + ctz(m), n);
  if (q + 3 * VEC >= end) return option::None;
  if (const u32 m = eq32a(q + 3 * VEC, rep)) return below(usize(q - p) + 3 * VEC + ctz(m), n);
  return option::None;
}

KEEL_AVX2 __attribute__((always_inline)) inline option::Option<usize> last_avx2(u8 x, const u8* const p,
                                                                                const usize n) noexcept {
  const __m256i rep = _mm256_set1_epi8(static_cast<char>(x));
  const u8* const end = p + n;
  if (n <= VEC) {
    if (KEEL_UNLIKELY(n == 0)) return option::None;
    if (KEEL_LIKELY(one_page(end - VEC))) {
      // Bit i: byte end - 32 + i; the bytes before `p` are masked off.
      const u32 m = eq32(end - VEC, rep) & (~u32{0} << (VEC - n));
      if (m) return n - 1 - clz(m);
      return option::None;
    }
    // The aligned vector that holds the last byte, less the bytes from `end` on, then the one
    // before it.
    const u8* a = align_down(end - 1);
    const usize keep = usize(end - a);  // 1..31 here
    const isize from = isize(a - p);    // where `a` lies in the text, maybe before it
    if (const u32 m = eq32a(a, rep) & ((u32{1} << keep) - 1)) {
      const isize pos = from + 31 - isize(clz(m));
      if (pos >= 0) return usize(pos);
      return option::None;
    }
    if (from <= 0) return option::None;
    if (const u32 m = eq32a(a - VEC, rep)) {
      const isize pos = from - 1 - isize(clz(m));
      if (pos >= 0) return usize(pos);
    }
    return option::None;
  }
  if (n <= 2 * VEC) {
    if (const u64 m = join(eq32(p, rep), eq32(end - VEC, rep))) {
      const usize hi = 63 - clz64(m);
      return hi < VEC ? hi : hi - 2 * VEC + n;
    }
    return option::None;
  }
  if (n <= 4 * VEC) {
    const __m256i a = eqv(p, rep), b = eqv(p + VEC, rep), c = eqv(end - 2 * VEC, rep), d = eqv(end - VEC, rep);
    if (!any(a, b, c, d)) return option::None;
    if (const u64 m = join(movemask(c), movemask(d))) return n - 1 - clz64(m);
    return 2 * VEC - 1 - clz64(join(movemask(a), movemask(b)));
  }
  if (n <= 8 * VEC) {
    {
      const __m256i a = eqv(end - VEC, rep), b = eqv(end - 2 * VEC, rep), c = eqv(end - 3 * VEC, rep),
                    d = eqv(end - 4 * VEC, rep);
      if (any(a, b, c, d)) return last_in4(a, b, c, d, n);
    }
    const __m256i a = eqv(p + 3 * VEC, rep), b = eqv(p + 2 * VEC, rep), c = eqv(p + VEC, rep), d = eqv(p, rep);
    if (any(a, b, c, d)) return last_in4(a, b, c, d, 4 * VEC);
    return option::None;
  }
  // The last vector unaligned, then aligned ones downward: blocks of four while a block lies
  // inside the text, then up to four more, the first masked at the start.
  if (const u32 m = eq32(end - VEC, rep)) return n - 1 - clz(m);
  const u8* q = align_down(end - 1);  // at least end - 32: everything from q on is known
  if (KEEL_UNLIKELY(usize(q - p) >= detail::TWO_STREAMS_MIN)) {
    // A text this long comes from beyond the caches, and one stream of loads falling through
    // memory is held back by how far ahead the processor fetches for it: the blocks below `q` are
    // read as two streams at once, the upper half and the lower half, a block of each a step. A
    // match in the upper half is the last one. One in the lower half is the last of that half;
    // the rest of the upper half is then read alone, and only without a match there is it taken.
    // At least one byte is left below both halves, for the loop after them.
    const usize half = (usize(q - p) - 1) / (8 * VEC) * (4 * VEC);
    const u8* const mid = q - half;
    const u8* top = q;
    const u8* bottom = mid;
    for (; top > mid; top -= 4 * VEC, bottom -= 4 * VEC) {
      const __m256i a = eqva(top - VEC, rep), b = eqva(top - 2 * VEC, rep), c = eqva(top - 3 * VEC, rep),
                    d = eqva(top - 4 * VEC, rep);
      const __m256i e = eqva(bottom - VEC, rep), f = eqva(bottom - 2 * VEC, rep), g = eqva(bottom - 3 * VEC, rep),
                    h = eqva(bottom - 4 * VEC, rep);
      const __m256i upper = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
      const __m256i lower = _mm256_or_si256(_mm256_or_si256(e, f), _mm256_or_si256(g, h));
      if (KEEL_UNLIKELY(movemask(_mm256_or_si256(upper, lower)) != 0)) {
        if (movemask(upper) != 0) return last_in4(a, b, c, d, usize(top - p));
        break;
      }
    }
    if (top > mid) {
      const u8* const hit = bottom;  // the block of the lower half that holds a match
      for (top -= 4 * VEC; top > mid; top -= 4 * VEC) {
        const __m256i a = eqva(top - VEC, rep), b = eqva(top - 2 * VEC, rep), c = eqva(top - 3 * VEC, rep),
                      d = eqva(top - 4 * VEC, rep);
        if (KEEL_UNLIKELY(any(a, b, c, d))) return last_in4(a, b, c, d, usize(top - p));
      }
      return last_in4(eqva(hit - VEC, rep), eqva(hit - 2 * VEC, rep), eqva(hit - 3 * VEC, rep),
                      eqva(hit - 4 * VEC, rep), usize(hit - p));
    }
    q = bottom;
  }
  if (q - p > isize(4 * VEC)) {
    const u8* const first = p + 4 * VEC;
    do {
      const __m256i a = eqva(q - VEC, rep), b = eqva(q - 2 * VEC, rep), c = eqva(q - 3 * VEC, rep),
                    d = eqva(q - 4 * VEC, rep);
      if (KEEL_UNLIKELY(any(a, b, c, d))) return last_in4(a, b, c, d, usize(q - p));
      q -= 4 * VEC;
    } while (q > first);
  }
  // The vector below `q` holds a byte of the text; `at(m, k)` is the last match in the k-th one
  // below `q`, which may lie before the text.
  const isize top = q - p;  // 1..128
  const auto at = [&](u32 m, isize k) -> option::Option<usize> {
    const isize pos = top - k * isize(VEC) + 31 - isize(clz(m));
    if (pos >= 0) return usize(pos);
    return option::None;
  };
  if (const u32 m = eq32a(q - VEC, rep)) return at(m, 1);
  if (top <= isize(VEC)) return option::None;
  if (const u32 m = eq32a(q - 2 * VEC, rep)) return at(m, 2);
  if (top <= isize(2 * VEC)) return option::None;
  if (const u32 m = eq32a(q - 3 * VEC, rep)) return at(m, 3);
  if (top <= isize(3 * VEC)) return option::None;
  if (const u32 m = eq32a(q - 4 * VEC, rep)) return at(m, 4);
  return option::None;
}

}  // namespace

KEEL_AVX2 option::Option<usize> memchr_avx2(u8 x, Slice<const u8> text) noexcept {
  return first_avx2(x, text.data(), text.len());
}
KEEL_AVX2 option::Option<usize> memrchr_avx2(u8 x, Slice<const u8> text) noexcept {
  return last_avx2(x, text.data(), text.len());
}

// `memchr_chosen` and `memrchr_chosen` are resolved once, when the library is loaded, to an entry
// for the processor's form. The resolvers run before any constructor and before the library's
// other relocations may be done, so they read the processor directly and touch nothing else.
// Each entry first looks at the form a test may have forced (null unless forced).
namespace {
using Fn = option::Option<usize> (*)(u8, Slice<const u8>) noexcept;
::std::atomic<Fn> FORCED_FIRST{nullptr};
::std::atomic<Fn> FORCED_LAST{nullptr};

option::Option<usize> first_portable_entry(u8 x, Slice<const u8> text) noexcept {
  if (const Fn f = FORCED_FIRST.load(::std::memory_order_relaxed); KEEL_UNLIKELY(f != nullptr)) return f(x, text);
  return memchr_portable(x, text);
}
option::Option<usize> last_portable_entry(u8 x, Slice<const u8> text) noexcept {
  if (const Fn f = FORCED_LAST.load(::std::memory_order_relaxed); KEEL_UNLIKELY(f != nullptr)) return f(x, text);
  return memrchr_portable(x, text);
}
// The AVX2 entries start on a 64-byte boundary: the block loop then lies within one 64-byte
// window of decoded instructions (12% faster in the loop than when it straddles two, measured).
KEEL_AVX2 __attribute__((aligned(64))) option::Option<usize> first_avx2_entry(u8 x, Slice<const u8> text) noexcept {
  if (const Fn f = FORCED_FIRST.load(::std::memory_order_relaxed); KEEL_UNLIKELY(f != nullptr)) return f(x, text);
  return first_avx2(x, text.data(), text.len());
}
KEEL_AVX2 __attribute__((aligned(64))) option::Option<usize> last_avx2_entry(u8 x, Slice<const u8> text) noexcept {
  if (const Fn f = FORCED_LAST.load(::std::memory_order_relaxed); KEEL_UNLIKELY(f != nullptr)) return f(x, text);
  return last_avx2(x, text.data(), text.len());
}

// AVX2 usable: the processor has AVX and AVX2 and the system saves the vector registers (OSXSAVE
// set, XCR0 holding the SSE and AVX state).
__attribute__((always_inline, no_sanitize("address", "thread", "undefined"))) inline bool cpu_has_avx2() noexcept {
  u32 a, b, c, d;
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
  if (a < 7) return false;
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
  const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
  if (!osxsave || !avx) return false;
  u32 xlo, xhi;
  __asm__("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
  if ((xlo & 0x6) != 0x6) return false;
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(0));
  return (b >> 5) & 1;
}

}  // namespace

// The resolvers run before any sanitizer runtime is ready: nothing in them is instrumented.
#define KEEL_RESOLVER __attribute__((visibility("hidden"), no_sanitize("address", "thread", "undefined")))
extern "C" {
KEEL_RESOLVER Fn keel_select_memchr() { return cpu_has_avx2() ? &first_avx2_entry : &first_portable_entry; }
KEEL_RESOLVER Fn keel_select_memrchr() { return cpu_has_avx2() ? &last_avx2_entry : &last_portable_entry; }
}

option::Option<usize> memchr_chosen(u8 x, Slice<const u8> text) noexcept __attribute__((ifunc("keel_select_memchr")));
option::Option<usize> memrchr_chosen(u8 x, Slice<const u8> text) noexcept __attribute__((ifunc("keel_select_memrchr")));

void force_memchr_path(option::Option<MemchrPath> p) noexcept {
  if (p.is_none()) {
    FORCED_FIRST.store(nullptr, ::std::memory_order_relaxed);
    FORCED_LAST.store(nullptr, ::std::memory_order_relaxed);
    return;
  }
  const bool avx2 = *p == MemchrPath::Avx2;
  FORCED_FIRST.store(avx2 ? &memchr_avx2 : &memchr_portable, ::std::memory_order_relaxed);
  FORCED_LAST.store(avx2 ? &memrchr_avx2 : &memrchr_portable, ::std::memory_order_relaxed);
}

}  // namespace keel::core::slice::memchr
