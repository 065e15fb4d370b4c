// The platform condition variable: one pthread_cond_t with the default (wall) clock. Timed waits
// are capped at 1000 years and decide "timed out" by the monotonic clock.
#pragma once

#include <pthread.h>

#include "keel/core/time/duration.hpp"
#include "keel/std/sys/unix/locks/pthread_mutex.hpp"

namespace keel::std::sys::unix::locks::pthread_condvar {

struct KEEL_EXPORT Condvar {
  pthread_cond_t inner = PTHREAD_COND_INITIALIZER;

  void notify_one() noexcept { pthread_cond_signal(&inner); }
  void notify_all() noexcept { pthread_cond_broadcast(&inner); }
  void wait(pthread_mutex::Mutex* m) noexcept { pthread_cond_wait(&inner, &m->inner); }
  // True when woken before `dur` passed (by the monotonic clock).
  bool wait_timeout(pthread_mutex::Mutex* m, core::time::Duration dur);

  static Condvar* init();
  static void destroy(Condvar* c) noexcept;
  static void cancel_init(Condvar* c) noexcept { destroy(c); }
};

class MovableCondvar {
 public:
  constexpr MovableCondvar() noexcept = default;
  Condvar* raw() const { return box_.get(); }

 private:
  sys_common::lazy_box::LazyBox<Condvar> box_;
};

}  // namespace keel::std::sys::unix::locks::pthread_condvar
