// Ending the process: `exit` runs the shutdown work once (flushing standard output), then C
// exit; `abort` ends it at once with SIGABRT, flushing nothing. Neither returns; destructors of
// values alive on any thread's stack do not run.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::std::process {

KEEL_EXPORT KEEL_NORETURN void exit(i32 code);
KEEL_EXPORT KEEL_NORETURN void abort();

}  // namespace keel::std::process
