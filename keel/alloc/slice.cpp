/*
 * Raises the panic for repeat when length times count overflows a usize.
 */
#include "keel/alloc/slice.hpp"

namespace keel::alloc::slice::detail {

void repeat_capacity_overflow() {
  core::panicking::panic(core::str::Str("capacity overflow"), KEEL_LOC("library/alloc/src/slice", 500, 24));
}

}  // namespace keel::alloc::slice::detail
