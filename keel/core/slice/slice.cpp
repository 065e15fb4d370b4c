/*
 * Raises the panics for `Slice`'s failed length checks, reporting the location the caller passed
 * down.
 */
#include "keel/core/slice/slice.hpp"

#include "keel/core/str/str.hpp"

namespace keel::core::slice::detail {

// Reached only for mid > len: 3 elements split at 3 give an empty tail, at 4 they panic.
void split_at_failed(const Location& loc) { panicking::panic(str::Str("mid > len"), loc); }

void copy_len_mismatch(const Location& loc) {
  panicking::panic(str::Str("source slice length does not match destination slice length"), loc);
}

}  // namespace keel::core::slice::detail
