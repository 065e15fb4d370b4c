#include "keel/core/slice/sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

using namespace keel;
namespace sort = keel::core::slice::sort;

struct CountingLess {
  usize* calls;
  bool operator()(u64 a, u64 b) {
    ++*calls;
    return a < b;
  }
};

TEST(PdqSort, DescendingInputReversesAtPivotChoiceAndFinishesByPartialInsertion) {
  for (usize n : {50, 100, 1000, 10000}) {
    SCOPED_TRACE(n);
    std::vector<u64> v(n);
    std::iota(v.rbegin(), v.rend(), 0);
    usize calls = 0;
    CountingLess less{&calls};
    auto pc = sort::choose_pivot(v.data(), v.size(), less);
    EXPECT_TRUE(pc.likely_sorted);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));  // reversed by the pivot choice
    calls = 0;
    std::iota(v.rbegin(), v.rend(), 0);
    sort::quicksort(v.data(), v.size(), less);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_LT(calls, 3 * n);  // linear: no partitioning happened
  }
}

TEST(PdqSort, ManyCopiesOfOneValueStayLinearish) {
  std::vector<u64> v(10000, 7);
  v[17] = 3;
  v[9000] = 9;
  usize calls = 0;
  CountingLess less{&calls};
  sort::quicksort(v.data(), v.size(), less);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  EXPECT_LT(calls, 20 * v.size());
}

TEST(PdqSort, EmptyAndSingleCallNoComparison) {
  usize calls = 0;
  CountingLess less{&calls};
  u64 one = 5;
  sort::quicksort(static_cast<u64*>(nullptr), 0, less);
  sort::quicksort(&one, 1, less);
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(one, 5u);
}

TEST(PdqSort, HeapsortAndPartialInsertionSort) {
  std::mt19937_64 rng(1);
  for (usize n : {0, 1, 2, 3, 7, 8, 31, 100, 1001}) {
    SCOPED_TRACE(n);
    std::vector<u64> v(n);
    for (auto& x : v) x = rng() % 50;
    auto expect = v;
    std::sort(expect.begin(), expect.end());
    auto less = [](u64 a, u64 b) { return a < b; };
    sort::heapsort(v.data(), v.size(), less);
    EXPECT_EQ(v, expect);
  }
  // A long run with two pairs out of place is fixed by the partial pass; a short one is left.
  std::vector<u64> v(100);
  std::iota(v.begin(), v.end(), 0);
  std::swap(v[10], v[11]);
  std::swap(v[70], v[72]);
  auto less = [](u64 a, u64 b) { return a < b; };
  EXPECT_TRUE(sort::partial_insertion_sort(v.data(), v.size(), less));
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  std::vector<u64> s = {1, 3, 2, 4};
  EXPECT_FALSE(sort::partial_insertion_sort(s.data(), s.size(), less));
  EXPECT_EQ(s, (std::vector<u64>{1, 3, 2, 4}));
}

TEST(PdqSort, LimitZeroFallsBackToHeapsortAndBreakPatternsPermutes) {
  std::mt19937_64 rng(2);
  std::vector<u64> v(5000);
  for (auto& x : v) x = rng();
  auto expect = v;
  std::sort(expect.begin(), expect.end());
  auto less = [](u64 a, u64 b) { return a < b; };
  sort::recurse(v.data(), v.size(), less, static_cast<const u64*>(nullptr), 0);
  EXPECT_EQ(v, expect);

  std::vector<u64> w(64);
  std::iota(w.begin(), w.end(), 0);
  sort::break_patterns(w.data(), w.size());
  std::vector<u64> sorted = w;
  std::sort(sorted.begin(), sorted.end());
  for (u64 i = 0; i < 64; ++i) EXPECT_EQ(sorted[i], i);
  EXPECT_FALSE(std::is_sorted(w.begin(), w.end()));
}

struct Empty {
  bool operator<(const Empty&) const { return false; }
};

TEST(PdqSort, EmptyClassIsLeftAlone) {
  Empty e[30];
  usize calls = 0;
  auto less = [&](const Empty&, const Empty&) {
    ++calls;
    return false;
  };
  sort::quicksort(e, 30, less);
  EXPECT_EQ(calls, 0u);
}

}  // namespace
