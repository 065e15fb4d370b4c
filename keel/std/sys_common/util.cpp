/*
 * Writes a fatal error straight to the raw standard error stream and aborts.
 */
#include "keel/std/sys_common/util.hpp"

#include "keel/std/sys/unix/mod.hpp"
#include "keel/std/sys/unix/stdio.hpp"

namespace keel::std::sys_common::util {

void rtabort(const core::fmt::Arguments& message) noexcept {
  sys::unix::stdio::RawStderrSink err;
  (void)err.write_str(core::str::Str("fatal runtime error: "));
  (void)core::fmt::write(err, message);
  (void)err.write_str(core::str::Str("\n"));
  sys::unix::abort_internal();
}

void rtabort_str(core::str::Str message) noexcept {
  // The message is the only literal piece of a format without arguments, so braces in it are not
  // treated as placeholders.
  const core::str::Str pieces[1] = {message};
  rtabort(core::fmt::Arguments::new_const(core::slice::Slice<const core::str::Str>(pieces, 1)));
}

}  // namespace keel::std::sys_common::util
