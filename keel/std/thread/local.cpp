/*
 * Raises the panic for a destroyed thread-local, reporting the caller's location and an
 * AccessError as the cause.
 */
#include "keel/std/thread/local.hpp"

namespace keel::std::thread {

void access_failed(const Location& loc) {
  AccessError e;
  core::result::unwrap_failed(core::str::Str("cannot access a Thread Local Storage value during or after destruction"),
                              &e, &core::fmt::debug_thunk<AccessError>, loc);
}

}  // namespace keel::std::thread
