/*
 * Runs the unstable and stable sorts over many input shapes and lengths and compares the results
 * with std::sort and std::stable_sort. Test data comes from generators with fixed seeds, so a
 * failure repeats with the same input. Stability is checked with records that carry their input
 * position beside the key. Further tests pin the number of comparisons on descending input, the
 * accepted comparator and container forms, and the count of live elements during and after a sort.
 */
#include "keel/alloc/slice_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "keel/testing/testing.hpp"

namespace {

using namespace keel;
using keel::alloc::vec::Vec;
using keel::core::slice::Slice;
using keel::testing::Counted;
using keel::testing::counters;

// Input shapes for the differential tests.
enum Shape { Random, Sorted, Reversed, Sawtooth, OrganPipe, AllEqual, FewDistinct, NearlySorted };
// Indexed by the Shape value, so the order here must match the enum.
const char* const SHAPE_NAMES[] = {"random", "sorted",   "reversed", "sawtooth",
                                   "organ-pipe", "all-equal", "few-distinct", "nearly-sorted"};

// Some shapes draw from the shared generator and others don't, so reordering the calls or adding a
// draw changes the inputs that follow.
std::vector<u64> make(Shape s, usize n, std::mt19937_64& rng) {
  std::vector<u64> v(n);
  for (usize i = 0; i < n; ++i) {
    switch (s) {
      case Random: v[i] = rng(); break;
      case Sorted: v[i] = i; break;
      case Reversed: v[i] = n - i; break;
      case Sawtooth: v[i] = i % 37; break;
      // Rises, then falls: n = 7 gives 0 1 2 4 3 2 1.
      case OrganPipe: v[i] = i < n / 2 ? i : n - i; break;
      case AllEqual: v[i] = 42; break;
      case FewDistinct: v[i] = rng() % 4; break;
      case NearlySorted: v[i] = i; break;
    }
  }
  // The length test also keeps rng() % n from dividing by zero on the empty input.
  if (s == NearlySorted && n > 3)
    for (int k = 0; k < 3; ++k) std::swap(v[rng() % n], v[rng() % n]);
  return v;
}

// Neighbouring lengths such as 19 to 22, 49 to 51 and 255 to 257 expose an off-by-one in a choice
// made by length.
const usize LENGTHS[] = {0, 1, 2, 3, 7, 19, 20, 21, 22, 49, 50, 51, 100, 255, 256, 257, 1000, 4096, 10007, 100000};

// Equal u64 values can't be told apart, so std::sort gives the expected result for both sorts and
// stability is left to the Rec tests.
TEST(Sort, BothSortsMatchStdOnEveryShapeAndLength) {
  std::mt19937_64 rng(7);
  for (int s = Random; s <= NearlySorted; ++s) {
    for (usize n : LENGTHS) {
      SCOPED_TRACE(std::string(SHAPE_NAMES[s]) + " n=" + std::to_string(n));
      auto v = make(static_cast<Shape>(s), n, rng);
      auto expect = v;
      std::sort(expect.begin(), expect.end());
      auto a = v;
      keel::sort(a);
      EXPECT_EQ(a, expect);
      auto b = v;
      keel::stable_sort(b);
      EXPECT_EQ(b, expect);
    }
  }
}

// seq is the input position. The comparators read only key, so seq shows whether equal keys kept
// their order.
struct Rec {
  u32 key;
  u32 seq;
};

TEST(Sort, StableSortKeepsEqualKeysInOrder) {
  std::mt19937_64 rng(3);
  for (int s = Random; s <= NearlySorted; ++s) {
    for (usize n : LENGTHS) {
      SCOPED_TRACE(std::string(SHAPE_NAMES[s]) + " n=" + std::to_string(n));
      auto keys = make(static_cast<Shape>(s), n, rng);
      std::vector<Rec> v(n);
      // At most 16 distinct keys remain, so the longer inputs are full of ties; a sorted input
      // turns into repeated 0 to 15 ramps.
      for (usize i = 0; i < n; ++i) v[i] = Rec{static_cast<u32>(keys[i] % 16), static_cast<u32>(i)};
      auto expect = v;
      std::stable_sort(expect.begin(), expect.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
      keel::stable_sort_by_key(v, [](const Rec& r) { return r.key; });
      ASSERT_EQ(v.size(), expect.size());
      for (usize i = 0; i < n; ++i) {
        ASSERT_EQ(v[i].key, expect[i].key) << i;
        ASSERT_EQ(v[i].seq, expect[i].seq) << i;
      }
    }
  }
}

// The natural merge sort and the adaptive sort that the stable forms run give the same order on
// every input above, equal keys included, and the adaptive one takes its outlier path on input
// that is sorted but for a few elements (with many equal keys, so that ties between the ordered
// stretch and the outliers are decided by input position).
TEST(Sort, MergeSortAndAdaptiveSortAgreeWithStdStableSort) {
  namespace ks = keel::alloc::slice;
  auto by_key = [](const Rec& a, const Rec& b) { return a.key < b.key; };
  // Takes its input by value and gives each sort a fresh copy. A failed ASSERT returns from this
  // lambda only, so the loops around it go on to the next input.
  auto check = [&](std::vector<Rec> v) {
    auto expect = v;
    std::stable_sort(expect.begin(), expect.end(), by_key);
    auto a = v;
    ks::merge_sort(a.data(), a.size(), by_key);
    auto b = v;
    ks::stable_sort_adaptive(b.data(), b.size(), by_key);
    for (usize i = 0; i < v.size(); ++i) {
      ASSERT_EQ(a[i].key, expect[i].key) << i;
      ASSERT_EQ(a[i].seq, expect[i].seq) << i;
      ASSERT_EQ(b[i].key, expect[i].key) << i;
      ASSERT_EQ(b[i].seq, expect[i].seq) << i;
    }
  };
  std::mt19937_64 rng(13);
  for (int s = Random; s <= NearlySorted; ++s) {
    for (usize n : LENGTHS) {
      for (u64 mod : {u64(16), ~u64(0)}) {
        SCOPED_TRACE(std::string(SHAPE_NAMES[s]) + " n=" + std::to_string(n) + " mod=" + std::to_string(mod));
        auto keys = make(static_cast<Shape>(s), n, rng);
        std::vector<Rec> v(n);
        // The all-ones mod only selects the branch that keeps the key, cut to its low 32 bits.
        for (usize i = 0; i < n; ++i) v[i] = Rec{static_cast<u32>(mod == 16 ? keys[i] % 16 : keys[i]), static_cast<u32>(i)};
        check(v);
      }
    }
  }
  // Sorted with runs of equal keys, then some elements moved: swapped pairs, a random tail,
  // adjacent out-of-place pairs, an outlier at either end.
  for (usize n : {64, 1000, 10007, 100000}) {
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE("n=" + std::to_string(n) + " kind=" + std::to_string(kind));
      std::vector<Rec> v(n);
      for (usize i = 0; i < n; ++i) v[i] = Rec{static_cast<u32>(i / 8), static_cast<u32>(i)};
      // No key exceeds top yet: n = 1000 gives keys 0 to 124 and top 125. So top + 1 sorts after
      // all of them, while rng() % top falls among them.
      u32 top = static_cast<u32>(n / 8);
      switch (kind) {
        case 0:
          // Only the keys are swapped, so seq still equals the position that std::stable_sort and
          // the checks rely on.
          for (usize k = 0; k < n / 200 + 1; ++k) std::swap(v[rng() % n].key, v[rng() % n].key);
          break;
        case 1:
          for (usize i = n - n / 50; i < n; ++i) v[i].key = static_cast<u32>(rng() % top);
          break;
        case 2:
          for (usize k = 0; k < n / 300 + 1; ++k) {
            // The modulus n - 1 leaves room for i + 1. The pair ascends within itself, so its
            // second element is out of place only against what follows.
            usize i = rng() % (n - 1);
            v[i].key = top + 1;
            v[i + 1].key = top + 2;
          }
          break;
        case 3:
          v[0].key = top + 5;
          v[n - 1].key = 0;
          v[n - 2].key = 0;
          break;
        case 4:
          for (usize k = 0; k < n / 100; ++k) v[rng() % n].key = static_cast<u32>(rng() % top);
          break;
      }
      // sort_outliers works on a copy, since check needs the input unsorted. Its result is
      // required to be true only from 1000 elements up; at 64 just the final order is checked.
      auto probe = v;
      if (n >= 1000) EXPECT_TRUE(ks::detail::sort_outliers(probe.data(), probe.size(), by_key));
      check(v);
    }
  }
}

TEST(Sort, TwentyOneEqualElementsKeepOrder) {
  std::vector<Rec> v(21);
  for (u32 i = 0; i < 21; ++i) v[i] = Rec{5, i};
  keel::stable_sort_by(v, [](const Rec& a, const Rec& b) { return a.key < b.key; });
  for (u32 i = 0; i < 21; ++i) EXPECT_EQ(v[i].seq, i);
}

TEST(Sort, DescendingInputIsOneReversedRun) {
  std::vector<u64> v(1000);
  // Filling from the back puts 999 first and 0 last. With no equal neighbours, reversing the run
  // can't break stability.
  std::iota(v.rbegin(), v.rend(), 0);
  usize calls = 0;
  keel::stable_sort_by(v, [&](u64 a, u64 b) {
    ++calls;
    return a < b;
  });
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  // 1000 elements have 999 neighbouring pairs, so even one extra comparison fails here.
  EXPECT_EQ(calls, 999u);  // one descending scan, no merge
}

TEST(Sort, StringsAndComparatorForms) {
  std::mt19937_64 rng(5);
  std::vector<std::string> v(5000);
  // Lengths run from 1 to 32 characters, and the small number of possible strings lets duplicates
  // occur.
  for (auto& s : v) s = std::to_string(rng() % 1000) + std::string(rng() % 30, 'x');
  auto expect = v;
  std::sort(expect.begin(), expect.end());
  auto a = v;
  keel::sort(a);
  EXPECT_EQ(a, expect);
  auto b = v;
  keel::stable_sort_by(b, [](const std::string& x, const std::string& y) { return x <=> y; });
  EXPECT_EQ(b, expect);
  auto c = v;
  keel::sort_by(c, [](const std::string& x, const std::string& y) { return y.compare(x); });  // descending
  EXPECT_TRUE(std::is_sorted(c.rbegin(), c.rend()));
  auto d = v;
  // Many strings share a length, so only the order of the sizes is checked, not which string of a
  // given size comes first.
  keel::sort_by_key(d, [](const std::string& x) { return x.size(); });
  EXPECT_TRUE(std::is_sorted(d.begin(), d.end(), [](auto& x, auto& y) { return x.size() < y.size(); }));
}

TEST(Sort, AnyContiguousRange) {
  int arr[] = {5, 3, 9, 1};
  keel::sort(arr);
  EXPECT_EQ(arr[0], 1);
  EXPECT_EQ(arr[3], 9);
  std::array<int, 4> sa = {4, 2, 8, 6};
  keel::stable_sort(sa);
  EXPECT_EQ(sa, (std::array<int, 4>{2, 4, 6, 8}));
  Vec<int> kv = {3, 2, 1};
  keel::sort(kv);
  EXPECT_EQ(kv[0], 1);
  // Covers only the last two elements. The checks read kv, so the sort must write through the
  // slice: 1 2 3 becomes 1 3 2.
  Slice<int> sl(kv.data() + 1, 2);
  keel::sort_by(sl, [](int a, int b) { return a > b; });
  EXPECT_EQ(kv[1], 3);
  EXPECT_EQ(kv[2], 2);
}

TEST(Sort, CountedElementsNeitherLeakNorDoubleDrop) {
  std::mt19937_64 rng(11);
  for (usize n : {5, 21, 300, 5000}) {
    SCOPED_TRACE(n);
    for (int stable = 0; stable < 2; ++stable) {
      // The inner scope ends the vector's life before the last check: n elements must be alive
      // after the sort and none once the vector is gone.
      counters.reset();
      {
        Vec<Counted> v;
        for (usize i = 0; i < n; ++i) v.push(Counted(static_cast<int>(rng() % 100)));
        std::vector<int> expect;
        for (auto& c : v) expect.push_back(c.value);
        std::sort(expect.begin(), expect.end());
        auto less = [](const Counted& a, const Counted& b) { return a.value < b.value; };
        if (stable)
          keel::stable_sort_by(v, less);
        else
          keel::sort_by(v, less);
        for (usize i = 0; i < n; ++i) ASSERT_EQ(v[i].value, expect[i]);
        EXPECT_EQ(counters.alive(), static_cast<long>(n));
      }
      EXPECT_EQ(counters.alive(), 0);
    }
  }
}

}  // namespace
