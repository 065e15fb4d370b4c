/*
 * Counts UTF-8 characters without decoding, by counting each byte that does not continue a
 * sequence. Longer texts are split into a bytewise head and tail around aligned words. Each word
 * yields one flag per byte; the flags pile up in eight byte-wide counters, which are folded into
 * the total before they can overflow.
 */
#include "keel/core/str/count.hpp"

namespace keel::core::str::count {

namespace {
constexpr usize USIZE_SIZE = sizeof(usize);
constexpr usize UNROLL_INNER = 4;
// In words. A word adds at most 1 to a lane, so a lane reaches at most 192 and never carries into
// its neighbour; more than 255 could.
constexpr usize CHUNK_SIZE = 192;
constexpr u64 LSB = 0x0101010101010101ull;

// One flag in each byte lane of `w` that holds a non-continuation byte.
inline u64 contains_non_continuation_byte(u64 w) noexcept { return ((~w >> 7) | (w >> 6)) & LSB; }

// The sum of the eight byte lanes of `values`.
inline usize sum_bytes_in_usize(u64 values) noexcept {
  constexpr u64 SKIP_BYTES = 0x00FF00FF00FF00FFull;
  constexpr u64 LSB_SHORTS = 0x0001000100010001ull;
  // Pairs go into 16-bit lanes; the multiplication then gathers all four in the top one, where
  // even 8 * 255 = 2040 fits.
  u64 pair_sum = (values & SKIP_BYTES) + ((values >> 8) & SKIP_BYTES);
  return static_cast<usize>((pair_sum * LSB_SHORTS) >> 48);
}

inline u64 load(const u64* p) noexcept {
  u64 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace

usize char_count_general_case(const u8* p, usize n) noexcept {
  usize c = 0;
  // Continuation bytes 0x80 to 0xBF are -128 to -65 as signed: 0xC3 (-61) counts, 0xA9 (-87) does
  // not.
  for (usize i = 0; i < n; ++i) c += static_cast<i8>(p[i]) >= -0x40;
  return c;
}

usize do_count_chars(Str s) noexcept {
  const u8* p = s.as_ptr();
  const usize len = s.len();
  // Bytes up to the next word boundary: 3 for an address ending in 5, 0 for an aligned one.
  usize head_len = (USIZE_SIZE - (reinterpret_cast<usize>(p) & (USIZE_SIZE - 1))) & (USIZE_SIZE - 1);
  // Keeps the subtraction below from wrapping when the text ends before that boundary.
  if (head_len > len) head_len = len;
  usize words = (len - head_len) / USIZE_SIZE;
  usize tail_len = len - head_len - words * USIZE_SIZE;
  if (words == 0 || head_len >= USIZE_SIZE || tail_len >= USIZE_SIZE) return char_count_general_case(p, len);

  usize total = char_count_general_case(p, head_len) + char_count_general_case(p + len - tail_len, tail_len);
  const u64* body = reinterpret_cast<const u64*>(p + head_len);
  while (words > 0) {
    usize chunk = words < CHUNK_SIZE ? words : CHUNK_SIZE;
    usize groups = chunk / UNROLL_INNER;
    u64 counts = 0;
    const u64* w = body;
    for (usize g = 0; g < groups; ++g, w += UNROLL_INNER) {
      counts += contains_non_continuation_byte(load(w));
      counts += contains_non_continuation_byte(load(w + 1));
      counts += contains_non_continuation_byte(load(w + 2));
      counts += contains_non_continuation_byte(load(w + 3));
    }
    total += sum_bytes_in_usize(counts);
    // Nonzero only in the last chunk, since 192 is a multiple of 4; `w` already points past the
    // full groups.
    usize rest = chunk % UNROLL_INNER;
    if (rest != 0) {
      counts = 0;
      for (usize k = 0; k < rest; ++k) counts += contains_non_continuation_byte(load(w + k));
      total += sum_bytes_in_usize(counts);
    }
    body += chunk;
    words -= chunk;
  }
  return total;
}

usize count_chars(Str s) noexcept {
  if (s.len() < USIZE_SIZE * UNROLL_INNER) return char_count_general_case(s.as_ptr(), s.len());
  return do_count_chars(s);
}

}  // namespace keel::core::str::count
