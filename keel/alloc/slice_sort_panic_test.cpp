// Sorting with a comparison that panics or lies, for both sorts and every size class.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "keel/alloc/slice_sort.hpp"
#include "keel/keel.hpp"
#include "keel/std/panicking.hpp"

using keel::u64;
using keel::usize;
using keel::alloc::vec::Vec;

namespace {

// An element that owns its value on the heap: a move leaves the source empty, so a lost element
// shows as an empty slot, a duplicated one as a value seen twice, a double drop as a double
// free (AddressSanitizer) and a leak in the live count.
struct Owned {
  int* p;
  static inline long live = 0;
  explicit Owned(int v) : p(new int(v)) { ++live; }
  Owned(Owned&& o) noexcept : p(o.p) { o.p = nullptr; }
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      if (p) {
        delete p;
        --live;
      }
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  ~Owned() {
    if (p) {
      delete p;
      --live;
    }
  }
};

// Comparisons that panic at the `trap`-th call (0: never) and, when `lie` is set, answer at
// random instead of by value.
struct Trap {
  u64 calls = 0;
  u64 trap = 0;
  bool lie = false;
  std::mt19937_64 rng{1};
  bool operator()(int a, int b) {
    if (++calls == trap) keel::panic("comparison trap");
    return lie ? rng() % 2 == 0 : a < b;
  }
};

template <class T>
int value_of(const T& x) {
  if constexpr (std::is_same_v<T, Owned>) {
    return x.p ? *x.p : INT32_MIN;
  } else {
    return static_cast<int>(x);
  }
}

// Sorts `n` elements with comparisons that panic at a random call or lie, and checks that the
// slice still holds exactly its elements, for one element type and one sort.
template <class T>
void check_sort_survives_panics(bool stable, usize n, std::mt19937_64& rng) {
  // How many comparisons a whole sort takes, to place the traps inside it.
  std::vector<int> input(n);
  for (usize i = 0; i < n; ++i) input[i] = static_cast<int>(rng() % (n / 2 + 2));
  std::vector<int> want = input;
  std::sort(want.begin(), want.end());
  auto run = [&](Trap& t) {
    Vec<T> v;
    for (int x : input) v.push(T(x));
    auto r = keel::catch_unwind([&] {
      auto less = [&](const T& a, const T& b) { return t(value_of(a), value_of(b)); };
      if (stable) keel::stable_sort_by(v, less);
      else keel::sort_by(v, less);
    });
    std::vector<int> got;
    for (const T& x : v) got.push_back(value_of(x));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << (r.is_err() ? "after a panic" : "after a lying sort");
    if (r.is_err()) {
      auto text = keel::payload_str(r.unwrap_err());
      EXPECT_TRUE(text.is_some() && *text == keel::Str("comparison trap"));
    }
    return r.is_err();
  };
  Trap full;
  run(full);
  for (int trial = 0; trial < 12; ++trial) {
    Trap t;
    t.trap = full.calls ? 1 + rng() % full.calls : 1;
    t.lie = trial % 3 == 2;
    t.rng.seed(rng());
    if (t.lie) t.trap = trial % 2 ? 0 : 1 + rng() % (4 * full.calls + 1);
    bool panicked = run(t);
    if (!t.lie) EXPECT_EQ(panicked, full.calls > 0);
  }
}

}  // namespace

// A comparison that panics (or lies) at any point of either sort, for every size class (the
// insertion sorts, the short and long pivot choices, whole and partial partition blocks, the
// merges in both directions and their branchless form for copyable elements): the slice holds
// each of its elements once, nothing leaks and nothing is dropped twice.
TEST(Sort, PanickingOrLyingComparisonKeepsAPermutation) {
  keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
  std::mt19937_64 rng(21);
  for (usize n : {0, 1, 2, 3, 5, 10, 19, 20, 21, 22, 30, 49, 50, 51, 100, 255, 256, 257, 300, 600, 1500, 5000}) {
    for (int stable = 0; stable < 2; ++stable) {
      SCOPED_TRACE(std::to_string(n) + (stable ? " stable" : " unstable"));
      Owned::live = 0;
      check_sort_survives_panics<Owned>(stable, n, rng);
      EXPECT_EQ(Owned::live, 0);
      check_sort_survives_panics<u64>(stable, n, rng);
    }
  }
  (void)keel::std::panicking::take_hook();
}

// The short-run sort of copyable elements keeps copies in a scratch buffer and overwrites the
// run while merging back: a panic at any one of its comparisons, on every length it takes, leaves
// the run holding exactly its elements.
TEST(Sort, SmallSortPanicAtEveryComparisonKeepsAPermutation) {
  keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
  std::mt19937_64 rng(22);
  for (usize n = 0; n <= keel::core::slice::sort::SMALL_SORT_MAX; ++n) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<u64> input(n);
      for (u64& x : input) x = rng() % (trial % 2 ? 4 : 1000);
      std::vector<u64> want = input;
      std::sort(want.begin(), want.end());
      for (u64 trap = 1;; ++trap) {
        SCOPED_TRACE(::testing::Message() << "n " << n << " trial " << trial << " trap " << trap);
        std::vector<u64> v = input;
        u64 calls = 0;
        auto r = keel::catch_unwind([&] {
          auto less = [&](u64 a, u64 b) {
            if (++calls == trap) keel::panic("comparison trap");
            return a < b;
          };
          keel::core::slice::sort::small_sort(v.data(), n, less);
        });
        if (r.is_ok()) {
          ASSERT_EQ(v, want);
          break;
        }
        auto text = keel::payload_str(r.unwrap_err());
        ASSERT_TRUE(text.is_some() && *text == keel::Str("comparison trap"));
        std::sort(v.begin(), v.end());
        ASSERT_EQ(v, want);
      }
    }
  }
  (void)keel::std::panicking::take_hook();
}
