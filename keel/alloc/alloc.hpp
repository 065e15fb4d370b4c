// The allocator entry points and the allocation-error path.
//
// All heap memory of keel and of the programs that link it goes through the four C entry points
// below. They return null on failure and never set errno. A zero-sized block is never allocated:
// it is a dangling, non-null pointer whose address is the alignment.
#pragma once

#include "keel/core/alloc/layout.hpp"

extern "C" {
KEEL_EXPORT void* __keel_alloc(keel::usize size, keel::usize align);
KEEL_EXPORT void __keel_dealloc(void* ptr, keel::usize size, keel::usize align);
KEEL_EXPORT void* __keel_realloc(void* ptr, keel::usize old_size, keel::usize align, keel::usize new_size);
KEEL_EXPORT void* __keel_alloc_zeroed(keel::usize size, keel::usize align);

// The default allocator (the system allocator with an aligned path).
KEEL_EXPORT void* __kdl_alloc(keel::usize size, keel::usize align);
KEEL_EXPORT void __kdl_dealloc(void* ptr, keel::usize size, keel::usize align);
KEEL_EXPORT void* __kdl_realloc(void* ptr, keel::usize old_size, keel::usize align, keel::usize new_size);
KEEL_EXPORT void* __kdl_alloc_zeroed(keel::usize size, keel::usize align);

// Allocation-error handlers. None returns.
KEEL_NORETURN void __keel_alloc_error_handler(keel::usize size, keel::usize align);
KEEL_EXPORT KEEL_NORETURN void __kdl_oom(keel::usize size, keel::usize align);
KEEL_EXPORT KEEL_NORETURN void __kg_oom(keel::usize size, keel::usize align);
KEEL_EXPORT KEEL_NORETURN void keel_oom(keel::core::alloc::Layout layout);

// Zero unless the program was built to panic on allocation failure.
KEEL_EXPORT extern keel::u8 __keel_alloc_error_handler_should_panic;
}

namespace keel::alloc::alloc {

using core::alloc::Layout;

// The allocator collections use: forwards to the four entry points. Stateless.
struct Global {
  static void* allocate(Layout l) noexcept { return __keel_alloc(l.size(), l.align()); }
  static void* allocate_zeroed(Layout l) noexcept { return __keel_alloc_zeroed(l.size(), l.align()); }
  static void deallocate(void* p, Layout l) noexcept { __keel_dealloc(p, l.size(), l.align()); }
  static void* reallocate(void* p, Layout old, usize new_size) noexcept {
    return __keel_realloc(p, old.size(), old.align(), new_size);
  }
};

// Ends the process through the allocation-error handler (by default: the line
// "memory allocation of {} bytes failed" on standard error, then abort).
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void handle_alloc_error(Layout layout);

namespace handle_alloc_error_ns {
KEEL_EXPORT KEEL_NORETURN void rt_error(Layout layout);
// The compile-time form: panics with "allocation failed".
KEEL_EXPORT KEEL_NORETURN void ct_error(Layout layout);
}  // namespace handle_alloc_error_ns

}  // namespace keel::alloc::alloc

namespace keel::alloc::raw_vec {
// "capacity overflow" (keel/alloc/raw_vec.hpp).
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void capacity_overflow();
}

namespace keel::alloc::alloc {

// Allocates `T` storage for `n` values: dangling for a zero size; the error path on failure.
// Panics with "capacity overflow" when `n * sizeof(T)` exceeds isize::MAX bytes.
template <class T>
T* allocate_array(usize n) {
  if (n == 0 || sizeof(T) == 0) return reinterpret_cast<T*>(alignof(T));
  usize size;
  if (__builtin_mul_overflow(n, sizeof(T), &size) || size > static_cast<usize>(ISIZE_MAX)) raw_vec::capacity_overflow();
  Layout l = Layout::from_size_align_unchecked(size, alignof(T));
  void* p = Global::allocate(l);
  if (!p) handle_alloc_error(l);
  return static_cast<T*>(p);
}
template <class T>
void deallocate_array(T* p, usize n) noexcept {
  if (n == 0 || sizeof(T) == 0) return;
  Global::deallocate(p, Layout::from_size_align_unchecked(n * sizeof(T), alignof(T)));
}

}  // namespace keel::alloc::alloc

namespace keel::core::fmt {
template <> struct Debug<::keel::alloc::alloc::Global> {
  static Result fmt(::keel::alloc::alloc::Global, Formatter& f) { return f.write_str(Str("Global")); }
};
}  // namespace keel::core::fmt
