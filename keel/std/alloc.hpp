// The allocation-error hook and the system allocator.
//
//   keel::std::alloc::set_alloc_error_hook([](Layout l) { ... });  // then abort follows anyway
#pragma once

#include "keel/alloc/alloc.hpp"

namespace keel::std::alloc {

using core::alloc::Layout;
using Hook = void (*)(Layout);

// Swaps `hook` in (sequentially consistent); the previous one is dropped.
KEEL_EXPORT void set_alloc_error_hook(Hook hook) noexcept;
// Swaps the default back in and returns the previous hook (the default if none was set).
KEEL_EXPORT Hook take_alloc_error_hook() noexcept;
// Writes "memory allocation of {} bytes failed\n" to the raw standard error (or panics with it,
// without the line feed, when the program was built to panic on allocation failure).
KEEL_EXPORT void default_alloc_error_hook(Layout layout);

// The system allocator: `malloc` and friends, with the aligned path. Stateless.
struct KEEL_EXPORT System {
  static void* alloc(Layout l) noexcept;
  static void* alloc_zeroed(Layout l) noexcept;
  static void dealloc(void* p, Layout l) noexcept;
  static void* realloc(void* p, Layout l, usize new_size) noexcept;
};

}  // namespace keel::std::alloc

namespace keel::core::fmt {
template <> struct Debug<std::alloc::System> {
  static Result fmt(std::alloc::System, Formatter& f) { return f.write_str(Str("System")); }
};
}  // namespace keel::core::fmt
