// The fatal runtime error: "fatal runtime error: ", the message and a line feed on the raw
// standard error (write failures ignored), then abort. Never returns; allocates nothing.
#pragma once

#include "keel/core/fmt/mod.hpp"

namespace keel::std::sys_common::util {

KEEL_EXPORT KEEL_NORETURN KEEL_COLD void rtabort(const core::fmt::Arguments& message) noexcept;
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void rtabort_str(core::str::Str message) noexcept;

}  // namespace keel::std::sys_common::util
