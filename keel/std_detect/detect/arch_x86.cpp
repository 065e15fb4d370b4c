/*
 * Maps features to their names and back through one table indexed by feature number. Getting a
 * name is a direct index; the reverse is a linear search that ends in `_last` when nothing
 * matches.
 */
#include "keel/std_detect/detect/arch_x86.hpp"

#include "keel/core/panicking.hpp"

namespace keel::std_detect::detect {

namespace {
// Must follow the order of the `Feature` enumerators: entry 15 is "avx2" because `Feature::avx2`
// is 15.
constexpr const char* NAMES[FEATURE_COUNT] = {
    "aes",         "pclmulqdq",       "rdrand",      "rdseed",      "tsc",
    "mmx",         "sse",             "sse2",        "sse3",        "ssse3",
    "sse4.1",      "sse4.2",          "sse4a",       "sha",         "avx",
    "avx2",        "avx512f",         "avx512cd",    "avx512er",    "avx512pf",
    "avx512bw",    "avx512dq",        "avx512vl",    "avx512ifma",  "avx512vbmi",
    "avx512vpopcntdq", "avx512vbmi2", "avx512gfni",  "avx512vaes",  "avx512vpclmulqdq",
    "avx512vnni",  "avx512bitalg",    "avx512bf16",  "avx512vp2intersect", "f16c",
    "fma",         "bmi1",            "bmi2",        "lzcnt",       "tbm",
    "popcnt",      "fxsr",            "xsave",       "xsaveopt",    "xsaves",
    "xsavec",      "cmpxchg16b",      "adx",         "rtm",
};
// Stops the build when an enumerator is added without a look at this table; a list that is too
// short would otherwise leave null names at its end.
static_assert(FEATURE_COUNT == 49);

}  // namespace

core::str::Str feature_to_str(Feature f, const core::panic::location::Location& loc) {
  const usize n = static_cast<usize>(f);
  if (n >= FEATURE_COUNT) {
    core::panicking::panic(core::str::Str("internal error: entered unreachable code"), loc);
  }
  return core::str::Str(NAMES[n]);
}

Feature feature_from_str(core::str::Str name) noexcept {
  for (usize n = 0; n < FEATURE_COUNT; ++n) {
    if (name == core::str::Str(NAMES[n])) return static_cast<Feature>(n);
  }
  return Feature::_last;
}

}  // namespace keel::std_detect::detect
