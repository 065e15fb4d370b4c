// `HashSet<T, S>`: an unordered set, a `HashMap<T, Unit, S>`.
//
//   HashSet<u64> s = {1, 2, 3};
//   s.insert(4);                 // true: it was new
//   for (const u64& x : s) ...   // in no particular order
//
// Same table, costs and guarantees as `HashMap`.
#pragma once

#include "keel/std/collections/hash/map.hpp"

namespace keel::std::collections::hash::set {

using core::option::None;
using core::option::Option;
using map::HashMap;
using map::RandomState;

// The elements are the keys of `m_`, with an empty `Unit` as each value, so uniqueness, lookup and
// growth all come from the map.
template <class T, class S = RandomState>
class HashSet {
  using M = HashMap<T, Unit, S>;

 public:
  using value_type = T;

  HashSet() = default;
  explicit HashSet(S hasher) : m_(static_cast<S&&>(hasher)) {}
  HashSet(::std::initializer_list<T> init) {
    // Makes room for the whole list up front. Duplicates still collapse in `insert`: {3, 3}
    // reserves for two and holds one.
    m_.reserve(init.size());
    for (const T& x : init) insert(x);
  }
  static HashSet with_capacity(usize cap) {
    HashSet s;
    s.m_.reserve(cap);
    return s;
  }

  usize len() const noexcept { return m_.len(); }
  usize size() const noexcept { return m_.len(); }
  bool is_empty() const noexcept { return m_.is_empty(); }
  usize capacity() const noexcept { return m_.capacity(); }
  void reserve(usize n) { m_.reserve(n); }
  void clear() noexcept(core::mem::nothrow_drop<T>) { m_.clear(); }

  // True when `value` was new; an equal element already there stays.
  bool insert(T value) {
    // One entry lookup serves both the test and the insertion, so a new element is not searched
    // for twice.
    auto e = m_.entry(static_cast<T&&>(value));
    if (e.is_occupied()) return false;
    e.or_insert(Unit{});
    return true;
  }
  template <class Q>
  bool contains(const Q& v) const {
    return m_.contains_key(v);
  }
  template <class Q>
  bool remove(const Q& v) {
    return m_.remove(v).is_some();
  }
  template <class Q>
  Option<T> take(const Q& v) {
    // Removes the pair whole, so the stored element can be moved out to the caller, unlike
    // `remove`, which reports only whether there was one.
    auto e = m_.remove_entry(v);
    if (!e) return None;
    return Option<T>(static_cast<T&&>(e->first));
  }
  template <class Q>
  Option<const T&> get(const Q& v) const {
    auto e = m_.get_key_value(v);
    if (!e) return None;
    // Refers to the stored element, not to `v`, which may be of another type.
    return Option<const T&>(e->first);
  }
  template <class F>
  void retain(F&& keep) {
    // Hides the `Unit` value, so `keep` sees just the element.
    m_.retain([&](const T& k, Unit&) { return keep(k); });
  }

  // Wraps the map's const iterator. Elements are read-only, because changing one in place could
  // leave it in the wrong spot for its hash.
  struct iterator {
    typename M::template iterator<true> it;
    const T& operator*() const noexcept { return (*it).first; }
    iterator& operator++() noexcept {
      ++it;
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.it == b.it; }
  };
  iterator begin() const noexcept { return iterator{m_.begin()}; }
  iterator end() const noexcept { return iterator{m_.end()}; }

 private:
  M m_;
};

}  // namespace keel::std::collections::hash::set

namespace keel::core::fmt {
template <class T, class S>
struct Debug<::keel::std::collections::hash::set::HashSet<T, S>> {
  static Result fmt(const ::keel::std::collections::hash::set::HashSet<T, S>& s, Formatter& f) {
    return f.debug_set().entries(s).finish();
  }
};
}  // namespace keel::core::fmt

namespace keel::std::collections {
using hash::set::HashSet;
}
