/*
 * Raises the panics that end a failed spawn, or a scope in which a thread's panic was never
 * collected.
 */
#include "keel/std/thread/spawn.hpp"

#include "keel/core/fmt/format_string.hpp"

namespace keel::std::thread {

namespace detail {
void name_has_nul() {
  core::panicking::panic(core::str::Str("thread name may not contain interior null bytes"),
                         KEEL_LOC_HERE("library/std/src/thread/mod"));
}
// The error's debug form follows the text, as in "failed to spawn thread: Os { code: 11, ...".
void spawn_failed(const ::keel::std::io::Error& e) {
  core::result::unwrap_failed(core::str::Str("failed to spawn thread"), &e, &core::fmt::debug_thunk<::keel::std::io::Error>,
                              KEEL_LOC_HERE("library/std/src/thread/mod"));
}
}  // namespace detail

// Reached only when the scope's body itself succeeded; a panic of the body is resumed first.
void scoped_thread_panicked() {
  core::panicking::panic(core::str::Str("a scoped thread panicked"), KEEL_LOC_HERE("library/std/src/thread/scoped"));
}

}  // namespace keel::std::thread
