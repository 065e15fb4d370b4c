// The bytes of one environment variable, read straight from the process environment, for the
// runtime's own settings (KEEL_BACKTRACE). The bytes point into the environment block: read
// them before anything can change the environment. Allocates nothing, never panics.
#pragma once

#include "keel/core/option/option.hpp"
#include "keel/core/slice/slice.hpp"

namespace keel::std::sys::unix::os {

KEEL_EXPORT core::option::Option<core::slice::Slice<const u8>> getenv_raw(const char* name) noexcept;

}  // namespace keel::std::sys::unix::os
