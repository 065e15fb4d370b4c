#include <atomic>
#include <immintrin.h>

#include "keel/core/str/utf8_simd.hpp"
#include "keel/std_detect/detect/cache.hpp"

namespace keel::core::str::simd {

namespace {
::std::atomic<bool> FIND_PORTABLE{false};
}  // namespace

bool find_vector_enabled() noexcept {
  return !FIND_PORTABLE.load(::std::memory_order_relaxed) && KEEL_IS_X86_FEATURE_DETECTED(avx2);
}

void force_find_portable(bool portable) noexcept { FIND_PORTABLE.store(portable, ::std::memory_order_relaxed); }

#define KEEL_AVX2 __attribute__((target("avx2")))

namespace {

struct Scan {
  const u8* hay;
  const u8* needle;
  usize m;
  usize mid;  // the middle byte's offset, a third filter for needles of 3 bytes or more
  __m256i first, middle, final;
  // Bytes compared so far; past an allowance that grows with the bytes scanned the candidates
  // are too dense for this method.
  usize compared;

  // Bit k: position i + k starts with the needle's first byte and has its middle and last bytes
  // in place.
  KEEL_AVX2 u32 window(usize i) const noexcept {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + mid));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + m - 1));
    return static_cast<u32>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, middle)), _mm256_cmpeq_epi8(c, final))));
  }

  FindOutcome candidates(usize i, u32 mask) noexcept {
    while (mask != 0) {
      const usize at = i + static_cast<usize>(__builtin_ctz(mask));
      if (__builtin_memcmp(hay + at + 1, needle + 1, m - 2) == 0) return {FindOutcome::Found, at};
      compared += m;
      if (compared > at + 64 * m + 1024) return {FindOutcome::GaveUp, at + 1};
      mask &= mask - 1;
    }
    return {FindOutcome::Absent, 0};
  }
};

}  // namespace

KEEL_AVX2 FindOutcome find_avx2(const u8* hay, usize n, const u8* needle, usize m) noexcept {
  // Positions 0..=last can start a match.
  const usize last = n - m;
  if (last + 1 < 32) {
    for (usize i = 0; i <= last; ++i)
      if (hay[i] == needle[0] && hay[i + m - 1] == needle[m - 1] &&
          __builtin_memcmp(hay + i + 1, needle + 1, m - 2) == 0)
        return {FindOutcome::Found, i};
    return {FindOutcome::Absent, 0};
  }
  const usize mid = m / 2;
  Scan s{hay,
         needle,
         m,
         mid,
         _mm256_set1_epi8(static_cast<char>(needle[0])),
         _mm256_set1_epi8(static_cast<char>(needle[mid])),
         _mm256_set1_epi8(static_cast<char>(needle[m - 1])),
         0};
  usize i = 0;
  // Two windows a step while they fit, then one.
  for (; i + 64 <= last + 1; i += 64) {
    const u32 m0 = s.window(i), m1 = s.window(i + 32);
    if (KEEL_UNLIKELY((m0 | m1) != 0)) {
      FindOutcome r = s.candidates(i, m0);
      if (r.kind != FindOutcome::Absent) return r;
      r = s.candidates(i + 32, m1);
      if (r.kind != FindOutcome::Absent) return r;
    }
  }
  for (; i + 32 <= last + 1; i += 32) {
    if (const u32 mask = s.window(i)) {
      const FindOutcome r = s.candidates(i, mask);
      if (r.kind != FindOutcome::Absent) return r;
    }
  }
  if (i <= last) {
    // The last window ends at the last start position; the positions before `i` are done.
    const usize w = last + 1 - 32;
    const u32 mask = s.window(w) & ~((u32{1} << (i - w)) - 1);
    return s.candidates(w, mask);
  }
  return {FindOutcome::Absent, 0};
}

}  // namespace keel::core::str::simd
