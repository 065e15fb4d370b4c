// The parker inside every thread record: a state word (EMPTY, PARKED, NOTIFIED) over a pthread
// mutex and condition variable. An unpark that comes first is remembered: the next park returns
// at once. Notifications do not accumulate. The parker never moves once built.
#pragma once

#include <atomic>
#include <pthread.h>

#include "keel/core/time/duration.hpp"

namespace keel::std::sys::unix::thread_parker {

inline constexpr usize EMPTY = 0, PARKED = 1, NOTIFIED = 2;

class KEEL_EXPORT Parker {
 public:
  Parker() noexcept : state_(EMPTY), lock_(PTHREAD_MUTEX_INITIALIZER), cvar_(PTHREAD_COND_INITIALIZER) {}
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;
  ~Parker();

  // Blocks until a notification is consumed. Called only by the owning thread.
  void park() const;
  // Blocks until notified or until about `d` has passed on the wall clock (at most 1000 years).
  void park_timeout(core::time::Duration d) const;
  // Notifies the owner; wakes it if it is parked.
  void unpark() const;

  usize state() const noexcept { return state_.load(::std::memory_order_seq_cst); }

 private:
  // Shared by every handle of the thread: changed through const references.
  mutable ::std::atomic<usize> state_;
  mutable pthread_mutex_t lock_;
  mutable pthread_cond_t cvar_;
};

}  // namespace keel::std::sys::unix::thread_parker
