#include "keel/std/sys/unix/locks/errors.hpp"

#include <string.h>

#include "keel/core/fmt/format_string.hpp"

namespace keel::std::sys::unix::locks::errors {

namespace {
// The error as the I/O error type prints it in debug form, until that type is available here.
struct OsCode {
  int code;
};
}  // namespace
}  // namespace keel::std::sys::unix::locks::errors

namespace keel::core::fmt {
template <> struct Debug<std::sys::unix::locks::errors::OsCode> {
  static Result fmt(const std::sys::unix::locks::errors::OsCode& e, Formatter& f) {
    char buf[128];
    const char* msg = ::strerror_r(e.code, buf, sizeof buf);
    return write_to(f, "Os {{ code: {}, message: \"{}\" }}", e.code, Str(msg));
  }
};
}  // namespace keel::core::fmt

namespace keel::std::sys::unix::locks::errors {
void unwrap_os_failed(int code) {
  OsCode e{code};
  core::result::unwrap_failed(core::str::Str("called `Result::unwrap()` on an `Err` value"), &e,
                              &core::fmt::debug_thunk<OsCode>, KEEL_LOC("library/std/src/sys/unix/locks/pthread_mutex", 0, 0));
}
}  // namespace keel::std::sys::unix::locks::errors
