// The platform part of start-up, and abort.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::std::sys::unix {

// Start-up steps 1 to 5: valid standard descriptors, the SIGPIPE disposition, the stack-overflow
// handlers, the main thread's system name.
KEEL_EXPORT void init(isize argc, const u8* const* argv, u8 sigpipe);
// Platform clean-up at shutdown.
KEEL_EXPORT void cleanup();
// C abort(): ends the process with SIGABRT, flushing nothing.
KEEL_EXPORT KEEL_NORETURN void abort_internal() noexcept;

namespace os {
// C exit(code).
KEEL_EXPORT KEEL_NORETURN void exit(i32 code);
}  // namespace os

// SIGPIPE modes of `lang_start_internal`.
inline constexpr u8 SIGPIPE_INHERIT = 1, SIGPIPE_SIG_IGN = 2, SIGPIPE_SIG_DFL = 3;

}  // namespace keel::std::sys::unix
