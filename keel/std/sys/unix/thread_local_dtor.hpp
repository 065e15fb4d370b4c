// Thread-exit destructors: `register_dtor(t, dtor)` arranges for `dtor(t)` to run when the
// calling thread exits (for the main thread, at process exit).
#pragma once

#include "keel/core/primitive.hpp"

namespace keel::std::sys::unix::thread_local_dtor {

KEEL_EXPORT void register_dtor(void* t, void (*dtor)(void*));

}  // namespace keel::std::sys::unix::thread_local_dtor
