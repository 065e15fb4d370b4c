/*
 * Implements the two ways an exception object ends: __keel_panic_cleanup takes the payload out at
 * a catch boundary, and exception_cleanup runs when something else destroys the object. Both copy
 * the cause out before they free the object that holds it. The first hands the payload to its
 * caller, while the second drops it and then ends the process.
 */
#include "keel/panic_unwind/imp.hpp"

#include "keel/alloc/alloc.hpp"
#include "keel/panic_unwind/raise.hpp"
#include "keel/std/sys_common/util.hpp"

// Set by the outermost __keel_try (catch_frame.S) of the thread while it runs.
extern "C" {
constinit thread_local keel::u8 __keel_catch_boundary_active = 0;
}

namespace keel::panic_unwind::real_imp {

namespace {

void drop_payload(core::panic::RawAny cause) {
  const auto& header = cause.vtable->header;
  header.drop_in_place(cause.data);
  // A zero-size payload has no block to give back, so only its drop function runs.
  if (header.size != 0) __keel_dealloc(cause.data, header.size, header.align);
}
}  // namespace

bool catch_boundary_active() noexcept { return __keel_catch_boundary_active != 0; }

namespace panic {
void exception_cleanup(::_Unwind_Reason_Code, ::_Unwind_Exception* exception) {
  auto* ex = reinterpret_cast<Exception*>(exception);
  core::panic::RawAny cause = ex->cause;
  __keel_dealloc(ex, sizeof(Exception), alignof(Exception));
  drop_payload(cause);
  __keel_drop_panic();
}
}  // namespace panic

}  // namespace keel::panic_unwind::real_imp

using keel::panic_unwind::real_imp::Exception;
using keel::panic_unwind::real_imp::KEEL_EXCEPTION_CLASS;

extern "C" keel::u32 __keel_start_panic(keel::core::panic::BoxMeUpRef payload) {
  return keel::panic_unwind::real_imp::start_panic(payload);
}

extern "C" keel::core::panic::RawAny __keel_panic_cleanup(void* exception) {
  auto* ex = static_cast<Exception*>(exception);
  if (ex->exception_class != KEEL_EXCEPTION_CLASS) {
    // A foreign object has another layout, so its cause must not be read. The abort that follows
    // does not return, which keeps control from the lines below.
    keel::unwind::libunwind::_Unwind_DeleteException(static_cast<::_Unwind_Exception*>(exception));
    __keel_foreign_exception();
  }
  keel::core::panic::RawAny cause = ex->cause;
  __keel_dealloc(ex, sizeof(Exception), alignof(Exception));
  return cause;
}

extern "C" void __keel_drop_panic() noexcept {
  keel::std::sys_common::util::rtabort_str(keel::core::str::Str("Keel panics must be rethrown"));
}

extern "C" void __keel_foreign_exception() noexcept {
  keel::std::sys_common::util::rtabort_str(keel::core::str::Str("Keel cannot catch foreign exceptions"));
}
