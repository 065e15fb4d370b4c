// `MapEntry`: the entry of a map for one key, occupied (the pair is there) or vacant (it would go
// there). Shared by the ordered and the hashed maps, which supply their own occupied and vacant
// halves (`key`, `into_mut`, `get_mut`; `key`, `insert`).
//
//   *counts.entry(word).or_insert(0) += 1;
#pragma once

#include <utility>

#include "keel/core/option/option.hpp"

namespace keel::alloc::collections {

template <class K, class V, class Occupied, class Vacant>
class MapEntry {
 public:
  explicit MapEntry(Occupied o) : occ_(static_cast<Occupied&&>(o)) {}
  explicit MapEntry(Vacant v) : vac_(static_cast<Vacant&&>(v)) {}
  bool is_occupied() const noexcept { return occ_.is_some(); }
  core::option::Option<Occupied&> occupied() noexcept { return occ_.as_mut(); }
  core::option::Option<Vacant&> vacant() noexcept { return vac_.as_mut(); }
  const K& key() const noexcept { return occ_.is_some() ? occ_->key() : vac_->key(); }
  V& or_insert(V dflt) {
    if (occ_.is_some()) return occ_->into_mut();
    return vac_->insert(static_cast<V&&>(dflt));
  }
  template <class F>
  V& or_insert_with(F&& f) {
    if (occ_.is_some()) return occ_->into_mut();
    return vac_->insert(::std::forward<F>(f)());
  }
  V& or_default() {
    if (occ_.is_some()) return occ_->into_mut();
    return vac_->insert(V());
  }
  template <class F>
  MapEntry& and_modify(F&& f) & {
    if (occ_.is_some()) ::std::forward<F>(f)(occ_->get_mut());
    return *this;
  }
  template <class F>
  MapEntry&& and_modify(F&& f) && {
    if (occ_.is_some()) ::std::forward<F>(f)(occ_->get_mut());
    return static_cast<MapEntry&&>(*this);
  }

 private:
  core::option::Option<Occupied> occ_;
  core::option::Option<Vacant> vac_;
};

}  // namespace keel::alloc::collections
