// The inline condition variable paired with the inline mutex: one 32-bit sequence word. A waiter
// reads the word, unlocks, and sleeps while the word is unchanged; a notification bumps the word
// and wakes one or all sleepers, so one that comes between the unlock and the sleep is not lost.
// A notification with no waiter makes no system call.
// Timed waits take an absolute wall-clock deadline (capped at 1000 years from now) and decide
// "timed out" by the monotonic clock. Wake-ups may be spurious.
#pragma once

#include <atomic>

#include "keel/core/time/duration.hpp"
#include "keel/std/sys/unix/locks/futex_mutex.hpp"

namespace keel::std::sys::unix::locks::futex_condvar {

struct KEEL_EXPORT Condvar {
  ::std::atomic<u32> futex{0};    // the sequence: bumped by every notification
  ::std::atomic<u32> waiters{0};  // threads between their sequence read and their wake-up

  void notify_one() noexcept;
  void notify_all() noexcept;
  // The caller holds `m`; it holds it again on return.
  void wait(futex_mutex::Mutex* m) noexcept;
  // True when woken before `dur` passed (by the monotonic clock). Panics (an equality assertion)
  // when the wall clock cannot be read.
  bool wait_timeout(futex_mutex::Mutex* m, core::time::Duration dur);
};

class MovableCondvar {
 public:
  constexpr MovableCondvar() noexcept = default;
  MovableCondvar(const MovableCondvar&) = delete;
  MovableCondvar& operator=(const MovableCondvar&) = delete;
  Condvar* raw() const noexcept { return &c_; }

 private:
  mutable Condvar c_;
};

}  // namespace keel::std::sys::unix::locks::futex_condvar
