// The unstable sort: a pattern-defeating quicksort over a run of elements with a caller-given
// "is less" comparison `is_less(a, b) -> bool` (a strict weak order).
//
//   core::slice::sort::quicksort(ptr, len, is_less);
//
// Guarantees: sorts in place and allocates nothing; O(n log n) comparisons in the worst case
// (heapsort takes over after floor(log2(n)) + 1 unbalanced partitions); already sorted,
// reversed and all-equal input finish in O(n). Elements are moved with their move constructor
// and move assignment only. If the comparison panics, every element the sort lifted out is
// written back first, so the run is left holding a permutation of its elements. Empty classes
// (which carry no value) are left as they are. The stable sort lives beside the allocator
// (`alloc::slice::merge_sort`), since it needs a scratch buffer.
#pragma once

#include <type_traits>
#include <utility>

#include "keel/core/primitive.hpp"

namespace keel::core::slice::sort {

// Insertion sort thresholds and pivot-choice constants.
inline constexpr usize MAX_INSERTION = 20;
inline constexpr usize SHORTEST_MEDIAN_OF_MEDIANS = 50;
inline constexpr usize MAX_SWAPS = 4 * 3;
inline constexpr usize BLOCK = 128;
inline constexpr usize PARTIAL_MAX_STEPS = 5;
inline constexpr usize SHORTEST_SHIFTING = 50;

namespace detail {

// Holds an element lifted out of the run; on destruction (normal or by unwinding) moves it
// into the slot `*dest` points at, which is the hole left by the shifting.
template <class T>
struct Hole {
  T tmp;
  T* dest;
  explicit Hole(T* src) : tmp(static_cast<T&&>(*src)), dest(src) {}
  ~Hole() { *dest = static_cast<T&&>(tmp); }
  Hole(const Hole&) = delete;
  Hole& operator=(const Hole&) = delete;
};

template <class T>
inline void swap_at(T* a, T* b) {
  T t(static_cast<T&&>(*a));
  *a = static_cast<T&&>(*b);
  *b = static_cast<T&&>(t);
}

}  // namespace detail

// Shifts the last element of v[0..len) left until it meets an element not greater than it.
// The rest of the run must be sorted.
template <class T, class F>
void shift_tail(T* v, usize len, F& is_less) {
  if (len < 2 || !is_less(v[len - 1], v[len - 2])) return;
  detail::Hole<T> hole(v + len - 1);
  v[len - 1] = static_cast<T&&>(v[len - 2]);
  hole.dest = v + len - 2;
  for (usize i = len - 2; i-- > 0;) {
    if (!is_less(hole.tmp, v[i])) break;
    v[i + 1] = static_cast<T&&>(v[i]);
    hole.dest = v + i;
  }
}

// Shifts the first element of v[0..len) right until it meets an element not less than it.
// The rest of the run must be sorted.
template <class T, class F>
void shift_head(T* v, usize len, F& is_less) {
  if (len < 2 || !is_less(v[1], v[0])) return;
  detail::Hole<T> hole(v);
  v[0] = static_cast<T&&>(v[1]);
  hole.dest = v + 1;
  for (usize i = 2; i < len; ++i) {
    if (!is_less(v[i], hole.tmp)) break;
    v[i - 1] = static_cast<T&&>(v[i]);
    hole.dest = v + i;
  }
}

// Insertion sort of the whole run; O(n^2), for short runs.
template <class T, class F>
void insertion_sort(T* v, usize len, F& is_less) {
  for (usize i = 1; i < len; ++i) {
    T* cur = v + i;
    if (!is_less(*cur, cur[-1])) continue;
    detail::Hole<T> hole(cur);
    T* h = cur;
    do {
      *h = static_cast<T&&>(h[-1]);
      --h;
      hole.dest = h;
    } while (h != v && is_less(hole.tmp, h[-1]));
  }
}

// Short runs of small bitwise-copyable elements: sorted without a branch on the outcome of any
// comparison, so that random data costs no mispredictions. Networks sort 4 (or 8) elements at a
// time into a scratch copy, the few left over are inserted, and the two halves are merged back
// from both ends at once. Every step reads and writes only inside the run and the scratch, also
// under a comparison that is not a strict weak order; such a comparison leaves a permutation.
inline constexpr usize SMALL_SORT_MAX = 32;
// The length up to which `recurse` hands a run of such elements to `small_sort`.
inline constexpr usize SMALL_SORT_THRESHOLD = 20;

template <class T>
inline constexpr bool small_sort_applies = ::std::is_trivially_copyable_v<T> && sizeof(T) <= 16;

namespace detail {

// `c ? x : y` for pointers, as a conditional move: g++ turns a plain conditional between
// pointers into a branch, which mispredicts half the time on random data.
template <class T>
inline const T* pick(bool c, const T* x, const T* y) {
#if defined(__x86_64__)
  __asm__("test %[c], %[c]\n\tcmovne %[x], %[y]" : [y] "+r"(y) : [x] "r"(x), [c] "r"(c) : "cc");
  return y;
#else
  const auto ix = reinterpret_cast<usize>(x);
  const auto iy = reinterpret_cast<usize>(y);
  return reinterpret_cast<const T*>(iy ^ ((ix ^ iy) & (usize{0} - usize{c})));
#endif
}

// Sorts src[0..4) into dst[0..4) with five comparisons.
template <class T, class F>
inline void sort4_into(const T* src, T* dst, F& is_less) {
  const bool c1 = is_less(src[1], src[0]);
  const bool c2 = is_less(src[3], src[2]);
  const T* a = src + c1;
  const T* b = src + !c1;
  const T* c = src + 2 + c2;
  const T* d = src + 2 + !c2;
  const bool c3 = is_less(*c, *a);
  const bool c4 = is_less(*d, *b);
  const T* lo = pick(c3, c, a);
  const T* hi = pick(c4, b, d);
  const T* ul = pick(c3, a, pick(c4, c, b));
  const T* ur = pick(c4, d, pick(c3, b, c));
  const bool c5 = is_less(*ur, *ul);
  dst[0] = *lo;
  dst[1] = *pick(c5, ur, ul);
  dst[2] = *pick(c5, ul, ur);
  dst[3] = *hi;
}

// Inserts x into the sorted dst[0..len), making dst[0..len + 1) sorted. Compares with every
// element rather than stopping at the first not greater: no branch depends on the data. Once x
// is placed nothing moves, so an inconsistent comparison still leaves a permutation.
template <class T, class F>
inline void insert_branchless(T* dst, usize len, const T& x, F& is_less) {
  bool placed = false;
  dst[len] = x;
  for (usize j = len; j > 0; --j) {
    const bool shift = !placed & is_less(x, dst[j - 1]);
    const bool put = !placed & !shift;
    dst[j] = *pick(shift, dst + j - 1, pick(put, &x, dst + j));
    placed |= put;
  }
  dst[0] = *pick(placed, dst, &x);
}

// Merges the sorted src[0..mid) and src[mid..len) into dst[0..len), len / 2 steps from the front
// and as many from the back. False when the comparison turned out inconsistent (the fronts did
// not meet), in which case dst is not a permutation of src.
template <class T, class F>
inline bool merge_both_ends(const T* src, usize len, usize mid, T* dst, F& is_less) {
  const T* lf = src;
  const T* rf = src + mid;
  const T* lb = src + mid - 1;
  const T* rb = src + len - 1;
  T* df = dst;
  T* db = dst + len - 1;
  for (usize k = len / 2; k > 0; --k) {
    const bool take_r = is_less(*rf, *lf);
    *df++ = take_r ? *rf : *lf;
    rf += take_r;
    lf += !take_r;
    const bool take_l = is_less(*rb, *lb);
    *db-- = take_l ? *lb : *rb;
    lb -= take_l;
    rb -= !take_l;
  }
  if (len & 1) {
    const bool left_rest = lf <= lb;
    *df = left_rest ? *lf : *rf;
    lf += left_rest;
    rf += !left_rest;
  }
  return lf == lb + 1 && rf == rb + 1;
}

// Sorts src[0..len) into dst[0..len), 1 <= len <= SMALL_SORT_MAX / 2, with `tmp` as scratch for
// 8 elements. False when the comparison turned out inconsistent (dst is then not to be used).
template <class T, class F>
inline bool sort_half_into(const T* src, usize len, T* dst, T* tmp, F& is_less) {
  usize done;
  if (len >= 8) {
    sort4_into(src, tmp, is_less);
    sort4_into(src + 4, tmp + 4, is_less);
    if (!merge_both_ends(tmp, 8, 4, dst, is_less)) return false;
    done = 8;
  } else if (len >= 4) {
    sort4_into(src, dst, is_less);
    done = 4;
  } else {
    dst[0] = src[0];
    done = 1;
  }
  for (; done < len; ++done) detail::insert_branchless(dst, done, src[done], is_less);
  return true;
}

// Writes the scratch copy back over the run if the comparison panics during the final merge,
// which has by then overwritten part of the run.
template <class T>
struct RestoreFrom {
  const T* src;
  T* dst;
  usize len;
  ~RestoreFrom() {
    if (src) __builtin_memcpy(static_cast<void*>(dst), static_cast<const void*>(src), len * sizeof(T));
  }
};

}  // namespace detail

// Sorts v[0..len), len <= SMALL_SORT_MAX, for elements where `small_sort_applies`.
template <class T, class F>
void small_sort(T* v, usize len, F& is_less) {
  static_assert(small_sort_applies<T>);
  if (len < 4) {
    insertion_sort(v, len, is_less);
    return;
  }
  alignas(T) unsigned char raw[(SMALL_SORT_MAX + 8) * sizeof(T)];
  T* buf = reinterpret_cast<T*>(raw);
  T* tmp = buf + SMALL_SORT_MAX;
  const usize mid = len / 2;
  // The run itself is untouched until both halves are sorted in the scratch.
  if (!detail::sort_half_into(v, mid, buf, tmp, is_less) ||
      !detail::sort_half_into(v + mid, len - mid, buf + mid, tmp, is_less))
    return;
  detail::RestoreFrom<T> guard{buf, v, len};
  if (detail::merge_both_ends(buf, len, mid, v, is_less)) guard.src = nullptr;
}

// Sorts a few out-of-order adjacent pairs by shifting; true when the run ends up sorted. Gives
// up (false) after 5 pairs, or at once without moving anything when the run is shorter than 50.
template <class T, class F>
bool partial_insertion_sort(T* v, usize len, F& is_less) {
  usize i = 1;
  for (usize step = 0; step < PARTIAL_MAX_STEPS; ++step) {
    while (i < len && !is_less(v[i], v[i - 1])) ++i;
    if (i == len) return true;
    if (len < SHORTEST_SHIFTING) return false;
    detail::swap_at(v + i - 1, v + i);
    shift_tail(v, i, is_less);
    shift_head(v + i, len - i, is_less);
  }
  return false;
}

// Heapsort: O(n log n) in every case.
template <class T, class F>
void heapsort(T* v, usize len, F& is_less) {
  auto sift_down = [&](usize n, usize node) {
    for (;;) {
      usize child = 2 * node + 1;
      if (child >= n) break;
      if (child + 1 < n && is_less(v[child], v[child + 1])) ++child;
      if (!is_less(v[node], v[child])) break;
      detail::swap_at(v + node, v + child);
      node = child;
    }
  };
  for (usize i = len / 2; i-- > 0;) sift_down(len, i);
  for (usize i = len; i-- > 1;) {
    detail::swap_at(v, v + i);
    sift_down(i, 0);
  }
}

// Moves the elements less than `pivot` to the front of v[0..len) and returns their count.
// Block partitioning: blocks of up to BLOCK elements from each end are scanned first, the
// offsets of the misplaced ones recorded, and then those are exchanged in one cyclic move.
// `moved` is set when an element had to change places, that is, when the run was not
// partitioned already.
template <class T, class F>
usize partition_in_blocks(T* v, usize len, const T& pivot_ref, F& is_less, bool& moved) {
  // A small copyable pivot is copied to a local whose address never escapes, so that the
  // stores into the offset buffers (bytes, which may alias anything) do not force a reload of
  // it at every comparison.
  using PivotHold = ::std::conditional_t<::std::is_trivially_copyable_v<T> && sizeof(T) <= 32, const T, const T&>;
  PivotHold pivot = pivot_ref;
  T* l = v;
  usize block_l = BLOCK;
  u8 offsets_l[BLOCK];
  u8* start_l = offsets_l;
  u8* end_l = offsets_l;

  T* r = v + len;
  usize block_r = BLOCK;
  u8 offsets_r[BLOCK];
  u8* start_r = offsets_r;
  u8* end_r = offsets_r;

  for (;;) {
    usize width = static_cast<usize>(r - l);
    bool is_done = width <= 2 * BLOCK;
    if (is_done) {
      // The rest: make the two blocks cover exactly what lies between the fronts.
      usize rem = width;
      if (start_l < end_l || start_r < end_r) rem -= BLOCK;
      if (start_l < end_l) {
        block_r = rem;
      } else if (start_r < end_r) {
        block_l = rem;
      } else {
        block_l = rem / 2;
        block_r = rem - block_l;
      }
    }
    if (start_l == end_l) {
      start_l = end_l = offsets_l;
      T* elem = l;
      if (block_l == BLOCK) {
        for (usize i = 0; i < BLOCK; i += 8) {
#pragma GCC unroll 8
          for (usize j = 0; j < 8; ++j) {
            *end_l = static_cast<u8>(i + j);
            end_l += !is_less(elem[i + j], pivot);
          }
        }
      } else {
        for (usize i = 0; i < block_l; ++i) {
          *end_l = static_cast<u8>(i);
          end_l += !is_less(*elem, pivot);
          ++elem;
        }
      }
    }
    if (start_r == end_r) {
      start_r = end_r = offsets_r;
      T* elem = r;
      if (block_r == BLOCK) {
        for (usize i = 0; i < BLOCK; i += 8) {
#pragma GCC unroll 8
          for (usize j = 0; j < 8; ++j) {
            *end_r = static_cast<u8>(i + j);
            end_r += is_less(elem[-1 - static_cast<isize>(i + j)], pivot);
          }
        }
      } else {
        for (usize i = 0; i < block_r; ++i) {
          --elem;
          *end_r = static_cast<u8>(i);
          end_r += is_less(*elem, pivot);
        }
      }
    }
    usize nl = static_cast<usize>(end_l - start_l), nr = static_cast<usize>(end_r - start_r);
    usize count = nl < nr ? nl : nr;
    if (count > 0) {
      // A misplaced element on each side, the left one before the right one: not partitioned.
      moved = true;
      // Cyclic move: left[0] -> tmp, right[0] -> left[0], left[1] -> right[0], ...,
      // tmp -> right[count - 1]. Half the moves of pairwise swaps.
      T tmp(static_cast<T&&>(l[*start_l]));
      l[*start_l] = static_cast<T&&>(r[-1 - static_cast<isize>(*start_r)]);
      for (usize k = 1; k < count; ++k) {
        ++start_l;
        r[-1 - static_cast<isize>(*start_r)] = static_cast<T&&>(l[*start_l]);
        ++start_r;
        l[*start_l] = static_cast<T&&>(r[-1 - static_cast<isize>(*start_r)]);
      }
      r[-1 - static_cast<isize>(*start_r)] = static_cast<T&&>(tmp);
      ++start_l;
      ++start_r;
    }
    if (start_l == end_l) l += block_l;
    if (start_r == end_r) r -= block_r;
    if (is_done) break;
  }

  if (start_l < end_l) {
    // Misplaced elements remain on the left: move them to the far right.
    while (start_l < end_l) {
      --end_l;
      moved |= l + *end_l != r - 1;
      detail::swap_at(l + *end_l, r - 1);
      --r;
    }
    return static_cast<usize>(r - v);
  }
  if (start_r < end_r) {
    while (start_r < end_r) {
      --end_r;
      moved |= l != r - 1 - static_cast<isize>(*end_r);
      detail::swap_at(l, r - 1 - static_cast<isize>(*end_r));
      ++l;
    }
    return static_cast<usize>(l - v);
  }
  return static_cast<usize>(l - v);
}

template <class T, class F>
usize partition_in_blocks(T* v, usize len, const T& pivot, F& is_less) {
  bool moved = false;
  return partition_in_blocks(v, len, pivot, is_less, moved);
}

struct PartitionResult {
  usize mid;             // the pivot's final index
  bool was_partitioned;  // no element had to move
};

// Partitions v[0..len) around v[pivot]: elements less than it, then it, then the others.
template <class T, class F>
PartitionResult partition(T* v, usize len, usize pivot, F& is_less) {
  detail::swap_at(v, v + pivot);
  const T& pv = v[0];
  // No scan for the first misplaced pair before the blocks: on random data it stops after a
  // few elements at a mispredicted branch, and the blocks find out on their own whether
  // anything had to move.
  bool moved = false;
  usize mid = partition_in_blocks(v + 1, len - 1, pv, is_less, moved);
  detail::swap_at(v, v + mid);
  return {mid, !moved};
}

// Partitions v[0..len) into elements equal to v[pivot] followed by the greater ones, assuming
// none is less than it; returns how many are equal (the pivot included).
template <class T, class F>
usize partition_equal(T* v, usize len, usize pivot, F& is_less) {
  detail::swap_at(v, v + pivot);
  const T& pv = v[0];
  // The block partition with "not greater than the pivot" as its test: the equal elements go
  // to the front without a branch on each comparison, which a run of a few distinct values
  // would mispredict at every other element.
  auto not_greater = [&is_less](const T& x, const T& p) { return !is_less(p, x); };
  bool moved = false;
  return partition_in_blocks(v + 1, len - 1, pv, not_greater, moved) + 1;
}

// Swaps three elements next to the middle with pseudo-random positions, to break up patterns
// that made partitions unbalanced.
template <class T>
void break_patterns(T* v, usize len) {
  if (len < 8) return;
  u32 random = static_cast<u32>(len);
  auto gen_u32 = [&]() {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random;
  };
  auto gen_usize = [&]() {
    u64 hi = gen_u32();
    u64 lo = gen_u32();
    return static_cast<usize>((hi << 32) | lo);
  };
  usize modulus = usize{1} << (64 - __builtin_clzll(static_cast<unsigned long long>(len - 1)));
  usize pos = len / 4 * 2;
  for (usize i = 0; i < 3; ++i) {
    usize other = gen_usize() & (modulus - 1);
    if (other >= len) other -= len;
    detail::swap_at(v + pos - 1 + i, v + other);
  }
}

struct PivotChoice {
  usize pivot;
  bool likely_sorted;
};

// Picks a pivot: the median of three (of three medians of three from 50 elements on). Reverses
// the run when the choice shows descending data.
template <class T, class F>
PivotChoice choose_pivot(T* v, usize len, F& is_less) {
  usize a = len / 4 * 1, b = len / 4 * 2, c = len / 4 * 3;
  usize swaps = 0;
  if (len >= 8) {
    // Without a branch on the outcome: on random data each of these comparisons goes either way.
    auto sort2 = [&](usize& x, usize& y) {
      const bool swap = is_less(v[y], v[x]);
      const usize flip = (x ^ y) & (usize{0} - usize{swap});  // the compiler keeps a mask as data
      x ^= flip;
      y ^= flip;
      swaps += swap;
    };
    auto sort3 = [&](usize& x, usize& y, usize& z) {
      sort2(x, y);
      sort2(y, z);
      sort2(x, y);
    };
    if (len >= SHORTEST_MEDIAN_OF_MEDIANS) {
      auto sort_adjacent = [&](usize& x) {
        usize lo = x - 1, hi = x + 1;
        sort3(lo, x, hi);
      };
      sort_adjacent(a);
      sort_adjacent(b);
      sort_adjacent(c);
    }
    sort3(a, b, c);
  }
  if (swaps < MAX_SWAPS) return {b, swaps == 0};
  // The maximum number of swaps: the run is most likely descending.
  for (usize i = 0, j = len - 1; i < j; ++i, --j) detail::swap_at(v + i, v + j);
  return {len - 1 - b, true};
}

// Sorts v[0..len) recursively. `pred` is the pivot of an enclosing partition (not greater than
// any element here) or null; `limit` is how many unbalanced partitions may still happen before
// heapsort takes over.
template <class T, class F>
void recurse(T* v, usize len, F& is_less, const T* pred, u32 limit) {
  bool was_balanced = true;
  bool was_partitioned = true;
  for (;;) {
    if constexpr (small_sort_applies<T>) {
      if (len <= SMALL_SORT_THRESHOLD) {
        small_sort(v, len, is_less);
        return;
      }
    }
    if (len <= MAX_INSERTION) {
      insertion_sort(v, len, is_less);
      return;
    }
    if (limit == 0) {
      heapsort(v, len, is_less);
      return;
    }
    if (!was_balanced) {
      break_patterns(v, len);
      --limit;
    }
    PivotChoice pc = choose_pivot(v, len, is_less);
    if (was_balanced && was_partitioned && pc.likely_sorted) {
      if (partial_insertion_sort(v, len, is_less)) return;
    }
    if (pred && !is_less(*pred, v[pc.pivot])) {
      // The pivot equals the predecessor, the smallest value here: take the equal ones out.
      usize mid = partition_equal(v, len, pc.pivot, is_less);
      v += mid;
      len -= mid;
      continue;
    }
    PartitionResult pr = partition(v, len, pc.pivot, is_less);
    usize mid = pr.mid;
    usize shorter = mid < len - mid ? mid : len - mid;
    was_balanced = shorter >= len / 8;
    was_partitioned = pr.was_partitioned;

    T* left = v;
    usize left_len = mid;
    T* pivot = v + mid;
    T* right = v + mid + 1;
    usize right_len = len - mid - 1;
    if (left_len < right_len) {
      recurse(left, left_len, is_less, pred, limit);
      v = right;
      len = right_len;
      pred = pivot;
    } else {
      recurse(right, right_len, is_less, pivot, limit);
      v = left;
      len = left_len;
    }
  }
}

// Sorts v[0..len) with pattern-defeating quicksort (unstable).
template <class T, class F>
void quicksort(T* v, usize len, F& is_less) {
  if constexpr (::std::is_empty_v<T>) {
    return;
  } else {
    u32 limit = len == 0 ? 0 : static_cast<u32>(64 - __builtin_clzll(static_cast<unsigned long long>(len)));
    recurse(v, len, is_less, static_cast<const T*>(nullptr), limit);
  }
}

}  // namespace keel::core::slice::sort
