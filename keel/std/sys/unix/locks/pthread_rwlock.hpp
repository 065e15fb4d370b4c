// The platform reader-writer lock: a pthread_rwlock_t, a flag set while a writer holds it, and
// the count of readers. Taking it again from a thread that holds it panics ("rwlock read lock
// would result in deadlock", "rwlock write lock would result in deadlock") after releasing it.
#pragma once

#include <atomic>
#include <pthread.h>

#include "keel/std/sys_common/lazy_box.hpp"

namespace keel::std::sys::unix::locks::pthread_rwlock {

struct KEEL_EXPORT RwLock {
  pthread_rwlock_t inner = PTHREAD_RWLOCK_INITIALIZER;
  bool write_locked = false;
  ::std::atomic<usize> num_readers{0};

  void read();
  bool try_read() noexcept;
  void write();
  bool try_write() noexcept;
  void read_unlock() noexcept;
  void write_unlock() noexcept;

  static RwLock* init();
  static void destroy(RwLock* l) noexcept;
  static void cancel_init(RwLock* l) noexcept;
};

// A reader-writer lock in static storage (the environment and panic-hook locks).
struct StaticRwLock {
  RwLock l;
};

class MovableRwLock {
 public:
  constexpr MovableRwLock() noexcept = default;
  RwLock* raw() const { return box_.get(); }

 private:
  sys_common::lazy_box::LazyBox<RwLock> box_;
};

}  // namespace keel::std::sys::unix::locks::pthread_rwlock
