// Raising the exception object, for the library's own raising frames only (not installed for
// callers): `__keel_start_panic` and the panic entry of keel/std/panicking.cpp share this body,
// inlined, so that the frame that ran the hook is the one that calls the unwinder and the
// unwinder's two walks pass one frame fewer on each side.
#pragma once

#include "keel/alloc/alloc.hpp"
#include "keel/panic_unwind/imp.hpp"

extern "C" {
// Set while the thread runs inside at least one __keel_try (catch_frame.S).
extern __attribute__((visibility("hidden"), tls_model("initial-exec"))) constinit thread_local keel::u8
    __keel_catch_boundary_active;
}

namespace keel::panic_unwind::real_imp {

// Builds the exception object around the boxed payload `cause` and raises it; returns the
// unwinder's code when nothing caught it.
__attribute__((always_inline)) inline u32 raise_cause(core::panic::RawAny cause) {
  void* p = __keel_alloc(sizeof(Exception), alignof(Exception));
  if (!p) alloc::alloc::handle_alloc_error(core::alloc::Layout::of<Exception>());
  auto* ex = static_cast<Exception*>(p);
  ex->exception_class = KEEL_EXCEPTION_CLASS;
  ex->exception_cleanup = &panic::exception_cleanup;
  for (auto& w : ex->private_) w = 0;
  ex->cause = cause;
  return static_cast<u32>(unwind::libunwind::_Unwind_RaiseException(reinterpret_cast<::_Unwind_Exception*>(ex)));
}

// What `__keel_start_panic` does, inlined into its caller.
__attribute__((always_inline)) inline u32 start_panic(core::panic::BoxMeUpRef payload) {
  if (__keel_catch_boundary_active == 0) return unwind::libunwind::URC_END_OF_STACK;
  return raise_cause(payload.take_box());
}

}  // namespace keel::panic_unwind::real_imp
