// `BTreeSet<T>`: an ordered set, a `BTreeMap<T, Unit>`.
//
//   BTreeSet<u64> s = {3, 1, 2};
//   s.insert(4);                 // true: it was new
//   for (u64 x : s) ...          // ascending
//
// Same costs and guarantees as the map: an empty set allocates nothing; elements are relocated
// as the tree rebalances, so references to them do not survive insertion or removal.
#pragma once

#include "keel/alloc/collections/btree/map.hpp"

namespace keel::alloc::collections::btree::set {

using core::option::None;
using core::option::Option;
using map::BTreeMap;
using map::Bound;

template <class T>
class BTreeSet {
  using M = BTreeMap<T, Unit>;

 public:
  using value_type = T;

  // Borrowing iteration, from either end; a C++ range walking forwards.
  class Iter {
   public:
    explicit Iter(typename M::Iter r) noexcept : r_(r) {}
    Option<const T&> next() noexcept {
      auto e = r_.next();
      if (!e) return None;
      return Option<const T&>(e->first);
    }
    Option<const T&> next_back() noexcept {
      auto e = r_.next_back();
      if (!e) return None;
      return Option<const T&>(e->first);
    }
    template <class It>
    struct iterator {
      It it;
      const T& operator*() const noexcept { return (*it).first; }
      iterator& operator++() noexcept {
        ++it;
        return *this;
      }
      friend bool operator==(const iterator& a, map::End s) noexcept { return a.it == s; }
    };
    auto begin() const noexcept { return iterator<decltype(r_.begin())>{r_.begin()}; }
    map::End end() const noexcept { return {}; }

   private:
    typename M::Iter r_;
  };

  constexpr BTreeSet() noexcept = default;
  BTreeSet(::std::initializer_list<T> init) {
    for (const T& x : init) insert(x);
  }

  usize len() const noexcept { return m_.len(); }
  usize size() const noexcept { return m_.len(); }
  bool is_empty() const noexcept { return m_.is_empty(); }
  void clear() noexcept(core::mem::nothrow_drop<T>) { m_.clear(); }

  // True when `value` was not in the set (and now is); an equal element already there stays.
  bool insert(T value) {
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
  // Removes and returns the element equal to `v`.
  template <class Q>
  Option<T> take(const Q& v) {
    auto e = m_.remove_entry(v);
    if (!e) return None;
    return Option<T>(static_cast<T&&>(e->first));
  }
  template <class Q>
  Option<const T&> get(const Q& v) const {
    auto e = m_.get_key_value(v);
    if (!e) return None;
    return Option<const T&>(e->first);
  }
  Option<const T&> first() const noexcept {
    auto e = m_.first_key_value();
    if (!e) return None;
    return Option<const T&>(e->first);
  }
  Option<const T&> last() const noexcept {
    auto e = m_.last_key_value();
    if (!e) return None;
    return Option<const T&>(e->first);
  }
  Option<T> pop_first() {
    auto e = m_.pop_first();
    if (!e) return None;
    return Option<T>(static_cast<T&&>(e->first));
  }
  Option<T> pop_last() {
    auto e = m_.pop_last();
    if (!e) return None;
    return Option<T>(static_cast<T&&>(e->first));
  }

  Iter iter() const noexcept { return Iter(m_.iter()); }
  auto begin() const noexcept { return iter().begin(); }
  map::End end() const noexcept { return {}; }
  // Elements in [lo, hi), or between two bounds.
  template <class Q>
  Iter range(const Q& lo, const Q& hi, const core::panic::location::Location& loc =
                                           core::panic::location::Location::caller()) const {
    return Iter(m_.range(lo, hi, loc));
  }
  template <class Q>
  Iter range(Bound<Q> lo, Bound<Q> hi, const core::panic::location::Location& loc =
                                           core::panic::location::Location::caller()) const {
    return Iter(m_.range(lo, hi, loc));
  }

  const char* check_invariants() const { return m_.check_invariants(); }

 private:
  M m_;
};

}  // namespace keel::alloc::collections::btree::set

namespace keel::core::fmt {
template <class T>
struct Debug<::keel::alloc::collections::btree::set::BTreeSet<T>> {
  static Result fmt(const ::keel::alloc::collections::btree::set::BTreeSet<T>& s, Formatter& f) {
    return f.debug_set().entries(s).finish();
  }
};
}  // namespace keel::core::fmt

namespace keel::alloc::collections {
using btree::set::BTreeSet;
}
