/*
 * Holds the out-of-line panic that `Fp::normalize_to` reaches when the target exponent exceeds its
 * own.
 */
#include "keel/core/num/diy_float.hpp"

#include "keel/core/panicking.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::num::diy_float {
void normalize_to_failed() {
  panicking::panic("assertion failed: edelta >= 0", KEEL_LOC_HERE("library/core/src/num/diy_float"));
}
}  // namespace keel::core::num::diy_float
