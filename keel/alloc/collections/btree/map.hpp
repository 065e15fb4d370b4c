// `BTreeMap<K, V>`: an ordered map, a B-tree of nodes holding up to 11 keys each.
//
//   BTreeMap<u64, String> m;
//   m.insert(3, "three");                  // Option<V>: the previous value, if any
//   if (auto v = m.get(3)) ...             // Option<const V&>
//   for (auto [k, v] : m) ...              // ascending key order
//   for (auto [k, v] : m.range(2, 10)) ... // keys in [2, 10)
//   m.entry(7).or_insert("seven");
//
// Keys are ordered by `<=>` (or by `<` where there is no `<=>`); lookups take any type the key
// compares with, and an integer of another type compares by its value (`get(300)` on a map of
// `u8` finds nothing; an integer against a floating-point key does not compile). Search, insertion and removal take O(log n) comparisons; the search within a
// node is linear. An empty map allocates nothing; insertion allocates at most one node per
// level plus a new root, removal frees nodes as they merge. Keys and values need only a move
// constructor; they are relocated between node slots as the tree rebalances, so references to
// them are invalidated by any insertion or removal. Differs from `std::map`: no node
// stability, no iterators that survive mutation, `insert` keeps the stored key and replaces
// the value. Range queries panic when the start is after the end ("range start is greater than
// range end in BTreeMap") or both are the same excluded bound ("range start and end are equal
// and excluded in BTreeMap"), and when the keys' comparison is not a consistent order and puts
// the range's start after its end inside the tree ("inconsistent key order in BTreeMap
// range"). Any other inconsistent comparison gives wrong answers, never undefined behaviour. Node allocation failure goes to `handle_alloc_error`.
#pragma once

#include <compare>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "keel/alloc/collections/btree/node.hpp"
#include "keel/core/fmt/mod.hpp"
#include "keel/alloc/collections/entry.hpp"
#include "keel/alloc/collections/lookup.hpp"
#include "keel/core/option/option.hpp"

namespace keel::alloc::collections::btree::map {

using core::option::None;
using core::option::Option;
using core::panic::location::Location;

namespace detail {
// -1, 0 or 1: the order of `a` against `b`. Integers of different types compare by value.
template <class A, class B>
inline int cmp3(const A& a, const B& b) {
  static_assert(!lookup::lossy_pair_v<A, B>,
                "BTreeMap: this lookup key compares with the map's keys only after a lossy conversion; "
                "look up with the key type");
  if constexpr (lookup::MixedIntegers<A, B>) {
    return lookup::cmp_int(a, b);
  } else if constexpr (requires { a <=> b; }) {
    auto c = a <=> b;
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
  } else if constexpr (requires { a <=> b.as_str(); }) {
    return cmp3(a, b.as_str());  // text against an owned string
  } else if constexpr (requires { a.as_str() <=> b; }) {
    return cmp3(a.as_str(), b);
  } else {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
}
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void range_start_after_end(const Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void range_equal_excluded(const Location& loc);
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void range_order_inconsistent(const Location& loc);
}  // namespace detail

// The end of a C++ iteration over a map or a range of it.
struct End {};

// One end of a range query.
template <class Q>
struct Bound {
  enum Kind : u8 { Included, Excluded, Unbounded };
  Kind kind;
  const Q* key;
  static Bound included(const Q& k) noexcept { return {Included, &k}; }
  static Bound excluded(const Q& k) noexcept { return {Excluded, &k}; }
  static Bound unbounded() noexcept { return {Unbounded, nullptr}; }
};

template <class K, class V>
class BTreeMap;
struct BTreeTestAccess;

namespace detail {

template <class K, class V>
using Leaf = node::LeafNode<K, V>;
template <class K, class V>
using Ops = node::NodeOps<K, V>;

// A position between two pairs, as a leaf edge (every gap of the order has exactly one), for
// both ends of an iteration. Empty when both ends meet.
template <class K, class V>
struct Cursor {
  static constexpr usize PREFETCH_LEAVES = sizeof(Leaf<K, V>) <= 256 ? 3 : 1;
  Leaf<K, V>* fnode = nullptr;
  usize fidx = 0;
  Leaf<K, V>* bnode = nullptr;
  usize bidx = 0;

  bool is_empty() const noexcept { return fnode == bnode && fidx == bidx; }
  // The pair after the front edge; moves the front edge past it. Not empty.
  void next_kv(Leaf<K, V>*& kn, usize& ki) noexcept {
    Leaf<K, V>* n = fnode;
    usize i = fidx, h = 0;
    while (i >= n->len) {
      i = n->parent_idx;
      n = &n->parent->data;
      ++h;
    }
    kn = n;
    ki = i;
    if (h == 0) {
      fnode = n;
      fidx = i + 1;
    } else {
      Leaf<K, V>** e = Ops<K, V>::edges(n);
      Leaf<K, V>* c = e[i + 1];
      if (h == 1) {
        // In-order walks go leaf after leaf: start loading the ones after this one, far enough
        // ahead to cover a miss to memory.
        for (usize j = i + 2; j <= n->len && j <= i + 1 + PREFETCH_LEAVES; ++j) {
          const char* next = reinterpret_cast<const char*>(e[j]);
          for (usize off = 0; off < sizeof(Leaf<K, V>); off += 64) __builtin_prefetch(next + off);
        }
      }
      while (--h > 0) c = Ops<K, V>::edges(c)[0];
      fnode = c;
      fidx = 0;
    }
  }
  // The pair before the back edge; moves the back edge before it. Not empty.
  void next_back_kv(Leaf<K, V>*& kn, usize& ki) noexcept {
    Leaf<K, V>* n = bnode;
    usize i = bidx, h = 0;
    while (i == 0) {
      i = n->parent_idx;
      n = &n->parent->data;
      ++h;
    }
    kn = n;
    ki = i - 1;
    if (h == 0) {
      bnode = n;
      bidx = i - 1;
    } else {
      Leaf<K, V>* c = Ops<K, V>::edges(n)[i - 1];
      while (--h > 0) c = Ops<K, V>::edges(c)[c->len];
      bnode = c;
      bidx = c->len;
    }
  }
};

}  // namespace detail

// Borrowing iteration over a span of the map, from either end. `Const` selects shared access
// to the values. Also a C++ range (`begin`/`end`), which walks forwards.
template <class K, class V, bool Const>
class Range {
  using L = detail::Leaf<K, V>;
  using VRef = ::std::conditional_t<Const, const V&, V&>;

 public:
  using Item = ::std::pair<const K&, VRef>;

  Range() noexcept = default;
  explicit Range(detail::Cursor<K, V> c) noexcept : c_(c) {}

  Option<Item> next() noexcept {
    if (c_.is_empty()) return None;
    L* n;
    usize i;
    c_.next_kv(n, i);
    return Item(*n->key(i), *n->val(i));
  }
  Option<Item> next_back() noexcept {
    if (c_.is_empty()) return None;
    L* n;
    usize i;
    c_.next_back_kv(n, i);
    return Item(*n->key(i), *n->val(i));
  }
  bool is_empty() const noexcept { return c_.is_empty(); }

  template <bool Back>
  class iterator {
   public:
    using value_type = Item;
    using difference_type = isize;
    iterator() noexcept = default;
    explicit iterator(detail::Cursor<K, V> c) noexcept : c_(c) { advance(); }
    Item operator*() const noexcept { return Item(*n_->key(i_), *n_->val(i_)); }
    iterator& operator++() noexcept {
      advance();
      return *this;
    }
    void operator++(int) noexcept { advance(); }
    friend bool operator==(const iterator& a, End) noexcept { return a.n_ == nullptr; }

   private:
    void advance() noexcept {
      if constexpr (!Back) {
        // Inside one leaf, the next pair is the front edge's slot, up to `stop_`: the leaf's
        // length, or the back edge when it is in the same leaf. Only moving to another leaf
        // takes the cursor's walk, which sets `stop_` for the new leaf.
        if (c_.fidx < stop_) {
          n_ = c_.fnode;
          i_ = c_.fidx++;
          return;
        }
      }
      if (c_.is_empty()) {
        n_ = nullptr;
      } else if constexpr (Back) {
        c_.next_back_kv(n_, i_);
      } else {
        c_.next_kv(n_, i_);
        stop_ = c_.fnode == c_.bnode ? c_.bidx : c_.fnode->len;
      }
    }
    detail::Cursor<K, V> c_;
    L* n_ = nullptr;
    usize i_ = 0;
    usize stop_ = 0;
  };

  iterator<false> begin() const noexcept { return iterator<false>(c_); }
  End end() const noexcept { return {}; }

  // The same span walked backwards, as a C++ range.
  struct Reversed {
    detail::Cursor<K, V> c;
    iterator<true> begin() const noexcept { return iterator<true>(c); }
    End end() const noexcept { return {}; }
  };
  Reversed rev() const noexcept { return Reversed{c_}; }

 private:
  detail::Cursor<K, V> c_;
};

template <class K, class V>
class OccupiedEntry;
template <class K, class V>
class VacantEntry;

// Consuming iteration in ascending key order. Each node is freed as soon as the iteration
// leaves it; dropping the iterator drops the remaining pairs and frees every node left.
template <class K, class V>
class IntoIter {
  using L = detail::Leaf<K, V>;
  using O = detail::Ops<K, V>;

 public:
  IntoIter() noexcept = default;
  IntoIter(L* root, usize height, usize length) noexcept : node_(root), idx_(0), remaining_(length) {
    if (node_)
      for (usize h = height; h > 0; --h) node_ = O::edges(node_)[0];
  }
  IntoIter(IntoIter&& o) noexcept : node_(o.node_), idx_(o.idx_), remaining_(o.remaining_) {
    o.node_ = nullptr;
    o.remaining_ = 0;
  }
  IntoIter& operator=(IntoIter&& o) noexcept(NOTHROW_DROP) {
    if (this != &o) {
      drop_all();
      node_ = o.node_;
      idx_ = o.idx_;
      remaining_ = o.remaining_;
      o.node_ = nullptr;
      o.remaining_ = 0;
    }
    return *this;
  }
  // A panicking drop of a key or value still drops the rest and frees every node.
  ~IntoIter() noexcept(NOTHROW_DROP) { drop_all(); }

  usize len() const noexcept { return remaining_; }

  Option<::std::pair<K, V>> next() {
    if (remaining_ == 0) {
      free_path();
      return None;
    }
    --remaining_;
    L* n = node_;
    usize i = idx_, h = 0;
    while (i >= n->len) {
      // Leaving a node for good: free it.
      auto* p = n->parent;
      usize pi = n->parent_idx;
      O::free_node(n, h);
      n = &p->data;
      i = pi;
      ++h;
    }
    if (h == 0) {
      node_ = n;
      idx_ = i + 1;
    } else {
      L* c = O::edges(n)[i + 1];
      while (--h > 0) c = O::edges(c)[0];
      node_ = c;
      idx_ = 0;
    }
    Option<::std::pair<K, V>> out(
        ::std::pair<K, V>(static_cast<K&&>(*n->key(i)), static_cast<V&&>(*n->val(i))));
    struct DropValue {
      V* v;
      ~DropValue() { v->~V(); }
    } dv{n->val(i)};
    n->key(i)->~K();
    return out;
  }

 private:
  static constexpr bool NOTHROW_DROP = core::mem::nothrow_drop<K> && core::mem::nothrow_drop<V>;
  void free_path() noexcept {
    L* n = node_;
    usize h = 0;
    while (n) {
      auto* p = n->parent;
      O::free_node(n, h);
      n = p ? &p->data : nullptr;
      ++h;
    }
    node_ = nullptr;
  }
  void drop_all() noexcept(NOTHROW_DROP) {
    if constexpr (NOTHROW_DROP) {
      while (remaining_ > 0) next();
    } else {
      // Runs only when a drop panics: the rest go while the panic unwinds.
      struct Rest {
        IntoIter* it;
        ~Rest() {
          if (!it) return;
          while (it->remaining_ > 0) it->next();
          it->free_path();
        }
      } rest{this};
      while (remaining_ > 0) next();
      rest.it = nullptr;
    }
    free_path();
  }
  L* node_ = nullptr;
  usize idx_ = 0;
  usize remaining_ = 0;
};

template <class K, class V>
class BTreeMap {
  using L = detail::Leaf<K, V>;
  using O = detail::Ops<K, V>;
  friend class OccupiedEntry<K, V>;
  friend class VacantEntry<K, V>;
  friend struct BTreeTestAccess;  // white-box tests of the node layout

 public:
  using key_type = K;
  using mapped_type = V;
  using Iter = Range<K, V, true>;
  using IterMut = Range<K, V, false>;
  static constexpr bool NOTHROW_DROP = core::mem::nothrow_drop<K> && core::mem::nothrow_drop<V>;

  constexpr BTreeMap() noexcept = default;
  BTreeMap(::std::initializer_list<::std::pair<K, V>> init) {
    for (const auto& [k, v] : init) insert(k, v);
  }
  BTreeMap(BTreeMap&& o) noexcept : root_(o.root_), height_(o.height_), length_(o.length_) {
    o.root_ = nullptr;
    o.height_ = 0;
    o.length_ = 0;
  }
  BTreeMap& operator=(BTreeMap&& o) noexcept(NOTHROW_DROP) {
    if (this != &o) {
      clear();
      root_ = o.root_;
      height_ = o.height_;
      length_ = o.length_;
      o.root_ = nullptr;
      o.height_ = 0;
      o.length_ = 0;
    }
    return *this;
  }
  // A copy holds clones of every key and value.
  BTreeMap(const BTreeMap& o) : BTreeMap() {
    for (auto [k, v] : o) insert(k, v);
  }
  BTreeMap& operator=(const BTreeMap& o) {
    if (this != &o) {
      BTreeMap tmp(o);
      *this = static_cast<BTreeMap&&>(tmp);
    }
    return *this;
  }
  // A key or value whose drop may panic (a `noexcept(false)` destructor) lets the panic through,
  // after every other pair is dropped and every node freed.
  ~BTreeMap() noexcept(NOTHROW_DROP) { drop_all(); }

  usize len() const noexcept { return length_; }
  usize size() const noexcept { return length_; }
  bool is_empty() const noexcept { return length_ == 0; }
  // The height of the root above the leaves (0 for one leaf, or for no root).
  usize height() const noexcept { return height_; }

  // Drops every pair and frees every node.
  void clear() noexcept(NOTHROW_DROP) { drop_all(); }

  template <class Q>
    requires lookup::Key<K, Q>
  Option<const V&> get(const Q& key) const {
    Found f = search(key);
    if (!f.found) return None;
    return Option<const V&>(*f.node->val(f.idx));
  }
  template <class Q>
    requires lookup::Key<K, Q>
  Option<V&> get_mut(const Q& key) {
    Found f = search(key);
    if (!f.found) return None;
    return Option<V&>(*f.node->val(f.idx));
  }
  template <class Q>
    requires lookup::Key<K, Q>
  Option<::std::pair<const K&, const V&>> get_key_value(const Q& key) const {
    Found f = search(key);
    if (!f.found) return None;
    return ::std::pair<const K&, const V&>(*f.node->key(f.idx), *f.node->val(f.idx));
  }
  template <class Q>
    requires lookup::Key<K, Q>
  bool contains_key(const Q& key) const {
    return search(key).found;
  }

  // Inserts the pair; when the key was present, keeps the stored key, drops `key`, stores
  // `value` and returns the previous value.
  Option<V> insert(K key, V value) {
    Found f = search<true>(key);
    if (f.found) {
      Option<V> old(static_cast<V&&>(*f.node->val(f.idx)));
      *f.node->val(f.idx) = static_cast<V&&>(value);
      return old;
    }
    if (KEEL_LIKELY(f.node && f.node->len < node::CAPACITY)) {
      // The common case, inline: the leaf has room.
      ++length_;
      O::insert_fit(f.node, f.idx, static_cast<K&&>(key), static_cast<V&&>(value));
    } else {
      insert_new(f.node, f.idx, static_cast<K&&>(key), static_cast<V&&>(value));
    }
    return None;
  }

  template <class Q>
    requires lookup::Key<K, Q>
  Option<V> remove(const Q& key) {
    Found f = search<true>(key);
    if (!f.found) return None;
    return Option<V>(remove_kv(f.node, f.height, f.idx).second);
  }
  template <class Q>
    requires lookup::Key<K, Q>
  Option<::std::pair<K, V>> remove_entry(const Q& key) {
    Found f = search<true>(key);
    if (!f.found) return None;
    return remove_kv(f.node, f.height, f.idx);
  }

  // The pairs with the smallest and the largest key.
  Option<::std::pair<const K&, const V&>> first_key_value() const noexcept {
    if (length_ == 0) return None;
    L* n = root_;
    for (usize h = height_; h > 0; --h) n = O::edges(n)[0];
    return ::std::pair<const K&, const V&>(*n->key(0), *n->val(0));
  }
  Option<::std::pair<const K&, const V&>> last_key_value() const noexcept {
    if (length_ == 0) return None;
    L* n = root_;
    for (usize h = height_; h > 0; --h) n = O::edges(n)[n->len];
    return ::std::pair<const K&, const V&>(*n->key(n->len - 1), *n->val(n->len - 1));
  }
  Option<::std::pair<const K&, const V&>> first() const noexcept { return first_key_value(); }
  Option<::std::pair<const K&, const V&>> last() const noexcept { return last_key_value(); }
  Option<::std::pair<K, V>> pop_first() {
    if (length_ == 0) return None;
    L* n = root_;
    for (usize h = height_; h > 0; --h) n = O::edges(n)[0];
    return remove_kv(n, 0, 0);
  }
  Option<::std::pair<K, V>> pop_last() {
    if (length_ == 0) return None;
    L* n = root_;
    for (usize h = height_; h > 0; --h) n = O::edges(n)[n->len];
    return remove_kv(n, 0, n->len - 1);
  }

  // Borrowing iteration in ascending key order (`next_back`/`rev` for descending).
  Iter iter() const noexcept { return Iter(full_cursor()); }
  IterMut iter_mut() noexcept { return IterMut(full_cursor()); }
  typename Iter::template iterator<false> begin() const noexcept { return iter().begin(); }
  typename IterMut::template iterator<false> begin() noexcept { return iter_mut().begin(); }
  End end() const noexcept { return {}; }

  // Consuming iteration; the map is left empty.
  IntoIter<K, V> into_iter() noexcept { return take_root(); }

  // The pairs whose keys lie between two bounds.
  template <class Q>
    requires lookup::Key<K, Q>
  Iter range(Bound<Q> lo, Bound<Q> hi, const Location& loc = Location::caller()) const {
    return Iter(range_cursor(lo, hi, loc));
  }
  template <class Q>
    requires lookup::Key<K, Q>
  IterMut range_mut(Bound<Q> lo, Bound<Q> hi, const Location& loc = Location::caller()) {
    return IterMut(range_cursor(lo, hi, loc));
  }
  // Keys in [lo, hi).
  template <class Q>
    requires lookup::Key<K, Q>
  Iter range(const Q& lo, const Q& hi, const Location& loc = Location::caller()) const {
    return range(Bound<Q>::included(lo), Bound<Q>::excluded(hi), loc);
  }
  // Keys in [lo, hi].
  template <class Q>
    requires lookup::Key<K, Q>
  Iter range_inclusive(const Q& lo, const Q& hi, const Location& loc = Location::caller()) const {
    return range(Bound<Q>::included(lo), Bound<Q>::included(hi), loc);
  }
  template <class Q>
    requires lookup::Key<K, Q>
  Iter range_from(const Q& lo) const {
    return range(Bound<Q>::included(lo), Bound<Q>::unbounded());
  }
  template <class Q>
    requires lookup::Key<K, Q>
  Iter range_to(const Q& hi) const {
    return range(Bound<Q>::unbounded(), Bound<Q>::excluded(hi));
  }

  // The entry for `key`: occupied (the pair is there) or vacant (it would go there).
  using Entry = MapEntry<K, V, OccupiedEntry<K, V>, VacantEntry<K, V>>;
  Entry entry(K key);

  // Walks the whole tree and checks its invariants: every node but the root holds 5 to 11
  // keys, `parent`/`parent_idx` of every child point back at it, all leaves lie at `height`,
  // keys ascend, and `len` counts every pair. Returns null or what is wrong. For tests.
  const char* check_invariants() const {
    if (!root_) return length_ == 0 && height_ == 0 ? nullptr : "no root but pairs";
    if (root_->parent) return "root has a parent";
    usize count = 0;
    const K* prev = nullptr;
    const char* why = check_node(root_, height_, true, count, prev);
    if (why) return why;
    if (count != length_) return "length does not count the pairs";
    if (height_ > 0 && root_->len == 0) return "empty internal root";
    return nullptr;
  }

 private:
  struct Found {
    bool found;
    L* node;
    usize height;
    usize idx;
  };

  // `Shifting`: the search is for an insertion or a removal, which shifts the values of the
  // leaf it ends at.
  template <bool Shifting = false, class Q>
  Found search(const Q& q) const {
    if constexpr (lookup::MixedIntegers<K, Q> && !lookup::lossy_pair_v<K, Q>) {
      // An integer of another type: no key has its value unless some K has it.
      Option<K> k = lookup::to_key<K>(q);
      if (k.is_none()) return {false, nullptr, 0, 0};
      return search<Shifting>(*k);
    } else {
      return search_key<Shifting>(q);
    }
  }
  template <bool Shifting, class Q>
  Found search_key(const Q& key) const {
    L* n = root_;
    if (!n) return {false, nullptr, 0, 0};
    usize h = height_;
    for (;;) {
      // Ask for the rest of the node while its first line arrives: the later keys, the edge
      // this search leaves by (read right after the keys), and at a leaf the values an
      // insertion or a removal shifts. Their misses then overlap the first one instead of
      // following it.
      {
        const char* b = reinterpret_cast<const char*>(n);
        if constexpr (sizeof(L) <= 256) {
          // Fixed sizes, so that each loop is unrolled into its few prefetches. A node is only
          // as aligned as the allocator's 16 bytes, so a span of it covers one line more than
          // its size in lines most of the time: the span's last byte is asked for as well.
          constexpr usize LEAF_END = Shifting ? sizeof(L) : offsetof(L, vals);
          if (h > 0) {
            for (usize off = 64; off < sizeof(node::InternalNode<K, V>); off += 64) __builtin_prefetch(b + off);
            __builtin_prefetch(b + sizeof(node::InternalNode<K, V>) - 1);
          } else {
            for (usize off = 64; off < LEAF_END; off += 64) __builtin_prefetch(b + off);
            __builtin_prefetch(b + LEAF_END - 1);
          }
        } else if (h > 0) {
          const char* e = reinterpret_cast<const char*>(O::edges(n));
          __builtin_prefetch(e);
          __builtin_prefetch(e + 64);
        }
      }
      usize len = n->len, i = 0;
      if constexpr (::std::is_arithmetic_v<K> && ::std::is_same_v<::std::remove_cvref_t<decltype(key)>, K>) {
        // One branch per key: skip the smaller ones, then look at the first that is not.
        while (i < len && *n->key(i) < key) ++i;
        if (i < len && *n->key(i) == key) return {true, n, h, i};
      } else {
        for (; i < len; ++i) {
          int c = detail::cmp3(key, *n->key(i));
          if (c <= 0) {
            if (c == 0) return {true, n, h, i};
            break;
          }
        }
      }
      if (h == 0) return {false, n, 0, i};
      n = O::edges(n)[i];
      --h;
    }
  }

  // Drops the pairs in ascending order and frees every node; pairs whose drop does nothing
  // are not visited, only the nodes are freed.
  void drop_all() noexcept(NOTHROW_DROP) {
    if constexpr (::std::is_trivially_destructible_v<K> && ::std::is_trivially_destructible_v<V>) {
      if (root_) O::free_tree(root_, height_);
      root_ = nullptr;
      height_ = 0;
      length_ = 0;
    } else {
      IntoIter<K, V> drop(take_root());
    }
  }

  IntoIter<K, V> take_root() noexcept {
    IntoIter<K, V> it(root_, height_, length_);
    root_ = nullptr;
    height_ = 0;
    length_ = 0;
    return it;
  }

  detail::Cursor<K, V> full_cursor() const noexcept {
    detail::Cursor<K, V> c;
    if (!root_) return c;
    L* f = root_;
    L* b = root_;
    for (usize h = height_; h > 0; --h) {
      f = O::edges(f)[0];
      b = O::edges(b)[b->len];
    }
    c.fnode = f;
    c.fidx = 0;
    c.bnode = b;
    c.bidx = b->len;
    return c;
  }

  template <class Q>
  detail::Cursor<K, V> range_cursor(Bound<Q> lo, Bound<Q> hi, const Location& loc) const {
    using B = Bound<Q>;
    if (lo.kind != B::Unbounded && hi.kind != B::Unbounded) {
      int c = detail::cmp3(*lo.key, *hi.key);
      if (c > 0) detail::range_start_after_end(loc);
      if (c == 0 && lo.kind == B::Excluded && hi.kind == B::Excluded) detail::range_equal_excluded(loc);
    }
    detail::Cursor<K, V> cur;
    if (!root_) return cur;
    // The front edge: past every key before the range. The back edge: past every key not after it.
    // Both descend together until they part; a comparison that puts the front edge after the
    // back one where they are still in one node is not a consistent order, and iterating such
    // a span would run past the back edge. Once they part, the front subtree lies wholly before
    // the back one, whatever the later comparisons say.
    L* f = root_;
    L* b = root_;
    bool together = true;
    for (usize h = height_;; --h) {
      usize fi = 0, bi = 0;
      if (lo.kind == B::Included)
        while (fi < f->len && detail::cmp3(*f->key(fi), *lo.key) < 0) ++fi;
      else if (lo.kind == B::Excluded)
        while (fi < f->len && detail::cmp3(*f->key(fi), *lo.key) <= 0) ++fi;
      if (hi.kind == B::Unbounded)
        bi = b->len;
      else if (hi.kind == B::Included)
        while (bi < b->len && detail::cmp3(*b->key(bi), *hi.key) <= 0) ++bi;
      else
        while (bi < b->len && detail::cmp3(*b->key(bi), *hi.key) < 0) ++bi;
      if (together) {
        if (fi > bi) detail::range_order_inconsistent(loc);
        together = fi == bi;
      }
      if (h == 0) {
        cur.fnode = f;
        cur.fidx = fi;
        cur.bnode = b;
        cur.bidx = bi;
        return cur;
      }
      f = O::edges(f)[fi];
      b = O::edges(b)[bi];
    }
  }

  // Inserts a new pair at leaf edge `idx` (or as the first pair when there is no root);
  // splits full nodes on the way up. Returns the value's slot.
  template <class KK, class VV>
  V* insert_new(L* leaf, usize idx, KK&& key, VV&& value) {
    ++length_;
    if (!leaf) {
      root_ = O::new_leaf();
      height_ = 0;
      return O::insert_fit(root_, 0, ::std::forward<KK>(key), ::std::forward<VV>(value));
    }
    if (leaf->len < node::CAPACITY) return O::insert_fit(leaf, idx, ::std::forward<KK>(key), ::std::forward<VV>(value));
    auto sp = O::splitpoint(idx);
    core::mem::MaybeUninit<K> km;
    core::mem::MaybeUninit<V> vm;
    L* right = O::split(leaf, 0, sp.middle, km, vm);
    V* slot = O::insert_fit(sp.right ? right : leaf, sp.insert_idx, ::std::forward<KK>(key), ::std::forward<VV>(value));
    L* left = leaf;
    usize h = 0;
    for (;;) {
      auto* parent = left->parent;
      if (!parent) {
        // The root split: a new root above it.
        auto* nr = O::new_internal();
        L* r = &nr->data;
        node::relocate(r->key(0), &km.value, 1);
        node::relocate(r->val(0), &vm.value, 1);
        r->len = 1;
        nr->edges[0] = left;
        nr->edges[1] = right;
        O::correct_children(r, 0, 1);
        root_ = r;
        height_ = h + 1;
        return slot;
      }
      L* p = &parent->data;
      usize pidx = left->parent_idx;
      ++h;
      if (p->len < node::CAPACITY) {
        O::insert_fit_reloc(p, pidx, &km.value, &vm.value, right);
        return slot;
      }
      auto sp2 = O::splitpoint(pidx);
      core::mem::MaybeUninit<K> km2;
      core::mem::MaybeUninit<V> vm2;
      L* right2 = O::split(p, h, sp2.middle, km2, vm2);
      O::insert_fit_reloc(sp2.right ? right2 : p, sp2.insert_idx, &km.value, &vm.value, right);
      node::relocate(&km.value, &km2.value, 1);
      node::relocate(&vm.value, &vm2.value, 1);
      left = p;
      right = right2;
    }
  }

  struct LeafRemoval {
    L* pos;  // the leaf edge where the pair was, after any rebalancing
    usize pos_idx;
  };

  // Moves the pair at `idx` of `leaf` into `kout`/`vout` and rebalances upwards.
  LeafRemoval remove_leaf_kv(L* leaf, usize idx, core::mem::MaybeUninit<K>& kout, core::mem::MaybeUninit<V>& vout) {
    usize len = leaf->len;
    node::relocate(&kout.value, leaf->key(idx), 1);
    node::relocate(&vout.value, leaf->val(idx), 1);
    node::relocate(leaf->key(idx), leaf->key(idx + 1), len - idx - 1);
    node::relocate(leaf->val(idx), leaf->val(idx + 1), len - idx - 1);
    leaf->len = static_cast<u16>(len - 1);
    LeafRemoval pos{leaf, idx};
    if (leaf->len < node::MIN_LEN && leaf->parent) {
      L* parent = &leaf->parent->data;
      usize pidx = leaf->parent_idx;
      if (pidx > 0) {
        L* left = O::edges(parent)[pidx - 1];
        if (left->len + 1 + leaf->len <= node::CAPACITY) {
          usize ll = left->len;
          O::merge(parent, pidx - 1, 0);
          pos = {left, ll + 1 + idx};
        } else {
          O::bulk_steal_left(parent, pidx - 1, 1, 0);
          pos = {leaf, idx + 1};
        }
      } else {
        L* right = O::edges(parent)[1];
        if (leaf->len + 1 + right->len <= node::CAPACITY) {
          O::merge(parent, 0, 0);
        } else {
          O::bulk_steal_right(parent, 0, 1, 0);
        }
      }
      if (pos.pos->parent) fix_ancestors(&pos.pos->parent->data, 1);
    }
    return pos;
  }

  // Fixes `n` (of height `h`) and each ancestor left short by a merge below it.
  void fix_ancestors(L* n, usize h) noexcept {
    for (;;) {
      usize len = n->len;
      if (len >= node::MIN_LEN || !n->parent) return;
      L* parent = &n->parent->data;
      usize pidx = n->parent_idx;
      if (pidx > 0) {
        L* left = O::edges(parent)[pidx - 1];
        if (left->len + 1 + len <= node::CAPACITY) {
          O::merge(parent, pidx - 1, h);
        } else {
          O::bulk_steal_left(parent, pidx - 1, node::MIN_LEN - len, h);
          return;
        }
      } else {
        L* right = O::edges(parent)[1];
        if (len + 1 + right->len <= node::CAPACITY) {
          O::merge(parent, 0, h);
        } else {
          O::bulk_steal_right(parent, 0, node::MIN_LEN - len, h);
          return;
        }
      }
      n = parent;
      ++h;
    }
  }

  // Removes the pair at (node, height, idx); at an internal node, its predecessor takes its place.
  ::std::pair<K, V> remove_kv(L* n, usize height, usize idx) {
    core::mem::MaybeUninit<K> k;
    core::mem::MaybeUninit<V> v;
    if (height == 0) {
      remove_leaf_kv(n, idx, k, v);
    } else {
      L* leaf = O::edges(n)[idx];
      for (usize h = height - 1; h > 0; --h) leaf = O::edges(leaf)[leaf->len];
      core::mem::MaybeUninit<K> pk;
      core::mem::MaybeUninit<V> pv;
      LeafRemoval pos = remove_leaf_kv(leaf, leaf->len - 1, pk, pv);
      // The internal pair may have moved with stealing or merging: it is the next one in order.
      L* m = pos.pos;
      usize i = pos.pos_idx;
      while (i >= m->len) {
        i = m->parent_idx;
        m = &m->parent->data;
      }
      node::relocate(&k.value, m->key(i), 1);
      node::relocate(&v.value, m->val(i), 1);
      node::relocate(m->key(i), &pk.value, 1);
      node::relocate(m->val(i), &pv.value, 1);
    }
    --length_;
    if (height_ > 0 && root_->len == 0) {
      // The root lost its last key: its only child becomes the root.
      L* old = root_;
      root_ = O::edges(old)[0];
      root_->parent = nullptr;
      O::free_node(old, height_);
      --height_;
    }
    ::std::pair<K, V> out(static_cast<K&&>(k.value), static_cast<V&&>(v.value));
    k.value.~K();
    v.value.~V();
    return out;
  }

  const char* check_node(L* n, usize h, bool is_root, usize& count, const K*& prev) const {
    if (n->len > node::CAPACITY) return "node over capacity";
    if (!is_root && n->len < node::MIN_LEN) return "non-root node under 5 keys";
    for (usize i = 0; i <= n->len; ++i) {
      if (h > 0) {
        L* c = O::edges(n)[i];
        if (c->parent != O::as_internal(n)) return "child's parent is wrong";
        if (c->parent_idx != i) return "child's parent_idx is wrong";
        const char* why = check_node(c, h - 1, false, count, prev);
        if (why) return why;
      }
      if (i < n->len) {
        if (prev && !(detail::cmp3(*prev, *n->key(i)) < 0)) return "keys out of order";
        prev = n->key(i);
        ++count;
      }
    }
    return nullptr;
  }

  L* root_ = nullptr;
  usize height_ = 0;
  usize length_ = 0;
};

// An entry whose key is in the map.
template <class K, class V>
class OccupiedEntry {
  using L = detail::Leaf<K, V>;

 public:
  OccupiedEntry(BTreeMap<K, V>* map, L* node, usize height, usize idx) noexcept
      : map_(map), node_(node), height_(height), idx_(idx) {}
  const K& key() const noexcept { return *node_->key(idx_); }
  const V& get() const noexcept { return *node_->val(idx_); }
  V& get_mut() noexcept { return *node_->val(idx_); }
  // The value, borrowed for as long as the map.
  V& into_mut() noexcept { return *node_->val(idx_); }
  // Stores `value`, returning the previous one.
  V insert(V value) {
    V old(static_cast<V&&>(*node_->val(idx_)));
    *node_->val(idx_) = static_cast<V&&>(value);
    return old;
  }
  ::std::pair<K, V> remove_entry() { return map_->remove_kv(node_, height_, idx_); }
  V remove() { return remove_entry().second; }

 private:
  BTreeMap<K, V>* map_;
  L* node_;
  usize height_;
  usize idx_;
};

// An entry whose key is not in the map, with the position it would take.
template <class K, class V>
class VacantEntry {
  using L = detail::Leaf<K, V>;

 public:
  VacantEntry(BTreeMap<K, V>* map, K key, L* leaf, usize idx) : map_(map), key_(static_cast<K&&>(key)), leaf_(leaf), idx_(idx) {}
  const K& key() const noexcept { return key_; }
  K into_key() && { return static_cast<K&&>(key_); }
  // Inserts the pair at the position the search found; returns the value.
  V& insert(V value) { return *map_->insert_new(leaf_, idx_, static_cast<K&&>(key_), static_cast<V&&>(value)); }

 private:
  BTreeMap<K, V>* map_;
  K key_;
  L* leaf_;
  usize idx_;
};

template <class K, class V>
typename BTreeMap<K, V>::Entry BTreeMap<K, V>::entry(K key) {
  Found f = search<true>(key);
  if (f.found) return Entry(OccupiedEntry<K, V>(this, f.node, f.height, f.idx));
  return Entry(VacantEntry<K, V>(this, static_cast<K&&>(key), f.node, f.idx));
}

}  // namespace keel::alloc::collections::btree::map

namespace keel::core::fmt {
template <class K, class V>
struct Debug<::keel::alloc::collections::btree::map::BTreeMap<K, V>> {
  static Result fmt(const ::keel::alloc::collections::btree::map::BTreeMap<K, V>& m, Formatter& f) {
    return f.debug_map().entries(m).finish();
  }
};
}  // namespace keel::core::fmt

namespace keel::alloc::collections {
using btree::map::BTreeMap;
}
