// Sorting for C++ callers, over any contiguous range: `keel::Vec`, `Slice`, `std::vector`,
// `std::array`, `std::span` or a C array.
//
//   keel::sort(v);                                    // unstable, by operator<
//   keel::sort_by(v, [](auto& a, auto& b) { return a.x <=> b.x; });  // or a bool "is less"
//   keel::sort_by_key(v, [](auto& a) { return a.name; });
//   keel::stable_sort(v);  keel::stable_sort_by(v, cmp);  keel::stable_sort_by_key(v, key);
//
// The unstable forms run the pattern-defeating quicksort of `core::slice::sort`: in place, no
// allocation, O(n log n) worst case. The stable forms run `alloc::slice::stable_sort_adaptive`:
// equal elements keep their order; no allocation up to 20 elements; O(n) on input that is
// already sorted or reversed, and a few linear passes on input that is sorted but for up to one
// element in 16; otherwise the natural merge sort `alloc::slice::merge_sort` with one scratch
// block of len / 2 elements (allocation failure goes to the allocation-error handler). A comparator given to `*_by` returns either `bool` (is less) or
// a three-way result compared with 0 (`std::strong_ordering`, `std::weak_ordering`, an int).
// If a comparison panics, the range still holds each of its elements exactly once and the
// scratch block is freed. Empty classes are left alone.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "keel/alloc/alloc.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/core/slice/sort.hpp"

namespace keel::alloc::slice {

inline constexpr usize MERGE_MAX_INSERTION = 20;
inline constexpr usize MERGE_MIN_RUN = 10;

// A sorted stretch of the run being sorted.
struct Run {
  usize start;
  usize len;
};

namespace detail {

// Storage for `n` elements that never destroys any (its elements are managed by the merge).
template <class T>
struct Scratch {
  T* ptr;
  usize cap;
  explicit Scratch(usize n) : ptr(alloc::allocate_array<T>(n)), cap(n) {}
  ~Scratch() { alloc::deallocate_array(ptr, cap); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// The shorter run moved into the scratch block: [start, end) of it still has to go back into
// the run at `dest`. On destruction (normal or by unwinding) it moves them there and destroys
// the `n` scratch elements.
template <class T>
struct MergeHole {
  T* start;
  T* end;
  T* dest;
  T* buf;
  usize n;
  ~MergeHole() {
    for (T* p = start; p < end; ++p, ++dest) *dest = static_cast<T&&>(*p);
    for (usize i = 0; i < n; ++i) buf[i].~T();
  }
};

inline usize min3(usize a, usize b, usize c) noexcept {
  usize m = a < b ? a : b;
  return m < c ? m : c;
}

}  // namespace detail

// Merges the sorted runs v[0..mid) and v[mid..len) using `buf` (room for min(mid, len - mid)
// elements). Equal elements keep the left one first.
template <class T, class F>
void merge(T* v, usize len, usize mid, T* buf, F& is_less) {
  T* v_mid = v + mid;
  T* v_end = v + len;
  if (mid <= len - mid) {
    // The left run is shorter: merge forwards.
    for (usize i = 0; i < mid; ++i) ::new (static_cast<void*>(buf + i)) T(static_cast<T&&>(v[i]));
    detail::MergeHole<T> hole{buf, buf + mid, v, buf, mid};
    T* right = v_mid;
    if constexpr (::std::is_trivially_copyable_v<T>) {
      // Blocks of up to 32 steps, none of which can run out of either run. A block whose
      // choices kept alternating (random data) makes the next one select without branching;
      // one with long stretches (nearly sorted data) makes the next one branch, which the
      // processor then predicts.
      bool branchless = false, prev = false;
      while (hole.start < hole.end && right < v_end) {
        usize steps = detail::min3(32, static_cast<usize>(hole.end - hole.start), static_cast<usize>(v_end - right));
        usize flips = 0;
        if (branchless) {
          for (usize k = 0; k < steps; ++k) {
            bool take_right = is_less(*right, *hole.start);
            *hole.dest = take_right ? *right : *hole.start;
            right += take_right;
            hole.start += !take_right;
            ++hole.dest;
            flips += take_right != prev;
            prev = take_right;
          }
        } else {
          for (usize k = 0; k < steps; ++k) {
            if (is_less(*right, *hole.start)) {
              *hole.dest = *right;
              ++right;
              flips += !prev;
              prev = true;
            } else {
              *hole.dest = *hole.start;
              ++hole.start;
              flips += prev;
              prev = false;
            }
            ++hole.dest;
          }
        }
        branchless = flips > steps / 4;
      }
    } else {
      while (hole.start < hole.end && right < v_end) {
        if (is_less(*right, *hole.start)) {
          *hole.dest = static_cast<T&&>(*right);
          ++right;
        } else {
          *hole.dest = static_cast<T&&>(*hole.start);
          ++hole.start;
        }
        ++hole.dest;
      }
    }
  } else {
    // The right run is shorter: merge backwards.
    usize n = len - mid;
    for (usize i = 0; i < n; ++i) ::new (static_cast<void*>(buf + i)) T(static_cast<T&&>(v_mid[i]));
    detail::MergeHole<T> hole{buf, buf + n, v_mid, buf, n};
    T* out = v_end;
    if constexpr (::std::is_trivially_copyable_v<T>) {
      bool branchless = false, prev = false;
      while (v < hole.dest && buf < hole.end) {
        usize steps = detail::min3(32, static_cast<usize>(hole.dest - v), static_cast<usize>(hole.end - buf));
        usize flips = 0;
        if (branchless) {
          for (usize k = 0; k < steps; ++k) {
            --out;
            bool take_left = is_less(hole.end[-1], hole.dest[-1]);
            *out = take_left ? hole.dest[-1] : hole.end[-1];
            hole.dest -= take_left;
            hole.end -= !take_left;
            flips += take_left != prev;
            prev = take_left;
          }
        } else {
          for (usize k = 0; k < steps; ++k) {
            --out;
            if (is_less(hole.end[-1], hole.dest[-1])) {
              --hole.dest;
              *out = *hole.dest;
              flips += !prev;
              prev = true;
            } else {
              --hole.end;
              *out = *hole.end;
              flips += prev;
              prev = false;
            }
          }
        }
        branchless = flips > steps / 4;
      }
    } else {
      while (v < hole.dest && buf < hole.end) {
        --out;
        if (is_less(hole.end[-1], hole.dest[-1])) {
          --hole.dest;
          *out = static_cast<T&&>(*hole.dest);
        } else {
          --hole.end;
          *out = static_cast<T&&>(*hole.end);
        }
      }
    }
    // What is left in the scratch block goes to [dest, out), which the hole fills.
  }
}

// Which pair of runs to merge next, if any: the index r of runs[r] and runs[r + 1].
inline bool collapse(const vec::Vec<Run>& runs, usize& r) noexcept {
  usize n = runs.len();
  const Run* s = runs.data();
  if (n >= 2 && (s[n - 1].start == 0 || s[n - 2].len <= s[n - 1].len ||
                 (n >= 3 && s[n - 3].len <= s[n - 2].len + s[n - 1].len) ||
                 (n >= 4 && s[n - 4].len <= s[n - 3].len + s[n - 2].len))) {
    r = (n >= 3 && s[n - 3].len < s[n - 1].len) ? n - 3 : n - 2;
    return true;
  }
  return false;
}

// Stable natural merge sort of v[0..len).
template <class T, class F>
void merge_sort(T* v, usize len, F& is_less) {
  using core::slice::sort::shift_head;
  if constexpr (::std::is_empty_v<T>) {
    return;
  } else {
    if (len <= MERGE_MAX_INSERTION) {
      if (len >= 2)
        for (usize i = len - 1; i-- > 0;) shift_head(v + i, len - i, is_less);
      return;
    }
    detail::Scratch<T> buf(len / 2);
    vec::Vec<Run> runs;
    usize end = len;
    while (end > 0) {
      // Find the next run, from the end towards the start; reverse it if strictly descending.
      usize start = end - 1;
      if (start > 0) {
        --start;
        if (is_less(v[start + 1], v[start])) {
          while (start > 0 && is_less(v[start], v[start - 1])) --start;
          for (usize i = start, j = end - 1; i < j; ++i, --j) core::slice::sort::detail::swap_at(v + i, v + j);
        } else {
          while (start > 0 && !is_less(v[start], v[start - 1])) --start;
        }
      }
      // Extend a short run to MERGE_MIN_RUN elements by insertion at its head.
      while (start > 0 && end - start < MERGE_MIN_RUN) {
        --start;
        shift_head(v + start, end - start, is_less);
      }
      runs.push(Run{start, end - start});
      end = start;
      usize r;
      while (collapse(runs, r)) {
        Run left = runs[r + 1];
        Run right = runs[r];
        merge(v + left.start, left.len + right.len, left.len, buf.ptr, is_less);
        runs[r] = Run{left.start, left.len + right.len};
        runs.remove(r + 1);
      }
    }
  }
}

namespace detail {

// An element taken out of the ordered stretch, with its index in the input.
template <class T>
struct Outlier {
  T val;
  usize idx;
};

// The outliers buf[0..m); buf[0..left) still have to go back into the run at [gap, gap + left).
// On destruction (normal or by unwinding) it moves them there and destroys the `m` outliers.
template <class T>
struct OutlierHole {
  Outlier<T>* buf;
  usize m;
  usize left;
  T* gap;
  ~OutlierHole() {
    for (usize i = 0; i < left; ++i) gap[i] = static_cast<T&&>(buf[i].val);
    for (usize i = 0; i < m; ++i) buf[i].val.~T();
  }
};

// Sorts v[0..len) by splitting it into an ordered subsequence and the elements that break it
// (at most len / 16 of them), sorting those and merging them back. An element is kept when it
// is not less than the last one kept and the next two are not less than it; an element that
// breaks the order but fits after the one kept before the last instead takes the last one's
// place (so one large element kept by mistake costs one outlier, not the rest of the input).
// Returns false, having moved nothing, when there are more outliers; only the scan has run then.
template <class T, class F>
bool sort_outliers(T* v, usize len, F& is_less) {
  constexpr usize NONE = ~usize(0);
  usize cap = len / 16;
  Scratch<usize> pos(cap);
  usize m = 0;
  usize last = NONE, prev = NONE;  // the last two kept
  for (usize k = 0; k < len; ++k) {
    if (last != NONE && last + 1 == k) {
      // Inside a non-decreasing stretch v[last..b] every element up to b - 2 is kept (each is
      // not less than the one before it, nor the next two): one comparison an element, eight
      // at a time, instead of three.
      usize b = last;
      while (b + 8 < len) {
        bool up = true;
        for (usize i = 0; i < 8; ++i) up &= !is_less(v[b + i + 1], v[b + i]);
        if (!up) break;
        b += 8;
      }
      while (b + 1 < len && !is_less(v[b + 1], v[b])) ++b;
      if (b >= last + 3) {
        prev = b - 3;
        last = b - 2;
        k = b - 1;
      }
    }
    const T& x = v[k];
    bool ahead = (k + 1 >= len || !is_less(v[k + 1], x)) && (k + 2 >= len || !is_less(v[k + 2], x));
    if (last == NONE || !is_less(x, v[last])) {
      if (ahead) {
        prev = last;
        last = k;
        continue;
      }
    } else if (ahead && prev != NONE && m < cap && !is_less(x, v[prev])) {
      // The outliers after `last` are few (a short scan finds them): `last` goes among them.
      usize at = m;
      while (at > 0 && m - at < 8 && pos.ptr[at - 1] > last) --at;
      if (at == 0 || pos.ptr[at - 1] < last) {
        for (usize j = m; j > at; --j) pos.ptr[j] = pos.ptr[j - 1];
        pos.ptr[at] = last;
        ++m;
        last = k;
        continue;
      }
    }
    if (m == cap) return false;
    pos.ptr[m++] = k;
  }
  if (m == 0) return true;

  // Move the outliers out and close the gaps they leave: the ordered stretch becomes v[0..q).
  Scratch<Outlier<T>> out(m);
  usize w = pos.ptr[0];
  for (usize i = 0; i < m; ++i) {
    usize p = pos.ptr[i];
    ::new (static_cast<void*>(out.ptr + i)) Outlier<T>{static_cast<T&&>(v[p]), p};
    usize next = i + 1 < m ? pos.ptr[i + 1] : len;
    usize n = next - p - 1;
    if constexpr (::std::is_trivially_copyable_v<T>) {
      if (n) __builtin_memmove(static_cast<void*>(v + w), static_cast<const void*>(v + p + 1), n * sizeof(T));
      w += n;
    } else {
      for (usize k = p + 1; k < next; ++k) v[w++] = static_cast<T&&>(v[k]);
    }
  }
  usize q = len - m;
  OutlierHole<T> hole{out.ptr, m, m, v + q};
  auto by_val = [&](const Outlier<T>& a, const Outlier<T>& b) { return is_less(a.val, b.val); };
  merge_sort(out.ptr, m, by_val);

  // Merge from the back. Between equal elements the one later in the input goes last; the input
  // index of v[s] is s plus the number of outliers before it, counted down as s decreases.
  // Each outlier finds its place by binary search in the ordered stretch, which then moves up
  // as one block: the comparisons are per outlier, not per element.
  usize c = m;
  auto input_index = [&](usize s) {
    while (c > 0 && pos.ptr[c - 1] >= s + c) --c;
    return s + c;
  };
  while (hole.left > 0 && q > 0) {
    Outlier<T>& o = out.ptr[hole.left - 1];
    // p: the first index of v[0..q) whose element is greater than the outlier.
    usize lo = 0, hi = q;
    while (lo < hi) {
      usize mid = lo + (hi - lo) / 2;
      if (is_less(o.val, v[mid])) hi = mid;
      else lo = mid + 1;
    }
    usize p = lo;
    // Equal elements later in the input than the outlier also stay after it.
    while (p > 0 && !is_less(v[p - 1], o.val) && input_index(p - 1) > o.idx) --p;
    usize shift = hole.left;
    if constexpr (::std::is_trivially_copyable_v<T>) {
      if (q > p) __builtin_memmove(static_cast<void*>(v + p + shift), static_cast<const void*>(v + p), (q - p) * sizeof(T));
    } else {
      for (usize i = q; i-- > p;) v[i + shift] = static_cast<T&&>(v[i]);
    }
    v[p + shift - 1] = static_cast<T&&>(o.val);
    q = p;
    --hole.left;
    hole.gap = v + q;
  }
  // Outliers still left go to v[0..left), which the hole fills.
  return true;
}

}  // namespace detail

// Stable sort of v[0..len), the one the `stable_sort` forms run. Input that is one run
// (ascending, or strictly descending) costs len - 1 comparisons, as in `merge_sort`; input that
// is ordered but for a few elements out of place (up to one in 16) is sorted in a few linear
// passes (a scan, the outliers moved out, sorted, merged back); anything else goes to
// `merge_sort`. Same guarantees as `merge_sort`; the scratch is one block of len / 16 indices,
// then either the outliers or merge_sort's block.
template <class T, class F>
void stable_sort_adaptive(T* v, usize len, F& is_less) {
  if constexpr (::std::is_empty_v<T>) {
    return;
  } else {
    if (len <= MERGE_MAX_INSERTION) {
      merge_sort(v, len, is_less);
      return;
    }
    // The last run, found as merge_sort finds it: when it is the whole input, done.
    usize start = len - 2;
    if (is_less(v[start + 1], v[start])) {
      while (start > 0 && is_less(v[start], v[start - 1])) --start;
      if (start == 0) {
        for (usize i = 0, j = len - 1; i < j; ++i, --j) core::slice::sort::detail::swap_at(v + i, v + j);
        return;
      }
    } else {
      while (start > 0 && !is_less(v[start], v[start - 1])) --start;
      if (start == 0) return;
    }
    if (!detail::sort_outliers(v, len, is_less)) merge_sort(v, len, is_less);
  }
}

namespace detail {

template <class R>
auto range_ptr(R& r) noexcept {
  if constexpr (::std::is_array_v<R>) {
    return &r[0];
  } else {
    return r.data();
  }
}
template <class R>
usize range_len(R& r) noexcept {
  if constexpr (::std::is_array_v<R>) {
    return ::std::extent_v<R>;
  } else {
    return static_cast<usize>(r.size());
  }
}
template <class R>
using elem_t = ::std::remove_reference_t<decltype(*range_ptr(::std::declval<R&>()))>;

// An "is less" built from a comparator that returns bool or a three-way result.
template <class C>
struct FromCompare {
  C& cmp;
  template <class A, class B>
  bool operator()(const A& a, const B& b) {
    using Res = decltype(cmp(a, b));
    if constexpr (::std::same_as<::std::remove_cvref_t<Res>, bool>) {
      return cmp(a, b);
    } else {
      return cmp(a, b) < 0;
    }
  }
};
template <class K>
struct FromKey {
  K& key;
  template <class A>
  bool operator()(const A& a, const A& b) {
    return key(a) < key(b);
  }
};
struct Less {
  template <class A>
  bool operator()(const A& a, const A& b) const {
    return a < b;
  }
};

}  // namespace detail

template <class R>
concept ContiguousRange = ::std::is_array_v<::std::remove_reference_t<R>> || requires(R& r) {
  { r.data() } -> ::std::convertible_to<const volatile void*>;
  { r.size() } -> ::std::convertible_to<usize>;
};

// Unstable sort by operator<.
template <ContiguousRange R>
void sort(R&& r) {
  detail::Less less;
  core::slice::sort::quicksort(detail::range_ptr(r), detail::range_len(r), less);
}
// Unstable sort with a comparator (bool "is less", or three-way).
template <ContiguousRange R, class C>
void sort_by(R&& r, C cmp) {
  detail::FromCompare<C> less{cmp};
  core::slice::sort::quicksort(detail::range_ptr(r), detail::range_len(r), less);
}
// Unstable sort by a key computed from each element (compared with operator<).
template <ContiguousRange R, class K>
void sort_by_key(R&& r, K key) {
  detail::FromKey<K> less{key};
  core::slice::sort::quicksort(detail::range_ptr(r), detail::range_len(r), less);
}
// Stable sort by operator<.
template <ContiguousRange R>
void stable_sort(R&& r) {
  detail::Less less;
  stable_sort_adaptive(detail::range_ptr(r), detail::range_len(r), less);
}
template <ContiguousRange R, class C>
void stable_sort_by(R&& r, C cmp) {
  detail::FromCompare<C> less{cmp};
  stable_sort_adaptive(detail::range_ptr(r), detail::range_len(r), less);
}
template <ContiguousRange R, class K>
void stable_sort_by_key(R&& r, K key) {
  detail::FromKey<K> less{key};
  stable_sort_adaptive(detail::range_ptr(r), detail::range_len(r), less);
}

}  // namespace keel::alloc::slice

namespace keel {
using alloc::slice::sort;
using alloc::slice::sort_by;
using alloc::slice::sort_by_key;
using alloc::slice::stable_sort;
using alloc::slice::stable_sort_by;
using alloc::slice::stable_sort_by_key;
}  // namespace keel
