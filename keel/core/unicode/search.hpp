// The searches over the generated property tables of unicode_data.cpp. Each is branch-light over
// read-only data: one binary search and a short walk (skip search), three indexed loads (bitset),
// or one binary search (case mappings). Inputs are Unicode scalar values (at most 0x10FFFF).
#pragma once

#include <bit>

#include "keel/core/unicode/unicode_data.hpp"

namespace keel::core::unicode::unicode_data {

// Skip search. Each run packs the code point where its group starts (low 21 bits) and the index
// of the group's first offset (high 11 bits). Offsets are alternating run lengths, out of the
// property at even indices and in it at odd ones; the last offset of a group reaches to the
// next group.
template <usize R, usize O>
inline bool skip_search(u32 needle, const u32 (&runs)[R], const u8 (&offsets)[O]) noexcept {
  const u32 key = needle << 11;
  usize lo = 0, hi = R;
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if ((runs[mid] << 11) <= key)
      lo = mid + 1;
    else
      hi = mid;
  }
  // runs[0] starts at code point 0, so lo >= 1.
  const usize group = lo - 1;
  usize idx = runs[group] >> 21;
  const usize end = group + 1 < R ? (runs[group + 1] >> 21) : O;
  const u32 total = needle - (runs[group] & 0x1FFFFF);
  u32 sum = 0;
  while (idx + 1 < end) {
    sum += offsets[idx];
    if (sum > total) break;
    ++idx;
  }
  return (idx & 1) != 0;
}

// Bitset search: chunk map (a row per 1024 code points), rows of 16 word indices (a word per 64
// code points), canonical words, then derived words as (canonical index, mapping): bit 6 of the
// mapping inverts, bit 7 shifts right instead of rotating left, the low 6 bits are the amount.
template <usize M, usize R, usize C, usize D>
inline bool bitset_search(u32 needle, const u8 (&chunk_map)[M], const u8 (&rows)[R][16], const u64 (&canonical)[C],
                          const u8 (&derived)[D][2]) noexcept {
  const u32 block = needle / 64;
  const u32 chunk = block / 16;
  if (chunk >= M) return false;
  const usize idx = rows[chunk_map[chunk]][block % 16];
  u64 word;
  if (idx < C) {
    word = canonical[idx];
  } else {
    const u8* d = derived[idx - C];
    word = canonical[d[0]];
    const u8 mapping = d[1];
    if (mapping & 64) word = ~word;
    const int amount = mapping & 63;
    word = (mapping & 128) ? (word >> amount) : ::std::rotl(word, amount);
  }
  return ((word >> (needle % 64)) & 1) != 0;
}

// One entry of a case table: the key and its mapping padded with U+0000.
struct CaseMapping {
  u32 key;
  u32 to[3];
};

template <usize N>
inline CaseResult case_search(char32_t c, const CaseMapping (&table)[N]) noexcept {
  const u32 key = static_cast<u32>(c);
  usize lo = 0, hi = N;
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (table[mid].key < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < N && table[lo].key == key)
    return CaseResult{{static_cast<char32_t>(table[lo].to[0]), static_cast<char32_t>(table[lo].to[1]),
                       static_cast<char32_t>(table[lo].to[2])}};
  return CaseResult{{c, 0, 0}};
}

}  // namespace keel::core::unicode::unicode_data
