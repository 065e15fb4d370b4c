/*
 * Checks the vector's observable behaviour: element order, capacity, copies and moves, calls into
 * the allocator, and panic messages. The typed tests run one body for int and for Counted,
 * building vectors with make and reading them back through values, so a single list of ints states
 * the expected result for both. They share the global counters, which SetUp resets before the body
 * and TearDown reads after it. The allocator tests swap entries in the table from libc::calls() to
 * watch a shrink or make it fail.
 */
#include "keel/alloc/vec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"
#include "keel/testing/panics.hpp"

namespace libc = keel::std::sys::unix::libc;
using keel::usize;
using keel::Vec;
using keel::testing::Counted;
using keel::testing::counters;

namespace {
int value_of(int x) { return x; }
int value_of(const Counted& c) { return c.value; }

template <class T>
std::vector<int> values(const Vec<T>& v) {
  std::vector<int> out;
  for (const T& x : v) out.push_back(value_of(x));
  return out;
}
template <class T, class S>
std::vector<int> values_of(const S& s) {
  std::vector<int> out;
  for (const T& x : s) out.push_back(value_of(x));
  return out;
}
template <class T>
Vec<T> make(std::initializer_list<int> xs) {
  Vec<T> v;
  for (int x : xs) v.push(T(x));
  return v;
}
}  // namespace

// Every test body runs over plain ints and over `Counted`, whose counters must balance (no leak,
// no double drop) once the body's values are gone.
template <class T>
class VecTyped : public ::testing::Test {
 protected:
  void SetUp() override { counters.reset(); }
  void TearDown() override {
    if constexpr (std::is_same_v<T, Counted>) EXPECT_EQ(counters.alive(), 0) << "leak or double drop";
  }
};
using ElementTypes = ::testing::Types<int, Counted>;
TYPED_TEST_SUITE(VecTyped, ElementTypes);

TYPED_TEST(VecTyped, PushPopInsertRemove) {
  using T = TypeParam;
  {
    Vec<T> v = make<T>({1, 2, 3});
    v.insert(0, T(0));
    // Index 4 equals the length here, which insert accepts as an append; index 2 then pushes 2, 3
    // and 4 one place up.
    v.insert(4, T(4));
    v.insert(2, T(9));
    EXPECT_EQ(values(v), (std::vector<int>{0, 1, 9, 2, 3, 4}));
    EXPECT_EQ(value_of(v.remove(2)), 9);
    EXPECT_EQ(value_of(v.remove(0)), 0);
    // The vector is {1, 2, 3, 4} by now, so 4 fills the hole and the order becomes {4, 2, 3}.
    EXPECT_EQ(value_of(v.swap_remove(0)), 1);  // the last one moves into its place
    EXPECT_EQ(values(v), (std::vector<int>{4, 2, 3}));
    EXPECT_EQ(value_of(v.swap_remove(2)), 3);
    EXPECT_EQ(value_of(*v.pop()), 2);
    EXPECT_EQ(values(v), (std::vector<int>{4}));
    EXPECT_TRUE(v.pop().is_some());
    EXPECT_TRUE(v.pop().is_none());
    // Pushing an element of the vector itself while it grows.
    Vec<T> w = make<T>({7, 8, 9, 10});
    // Without a full buffer the push would not have to reallocate, and w[0] would stay valid
    // throughout instead of referring to the block being replaced.
    ASSERT_EQ(w.len(), w.capacity());
    w.push(w[0]);
    EXPECT_EQ(values(w), (std::vector<int>{7, 8, 9, 10, 7}));
  }
}

TYPED_TEST(VecTyped, SplitTruncateClearResize) {
  using T = TypeParam;
  {
    Vec<T> v = make<T>({1, 2, 3, 4, 5});
    Vec<T> tail = v.split_off(3);
    EXPECT_EQ(values(v), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(values(tail), (std::vector<int>{4, 5}));
    EXPECT_EQ(tail.capacity(), 2u);
    EXPECT_TRUE(v.split_off(3).is_empty());
    v.truncate(5);  // longer: nothing
    v.truncate(1);
    EXPECT_EQ(values(v), (std::vector<int>{1}));
    v.resize(3, T(6));
    EXPECT_EQ(values(v), (std::vector<int>{1, 6, 6}));
    v.clear();
    EXPECT_TRUE(v.is_empty());
    EXPECT_GE(v.capacity(), 3u);
    Vec<T> f = Vec<T>::from_elem(T(2), 3);
    EXPECT_EQ(values(f), (std::vector<int>{2, 2, 2}));
  }
}

TYPED_TEST(VecTyped, CloneAndMove) {
  using T = TypeParam;
  {
    Vec<T> v = make<T>({1, 2, 3});
    // Spare capacity makes the next check meaningful: a clone that copied the capacity would have
    // at least 10, not 3.
    v.reserve(10);
    Vec<T> c = v;
    EXPECT_EQ(c.capacity(), 3u);  // exactly the length
    EXPECT_EQ(values(c), values(v));
    Vec<T> d = make<T>({9});
    // The 9 held before must be dropped by the assignment, or the Counted run ends with one object
    // alive.
    d = v;
    EXPECT_EQ(values(d), (std::vector<int>{1, 2, 3}));
    d = d;
    EXPECT_EQ(values(d), (std::vector<int>{1, 2, 3}));
    Vec<T> m = std::move(v);
    EXPECT_TRUE(v.is_empty());
    EXPECT_EQ(values(m), (std::vector<int>{1, 2, 3}));
    m = std::move(c);
    EXPECT_EQ(values(m), (std::vector<int>{1, 2, 3}));
  }
}

TYPED_TEST(VecTyped, DrainRetainDedup) {
  using T = TypeParam;
  {
    Vec<T> v = make<T>({1, 2, 3, 4, 5, 6});
    Vec<T> mid = v.drain(1, 3);
    EXPECT_EQ(values(mid), (std::vector<int>{2, 3}));
    EXPECT_EQ(values(v), (std::vector<int>{1, 4, 5, 6}));
    EXPECT_TRUE(v.drain(2, 2).is_empty());
    Vec<T> all = v.drain(0, v.len());
    EXPECT_TRUE(v.is_empty());
    EXPECT_EQ(values(all), (std::vector<int>{1, 4, 5, 6}));
    all.retain([](const T& x) { return value_of(x) % 2 == 0; });
    EXPECT_EQ(values(all), (std::vector<int>{4, 6}));
    Vec<T> d = make<T>({1, 1, 2, 2, 2, 3, 1, 1});
    // Only neighbours are compared, so the run of ones at the end survives as a single 1.
    d.dedup();
    EXPECT_EQ(values(d), (std::vector<int>{1, 2, 3, 1}));
  }
}

TYPED_TEST(VecTyped, IntoBoxedSlice) {
  using T = TypeParam;
  {
    Vec<T> v = Vec<T>::with_capacity(8);
    for (int i = 0; i < 3; ++i) v.push(T(i));
    auto b = v.into_boxed_slice();
    EXPECT_EQ(b.len(), 3u);
    EXPECT_EQ(values_of<T>(b), (std::vector<int>{0, 1, 2}));
    Vec<T> e = Vec<T>::with_capacity(4);
    auto eb = e.into_boxed_slice();
    EXPECT_EQ(eb.len(), 0u);
    // An empty box owns no block, and its data pointer is the bare alignment value, non-null and
    // aligned: 4 where int has alignment 4.
    EXPECT_EQ(reinterpret_cast<usize>(eb.data()), alignof(T));
  }
}

TEST(Vec, IntoBoxedSliceShrinksThroughTheAllocator) {
  // Static, because the recorders must be capture-free lambdas to convert to plain function
  // pointers.
  static std::vector<std::string> calls;
  calls.clear();
  libc::ScopedCall<void* (*)(void*, usize)> r{libc::calls().realloc, [](void* p, usize n) {
                                                 calls.push_back("realloc " + std::to_string(n));
                                                 return ::realloc(p, n);
                                               }};
  libc::ScopedCall<void (*)(void*)> f{libc::calls().free, [](void* p) {
                                         calls.push_back("free");
                                         ::free(p);
                                       }};
  Vec<keel::u32> v = Vec<keel::u32>::with_capacity(8);
  v.push(1);
  v.push(2);
  auto b = v.into_boxed_slice();
  // Both pushes fit the reserved 8 elements, so the one realloc is the shrink to 2 * 4 = 8 bytes.
  EXPECT_EQ(calls, (std::vector<std::string>{"realloc 8"}));
  Vec<keel::u32> exact = {1, 2, 3};
  auto b2 = exact.into_boxed_slice();  // already exact: no call
  EXPECT_EQ(calls.size(), 1u);
  Vec<keel::u32> empty = Vec<keel::u32>::with_capacity(8);
  auto b3 = empty.into_boxed_slice();  // the block is freed
  EXPECT_EQ(calls, (std::vector<std::string>{"realloc 8", "free"}));
}

// A failed shrink (the allocator returns null) is an allocation error for the shrunk layout:
// the default handler reports it and aborts.
TEST(VecDeathTest, FailedShrinkReachesTheAllocationErrorHandler) {
  auto failing_realloc = [](void*, usize) -> void* { return nullptr; };
  // The death statement runs in a child process, so the replaced realloc entry does not leak into
  // later tests. Three u32 values need 12 bytes.
  EXPECT_DEATH(
      {
        libc::calls().realloc = failing_realloc;
        Vec<keel::u32> v = Vec<keel::u32>::with_capacity(8);
        v.push(1);
        v.push(2);
        v.push(3);
        auto b = v.into_boxed_slice();
      },
      "^memory allocation of 12 bytes failed\n$");
  EXPECT_DEATH(
      {
        libc::calls().realloc = failing_realloc;
        keel::String s = keel::String::with_capacity(16);
        s.push_str("abc");
        auto b = std::move(s).into_boxed_str();
      },
      "^memory allocation of 3 bytes failed\n$");
}

TEST(Vec, DropsElementsInOrder) {
  // Static, since a member of a local struct cannot use the function's automatic variables.
  static std::vector<int> order;
  order.clear();
  struct Rec {
    int v;
    bool live = true;
    explicit Rec(int x) : v(x) {}
    // Moving switches off the source, so a value is logged by its final holder and not by the
    // shells left behind.
    Rec(Rec&& o) noexcept : v(o.v) { o.live = false; }
    Rec& operator=(Rec&& o) noexcept {
      v = o.v;
      o.live = false;
      return *this;
    }
    ~Rec() {
      if (live) order.push_back(v);
    }
  };
  {
    Vec<Rec> v;
    for (int i = 0; i < 5; ++i) v.emplace(i);
    order.clear();  // ignore moved-from temporaries of growth
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(VecDeathTest, IndexChecks) {
  struct Case {
    const char* name;
    void (*op)();
    const char* message;
  };
  // Static, so that the capture-free lambdas below can name it.
  static Vec<int> v;
  v = Vec<int>{1, 2, 3};
  // insert and split_off accept an index equal to the length 3, so they fail only from 4 on, while
  // remove, swap_remove and at already fail at 3. The messages are regular expressions, hence the
  // escaped parentheses.
  for (Case c : {
           Case{"insert", [] { v.insert(5, 0); }, "insertion index \\(is 5\\) should be <= len \\(is 3\\)"},
           Case{"remove", [] { (void)v.remove(3); }, "removal index \\(is 3\\) should be < len \\(is 3\\)"},
           Case{"swap_remove", [] { (void)v.swap_remove(7); }, "swap_remove index \\(is 7\\) should be < len \\(is 3\\)"},
           Case{"split_off", [] { (void)v.split_off(4); }, "`at` split index \\(is 4\\) should be <= len \\(is 3\\)"},
           Case{"at", [] { (void)v.at(3); }, "index out of bounds: the len is 3 but the index is 3"},
           Case{"drain order", [] { (void)v.drain(2, 1); }, "slice index starts at 2 but ends at 1"},
           Case{"drain end", [] { (void)v.drain(0, 4); }, "range end index 4 out of range for slice of length 3"},
       }) {
    SCOPED_TRACE(c.name);
    // The location must be in this test file, meaning the panic reports the caller and not a line
    // inside the vector.
    KEEL_EXPECT_PANIC(c.op(), std::string("panicked at '") + c.message + "', .*vec_test.cpp:[0-9]+:[0-9]+\n");
  }
}

TYPED_TEST(VecTyped, ExtendAndResizeFromItself) {
  using T = TypeParam;
  {
    Vec<T> v = make<T>({1, 2, 3});
    // With no spare capacity the next call has to grow while its source slice points into the old
    // block.
    v.shrink_to_fit();
    v.extend_from_slice(v.as_slice());
    v.extend_from_slice(v.as_slice().slice(1, 3));
    EXPECT_EQ(values(v), (std::vector<int>{1, 2, 3, 1, 2, 3, 2, 3}));
    v.shrink_to_fit();
    // The fill value is again a reference into the storage that growth replaces; 12 - 8 = 4 copies
    // of 1 are appended.
    v.resize(12, v[0]);
    EXPECT_EQ(values(v), (std::vector<int>{1, 2, 3, 1, 2, 3, 2, 3, 1, 1, 1, 1}));
  }
}
