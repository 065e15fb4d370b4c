#include "keel/core/num/diy_float.hpp"

#include "keel/core/panicking.hpp"
#include "keel/core/str/str.hpp"

namespace keel::core::num::diy_float {
void normalize_to_failed() {
  panicking::panic("assertion failed: edelta >= 0", KEEL_LOC("library/core/src/num/diy_float", 0, 0));
}
}  // namespace keel::core::num::diy_float
