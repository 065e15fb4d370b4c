#include "keel/std/sys/unix/stdio.hpp"

#include <cerrno>

#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::stdio {

void write_stderr_raw(const void* bytes, usize len) noexcept {
  const char* p = static_cast<const char*>(bytes);
  int saved = errno;
  while (len > 0) {
    usize chunk = len > 2147483646u ? 2147483646u : len;
    ssize_t n = libc::calls().write(2, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    p += n;
    len -= static_cast<usize>(n);
  }
  errno = saved;
}

core::fmt::Result RawStderrSink::write_str(core::str::Str s) {
  write_stderr_raw(s.data(), s.len());
  return core::result::Ok();
}

}  // namespace keel::std::sys::unix::stdio
