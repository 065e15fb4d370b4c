/*
 * Checks reference counts, destruction and block size for `Arc`, `Weak` and `Box`. `Counted`
 * values report to the shared `counters`, so a test using them resets these first and closes a
 * scope before expecting nothing alive. Allocation is observed by replacing entries in the libc
 * call table with lambdas that record the call and forward it.
 */
#include "keel/alloc/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "keel/alloc/boxed.hpp"
#include "keel/keel.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"

namespace libc = keel::std::sys::unix::libc;
using keel::Arc;
using keel::Box;
using keel::usize;
using keel::Weak;
using keel::testing::Counted;
using keel::testing::counters;

TEST(Arc, CountsAndDrop) {
  counters.reset();
  {
    Arc<Counted> a = Arc<Counted>::make(5);
    EXPECT_EQ(a.strong_count(), 1u);
    EXPECT_EQ(a.weak_count(), 0u);
    Arc<Counted> b = a;
    EXPECT_EQ(a.strong_count(), 2u);
    EXPECT_TRUE(Arc<Counted>::ptr_eq(a, b));
    EXPECT_TRUE(a.get_mut().is_none());
    Weak<Counted> w = a.downgrade();
    EXPECT_EQ(a.weak_count(), 1u);
    { auto up = w.upgrade(); ASSERT_TRUE(up.is_some()); EXPECT_EQ((*up)->value, 5); }
    // Move assignment drops b's share of 5 before taking the new block, so a's count goes from 2
    // to 1.
    b = Arc<Counted>::make(6);
    EXPECT_EQ(a.strong_count(), 1u);
    { Arc<Counted> gone = std::move(a); }
    EXPECT_EQ(counters.alive(), 1);  // 5 destroyed; the block stays for the weak reference
    // The strong count is 0 here, and `upgrade` refuses to raise it again from 0.
    EXPECT_TRUE(w.upgrade().is_none());
    EXPECT_TRUE(Weak<Counted>().upgrade().is_none());  // the all-ones marker points nowhere
  }
  EXPECT_EQ(counters.alive(), 0);
}

TEST(Arc, RacingClonesAndDropsDestroyOnce) {
  counters.reset();
  {
    Arc<Counted> a = Arc<Counted>::make(1);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([a] {
        for (int i = 0; i < 10000; ++i) {
          Arc<Counted> c = a;
          // The move leaves `c` null, so each pass adds one reference and drops one.
          Arc<Counted> d = std::move(c);
        }
      });
    // Every closure owns a clone of `a`; the count is back to 1 only after the threads have ended.
    for (auto& t : ts) t.join();
    EXPECT_EQ(a.strong_count(), 1u);
  }
  EXPECT_EQ(counters.destroyed, counters.constructed + counters.copied + counters.moved);
  EXPECT_EQ(counters.alive(), 0);
}

TEST(Arc, NewUninitBlock) {
  // Static, because a lambda converted to a plain function pointer cannot capture a local.
  static usize seen_size = 0;
  libc::ScopedCall<void* (*)(usize)> m{libc::calls().malloc, [](usize n) {
                                          seen_size = n;
                                          return ::malloc(n);
                                        }};
  struct Forty {
    char bytes[40];
  };
  auto u = Arc<Forty>::new_uninit();
  // 40 bytes of value plus two 8-byte counts: 56.
  EXPECT_EQ(seen_size, 40u + 16);
  EXPECT_EQ(u.strong_count(), 1u);
  EXPECT_EQ(u.weak_count(), 0u);
  (*u.get_mut_unchecked()).write(Forty{"filled later"});
  // Reuses the same block under the new type, so the bytes written above are still there.
  Arc<Forty> a = std::move(u).assume_init();
  EXPECT_STREQ(a->bytes, "filled later");
}

TEST(ArcDeathTest, StrongCountOverflowTraps) {
  auto a = Arc<int>::make(1);
  auto* inner = a.into_raw();
  inner->strong.store(static_cast<usize>(INT64_MAX));
  // `from_raw` adopts the block without incrementing, so the forced count stays at the limit.
  Arc<int> at_max = Arc<int>::from_raw(inner);
  // A trap: killed by SIGILL, nothing printed.
  EXPECT_EXIT({ Arc<int> c = at_max; }, ::testing::KilledBySignal(SIGILL), "^$");
  inner->strong.store(static_cast<usize>(INT64_MAX) - 1);
  {
    Arc<int> below = at_max;  // one under the limit is still fine
    EXPECT_EQ(inner->strong.load(), static_cast<usize>(INT64_MAX));
    // Two handles really exist, so the forced count must become 2: `below` then leaves 1, and
    // `at_max` can free the block.
    inner->strong.store(2);
  }
  // at_max now holds the last reference.
}

TEST(Box, OwnershipAndZeroSized) {
  counters.reset();
  {
    Box<Counted> b = Box<Counted>::make(3);
    Box<Counted> c = std::move(b);
    EXPECT_EQ(c->value, 3);
    Counted v = std::move(c).into_inner();
    EXPECT_EQ(v.value, 3);
  }
  EXPECT_EQ(counters.alive(), 0);
  struct Empty {};
  static int allocs = 0;
  libc::ScopedCall<void* (*)(usize)> m{libc::calls().malloc, [](usize n) {
                                          ++allocs;
                                          return ::malloc(n);
                                        }};
  // Both hooks share one counter, so zero means neither was called.
  libc::ScopedCall<int (*)(void**, usize, usize)> pm{libc::calls().posix_memalign, [](void** p, usize a, usize n) {
                                                        ++allocs;
                                                        return ::posix_memalign(p, a, n);
                                                      }};
  {
    Box<Empty> e = Box<Empty>::make();
    // The pointer is just the alignment, here 1: non-null and aligned, with no storage behind it.
    EXPECT_EQ(reinterpret_cast<usize>(e.get()), alignof(Empty));
  }
  EXPECT_EQ(allocs, 0);  // a zero-sized value never reaches the allocator
}
