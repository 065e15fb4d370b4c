// A comparator that panics while the stable sort takes its outlier path: the range still holds
// every element once, and none leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "keel/alloc/slice_sort.hpp"
#include "keel/std/panic.hpp"
#include "keel/testing/testing.hpp"

namespace {

using keel::usize;
using keel::testing::Counted;
using keel::testing::counters;

// Owns a distinct id; a move leaves -1 behind, so an element lost or doubled shows.
struct Tok {
  int key;
  int id;
  Tok(int k, int i) : key(k), id(i) {}
  Tok(Tok&& o) noexcept : key(o.key), id(o.id) { o.id = -1; }
  Tok& operator=(Tok&& o) noexcept {
    key = o.key;
    id = o.id;
    o.id = -1;
    return *this;
  }
};

TEST(Sort, PanickingComparatorOnTheOutlierPathKeepsEveryElementOnce) {
  const usize n = 5000;
  std::mt19937_64 rng(17);
  auto input = [&] {
    rng.seed(17);
    std::vector<Tok> v;
    for (usize i = 0; i < n; ++i) v.emplace_back(static_cast<int>(i / 4), static_cast<int>(i));
    for (int k = 0; k < 40; ++k) std::swap(v[rng() % n].key, v[rng() % n].key);
    return v;
  };
  // Without a panic: std::stable_sort's order, and the number of comparisons it takes.
  auto v = input();
  std::vector<std::pair<int, int>> expect;
  for (auto& t : v) expect.emplace_back(t.key, t.id);
  std::stable_sort(expect.begin(), expect.end(), [](auto& a, auto& b) { return a.first < b.first; });
  usize total = 0;
  keel::stable_sort_by(v, [&](const Tok& a, const Tok& b) { return ++total, a.key < b.key; });
  for (usize i = 0; i < n; ++i) ASSERT_EQ(v[i].id, expect[i].second) << i;
  // The outlier path, not the merge sort; its scan takes one comparison per element inside
  // ordered stretches.
  ASSERT_GT(total, n);
  ASSERT_LT(total, 5 * n / 2) << total;
  // A panic at points spread over the scan, the sort of the outliers and the merge back.
  for (usize k = 1; k <= 16; ++k) {
    usize panic_at = total * k / 16 - (k == 16);
    SCOPED_TRACE(panic_at);
    auto w = input();
    usize calls = 0;
    auto less = [&](const Tok& a, const Tok& b) {
      if (++calls == panic_at) keel::core::panicking::panic(keel::core::str::Str("comparator"), KEEL_LOC("t", 1, 1));
      return a.key < b.key;
    };
    auto r = keel::std::panic::catch_unwind([&] { keel::stable_sort_by(w, less); });
    EXPECT_TRUE(r.is_err());
    std::vector<int> ids;
    for (auto& t : w) ids.push_back(t.id);
    std::sort(ids.begin(), ids.end());
    for (usize i = 0; i < n; ++i) ASSERT_EQ(ids[i], static_cast<int>(i));
  }
  // Counted elements, with and without a panic: none leaked, none dropped twice.
  for (usize panic_at : {usize(0), total * 3 / 4}) {
    counters.reset();
    {
      std::vector<Counted> c;
      for (usize i = 0; i < n; ++i) c.emplace_back(static_cast<int>(i / 4));
      for (int k = 0; k < 40; ++k) std::swap(c[rng() % n].value, c[rng() % n].value);
      usize calls = 0;
      auto r = keel::std::panic::catch_unwind([&] {
        keel::stable_sort_by(c, [&](const Counted& a, const Counted& b) {
          if (++calls == panic_at) keel::core::panicking::panic(keel::core::str::Str("comparator"), KEEL_LOC("t", 1, 1));
          return a.value < b.value;
        });
      });
      EXPECT_EQ(r.is_err(), panic_at != 0);
      if (panic_at == 0) EXPECT_TRUE(std::is_sorted(c.begin(), c.end(), [](auto& a, auto& b) { return a.value < b.value; }));
      EXPECT_EQ(counters.alive(), static_cast<long>(n));
    }
    EXPECT_EQ(counters.alive(), 0);
  }
}

}  // namespace
