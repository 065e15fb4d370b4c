// The platform mutex: one pthread_mutex_t, from the static initialiser (PTHREAD_MUTEX_NORMAL on
// glibc: relocking from the owner deadlocks instead of being undefined). `Mutex::init` makes a
// boxed one of that type explicitly.
#pragma once

#include <pthread.h>

#include "keel/std/sys_common/lazy_box.hpp"

namespace keel::std::sys::unix::locks::pthread_mutex {

struct KEEL_EXPORT Mutex {
  pthread_mutex_t inner = PTHREAD_MUTEX_INITIALIZER;

  void lock() noexcept { pthread_mutex_lock(&inner); }
  void unlock() noexcept { pthread_mutex_unlock(&inner); }
  bool try_lock() noexcept { return pthread_mutex_trylock(&inner) == 0; }

  // LazyBox operations.
  static Mutex* init();
  static void destroy(Mutex* m) noexcept;
  static void cancel_init(Mutex* m) noexcept;
};

// A mutex in static storage (no attribute, never destroyed).
struct StaticMutex {
  Mutex m;
  void lock() noexcept { m.lock(); }
  void unlock() noexcept { m.unlock(); }
};

// The mutex of the public lock types, stored inline. Sound because it never moves: it can be
// neither copied nor moved, nor can the lock types that hold it, so the pthread_mutex_t stays
// at one address from construction to destruction. The static initialiser gives the default
// type, which on glibc is PTHREAD_MUTEX_NORMAL (relocking from the owner deadlocks). Nothing to
// destroy: an unlocked glibc mutex of that type owns no resource, and one still held (a leaked
// guard) is left as it is.
class MovableMutex {
 public:
  constexpr MovableMutex() noexcept = default;
  MovableMutex(const MovableMutex&) = delete;
  MovableMutex& operator=(const MovableMutex&) = delete;
  Mutex* raw() const noexcept { return &m_; }
  void lock() const noexcept { m_.lock(); }
  void unlock() const noexcept { m_.unlock(); }
  bool try_lock() const noexcept { return m_.try_lock(); }

 private:
  mutable Mutex m_;
};

}  // namespace keel::std::sys::unix::locks::pthread_mutex
