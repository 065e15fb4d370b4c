#include "keel/std/sys/unix/locks/pthread_rwlock.hpp"

#include <cerrno>
#include <new>

#include "keel/alloc/alloc.hpp"
#include "keel/core/fmt/format_string.hpp"

namespace keel::std::sys::unix::locks::pthread_rwlock {

namespace {
// Each use names its own line.
#define LOC KEEL_LOC_HERE("library/std/src/sys/unix/locks/pthread_rwlock")
}

namespace {
// The locks this thread holds for reading, with how often. glibc blocks forever when a thread
// that holds a read lock asks for the write lock of the same lock; `write` looks here first and
// panics instead. Plain data with no destructor, so it stays usable while the thread's locals
// are destroyed. A thread that holds more than READ_SLOTS locks for reading at once is tracked
// for the first READ_SLOTS of them.
constexpr usize READ_SLOTS = 8;
struct ReadHold {
  const RwLock* lock;
  usize depth;
};
constinit thread_local ReadHold READ_HOLDS[READ_SLOTS] = {};

void note_read(const RwLock* l) noexcept {
  ReadHold* free_slot = nullptr;
  for (ReadHold& h : READ_HOLDS) {
    if (h.lock == l) {
      ++h.depth;
      return;
    }
    if (!h.lock && !free_slot) free_slot = &h;
  }
  if (free_slot) *free_slot = ReadHold{l, 1};
}
void note_read_unlock(const RwLock* l) noexcept {
  for (ReadHold& h : READ_HOLDS) {
    if (h.lock == l) {
      if (--h.depth == 0) h.lock = nullptr;
      return;
    }
  }
}
bool holds_read(const RwLock* l) noexcept {
  for (const ReadHold& h : READ_HOLDS)
    if (h.lock == l) return true;
  return false;
}
}  // namespace

void RwLock::read() {
  int r = pthread_rwlock_rdlock(&inner);
  if (r == 0 && write_locked) {
    pthread_rwlock_unlock(&inner);
    core::panicking::panic(core::str::Str("rwlock read lock would result in deadlock"), LOC);
  }
  if (r == 0) {
    num_readers.fetch_add(1, ::std::memory_order_relaxed);
    note_read(this);
    return;
  }
  if (r == EDEADLK) core::panicking::panic(core::str::Str("rwlock read lock would result in deadlock"), LOC);
  if (r == EAGAIN) core::panicking::panic(core::str::Str("rwlock maximum reader count exceeded"), LOC);
  core::panicking::panic_at(LOC,
                            "assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`: unexpected error during rwlock read lock: {:?}",
                            r, 0, r);
}

bool RwLock::try_read() noexcept {
  int r = pthread_rwlock_tryrdlock(&inner);
  if (r != 0) return false;
  if (write_locked) {
    pthread_rwlock_unlock(&inner);
    return false;
  }
  num_readers.fetch_add(1, ::std::memory_order_relaxed);
  note_read(this);
  return true;
}

void RwLock::write() {
  if (holds_read(this)) core::panicking::panic(core::str::Str("rwlock write lock would result in deadlock"), LOC);
  int r = pthread_rwlock_wrlock(&inner);
  if (r == 0) {
    if (write_locked || num_readers.load(::std::memory_order_relaxed) != 0) {
      pthread_rwlock_unlock(&inner);
      core::panicking::panic(core::str::Str("rwlock write lock would result in deadlock"), LOC);
    }
  } else if (r == EDEADLK || num_readers.load(::std::memory_order_relaxed) != 0) {
    core::panicking::panic(core::str::Str("rwlock write lock would result in deadlock"), LOC);
  }
  write_locked = true;
}

bool RwLock::try_write() noexcept {
  if (pthread_rwlock_trywrlock(&inner) != 0) return false;
  if (write_locked || num_readers.load(::std::memory_order_relaxed) != 0) {
    pthread_rwlock_unlock(&inner);
    return false;
  }
  write_locked = true;
  return true;
}

void RwLock::read_unlock() noexcept {
  note_read_unlock(this);
  num_readers.fetch_sub(1, ::std::memory_order_relaxed);
  pthread_rwlock_unlock(&inner);
}

void RwLock::write_unlock() noexcept {
  write_locked = false;
  pthread_rwlock_unlock(&inner);
}

RwLock* RwLock::init() {
  void* p = __keel_alloc(sizeof(RwLock), alignof(RwLock));
  if (!p) ::keel::alloc::alloc::handle_alloc_error(core::alloc::Layout::of<RwLock>());
  return ::new (p) RwLock();
}

void RwLock::destroy(RwLock* l) noexcept {
  // Still held: leak rather than destroy a locked lock.
  if (l->write_locked || l->num_readers.load(::std::memory_order_relaxed) != 0) return;
  pthread_rwlock_destroy(&l->inner);
  __keel_dealloc(l, sizeof(RwLock), alignof(RwLock));
}

void RwLock::cancel_init(RwLock* l) noexcept {
  pthread_rwlock_destroy(&l->inner);
  __keel_dealloc(l, sizeof(RwLock), alignof(RwLock));
}

}  // namespace keel::std::sys::unix::locks::pthread_rwlock

#undef LOC
