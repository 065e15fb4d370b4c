// A condition variable that checks it is only ever used with one mutex ("attempted to use a
// condition variable with two mutexes"). Nothing is allocated: the platform condition variable
// is a word inside it, bound to the address of the mutex it first waits with.
#pragma once

#include <atomic>

#include "keel/std/sys/unix/locks/futex_condvar.hpp"

namespace keel::std::sys_common::condvar {

using sys::unix::locks::futex_mutex::MovableMutex;
using sys::unix::locks::futex_mutex::Mutex;

namespace check {
class KEEL_EXPORT SameMutexCheck {
 public:
  constexpr SameMutexCheck() noexcept : addr_(nullptr) {}
  // Binds to `mutex`'s block on the first wait; panics if a later wait uses another.
  void verify(const MovableMutex& mutex) const;

 private:
  mutable ::std::atomic<void*> addr_;
};
}  // namespace check

class KEEL_EXPORT Condvar {
 public:
  constexpr Condvar() noexcept = default;
  void notify_one() const { inner_.raw()->notify_one(); }
  void notify_all() const { inner_.raw()->notify_all(); }
  // The caller holds `mutex`.
  void wait(const MovableMutex& mutex) const {
    check_.verify(mutex);
    inner_.raw()->wait(mutex.raw());
  }
  // True when woken before the timeout.
  bool wait_timeout(const MovableMutex& mutex, core::time::Duration dur) const {
    check_.verify(mutex);
    return inner_.raw()->wait_timeout(mutex.raw(), dur);
  }

 private:
  sys::unix::locks::futex_condvar::MovableCondvar inner_;
  check::SameMutexCheck check_;
};

}  // namespace keel::std::sys_common::condvar
