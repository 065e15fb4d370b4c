#include "keel/core/str/utf8_simd.hpp"

#include <atomic>
#include <immintrin.h>

#include "keel/std_detect/detect/cache.hpp"

namespace keel::core::str::simd {

namespace {

// Each byte pair (previous byte, this byte) is classified through three 16-entry tables (the
// previous byte's high and low nibble, this byte's high nibble); a bit set in all three is an
// error of that kind. Continuation bytes that follow a continuation are marked TWO_CONTS, which
// is right only when the byte two or three back is a lead of a 3- or 4-byte sequence.
constexpr u8 TOO_SHORT = 1 << 0;   // a lead not followed by a continuation
constexpr u8 TOO_LONG = 1 << 1;    // a continuation after ASCII
constexpr u8 OVERLONG_3 = 1 << 2;  // E0 80..9F
constexpr u8 TOO_LARGE = 1 << 3;   // F4 90..BF
constexpr u8 SURROGATE = 1 << 4;   // ED A0..BF
constexpr u8 OVERLONG_2 = 1 << 5;  // C0, C1
constexpr u8 TOO_LARGE_1000 = 1 << 6;  // F5..FF 80..8F
constexpr u8 OVERLONG_4 = 1 << 6;  // F0 80..8F
constexpr u8 TWO_CONTS = 1 << 7;   // a continuation after a continuation
constexpr u8 CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

#define KEEL_AVX2 __attribute__((target("avx2")))

KEEL_AVX2 inline __m256i table(u8 a0, u8 a1, u8 a2, u8 a3, u8 a4, u8 a5, u8 a6, u8 a7, u8 a8, u8 a9,
                               u8 a10, u8 a11, u8 a12, u8 a13, u8 a14, u8 a15) noexcept {
  return _mm256_setr_epi8(char(a0), char(a1), char(a2), char(a3), char(a4), char(a5), char(a6), char(a7),
                          char(a8), char(a9), char(a10), char(a11), char(a12), char(a13), char(a14), char(a15),
                          char(a0), char(a1), char(a2), char(a3), char(a4), char(a5), char(a6), char(a7),
                          char(a8), char(a9), char(a10), char(a11), char(a12), char(a13), char(a14), char(a15));
}

struct Tables {
  __m256i byte_1_high, byte_1_low, byte_2_high, low_nibble, incomplete_max;
};

KEEL_AVX2 inline Tables make_tables() noexcept {
  constexpr u8 L = CARRY | TOO_LARGE | TOO_LARGE_1000;
  Tables t;
  t.byte_1_high = table(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
                        TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
                        TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4);
  t.byte_1_low = table(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY,
                       CARRY | TOO_LARGE, L, L, L, L, L, L, L, L, L | SURROGATE, L, L);
  constexpr u8 C8 = TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4;
  constexpr u8 C9 = TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE;
  constexpr u8 CAB = TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE;
  t.byte_2_high = table(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
                        C8, C9, CAB, CAB, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT);
  t.low_nibble = _mm256_set1_epi8(0x0F);
  // A block whose last bytes start a sequence that needs more bytes than the block has left.
  t.incomplete_max = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, char(0xF0 - 1), char(0xE0 - 1),
                                      char(0xC0 - 1));
  return t;
}

// The bytes of `input` shifted by `N` with the last bytes of `prev` shifted in.
template <int N>
KEEL_AVX2 inline __m256i prev(__m256i input, __m256i prev_input) noexcept {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev_input, input, 0x21), 16 - N);
}

KEEL_AVX2 inline __m256i high_nibble(__m256i v, __m256i low) noexcept {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
}

KEEL_AVX2 inline __m256i check(const Tables& t, __m256i input, __m256i prev_input) noexcept {
  const __m256i prev1 = prev<1>(input, prev_input);
  const __m256i b1h = _mm256_shuffle_epi8(t.byte_1_high, high_nibble(prev1, t.low_nibble));
  const __m256i b1l = _mm256_shuffle_epi8(t.byte_1_low, _mm256_and_si256(prev1, t.low_nibble));
  const __m256i b2h = _mm256_shuffle_epi8(t.byte_2_high, high_nibble(input, t.low_nibble));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(b1h, b1l), b2h);
  const __m256i prev2 = prev<2>(input, prev_input);
  const __m256i prev3 = prev<3>(input, prev_input);
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
  const __m256i must_be_cont = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
  return _mm256_xor_si256(must_be_cont, special);
}

constexpr bool is_cont(u8 b) noexcept { return (b & 0xC0) == 0x80; }

// The first character start at or after `b - 3` (all bytes before `b` are known valid apart
// from a sequence that crosses `b`), or `b` itself.
inline usize boundary(const u8* p, usize b) noexcept {
  for (usize s = b >= 3 ? b - 3 : 0; s < b; ++s)
    if (!is_cont(p[s])) return s;
  return b;
}

::std::atomic<u8> FORCED{static_cast<u8>(Utf8Path::Detect)};

}  // namespace

KEEL_AVX2 usize utf8_valid_prefix_avx2(const u8* p, usize len) noexcept {
  const Tables t = make_tables();
  __m256i prev_input = _mm256_setzero_si256();
  __m256i prev_incomplete = _mm256_setzero_si256();
  usize b = 0;
  for (; b + 64 <= len; b += 64) {
    const __m256i in0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + b));
    const __m256i in1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + b + 32));
    __m256i error;
    if (_mm256_movemask_epi8(_mm256_or_si256(in0, in1)) == 0) {
      // ASCII: only a sequence left open by the previous block can be wrong here (and when
      // none was, the next block starts with nothing open either).
      error = prev_incomplete;
    } else {
      error = _mm256_or_si256(check(t, in0, prev_input), check(t, in1, in0));
      prev_incomplete = _mm256_subs_epu8(in1, t.incomplete_max);
    }
    if (!_mm256_testz_si256(error, error)) break;
    prev_input = in1;
  }
  return boundary(p, b);
}

void force_utf8_path(Utf8Path path) noexcept { FORCED.store(static_cast<u8>(path), ::std::memory_order_relaxed); }

Utf8Path utf8_path() noexcept {
  const auto forced = static_cast<Utf8Path>(FORCED.load(::std::memory_order_relaxed));
  if (forced != Utf8Path::Detect) return forced;
  return KEEL_IS_X86_FEATURE_DETECTED(avx2) ? Utf8Path::Avx2 : Utf8Path::Portable;
}

}  // namespace keel::core::str::simd
