/*
 * Wraps a raw OS error code in an I/O error and panics with it as a failed `unwrap` would, so
 * callers holding only a return code need no `Result`.
 */
#include "keel/std/sys/unix/locks/errors.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/io/error.hpp"

namespace keel::std::sys::unix::locks::errors {

void unwrap_os_failed(int code) {
  ::keel::std::io::Error e = ::keel::std::io::Error::from_raw_os_error(code);
  core::result::unwrap_failed(core::str::Str("called `Result::unwrap()` on an `Err` value"), &e,
                              &core::fmt::debug_thunk<::keel::std::io::Error>, KEEL_LOC_HERE("library/std/src/sys/unix/locks/pthread_mutex"));
}

}  // namespace keel::std::sys::unix::locks::errors
