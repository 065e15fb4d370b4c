// The platform mutex: one pthread_mutex_t. Lazily boxed ones are PTHREAD_MUTEX_NORMAL (relocking
// from the owner deadlocks instead of being undefined); static ones use the static initialiser.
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

// The lazily boxed mutex of the public lock types.
class MovableMutex {
 public:
  constexpr MovableMutex() noexcept = default;
  Mutex* raw() const { return box_.get(); }
  void lock() const { raw()->lock(); }
  void unlock() const { raw()->unlock(); }
  bool try_lock() const { return raw()->try_lock(); }

 private:
  sys_common::lazy_box::LazyBox<Mutex> box_;
};

}  // namespace keel::std::sys::unix::locks::pthread_mutex
