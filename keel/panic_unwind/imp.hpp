// The exception object that carries a panic through the system unwinder, and the entry points
// around it: raising (`__keel_start_panic`), catching (`__keel_panic_cleanup`), the destruction
// of an uncaught object by someone else (`exception_cleanup`, then "Keel panics must be
// rethrown") and foreign exceptions at a catch boundary ("Keel cannot catch foreign
// exceptions").
//
// The object is 80 bytes, alignment 8, allocated with `__keel_alloc`:
//   0  exception class, the bytes "LOB\0KEEL" read as a big-endian u64
//   8  the clean-up callback
//  16  six words private to the unwinder (zero at creation)
//  64  the boxed payload: data pointer, then its table
// The first 64 bytes are the unwind-exception header the unwinder sees.
#pragma once

#include "keel/core/panic/box_me_up.hpp"
#include "keel/unwind/libunwind.hpp"

namespace keel::panic_unwind::real_imp {

inline constexpr u64 KEEL_EXCEPTION_CLASS = 0x4C4F42004B45454Cull;  // "LOB\0KEEL"

struct Exception {
  u64 exception_class;
  ::_Unwind_Exception_Cleanup_Fn exception_cleanup;
  u64 private_[6];
  core::panic::RawAny cause;
};
static_assert(sizeof(Exception) == 80 && alignof(Exception) == 8);

namespace panic {
// The unwinder's (or a foreign runtime's) way to destroy the object without catching it: frees
// the object and its payload, then `__keel_drop_panic`.
KEEL_EXPORT void exception_cleanup(::_Unwind_Reason_Code reason, ::_Unwind_Exception* exception);
}  // namespace panic

}  // namespace keel::panic_unwind::real_imp

extern "C" {
// Takes the payload out of `payload` (`take_box`), builds the exception object around it and
// raises it. Returns only when unwinding could not start or nothing caught it, with the
// unwinder's result code (5: end of stack; also, at once, when no catch boundary is active on
// the thread).
KEEL_EXPORT keel::u32 __keel_start_panic(keel::core::panic::BoxMeUpRef payload);
// At a catch boundary: the caught object's payload, the object itself freed. A foreign
// exception is deleted through its own callback, then `__keel_foreign_exception`.
KEEL_EXPORT keel::core::panic::RawAny __keel_panic_cleanup(void* exception);
// Fatal runtime error "Keel panics must be rethrown".
KEEL_EXPORT KEEL_NORETURN void __keel_drop_panic() noexcept;
// Fatal runtime error "Keel cannot catch foreign exceptions".
KEEL_EXPORT KEEL_NORETURN void __keel_foreign_exception() noexcept;

// What the catch boundary gives back: rax as the protected function left it, and the caught
// exception object (null when the function returned).
struct KeelTryResult {
  keel::u64 value;
  void* exception;
};

// The catch boundary: calls `f(data)` from a frame (catch_frame.S) whose personality is
// `keel_eh_personality` and whose table marks the call a catch. When `f` returns, `value` is
// what it left in rax (its value, when that is returned in rax alone) and `exception` is null;
// when an exception unwound to the frame, `exception` is the exception object. A caller may
// call it through a pointer of type `R (*)(void*)` for `f` and `{R, void*}` for the result when
// R is returned in rax alone (an integer, an enumeration, a pointer).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((noplt))
#endif
KEEL_EXPORT KeelTryResult __keel_try(void (*f)(void*), void* data);
}

namespace keel::panic_unwind::real_imp {
// Whether a catch boundary is active on the calling thread. A panic raised where none is could
// only be caught by a foreign runtime's catch-all (a C++ `catch (...)` such as a test
// framework's), which would swallow it: it is not raised at all, and `__keel_start_panic`
// returns the end-of-stack code as if the unwinder had found no handler.
KEEL_EXPORT bool catch_boundary_active() noexcept;
}  // namespace keel::panic_unwind::real_imp
