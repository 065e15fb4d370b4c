#include "keel/std/sys/unix/locks/pthread_mutex.hpp"

#include <new>

#include "keel/alloc/alloc.hpp"
#include "keel/std/sys/unix/locks/errors.hpp"

namespace keel::std::sys::unix::locks::pthread_mutex {

namespace {
// A block of its own cache line: a contended mutex then shares its line with nothing else.
constexpr usize BLOCK_SIZE = 64, BLOCK_ALIGN = 64;
static_assert(sizeof(Mutex) <= BLOCK_SIZE);
}  // namespace

Mutex* Mutex::init() {
  void* p = __keel_alloc(BLOCK_SIZE, BLOCK_ALIGN);
  if (!p) ::keel::alloc::alloc::handle_alloc_error(core::alloc::Layout::from_size_align_unchecked(BLOCK_SIZE, BLOCK_ALIGN));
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
  __keel_dealloc(m, BLOCK_SIZE, BLOCK_ALIGN);
}

void Mutex::cancel_init(Mutex* m) noexcept {
  pthread_mutex_destroy(&m->inner);
  __keel_dealloc(m, BLOCK_SIZE, BLOCK_ALIGN);
}

}  // namespace keel::std::sys::unix::locks::pthread_mutex
