#include "keel/std/sys/unix/mod.hpp"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include "keel/core/str/str.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/stack_overflow.hpp"
#include "keel/std/sys_common/util.hpp"

namespace keel::std::sys::unix {

void init(isize, const u8* const*, u8 sigpipe) {
  // 1. Descriptors 0 to 2: reopen "/dev/null" over any that is closed. The open yields the
  // lowest free descriptor, which is the closed one.
  for (int fd = 0; fd <= 2; ++fd) {
    if (libc::calls().fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      if (libc::calls().open("/dev/null", O_RDWR, 0) == -1) libc::calls().abort();
    }
  }
  // 2. SIGPIPE per the mode byte.
  sighandler_t handler;
  switch (sigpipe) {
    case SIGPIPE_INHERIT: handler = nullptr; break;
    case SIGPIPE_SIG_IGN: handler = SIG_IGN; break;
    case SIGPIPE_SIG_DFL: handler = SIG_DFL; break;
    default:
      core::panicking::panic(core::str::Str("internal error: entered unreachable code"),
                             KEEL_LOC("library/std/src/sys/unix/mod", 175, 22));
  }
  if (sigpipe != SIGPIPE_INHERIT && libc::calls().signal(SIGPIPE, handler) == SIG_ERR)
    sys_common::util::rtabort_str(core::str::Str("assertion failed: signal(libc::SIGPIPE, handler) != libc::SIG_ERR"));
  // 3. Stack-overflow handlers and the main thread's alternate signal stack.
  stack_overflow::imp::init();
  // 4. Arguments: read from the process on demand, nothing to store.
  // 5. The main thread's system name; the result is ignored.
  (void)libc::calls().pthread_setname_np(::pthread_self(), "main");
}

void cleanup() {
  // The main thread's alternate signal stack.
  stack_overflow::cleanup();
}

void abort_internal() noexcept {
  libc::calls().abort();
  __builtin_trap();
}

namespace os {
void exit(i32 code) {
  libc::calls().exit(code);
  __builtin_unreachable();
}
}  // namespace os

}  // namespace keel::std::sys::unix
