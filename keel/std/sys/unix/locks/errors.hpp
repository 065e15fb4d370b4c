// Failure reports shared by the lock implementations.
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::std::sys::unix::locks::errors {

// Panics with "called `Result::unwrap()` on an `Err` value" and the OS error of `code`.
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void unwrap_os_failed(int code);

}  // namespace keel::std::sys::unix::locks::errors
