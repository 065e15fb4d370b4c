// The inline mutex of the public lock types: one 32-bit word, 0 unlocked, 1 locked, 2 locked with
// (possibly) sleeping waiters. Locking is one compare-and-swap when the word is 0; unlocking is
// one exchange, and a wake-up system call only when the word said 2. The word needs no set-up and
// no tear-down: there is nothing to allocate, and a mutex dropped while held (a leaked guard)
// leaves nothing behind that could be destroyed in a locked state. Relocking from the owning
// thread deadlocks.
#pragma once

#include <atomic>

#include "keel/core/primitive.hpp"

namespace keel::std::sys::unix::locks::futex_mutex {

inline constexpr u32 UNLOCKED = 0, LOCKED = 1, CONTENDED = 2;

struct KEEL_EXPORT Mutex {
  ::std::atomic<u32> futex{UNLOCKED};

  void lock() noexcept {
    u32 expected = UNLOCKED;
    if (!futex.compare_exchange_strong(expected, LOCKED, ::std::memory_order_acquire, ::std::memory_order_relaxed))
      lock_contended();
  }
  bool try_lock() noexcept {
    u32 expected = UNLOCKED;
    return futex.compare_exchange_strong(expected, LOCKED, ::std::memory_order_acquire, ::std::memory_order_relaxed);
  }
  void unlock() noexcept {
    if (futex.exchange(UNLOCKED, ::std::memory_order_release) == CONTENDED) wake();
  }

  // Out of line: the word was not 0. Spins briefly, then sleeps on the word marked 2.
  void lock_contended() noexcept;
  // Out of line: wakes one sleeper after an unlock that found 2.
  void wake() noexcept;
};

// The mutex as the public lock types hold it: inline, usable from its constant initialiser, never
// moved while a guard or a condition variable refers to it (the owners are not movable).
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

}  // namespace keel::std::sys::unix::locks::futex_mutex
