/*
 * Resizes a block by moving it through the caller's two function pointers, keeping its alignment.
 */
#include "keel/std/sys/common/alloc.hpp"

namespace keel::std::sys::common::alloc {

void* realloc_fallback(const RawAllocator& allocator, void* ptr, core::alloc::Layout old_layout, usize new_size) {
  auto new_layout = core::alloc::Layout::from_size_align_unchecked(new_size, old_layout.align());
  void* p = allocator.alloc(new_layout);
  if (!p) return nullptr;
  // Growing 16 to 64 bytes copies 16 and leaves the rest as alloc returned it.
  usize n = old_layout.size() < new_size ? old_layout.size() : new_size;
  if (n) __builtin_memcpy(p, ptr, n);
  allocator.dealloc(ptr, old_layout);
  return p;
}

}  // namespace keel::std::sys::common::alloc
