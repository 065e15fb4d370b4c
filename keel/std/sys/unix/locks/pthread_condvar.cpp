/*
 * Implements the timed wait and the heap creation and teardown of the platform condition variable;
 * the wait sleeps until a wall-clock deadline but judges its outcome by monotonic time.
 */
#include "keel/std/sys/unix/locks/pthread_condvar.hpp"

#include <new>
#include <sys/time.h>

#include "keel/alloc/alloc.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/locks/wall_deadline.hpp"
#include "keel/std/sys/unix/time.hpp"

namespace keel::std::sys::unix::locks::pthread_condvar {

bool Condvar::wait_timeout(pthread_mutex::Mutex* m, core::time::Duration dur) {
  auto start = time::inner::Instant::now();
  struct timespec deadline = wall_deadline::after(dur, KEEL_LOC_HERE("library/std/src/sys/unix/locks/pthread_condvar"));
  // The result is dropped: a notification, a timeout and a spurious return all go on to the
  // elapsed-time check.
  libc::calls().pthread_cond_timedwait(&inner, &m->inner, &deadline);
  auto elapsed = time::inner::Instant::now().checked_sub_instant(start);
  // When no difference can be formed, zero elapsed counts as woken in time, unless `dur` itself is
  // zero.
  core::time::Duration e = elapsed.is_some() ? *elapsed : core::time::Duration();
  return e < dur;
}

Condvar* Condvar::init() {
  void* p = __keel_alloc(sizeof(Condvar), alignof(Condvar));
  if (!p) ::keel::alloc::alloc::handle_alloc_error(core::alloc::Layout::of<Condvar>());
  return ::new (p) Condvar();
}

void Condvar::destroy(Condvar* c) noexcept {
  pthread_cond_destroy(&c->inner);
  __keel_dealloc(c, sizeof(Condvar), alignof(Condvar));
}

}  // namespace keel::std::sys::unix::locks::pthread_condvar
