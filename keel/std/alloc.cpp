/*
 * Keeps one process-wide hook for failed allocations and forwards System to the __kdl functions.
 * keel_oom loads the hook, runs it and then aborts, so a hook that returns can report a failure
 * but not recover from it. A null HOOK means the default, and each reader translates it.
 */
#include "keel/std/alloc.hpp"

#include <atomic>

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/process.hpp"
#include "keel/std/sys/unix/stdio.hpp"

namespace keel::std::alloc {

namespace {
// Null stands for the default hook.
::std::atomic<Hook> HOOK{nullptr};
}  // namespace

void set_alloc_error_hook(Hook hook) noexcept { HOOK.exchange(hook, ::std::memory_order_seq_cst); }

Hook take_alloc_error_hook() noexcept {
  Hook h = HOOK.exchange(nullptr, ::std::memory_order_seq_cst);
  // Callers never see the null: after one set, the first take returns that hook and the second
  // returns the default.
  return h ? h : &default_alloc_error_hook;
}

void default_alloc_error_hook(Layout layout) {
  usize size = layout.size();
  if (__keel_alloc_error_handler_should_panic == 0) {
    sys::unix::stdio::RawStderrSink err;
    (void)core::fmt::write_to(err, "memory allocation of {} bytes failed\n", size);
    return;
  }
  core::panicking::panic_at(KEEL_LOC("library/std/src/alloc", 341, 9), "memory allocation of {} bytes failed", size);
}

void* System::alloc(Layout l) noexcept { return __kdl_alloc(l.size(), l.align()); }
void* System::alloc_zeroed(Layout l) noexcept { return __kdl_alloc_zeroed(l.size(), l.align()); }
void System::dealloc(void* p, Layout l) noexcept { __kdl_dealloc(p, l.size(), l.align()); }
void* System::realloc(void* p, Layout l, usize new_size) noexcept {
  return __kdl_realloc(p, l.size(), l.align(), new_size);
}

}  // namespace keel::std::alloc

extern "C" void keel_oom(keel::core::alloc::Layout layout) {
  keel::std::alloc::Hook h = keel::std::alloc::HOOK.load(::std::memory_order_seq_cst);
  (h ? h : &keel::std::alloc::default_alloc_error_hook)(layout);
  keel::std::process::abort();
}
