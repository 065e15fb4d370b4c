#include "keel/std/sys/unix/locks/pthread_mutex.hpp"

#include <new>

#include "keel/alloc/alloc.hpp"
#include "keel/std/sys/unix/locks/errors.hpp"

namespace keel::std::sys::unix::locks::pthread_mutex {

Mutex* Mutex::init() {
  void* p = __keel_alloc(sizeof(Mutex), alignof(Mutex));
  if (!p) ::keel::alloc::alloc::handle_alloc_error(core::alloc::Layout::of<Mutex>());
  Mutex* m = ::new (p) Mutex();
  pthread_mutexattr_t attr;
  int r = pthread_mutexattr_init(&attr);
  if (r != 0) errors::unwrap_os_failed(r);
  r = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
  if (r != 0) errors::unwrap_os_failed(r);
  r = pthread_mutex_init(&m->inner, &attr);
  if (r != 0) errors::unwrap_os_failed(r);
  pthread_mutexattr_destroy(&attr);
  return m;
}

void Mutex::destroy(Mutex* m) noexcept {
  // A mutex still held (a leaked guard) is leaked rather than destroyed while locked.
  if (pthread_mutex_trylock(&m->inner) != 0) return;
  pthread_mutex_unlock(&m->inner);
  pthread_mutex_destroy(&m->inner);
  __keel_dealloc(m, sizeof(Mutex), alignof(Mutex));
}

void Mutex::cancel_init(Mutex* m) noexcept {
  pthread_mutex_destroy(&m->inner);
  __keel_dealloc(m, sizeof(Mutex), alignof(Mutex));
}

}  // namespace keel::std::sys::unix::locks::pthread_mutex
