#include "keel/backtrace/symbolize/crc32.hpp"

#include <atomic>
#include <immintrin.h>

#include "keel/std_detect/detect/cache.hpp"

namespace keel::std::backtrace_keel::symbolize::crc32 {

namespace {
constexpr u32 POLY = 0xedb88320u;

// T[0] is the byte-at-a-time table; T[k][b] is the CRC of byte b followed by k zero bytes, so
// that eight bytes are folded with eight independent lookups.
struct Tables {
  u32 t[8][256];
  constexpr Tables() : t() {
    for (u32 i = 0; i < 256; ++i) {
      u32 c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? POLY ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (u32 i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  }
};
constexpr Tables TABLES;

// `state` is the inverted running value.
u32 bytes_portable(const u8* p, usize n, u32 state) noexcept {
  const auto& t = TABLES.t;
  while (n && (reinterpret_cast<usize>(p) & 7)) {
    state = t[0][(state ^ *p++) & 0xff] ^ (state >> 8);
    --n;
  }
  while (n >= 8) {
    u64 w;
    __builtin_memcpy(&w, p, 8);
    w ^= state;
    state = t[7][w & 0xff] ^ t[6][(w >> 8) & 0xff] ^ t[5][(w >> 16) & 0xff] ^ t[4][(w >> 24) & 0xff] ^
            t[3][(w >> 32) & 0xff] ^ t[2][(w >> 40) & 0xff] ^ t[1][(w >> 48) & 0xff] ^ t[0][w >> 56];
    p += 8;
    n -= 8;
  }
  while (n--) state = t[0][(state ^ *p++) & 0xff] ^ (state >> 8);
  return state;
}

// Folding by carry-less multiplication over a multiple of 16 bytes, at least 64: four 128-bit
// lanes are folded 64 bytes at a time, then into one lane, then 16 bytes at a time, and the
// 128-bit remainder is reduced to 32 bits (Barrett). The constants are x^k mod P for the
// reflected polynomial, bit-reflected and shifted one place, as that method needs them:
// k1 = x^(4*128+32), k2 = x^(4*128-32), k3 = x^(128+32), k4 = x^(128-32), k5 = x^64, and the
// polynomial with its Barrett quotient mu.
// One lane `acc` carried 128 bits (or 512, by the constants in `k`) onwards and added to `next`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i k, __m128i acc, __m128i next) noexcept {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

__attribute__((target("pclmul,sse4.1"))) u32 fold_clmul(const u8* p, usize n, u32 state) noexcept {
  alignas(16) static constexpr u64 K1K2[2] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static constexpr u64 K3K4[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static constexpr u64 K5K0[2] = {0x0163cd6124, 0x0000000000};
  alignas(16) static constexpr u64 POLY_MU[2] = {0x01db710641, 0x01f7011641};

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x00));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x10));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x20));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x30));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(K1K2));
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = fold(k, x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x00)));
    x2 = fold(k, x2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x10)));
    x3 = fold(k, x3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x20)));
    x4 = fold(k, x4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x30)));
    p += 64;
    n -= 64;
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(K3K4));
  x1 = fold(k, x1, x2);
  x1 = fold(k, x1, x3);
  x1 = fold(k, x1, x4);
  while (n >= 16) {
    x1 = fold(k, x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    n -= 16;
  }
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(K5K0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x00), x2);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(POLY_MU));
  x2 = _mm_and_si128(x1, low32);
  x2 = _mm_clmulepi64_si128(x2, k, 0x10);
  x2 = _mm_and_si128(x2, low32);
  x2 = _mm_clmulepi64_si128(x2, k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<u32>(_mm_extract_epi32(x1, 1));
}

using Fn = u32 (*)(reader::Bytes, u32) noexcept;
u32 resolve(reader::Bytes data, u32 crc) noexcept;
::std::atomic<Fn> CHOSEN{&resolve};

u32 resolve(reader::Bytes data, u32 crc) noexcept {
  const Fn f = have_clmul() ? &crc32_clmul : &crc32_portable;
  CHOSEN.store(f, ::std::memory_order_relaxed);
  return f(data, crc);
}
}  // namespace

bool have_clmul() noexcept { return KEEL_IS_X86_FEATURE_DETECTED(pclmulqdq) && KEEL_IS_X86_FEATURE_DETECTED(sse4_1); }

u32 crc32_portable(reader::Bytes data, u32 crc) noexcept { return ~bytes_portable(data.p, data.n, ~crc); }

u32 crc32_clmul(reader::Bytes data, u32 crc) noexcept {
  u32 state = ~crc;
  const u8* p = data.p;
  usize n = data.n;
  if (n >= 64) {
    const usize bulk = n & ~usize{15};
    state = fold_clmul(p, bulk, state);
    p += bulk;
    n -= bulk;
  }
  return ~bytes_portable(p, n, state);
}

u32 crc32(reader::Bytes data, u32 crc) noexcept { return CHOSEN.load(::std::memory_order_relaxed)(data, crc); }

}  // namespace keel::std::backtrace_keel::symbolize::crc32
