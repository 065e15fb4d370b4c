/*
 * Defines the failure functions that the digit arithmetic calls when a precondition is broken, and
 * explicitly instantiates the two sizes of Big that have aliases in the header.
 */
#include "keel/core/num/bignum.hpp"

namespace keel::core::num::bignum {

void bignum_assert_failed(str::Str message) {
  panicking::panic(message, KEEL_LOC_HERE("library/core/src/num/bignum"));
}
void bignum_index_failed(usize index, usize len) {
  panicking::panic_bounds_check(index, len, KEEL_LOC_HERE("library/core/src/num/bignum"));
}
void divide_by_zero_failed() {
  panicking::panic("attempt to divide by zero", KEEL_LOC_HERE("library/core/src/num/bignum"));
}

template class KEEL_EXPORT Big<u32, 40>;
template class KEEL_EXPORT Big<u8, 3>;

}  // namespace keel::core::num::bignum
