/*
 * Keeps the panic paths of `Vec` out of line, so the header's templates hold only the range test
 * and a call that never returns.
 */
#include "keel/alloc/vec.hpp"

namespace keel::alloc::vec::detail {

// With len 3, inserting at 3 appends, while removing at 3 fails.
void insert_failed(usize index, usize len, const Location& loc) {
  core::panicking::panic_at(loc, "insertion index (is {}) should be <= len (is {})", index, len);
}
void remove_failed(usize index, usize len, const Location& loc) {
  core::panicking::panic_at(loc, "removal index (is {}) should be < len (is {})", index, len);
}
void swap_remove_failed(usize index, usize len, const Location& loc) {
  core::panicking::panic_at(loc, "swap_remove index (is {}) should be < len (is {})", index, len);
}
void split_off_failed(usize at, usize len, const Location& loc) {
  core::panicking::panic_at(loc, "`at` split index (is {}) should be <= len (is {})", at, len);
}
// `drain` has already rejected start > end.
void drain_end_failed(usize end, usize len, const Location& loc) { core::slice::index::slice_end_index_len_fail(end, len, loc); }

}  // namespace keel::alloc::vec::detail
