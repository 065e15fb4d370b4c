#include "keel/std/sys_common/remutex.hpp"

#include "keel/core/panicking.hpp"
#include "keel/core/str/str.hpp"

namespace keel::std::sys_common::remutex {

namespace {
// Initial-exec: the address is the thread pointer plus a constant, with no call to the dynamic
// loader's lookup (the library already takes static thread-local storage).
__attribute__((tls_model("initial-exec"))) constinit thread_local u8 X = 0;
}

usize current_thread_unique_ptr() noexcept { return reinterpret_cast<usize>(&X); }

void lock_count_overflow() {
  core::panicking::panic(core::str::Str("lock count overflow in reentrant mutex"),
                         KEEL_LOC_HERE("library/std/src/sys_common/remutex"));
}

}  // namespace keel::std::sys_common::remutex
