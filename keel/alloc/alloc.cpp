/*
 * Forwards the four allocation entry points to the default allocator and carries a failed
 * allocation to its end. handle_alloc_error passes the layout through rt_error to
 * __keel_alloc_error_handler, then to __kg_oom, which rebuilds it for keel_oom. __kdl_oom and
 * ct_error panic instead.
 */
#include "keel/alloc/alloc.hpp"

#include "keel/core/fmt/format_string.hpp"

extern "C" {

void* __keel_alloc(keel::usize size, keel::usize align) { return __kdl_alloc(size, align); }
void __keel_dealloc(void* ptr, keel::usize size, keel::usize align) { __kdl_dealloc(ptr, size, align); }
void* __keel_realloc(void* ptr, keel::usize old_size, keel::usize align, keel::usize new_size) {
  return __kdl_realloc(ptr, old_size, align, new_size);
}
void* __keel_alloc_zeroed(keel::usize size, keel::usize align) { return __kdl_alloc_zeroed(size, align); }

// keel defines its own handler, so the error path goes to `__kg_oom`.
void __keel_alloc_error_handler(keel::usize size, keel::usize align) { __kg_oom(size, align); }

void __kg_oom(keel::usize size, keel::usize align) {
  // On the path from rt_error both numbers come from an existing Layout, so they are not checked
  // again.
  keel_oom(keel::core::alloc::Layout::from_size_align_unchecked(size, align));
}

// Drops the alignment: a request for 64 bytes aligned to 16 reports just the 64.
void __kdl_oom(keel::usize size, keel::usize) {
  keel::core::panicking::panic_at(KEEL_LOC("library/alloc/src/alloc", 408, 9), "memory allocation of {} bytes failed",
                                  size);
}

}  // extern "C"

namespace keel::alloc::alloc {

void handle_alloc_error(Layout layout) { handle_alloc_error_ns::rt_error(layout); }

namespace handle_alloc_error_ns {
void rt_error(Layout layout) { __keel_alloc_error_handler(layout.size(), layout.align()); }
void ct_error(Layout) {
  core::panicking::panic(core::str::Str("allocation failed"), KEEL_LOC("library/alloc/src/alloc", 380, 9));
}
}  // namespace handle_alloc_error_ns

}  // namespace keel::alloc::alloc
