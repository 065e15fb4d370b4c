/*
 * Raises the panics for bad range bounds, outside the templates, at the location the caller passes
 * in.
 */
#include "keel/alloc/collections/btree/map.hpp"

namespace keel::alloc::collections::btree::map::detail {

void range_start_after_end(const Location& loc) {
  core::panicking::panic(core::str::Str("range start is greater than range end in BTreeMap"), loc);
}
void range_equal_excluded(const Location& loc) {
  core::panicking::panic(core::str::Str("range start and end are equal and excluded in BTreeMap"), loc);
}
// Reached during the tree descent, after the two bounds themselves compared in order.
void range_order_inconsistent(const Location& loc) {
  core::panicking::panic(core::str::Str("inconsistent key order in BTreeMap range"), loc);
}

}  // namespace keel::alloc::collections::btree::map::detail
