/*
 * Drives the B-tree map and set through their public calls and compares the outcome with exact
 * node layouts, with std::map as a model, or with counts of live objects and heap blocks. The
 * layout tests read the tree through a friend-style accessor that turns it into rows of node
 * lengths, while the longer tests call the map's own invariant check between operations. Several
 * tests steer their key types or the allocator through globals: a countdown that makes a
 * comparison panic, a shared random generator, and a pointer to the set of live blocks. Those
 * globals must be armed before the map is used and disarmed or outlived afterwards, so the order
 * of scopes inside these tests matters.
 */
#include "keel/alloc/collections/btree/map.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "keel/alloc/collections/btree/set.hpp"
#include "keel/alloc/string.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/keel.hpp"
#include "keel/testing/panics.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"

namespace keel::alloc::collections::btree::map {
// Reads the node layout of a map.
struct BTreeTestAccess {
  // Returns one row per level, root first, each holding the key counts of its nodes from left to
  // right. A root with one key over leaves of 6 and 5 keys gives {{1}, {6, 5}}.
  template <class K, class V>
  static ::std::vector<::std::vector<int>> levels(const BTreeMap<K, V>& m) {
    ::std::vector<::std::vector<int>> out;
    // A map without a root yields no rows at all, which differs from a root of length zero, {{0}}.
    if (!m.root_) return out;
    ::std::vector<detail::Leaf<K, V>*> cur = {m.root_};
    // h is the height of the level being read: it starts at height_ for the root and ends at 0 for
    // the leaves, so the body runs height_ + 1 times. The decrement sits in the condition because
    // usize cannot go below zero.
    for (usize h = m.height_ + 1; h-- > 0;) {
      ::std::vector<int> lens;
      ::std::vector<detail::Leaf<K, V>*> next;
      // A node with len keys has len + 1 edges, hence the inclusive bound below. Edges are read
      // only above height 0, since a leaf has no edge array to read.
      for (auto* n : cur) {
        lens.push_back(n->len);
        if (h > 0)
          for (usize i = 0; i <= n->len; ++i) next.push_back(detail::Ops<K, V>::edges(n)[i]);
      }
      out.push_back(lens);
      cur = next;
    }
    return out;
  }
};
}  // namespace keel::alloc::collections::btree::map

namespace {

using keel::u64;
using keel::usize;
using keel::alloc::collections::BTreeMap;
using keel::alloc::collections::BTreeSet;
using keel::alloc::collections::btree::map::Bound;
using keel::alloc::collections::btree::map::BTreeTestAccess;
using keel::testing::Counted;
using keel::testing::counters;
using Levels = std::vector<std::vector<int>>;

// Collects formatted output in a std::string, so that a debug rendering can be compared with a
// literal.
class StrSink final : public keel::core::fmt::Write {
 public:
  keel::core::fmt::Result write_str(keel::core::str::Str s) override {
    out.append(s.data(), s.len());
    return keel::core::result::Ok();
  }
  std::string out;
};
// Renders a value with the {:?} format. The write result is dropped because the sink's write_str
// returns Ok on each call.
template <class T>
std::string debug(const T& v) {
  StrSink s;
  (void)keel::core::fmt::write_to(s, "{:?}", v);
  return s.out;
}

// check_invariants returns null for a valid tree and otherwise a text that becomes the failure
// message. Despite its name the macro uses ASSERT_EQ, so a failure returns from the enclosing
// function, which must therefore return void. The do/while wrapper makes it a single statement,
// usable after an unbraced if.
#define EXPECT_VALID(m)                              \
  do {                                               \
    const char* why = (m).check_invariants();        \
    ASSERT_EQ(why, nullptr) << why;                  \
  } while (0)

// Node sizes: 544 and 640 bytes for 24-byte keys and values; a node of u64 pairs keeps its
// length in the first cache line with its first keys, and is no larger than its fields.
TEST(BTreeMap, NodeLayout) {
  struct Word3 {
    u64 a, b, c;
  };
  using keel::alloc::collections::btree::node::InternalNode;
  using keel::alloc::collections::btree::node::LeafNode;
  // Eleven pairs of 24-byte keys and values take 11 * 48 = 528 bytes, which leaves 16 bytes for
  // the other fields.
  EXPECT_EQ(sizeof(LeafNode<Word3, Word3>), 544u);
  // The internal node adds 96 bytes to the leaf, twelve 8-byte edge pointers for eleven keys. The
  // u64 sizes below differ by the same 96.
  EXPECT_EQ(sizeof(InternalNode<Word3, Word3>), 640u);
  EXPECT_EQ(sizeof(LeafNode<u64, u64>), 192u);
  EXPECT_EQ(sizeof(InternalNode<u64, u64>), 288u);
  LeafNode<u64, u64> n;
  // Byte offset of an address from the start of the node. The checks add the field's size to it,
  // so they bound where the field ends, not where it begins.
  auto at = [&](const void* p) { return static_cast<usize>(static_cast<const char*>(p) - reinterpret_cast<const char*>(&n)); };
  EXPECT_LT(at(&n.len) + sizeof n.len, 64u);
  // Key slots count from 0, so this covers the first six keys.
  EXPECT_LE(at(n.key(5)) + sizeof(u64), 64u);
}

// Lookup, removal, iteration, ranges and formatting each have to cope with the absent root, which
// stays absent until something is inserted.
TEST(BTreeMap, EmptyMapHasNoRoot) {
  BTreeMap<u64, u64> m;
  EXPECT_TRUE(BTreeTestAccess::levels(m).empty());
  EXPECT_FALSE(m.get(1).is_some());
  EXPECT_FALSE(m.remove(1).is_some());
  EXPECT_TRUE(m.iter().next().is_none());
  EXPECT_TRUE(m.range(1, 5).next().is_none());
  EXPECT_EQ(debug(m), "{}");
}

TEST(BTreeMap, SplitsAsTheTreeGrows) {
  BTreeMap<u64, u64> m;
  for (u64 k = 0; k < 11; ++k) m.insert(k, k);
  // Eleven keys are the capacity of one leaf, so there is no split yet.
  EXPECT_EQ(BTreeTestAccess::levels(m), (Levels{{11}}));
  m.insert(11, 11);  // edge 11 of a full leaf: middle key 6, the new key in the right part
  EXPECT_EQ(BTreeTestAccess::levels(m), (Levels{{1}, {6, 5}}));
  EXPECT_EQ(m.first().unwrap().first, 0u);
  EXPECT_VALID(m);

  // The two edges on either side of the middle key, where the new key goes into different halves.
  // With keys 0, 10, ..., 100, edge 5 takes 45 and the left leaf ends with 6 keys; edge 6 takes 55
  // and the right leaf does. Both leave 50 in the root.
  for (u64 edge : {5, 6}) {
    SCOPED_TRACE(edge);
    BTreeMap<u64, u64> f;
    for (u64 k = 0; k < 11; ++k) f.insert(k * 10, k);
    f.insert(edge * 10 - 5, 99);  // lands at edge `edge`
    EXPECT_EQ(BTreeTestAccess::levels(f), (Levels{{1}, {edge == 5 ? 6 : 5, edge == 5 ? 5 : 6}}));
    EXPECT_EQ(f.len(), 12u);
    EXPECT_VALID(f);  // with the lengths above, the root key is the old key index 5 (50)
  }
}

TEST(BTreeMap, MergesAndShrinksTheRoot) {
  BTreeMap<u64, u64> m;
  for (u64 k = 0; k < 12; ++k) m.insert(k, k);
  EXPECT_EQ(BTreeTestAccess::levels(m), (Levels{{1}, {6, 5}}));
  m.remove(0);  // left leaf 5 keys: still fine
  EXPECT_EQ(BTreeTestAccess::levels(m), (Levels{{1}, {5, 5}}));
  m.remove(1);  // 4 + 1 + 5 fit one node: merge, the root empties and goes
  EXPECT_EQ(BTreeTestAccess::levels(m), (Levels{{10}}));
  EXPECT_EQ(m.height(), 0u);
  EXPECT_VALID(m);

  // Stealing: the right sibling has keys to spare.
  BTreeMap<u64, u64> s;
  for (u64 k = 0; k < 12; ++k) s.insert(k, k);
  // These keys are larger than all the others, so they go to the right leaf, which grows from 5
  // keys to 8 without splitting.
  for (u64 k = 12; k < 15; ++k) s.insert(k, k);  // right leaf 8
  s.remove(0);
  s.remove(1);
  // After two removals the left leaf has 4 keys, and 4 + 1 + 8 = 13 exceeds the 11 a node can
  // hold, so no merge is possible. Instead the separator 6 moves down to the left leaf and 7 moves
  // up into the root, giving 5 and 7.
  EXPECT_EQ(BTreeTestAccess::levels(s), (Levels{{1}, {5, 7}}));
  EXPECT_VALID(s);
}

TEST(BTreeMap, InsertExistingKeyKeepsLengthAndStoredKey) {
  // Two equal keys with different buffers: the stored one must stay the first key's.
  BTreeMap<keel::alloc::string::String, int> m;
  keel::alloc::string::String first("a"), second("a");
  // The buffer addresses are taken before the strings are moved into the map. They identify each
  // string later, because moving a String keeps its buffer, and equal contents alone could not
  // tell the two keys apart.
  const void* first_buf = first.as_ptr();
  const void* second_buf = second.as_ptr();
  ASSERT_NE(first_buf, second_buf);
  EXPECT_FALSE(m.insert(std::move(first), 1).is_some());
  auto old = m.insert(std::move(second), 2);
  ASSERT_TRUE(old.is_some());
  EXPECT_EQ(*old, 1);
  EXPECT_EQ(m.len(), 1u);
  auto kv = m.get_key_value(keel::alloc::string::String("a"));
  ASSERT_TRUE(kv.is_some());
  EXPECT_EQ(kv->second, 2);
  // The value is the second one but the key still owns the first buffer: inserting an equal key
  // replaces only the value.
  EXPECT_EQ(static_cast<const void*>(kv->first.as_ptr()), first_buf);
}

// Random inserts, removals and lookups against std::map, checking the tree after each step.
TEST(BTreeMap, MatchesStdMapUnderRandomOperations) {
  std::mt19937_64 rng(42);
  // The ranges set how often keys collide: 20 makes nearly every operation hit an existing key in
  // a tiny tree, while 2^40 makes random hits very rare and the tree large.
  for (u64 key_range : {20ull, 300ull, 5000ull, 1ull << 40}) {
    SCOPED_TRACE(key_range);
    BTreeMap<u64, u64> m;
    std::map<u64, u64> o;
    const int steps = 30000;
    for (int step = 0; step < steps; ++step) {
      u64 k = rng() % key_range;
      int op = static_cast<int>(rng() % 10);
      // Grow during the first half, shrink during the second.
      bool grow = step < steps / 2;
      // While growing, ops 0-5 insert, 6-7 remove and 8-9 look up. While shrinking, ops 0-2 insert
      // and 3-7 remove, so removals outnumber insertions five to three.
      if (op < (grow ? 6 : 3)) {
        u64 v = rng();
        auto r = m.insert(k, v);
        auto it = o.find(k);
        ASSERT_EQ(r.is_some(), it != o.end());
        if (r.is_some()) ASSERT_EQ(*r, it->second);
        o[k] = v;
      } else if (op < 8) {
        // About half of the removals in the shrinking phase take a key known to be present.
        // Without this the 2^40 range would almost never remove anything, and the tree would not
        // shrink.
        if (!grow && !o.empty() && rng() % 2) k = std::next(o.begin(), static_cast<long>(rng() % o.size()))->first;
        auto r = m.remove(k);
        auto it = o.find(k);
        ASSERT_EQ(r.is_some(), it != o.end());
        if (r.is_some()) {
          ASSERT_EQ(*r, it->second);
          o.erase(it);
        }
      } else {
        auto r = m.get(k);
        auto it = o.find(k);
        ASSERT_EQ(r.is_some(), it != o.end());
        if (r.is_some()) ASSERT_EQ(*r, it->second);
      }
      ASSERT_EQ(m.len(), o.size());
      // Below 300 pairs the invariants are checked after every step; larger trees are checked only
      // at steps divisible by 97, to keep the run short.
      if (step % (o.size() < 300 ? 1 : 97) == 0) EXPECT_VALID(m);
    }
    EXPECT_VALID(m);
    // Iteration both ways and ranges.
    std::vector<std::pair<u64, u64>> fw, bw, want(o.begin(), o.end());
    for (auto [k, v] : m) fw.emplace_back(k, v);
    for (auto [k, v] : m.iter().rev()) bw.emplace_back(k, v);
    std::reverse(bw.begin(), bw.end());
    EXPECT_EQ(fw, want);
    EXPECT_EQ(bw, want);
    for (int q = 0; q < 200; ++q) {
      u64 a = rng() % key_range, b = rng() % key_range;
      // The bounds are put in order because a start above the end panics instead of giving an
      // empty range.
      if (a > b) std::swap(a, b);
      std::vector<u64> got, exp;
      // Alternate ends, to cover the meeting of the two cursors.
      auto r = m.range_inclusive(a, b);
      bool front = true;
      // Pairs taken from the back arrive in descending order, so they are kept apart and appended
      // reversed. For keys 1 to 5 the front yields 1, 2, 3 and the back 5, 4, which join to 1, 2,
      // 3, 4, 5. A pair returned by both ends, or by neither, would break the comparison.
      std::vector<u64> tail;
      for (;;) {
        auto e = front ? r.next() : r.next_back();
        if (!e) break;
        (front ? got : tail).push_back(e->first);
        front = !front;
      }
      got.insert(got.end(), tail.rbegin(), tail.rend());
      for (auto it = o.lower_bound(a); it != o.end() && it->first <= b; ++it) exp.push_back(it->first);
      ASSERT_EQ(got, exp) << a << ".." << b;
      std::vector<u64> fwd;  // a C++ range-for stops at the back edge, also inside one leaf
      for (auto [k, v] : m.range_inclusive(a, b)) fwd.push_back(k);
      ASSERT_EQ(fwd, exp) << a << ".." << b;
      std::vector<u64> half;
      // An excluded start with no upper end must match the model from upper_bound(a) on, whether
      // or not a itself is a key.
      for (auto [k, v] : m.range(Bound<u64>::excluded(a), Bound<u64>::unbounded())) half.push_back(k);
      std::vector<u64> hexp;
      for (auto it = o.upper_bound(a); it != o.end(); ++it) hexp.push_back(it->first);
      ASSERT_EQ(half, hexp);
    }
    if (!o.empty()) {
      EXPECT_EQ(m.first().unwrap().first, o.begin()->first);
      EXPECT_EQ(m.last().unwrap().first, o.rbegin()->first);
    }
    // Drain from both ends.
    while (!o.empty()) {
      // The parity of the model's size picks the end. Both lines read it before the erase below,
      // so map and model give up the same pair.
      auto e = (o.size() % 2) ? m.pop_first() : m.pop_last();
      auto it = (o.size() % 2) ? o.begin() : std::prev(o.end());
      ASSERT_EQ(e->first, it->first);
      o.erase(it);
      if (o.size() % 50 == 0) EXPECT_VALID(m);
    }
    EXPECT_TRUE(m.is_empty());
  }
}

TEST(BTreeMap, EntryApi) {
  BTreeMap<u64, u64> m;
  // A hundred increments over ten keys: or_insert stores 0 the first time and afterwards returns
  // the existing value by reference, so each key ends at 10.
  for (u64 k = 0; k < 100; ++k) m.entry(k % 10).or_insert(0) += 1;
  EXPECT_EQ(m.len(), 10u);
  EXPECT_EQ(*m.get(3), 10u);
  // The key exists, so and_modify runs and the 1 given to or_insert is ignored.
  m.entry(3).and_modify([](u64& v) { v = 77; }).or_insert(1);
  EXPECT_EQ(*m.get(3), 77u);
  auto e = m.entry(5);
  ASSERT_TRUE(e.is_occupied());
  // Removing through the entry hands back both the stored key and its value, 10 from the loop
  // above.
  auto kv = e.occupied()->remove_entry();
  EXPECT_EQ(kv.first, 5u);
  EXPECT_EQ(kv.second, 10u);
  EXPECT_FALSE(m.contains_key(5));
  // These 300 new keys are inserted through the position the vacant entry already found, so leaves
  // and their parents must split correctly on this path too, as the validity check after the loop
  // confirms.
  for (u64 k = 100; k < 400; ++k) {
    auto v = m.entry(k);
    ASSERT_FALSE(v.is_occupied());
    EXPECT_EQ(v.vacant()->insert(k * 2), k * 2);
  }
  EXPECT_VALID(m);
  EXPECT_EQ(*m.get(250), 500u);
  *m.get_mut(250) = 1;
  EXPECT_EQ(*m.get(250), 1u);
}

TEST(BTreeMap, CountedPairsAreDroppedExactlyOnce) {
  // The sizes cover an absent root, a single leaf up to its capacity of 11, the first split at 12,
  // and deeper trees.
  for (usize n : {0, 1, 11, 12, 200, 5000}) {
    SCOPED_TRACE(n);
    // Mode 0 only destroys the map; the others first consume half of it, clear it, remove every
    // second key, or copy it and consume the copy.
    for (int mode = 0; mode < 5; ++mode) {
      counters.reset();
      {
        BTreeMap<u64, Counted> m;
        // 100003 is prime and does not divide 7919, so different i below 100003 give different
        // keys, and no insertion replaces a value. The order is scattered: i = 12 gives 95028 and
        // i = 13 gives 2944.
        for (usize i = 0; i < n; ++i) m.insert((i * 7919) % 100003, Counted(static_cast<int>(i)));
        if (mode == 1) {
          auto it = m.into_iter();
          for (usize i = 0; i < n / 2; ++i) it.next();  // stop halfway; the rest goes with `it`
        } else if (mode == 2) {
          m.clear();
          EXPECT_EQ(counters.alive(), 0);
        } else if (mode == 3) {
          for (usize i = 0; i < n; i += 2) m.remove((i * 7919) % 100003);
          EXPECT_VALID(m);
        } else if (mode == 4) {
          BTreeMap<u64, Counted> copy = m;
          EXPECT_EQ(copy.len(), m.len());
          auto it = copy.into_iter();
          usize seen = 0;
          u64 prev = 0;
          while (auto e = it.next()) {
            // The first pair has no predecessor and is skipped. It has to be, since i = 0 inserts
            // key 0 and 0 < 0 would fail.
            if (seen++) EXPECT_LT(prev, e->first);
            prev = e->first;
          }
          EXPECT_EQ(seen, n);
        }
      }
      // Checked after the inner scope, when the map, and any iterator or copy made from it, have
      // been destroyed.
      EXPECT_EQ(counters.alive(), 0);
    }
  }
}

// A key whose comparison panics once a countdown reaches zero.
int g_cmp_countdown = 0;
struct TrapKey {
  u64 v;
  friend std::strong_ordering operator<=>(const TrapKey& a, const TrapKey& b) {
    // Zero means disarmed, and a countdown of 1 makes the next comparison panic. The counter
    // reaches zero before the panic starts, so comparisons made afterwards do not panic again
    // until a test rearms it. Equality is not counted.
    if (g_cmp_countdown > 0 && --g_cmp_countdown == 0) keel::panic("comparison trap");
    return a.v <=> b.v;
  }
  friend bool operator==(const TrapKey& a, const TrapKey& b) { return a.v == b.v; }
};

// A comparison that panics inside an insertion or a removal leaves the map as it was: every
// pair there once, the key and value of the failed call dropped, nothing leaked, and the tree
// still valid for the operations after it.
TEST(BTreeMap, PanickingComparisonLeavesTheMapWhole) {
  // An empty hook for the many panics this test provokes; take_hook at the end takes it out again.
  keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
  std::mt19937_64 rng(11);
  int panics = 0;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    counters.reset();
    {
      BTreeMap<TrapKey, Counted> m;
      std::map<u64, int> model;
      // Between 1 and 400 comparisons from now. The count runs on across successful calls, so the
      // trap lands in different calls and at different depths of the search.
      g_cmp_countdown = 1 + static_cast<int>(rng() % 400);
      for (int step = 0; step < 3000; ++step) {
        u64 k = rng() % 1500;
        bool ins = rng() % 3 != 0;
        int v = step;
        auto r = keel::std::panic::catch_unwind([&] {
          if (ins)
            m.insert(TrapKey{k}, Counted(v));
          else
            m.remove(TrapKey{k});
        });
        // The model changes only when the call came back normally, so after a panic it still
        // describes the map as it was before the failed call.
        if (r.is_ok()) {
          if (ins)
            model[k] = v;
          else
            model.erase(k);
          continue;
        }
        ++panics;
        ASSERT_EQ(std::string(*keel::std::panic::payload_str(r.unwrap_err())), "comparison trap");
        // Keeps the trap off while the checks below use the map; it is armed again once they are
        // done.
        g_cmp_countdown = 0;
        EXPECT_VALID(m);
        ASSERT_EQ(m.len(), model.size());
        // One live value per pair in the model. The value built for a failed insertion must
        // already be gone, or the count would be one too high.
        ASSERT_EQ(counters.alive(), static_cast<long>(model.size()));
        std::vector<std::pair<u64, int>> got, want(model.begin(), model.end());
        for (auto [key, val] : m) got.emplace_back(key.v, val.value);
        ASSERT_EQ(got, want);
        g_cmp_countdown = 1 + static_cast<int>(rng() % 400);
      }
      g_cmp_countdown = 0;
    }
    ASSERT_EQ(counters.alive(), 0);
  }
  // Guards against a test that passes because the trap hardly ever fired: 40 trials of 3000 calls
  // must give more than 1000 panics.
  EXPECT_GT(panics, 1000);
  (void)keel::std::panicking::take_hook();
}

// The blocks of the system allocator that are live while a `LiveBlocks` is.
std::set<void*>* g_live = nullptr;
// Replaces the malloc and free entries of the libc call table with versions that record each
// block. The replacements are plain function pointers and cannot capture, so they reach the set
// through g_live, which allows only one LiveBlocks at a time.
struct LiveBlocks {
  std::set<void*> live;
  keel::std::sys::unix::libc::ScopedCall<void* (*)(usize)> m{keel::std::sys::unix::libc::calls().malloc, [](usize n) {
                                                                 void* p = ::malloc(n);
                                                                 g_live->insert(p);
                                                                 return p;
                                                               }};
  // erase returns 1 only for a recorded block, so a pointer obtained before this object existed
  // also counts as a failure here. Declare a LiveBlocks before the container it watches.
  keel::std::sys::unix::libc::ScopedCall<void (*)(void*)> f{keel::std::sys::unix::libc::calls().free, [](void* p) {
                                                               EXPECT_EQ(g_live->erase(p), 1u) << "a block freed twice or never allocated";
                                                               ::free(p);
                                                             }};
  LiveBlocks() { g_live = &live; }
  ~LiveBlocks() { g_live = nullptr; }
};

// Pairs with nothing to drop: dropping or clearing the map frees every node it allocated, once,
// whatever shape removals left the tree in.
TEST(BTreeMap, PlainPairsFreeEveryNode) {
  for (usize n : {0, 1, 11, 12, 200, 5000, 100000}) {
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(testing::Message() << n << " pairs, mode " << mode);
      // Declared outside the inner scope, so the map is built and destroyed while the calls are
      // still recorded.
      LiveBlocks blocks;
      {
        BTreeMap<u64, u64> m;
        for (usize i = 0; i < n; ++i) m.insert((i * 7919) % 100003, i);
        // Shows that node allocations really pass through the recording calls. Otherwise the
        // checks for an empty set would hold without proving anything.
        if (n > 0) EXPECT_FALSE(blocks.live.empty());
        if (mode == 1) {
          for (usize i = 0; i < n; i += 3) m.remove((i * 7919) % 100003);
          EXPECT_VALID(m);
        } else if (mode == 2) {
          m.clear();
          EXPECT_TRUE(blocks.live.empty());
          EXPECT_TRUE(m.is_empty());
          EXPECT_EQ(m.height(), 0u);
          m.insert(1, 2);  // usable again
          EXPECT_EQ(m.get(1).unwrap(), 2u);
        } else if (mode == 3) {
          // Moves the tree out and back, so the same nodes change owner twice and must still be
          // freed exactly once, with m usable as the target after having been moved from.
          BTreeMap<u64, u64> moved = static_cast<BTreeMap<u64, u64>&&>(m);
          m = static_cast<BTreeMap<u64, u64>&&>(moved);
        }
      }
      EXPECT_TRUE(blocks.live.empty()) << blocks.live.size() << " blocks left";
    }
  }
}

TEST(BTreeMap, StringKeysAndDebug) {
  BTreeMap<keel::alloc::string::String, int> m;
  m.insert("b", 2);
  m.insert("a", 1);
  m.insert("c", 3);
  EXPECT_EQ(debug(m), "{\"a\": 1, \"b\": 2, \"c\": 3}");
  // A borrowed Str is enough for lookups; no String key has to be built.
  EXPECT_TRUE(m.contains_key(keel::core::str::Str("b")));
  EXPECT_EQ(*m.get(keel::core::str::Str("c")), 3);
  // k and v are names for the parts of a yielded pair, and v refers to the value in the map, so
  // the multiplication is visible to the lookup that follows.
  for (auto [k, v] : m.iter_mut()) v *= 10;
  EXPECT_EQ(*m.get(keel::core::str::Str("a")), 10);
}

TEST(BTreeMapDeathTest, BadRangesPanic) {
  BTreeMap<u64, u64> m;
  m.insert(1, 1);
  KEEL_EXPECT_PANIC(m.range(5, 3), "range start is greater than range end in BTreeMap");
  KEEL_EXPECT_PANIC(m.range(Bound<u64>::excluded(3), Bound<u64>::excluded(3)),
               "range start and end are equal and excluded in BTreeMap");
  // Equal bounds are an error only when both are excluded. Here the start is included and the end
  // excluded, which is simply an empty range.
  EXPECT_TRUE(m.range(3, 3).is_empty());
}

// A call that does not compile makes the concept false instead of stopping the build, so a
// static_assert can state that a key type is rejected.
template <class M, class Q>
concept CanGet = requires(const M& m, const Q& q) { m.get(q); m.contains_key(q); };
template <class M, class Q>
concept CanRange = requires(const M& m, const Q& q) { m.range(q, q); };

// Lookups with a key of another integer type compare by value: no wrapping, no narrowing.
TEST(BTreeMap, LookupsWithOtherIntegerTypesCompareByValue) {
  BTreeMap<keel::u8, int> small;
  for (int k : {0, 44, 250, 255}) small.insert(static_cast<keel::u8>(k), k);
  BTreeMap<u64, int> wide;
  wide.insert(~u64{0}, 1);
  wide.insert(5, 2);
  BTreeMap<keel::i8, int> signed_small;
  signed_small.insert(-1, 3);
  struct Case {
    const char* what;
    bool found;
    bool want;
  };
  // The keys in the maps are chosen so that a wrapped or narrowed lookup would find something: 300
  // - 256 = 44, and -1 as u8 is 255, are both present. A false result therefore shows that the
  // comparison was by value.
  const Case cases[] = {
      {"u8 map get(300) (300 wraps to 44)", small.get(300).is_some(), false},
      {"u8 map get(44)", small.get(44).is_some(), true},
      {"u8 map get(-1) (wraps to 255)", small.get(-1).is_some(), false},
      {"u8 map get(255ull)", small.get(255ull).is_some(), true},
      {"u8 map get(256) (wraps to 0)", small.contains_key(256), false},
      {"u8 map get(u64 max)", small.contains_key(~u64{0}), false},
      {"u64 map get(-1) (wraps to u64 max)", wide.get(-1).is_some(), false},
      {"u64 map get(i64 -1)", wide.contains_key(keel::i64{-1}), false},
      {"u64 map get(5)", wide.get(5).is_some(), true},
      {"i8 map get(255) (narrows to -1)", signed_small.get(255).is_some(), false},
      {"i8 map get(-1l)", signed_small.get(-1l).is_some(), true},
      {"i8 map get(u8 255)", signed_small.get(keel::u8{255}).is_some(), false},
      {"u8 map get(char32_t 44)", small.get(char32_t{44}).is_some(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.found, c.want);
  }
  // A wrapping removal would take out key 44; the length of 4 shows that it did not, and the next
  // line removes 44 itself.
  EXPECT_TRUE(small.remove(300).is_none());
  EXPECT_EQ(small.len(), 4u);
  EXPECT_EQ(*small.remove(44), 44);

  // Ranges with bounds outside the key type: by value, and no range-order panic.
  auto keys = [](auto range) {
    std::vector<int> out;
    for (auto [k, v] : range) out.push_back(k);
    return out;
  };
  EXPECT_EQ(keys(small.range(250, 400)), (std::vector<int>{250, 255}));
  EXPECT_EQ(keys(small.range(-5, 251)), (std::vector<int>{0, 250}));
  EXPECT_EQ(keys(small.range(256, 1000)), std::vector<int>{});
  EXPECT_EQ(keys(small.range_inclusive(-300, -1)), std::vector<int>{});
  // Converted to u64, -10 would become a huge start above the end 10 and trigger the range-order
  // panic. Compared by value it lies below every key, so only 5 is found.
  EXPECT_EQ(keys(wide.range(-10, 10)), (std::vector<int>{5}));

  // Lookups that compare only after a lossy conversion do not compile.
  static_assert(CanGet<BTreeMap<u64, int>, int>);
  static_assert(!CanGet<BTreeMap<u64, int>, double>);
  static_assert(!CanGet<BTreeMap<double, int>, int>);
  static_assert(!CanGet<BTreeMap<int, int>, bool>);
  static_assert(!CanRange<BTreeMap<u64, int>, double>);
}

// A range bound whose comparison with the keys is not an order: `side` +1 claims to be above
// every key, -1 below every key, 0 answers at random; two bounds compare by `id`.
std::mt19937 g_fickle_rng(1);
// Two orders live in this type: the one between probes is consistent, while the one between a key
// and a probe may contradict it.
struct Probe {
  int id;
  int side;
  friend std::strong_ordering operator<=>(const Probe& a, const Probe& b) { return a.id <=> b.id; }
  friend bool operator==(const Probe& a, const Probe& b) { return a.id == b.id; }
  friend std::strong_ordering operator<=>(u64, const Probe& p) {
    // The result is seen from the key: a side of +1 puts the probe above, so the key is less. For
    // side 0 each call draws afresh from -1, 0 and 1, so asking twice about the same key can give
    // different answers.
    int side = p.side ? p.side : static_cast<int>(g_fickle_rng() % 3) - 1;
    return side > 0 ? std::strong_ordering::less : side < 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  friend bool operator==(u64 k, const Probe& p) { return (k <=> p) == 0; }
};

// Turns the outcome of a call into one string to compare: the panic's text, or a marker for a
// normal return or a payload that is not text.
std::string panic_text_of(auto&& f) {
  auto r = keel::std::panic::catch_unwind(f);
  if (r.is_ok()) return "<no panic>";
  auto text = keel::std::panic::payload_str(r.unwrap_err());
  return text.is_some() ? std::string(*text) : "<not text>";
}

// An order that puts the start of a range after its end inside the tree (the bounds compare in
// order between themselves) panics; a random one gives some pairs or that panic, and iteration
// never walks past the other end.
TEST(BTreeMap, RangeWithAnInconsistentOrderPanicsOrStaysInside) {
  keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
  for (u64 n : {1, 11, 12, 200, 3000}) {
    SCOPED_TRACE(n);
    BTreeMap<u64, u64> m;
    for (u64 i = 0; i < n; ++i) m.insert(i, i);
    // The start claims to be above every key, the end below every key.
    Probe lo{0, 1}, hi{1, -1};
    EXPECT_EQ(panic_text_of([&] {
                auto r = m.range(Bound<Probe>::included(lo), Bound<Probe>::excluded(hi));
                while (r.next()) {}
              }),
              "inconsistent key order in BTreeMap range");
    for (int trial = 0; trial < 300; ++trial) {
      Probe a{0, 0}, b{1, 0};
      std::string text = panic_text_of([&] {
        auto r = m.range(Bound<Probe>::included(a), Bound<Probe>::included(b));
        // A map of n keys can yield at most n pairs, however the two ends alternate. A cursor that
        // passed the other end would push the count beyond that.
        u64 count = 0;
        while (g_fickle_rng() % 2 ? r.next() : r.next_back()) ASSERT_LE(++count, n);
      });
      // Either outcome is accepted for random answers, but a panic must be the one about key order
      // and not some other failure.
      if (text != "<no panic>") ASSERT_EQ(text, "inconsistent key order in BTreeMap range");
    }
  }
  (void)keel::std::panicking::take_hook();
}

TEST(BTreeSet, BasicsAgainstStdSet) {
  BTreeSet<u64> s = {5, 1, 3};
  EXPECT_TRUE(s.insert(4));
  EXPECT_FALSE(s.insert(3));
  EXPECT_EQ(s.len(), 4u);
  std::vector<u64> got;
  for (u64 x : s) got.push_back(x);
  EXPECT_EQ(got, (std::vector<u64>{1, 3, 4, 5}));
  EXPECT_TRUE(s.contains(4));
  EXPECT_TRUE(s.remove(4));
  EXPECT_FALSE(s.contains(4));
  EXPECT_EQ(*s.first(), 1u);
  EXPECT_EQ(*s.last(), 5u);
  EXPECT_EQ(debug(s), "{1, 3, 5}");
  std::vector<u64> r;
  // The range is half-open and neither bound is an element: 2 leads to 3, and 6 lets 5 in.
  for (u64 x : s.range(2, 6)) r.push_back(x);
  EXPECT_EQ(r, (std::vector<u64>{3, 5}));
  EXPECT_EQ(*s.pop_first(), 1u);
  // take returns the stored element and removes it, so after pop_first only 3 is left.
  EXPECT_EQ(*s.take(5), 5u);
  EXPECT_EQ(s.len(), 1u);
}

}  // namespace
