// `Debug` of `RefCell`: `RefCell { value: 5 }`, or `RefCell { value: <borrowed> }` while the
// cell is borrowed exclusively (the value cannot be read then).
#pragma once

#include "keel/core/cell.hpp"
#include "keel/core/fmt/builders.hpp"

namespace keel::core::cell {
// Stands in for a value that is exclusively borrowed; its `Debug` form is "<borrowed>".
struct BorrowedPlaceholder {};
}  // namespace keel::core::cell

namespace keel::core::fmt {
template <> struct Debug<cell::BorrowedPlaceholder> {
  static Result fmt(cell::BorrowedPlaceholder, Formatter& f) { return f.write_str(Str("<borrowed>")); }
};
template <class T>
struct Debug<cell::RefCell<T>> {
  static Result fmt(const cell::RefCell<T>& c, Formatter& f) {
    // A shared borrow for the length of the write, as any reader would take.
    auto r = const_cast<cell::RefCell<T>&>(c).try_borrow();
    if (r.is_err()) return f.debug_struct("RefCell").field("value", cell::BorrowedPlaceholder{}).finish();
    return f.debug_struct("RefCell").field("value", *r.unwrap()).finish();
  }
};
}  // namespace keel::core::fmt
