// Helpers for platform allocators.
#pragma once

#include "keel/core/alloc/layout.hpp"

namespace keel::std::sys::common::alloc {

// An allocator as the resize fallback needs it: allocate and free by layout.
struct RawAllocator {
  void* (*alloc)(core::alloc::Layout);
  void (*dealloc)(void*, core::alloc::Layout);
};

// Allocate-copy-free resize: a new block of `new_size` from `allocator` (through malloc when the
// alignment is small), min(old, new) bytes copied, the old block freed. Null, with the old block
// untouched, when the allocation fails.
KEEL_EXPORT void* realloc_fallback(const RawAllocator& allocator, void* ptr, core::alloc::Layout old_layout,
                                   usize new_size);

}  // namespace keel::std::sys::common::alloc
