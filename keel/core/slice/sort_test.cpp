#include "keel/core/slice/sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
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

// The pivot is the median of the three samples at len/4, len/2 and 3len/4 (from 50 elements on,
// the median of the medians of each sample and its two neighbours), found by sorting the sampled
// values; it looks sorted exactly when no sample pair was out of order.
TEST(PdqSort, PivotIsTheMedianOfTheSamples) {
  std::mt19937_64 rng(3);
  auto median3 = [](u64 a, u64 b, u64 c) {
    u64 t[3] = {a, b, c};
    std::sort(t, t + 3);
    return t[1];
  };
  for (usize n = 8; n <= 300; ++n) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<u64> v(n);
      for (u64& x : v) x = rng() % (trial < 10 ? 1000000 : 4);  // distinct-ish, then many equal
      if (trial == 5) std::sort(v.begin(), v.end());
      SCOPED_TRACE(::testing::Message() << "n " << n << " trial " << trial);
      const usize a = n / 4, b = n / 4 * 2, c = n / 4 * 3;
      auto at = [&](usize i) { return n >= 50 ? median3(v[i - 1], v[i], v[i + 1]) : v[i]; };
      const u64 expected = median3(at(a), at(b), at(c));
      const std::vector<u64> before = v;
      const bool sorted_samples = std::is_sorted(before.begin(), before.end());
      usize calls = 0;
      CountingLess less{&calls};
      auto pc = sort::choose_pivot(v.data(), v.size(), less);
      ASSERT_LT(pc.pivot, n);
      EXPECT_EQ(v[pc.pivot], expected);
      if (sorted_samples) EXPECT_TRUE(pc.likely_sorted);
      if (v == before) EXPECT_EQ(calls, n >= 50 ? 12u : 3u);
    }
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

namespace {
// McIlroy's adversary ("A Killer Adversary for Quicksort"): values are decided only when a
// comparison needs them, so that every pivot choice turns out as bad as possible. The values it
// settles on are a fixed input in hindsight, so the comparison is consistent.
struct Adversary {
  std::vector<usize> val;
  usize gas, solid = 0, candidate = ~usize{0};
  usize comparisons = 0;
  explicit Adversary(usize n) : val(n, n), gas(n) {}
  void freeze(usize x) { val[x] = solid++; }
  bool less(usize x, usize y) {
    ++comparisons;
    if (val[x] == gas && val[y] == gas) freeze(x == candidate ? x : y);
    if (val[x] == gas) candidate = x;
    else if (val[y] == gas) candidate = y;
    return val[x] < val[y];
  }
};
}  // namespace

// The unstable sort's worst case stays O(n log n): against the adversary at 10^6 elements it
// needs at most a few times n log2 n comparisons (a quicksort that it defeats needs about
// n^2 / 2). The pattern detection of this sort already keeps the adversary from forcing bad
// partitions; the heapsort fall-back for the case where it does is tested above.
TEST(PdqSort, AdversarialComparisonStaysNLogN) {
  const usize n = 1000000;
  Adversary adv(n);
  std::vector<usize> idx(n);
  std::iota(idx.begin(), idx.end(), usize{0});
  auto less = [&adv](usize a, usize b) { return adv.less(a, b); };
  sort::quicksort(idx.data(), idx.size(), less);
  double nlogn = static_cast<double>(n) * std::log2(static_cast<double>(n));
  EXPECT_LT(static_cast<double>(adv.comparisons), 4 * nlogn) << adv.comparisons;
  for (usize i = 1; i < n; ++i) ASSERT_LE(adv.val[idx[i - 1]], adv.val[idx[i]]) << i;
  std::vector<usize> sorted = idx;
  std::sort(sorted.begin(), sorted.end());
  for (usize i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);  // a permutation of the input
  RecordProperty("comparisons_per_nlogn", std::to_string(static_cast<double>(adv.comparisons) / nlogn));
}

// Inputs known to hurt quicksorts (Musser's median-of-3 killer, organ pipes, sawtooth, a
// constant, descending runs) at 2 * 10^5 elements: sorted, with at most a few times n log2 n
// comparisons.
TEST(PdqSort, HostileInputsStayNLogN) {
  const usize n = 200000;
  auto m3killer = [n] {
    std::vector<u64> v(n);
    const usize k = n / 2;
    for (usize i = 1; i <= k; ++i) {
      v[i - 1] = (i % 2 == 1) ? i : k + i - 1;
      v[k + i - 1] = 2 * i;
    }
    return v;
  };
  struct Case {
    const char* name;
    std::vector<u64> v;
  } cases[] = {
      {"median-of-3 killer", m3killer()},
      {"organ pipe", [n] { std::vector<u64> v(n); for (usize i = 0; i < n; ++i) v[i] = i < n / 2 ? i : n - i; return v; }()},
      {"sawtooth", [n] { std::vector<u64> v(n); for (usize i = 0; i < n; ++i) v[i] = i % 1000; return v; }()},
      {"constant", std::vector<u64>(n, 42)},
      {"descending runs", [n] { std::vector<u64> v(n); for (usize i = 0; i < n; ++i) v[i] = (n - i) % 77777; return v; }()},
  };
  double nlogn = static_cast<double>(n) * std::log2(static_cast<double>(n));
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u64> want = c.v;
    std::sort(want.begin(), want.end());
    usize calls = 0;
    CountingLess less{&calls};
    sort::quicksort(c.v.data(), c.v.size(), less);
    EXPECT_EQ(c.v, want);
    EXPECT_LT(static_cast<double>(calls), 3 * nlogn) << calls;
  }
}

// The short-run sort of copyable elements (networks, branch-free insertion, a merge from both
// ends) against the plain insertion sort and ::std::sort, on every length it takes and on
// distinct values, many equal ones and the ordered shapes.
TEST(PdqSort, SmallSortMatchesInsertionSortAndStdSort) {
  std::mt19937_64 rng(11);
  auto less = [](u64 a, u64 b) { return a < b; };
  for (usize n = 0; n <= sort::SMALL_SORT_MAX; ++n) {
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<u64> v(n);
      const u64 range = trial % 3 == 0 ? 3 : trial % 3 == 1 ? n + 1 : ~u64{0};
      for (u64& x : v) x = rng() % range;
      if (trial == 1) std::sort(v.begin(), v.end());
      if (trial == 2) std::sort(v.rbegin(), v.rend());
      SCOPED_TRACE(::testing::Message() << "n " << n << " trial " << trial);
      std::vector<u64> want = v, by_insertion = v;
      std::sort(want.begin(), want.end());
      sort::small_sort(v.data(), n, less);
      sort::insertion_sort(by_insertion.data(), n, less);
      ASSERT_EQ(v, want);
      ASSERT_EQ(by_insertion, want);
    }
  }
}

// A comparison that answers at random: the short-run sort reads only the run's own values (the
// neighbours of the run hold values that it would see on an out-of-bounds read, and so would the
// unwritten scratch), writes nothing outside the run, and leaves a permutation.
TEST(PdqSort, SmallSortUnderAnInconsistentComparisonStaysInBounds) {
  std::mt19937_64 rng(12);
  const u64 fence = u64{1} << 40;
  for (usize n = 0; n <= sort::SMALL_SORT_MAX; ++n) {
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<u64> buf(n + 16, fence);
      u64* v = buf.data() + 8;
      for (usize i = 0; i < n; ++i) v[i] = rng() % 1000;
      std::vector<u64> before(v, v + n);
      bool foreign = false;
      auto liar = [&](u64 a, u64 b) {
        foreign |= a >= 1000 || b >= 1000;
        return rng() % 2 == 0;
      };
      sort::small_sort(v, n, liar);
      SCOPED_TRACE(::testing::Message() << "n " << n << " trial " << trial);
      ASSERT_FALSE(foreign);
      for (usize i = 0; i < 8; ++i) ASSERT_TRUE(buf[i] == fence && buf[n + 8 + i] == fence);
      std::vector<u64> after(v, v + n);
      std::sort(before.begin(), before.end());
      std::sort(after.begin(), after.end());
      ASSERT_EQ(after, before);
    }
  }
}

// Partitioning around v[0]: the less-than elements come first, then the pivot, then the rest, and
// "nothing had to move" is reported exactly when the input after the pivot was partitioned
// already (::std::is_partitioned), across the whole-block and partial-block lengths.
TEST(PdqSort, PartitionReportsWhetherTheInputWasPartitioned) {
  std::mt19937_64 rng(13);
  auto less = [](u64 a, u64 b) { return a < b; };
  for (usize n : {1, 2, 3, 9, 64, 127, 128, 129, 255, 256, 257, 258, 300, 511, 513, 1000, 4099}) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<u64> v(n);
      for (u64& x : v) x = rng() % (trial % 2 ? 8 : 1000);
      const u64 p = v[0];
      auto is_lt = [p](u64 x) { return x < p; };
      if (trial % 4 >= 2) std::partition(v.begin() + 1, v.end(), is_lt);
      if (trial % 8 == 7 && n > 2) std::swap(v[1], v[n - 1]);
      SCOPED_TRACE(::testing::Message() << "n " << n << " trial " << trial);
      const bool was = std::is_partitioned(v.begin() + 1, v.end(), is_lt);
      std::vector<u64> sorted_before = v;
      std::sort(sorted_before.begin(), sorted_before.end());
      auto pr = sort::partition(v.data(), n, 0, less);
      ASSERT_EQ(pr.was_partitioned, was);
      ASSERT_EQ(v[pr.mid], p);
      ASSERT_EQ(pr.mid, static_cast<usize>(std::count_if(v.begin(), v.end(), is_lt)));
      ASSERT_TRUE(std::is_partitioned(v.begin(), v.end(), is_lt));
      std::sort(v.begin(), v.end());
      ASSERT_EQ(v, sorted_before);
    }
  }
}

// Taking out the copies of the smallest value: they come first and their count is returned,
// the greater ones follow, for whole and partial blocks and any share of copies.
TEST(PdqSort, PartitionEqualPutsTheCopiesOfTheMinimumFirst) {
  std::mt19937_64 rng(14);
  auto less = [](u64 a, u64 b) { return a < b; };
  for (usize n : {1, 2, 5, 127, 128, 129, 256, 257, 300, 1000, 4099}) {
    for (u64 range : {1, 2, 3, 16, 1000}) {
      std::vector<u64> v(n);
      for (u64& x : v) x = 5 + rng() % range;
      const u64 lo = *std::min_element(v.begin(), v.end());
      const usize pivot = static_cast<usize>(std::find(v.begin(), v.end(), lo) - v.begin());
      SCOPED_TRACE(::testing::Message() << "n " << n << " range " << range);
      std::vector<u64> sorted_before = v;
      std::sort(sorted_before.begin(), sorted_before.end());
      const usize k = sort::partition_equal(v.data(), n, pivot, less);
      ASSERT_EQ(k, static_cast<usize>(std::count(v.begin(), v.end(), lo)));
      ASSERT_TRUE(std::all_of(v.begin(), v.begin() + k, [lo](u64 x) { return x == lo; }));
      ASSERT_TRUE(std::all_of(v.begin() + k, v.end(), [lo](u64 x) { return x > lo; }));
      std::sort(v.begin(), v.end());
      ASSERT_EQ(v, sorted_before);
    }
  }
}
