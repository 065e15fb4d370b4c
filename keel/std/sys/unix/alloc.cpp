// The default allocator: the system malloc family, with posix_memalign for alignments above the
// 16 bytes that malloc guarantees or larger than the size. Alignments above 2^31 fail at once
// (null, no system call). Over-aligned resizes allocate, copy min(old, new) bytes and free; a
// failed resize leaves the old block as it was.
#include "keel/alloc/alloc.hpp"
#include "keel/std/sys/unix/libc.hpp"

namespace {
using keel::usize;
using keel::std::sys::unix::libc::calls;

constexpr usize MIN_ALIGN = 16;
constexpr usize MAX_SUPPORTED_ALIGN = usize{1} << 31;

void* aligned_malloc(usize size, usize align) {
  if (align > MAX_SUPPORTED_ALIGN) return nullptr;
  void* p = nullptr;
  usize a = align < sizeof(void*) ? sizeof(void*) : align;
  if (calls().posix_memalign(&p, a, size) != 0) return nullptr;
  return p;
}
}  // namespace

extern "C" {

keel::u8 __keel_alloc_error_handler_should_panic = 0;

void* __kdl_alloc(usize size, usize align) {
  if (align <= MIN_ALIGN && align <= size) return calls().malloc(size);
  return aligned_malloc(size, align);
}

void* __kdl_alloc_zeroed(usize size, usize align) {
  if (align <= MIN_ALIGN && align <= size) return calls().calloc(size, 1);
  void* p = aligned_malloc(size, align);
  if (p) calls().bzero(p, size);
  return p;
}

void __kdl_dealloc(void* ptr, usize, usize) { calls().free(ptr); }

void* __kdl_realloc(void* ptr, usize old_size, usize align, usize new_size) {
  if (align <= MIN_ALIGN && align <= new_size) return calls().realloc(ptr, new_size);
  void* p = aligned_malloc(new_size, align);
  if (!p) return nullptr;
  usize n = old_size < new_size ? old_size : new_size;
  if (n) __builtin_memcpy(p, ptr, n);
  calls().free(ptr);
  return p;
}

}  // extern "C"
