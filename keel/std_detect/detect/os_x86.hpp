// Feature detection from the processor's identification instruction and the extended control
// register, with the operating-system support rules and the vendor rules applied. The
// instruction source is a parameter so that tests can feed recorded or synthetic results.
#pragma once

#include "keel/core/primitive.hpp"
#include "keel/std_detect/detect/cache.hpp"

namespace keel::std_detect::detect::os {

struct CpuidResult {
  u32 eax, ebx, ecx, edx;
};

// Where detection reads the processor: `cpuid(leaf, sub_leaf)` and `xgetbv(0)`.
struct CpuSource {
  CpuidResult (*cpuid)(u32 leaf, u32 sub_leaf, void* ctx);
  u64 (*xgetbv)(u32 xcr, void* ctx);
  void* ctx;
};

// The processor this code runs on.
KEEL_EXPORT CpuSource native_source() noexcept;

// The feature set that `source` describes.
KEEL_EXPORT cache::Initializer detect_features(const CpuSource& source) noexcept;

}  // namespace keel::std_detect::detect::os
