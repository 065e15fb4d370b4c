// The processor extensions that can be tested at run time, and the one-line test for callers.
//
//   if (keel::std_detect::is_x86_feature_detected<Feature::avx2>()) { ... }
//   if (KEEL_IS_X86_FEATURE_DETECTED(avx2)) { ... }
//
// A feature's number is its bit in the cached set (keel/std_detect/detect/cache.hpp); the first
// test of the process runs detection, every later one is one relaxed load and one bit test.
// Never allocates; safe from any thread.
#pragma once

#include "keel/core/panic/location.hpp"
#include "keel/core/primitive.hpp"
#include "keel/core/str/str.hpp"

namespace keel::std_detect::detect {

// One value per extension, numbered from 0; `_last` is the end marker and never a feature.
enum class Feature : u8 {
  aes, pclmulqdq, rdrand, rdseed, tsc, mmx, sse, sse2, sse3, ssse3, sse4_1, sse4_2, sse4a, sha,
  avx, avx2, avx512f, avx512cd, avx512er, avx512pf, avx512bw, avx512dq, avx512vl, avx512ifma,
  avx512vbmi, avx512vpopcntdq, avx512vbmi2, avx512gfni, avx512vaes, avx512vpclmulqdq, avx512vnni,
  avx512bitalg, avx512bf16, avx512vp2intersect, f16c, fma, bmi1, bmi2, lzcnt, tbm, popcnt, fxsr,
  xsave, xsaveopt, xsaves, xsavec, cmpxchg16b, adx, rtm,
  _last
};

inline constexpr usize FEATURE_COUNT = static_cast<usize>(Feature::_last);

// The feature's name ("sse4.1", "avx512vp2intersect", ...). Panics with "internal error: entered
// unreachable code" for the end marker.
KEEL_EXPORT core::str::Str feature_to_str(Feature f,
                                          const core::panic::location::Location& loc =
                                              core::panic::location::Location::caller());

// The feature with this name, or `_last` when there is none.
KEEL_EXPORT Feature feature_from_str(core::str::Str name) noexcept;

}  // namespace keel::std_detect::detect
