// The wall-clock deadline of a timed condition-variable wait, shared by the condition variables.
#pragma once

#include <time.h>

#include "keel/core/panic/location.hpp"
#include "keel/core/time/duration.hpp"

namespace keel::std::sys::unix::locks::wall_deadline {

// Cuts `dur` to 1000 years (a shorter wait is allowed: wake-ups may be spurious) and returns the
// wall-clock time `dur` from now, saturated at the largest time. A failing clock read panics at
// `loc`, the calling wait's own location.
struct timespec after(core::time::Duration& dur, const core::panic::location::Location& loc);

}  // namespace keel::std::sys::unix::locks::wall_deadline
