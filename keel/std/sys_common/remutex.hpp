// `ReentrantMutex<T>`: a mutex the owning thread may lock again; it is released when the
// outermost guard is dropped. Gives out shared access to the value only. Guards the standard
// output and error streams.
#pragma once

#include <atomic>
#include <utility>

#include "keel/core/option/option.hpp"
#include "keel/std/sys/unix/locks/futex_mutex.hpp"

namespace keel::std::sys_common::remutex {

// The calling thread's identity: the address of a per-thread byte (non-zero, distinct for every
// live thread).
KEEL_EXPORT usize current_thread_unique_ptr() noexcept;
// Panics with "lock count overflow in reentrant mutex".
KEEL_EXPORT KEEL_NORETURN KEEL_COLD void lock_count_overflow();

template <class T>
class ReentrantMutex {
 public:
  template <class... A>
  constexpr explicit ReentrantMutex(A&&... a) : owner_(0), lock_count_(0), data_(::std::forward<A>(a)...) {}
  ReentrantMutex(const ReentrantMutex&) = delete;
  ReentrantMutex& operator=(const ReentrantMutex&) = delete;

  class Guard {
   public:
    explicit Guard(const ReentrantMutex* m) noexcept : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard(const Guard&) = delete;
    ~Guard() {
      if (!m_) return;
      if (--m_->lock_count_ == 0) {
        m_->owner_.store(0, ::std::memory_order_relaxed);
        m_->mutex_.unlock();
      }
    }
    const T& operator*() const noexcept { return m_->data_; }
    const T* operator->() const noexcept { return &m_->data_; }

   private:
    const ReentrantMutex* m_;
  };

  Guard lock() const {
    usize me = current_thread_unique_ptr();
    if (owner_.load(::std::memory_order_relaxed) == me) {
      if (lock_count_ == ~u32{0}) lock_count_overflow();
      ++lock_count_;
    } else {
      mutex_.lock();
      owner_.store(me, ::std::memory_order_relaxed);
      lock_count_ = 1;
    }
    return Guard(this);
  }
  core::option::Option<Guard> try_lock() const {
    usize me = current_thread_unique_ptr();
    if (owner_.load(::std::memory_order_relaxed) == me) {
      if (lock_count_ == ~u32{0}) lock_count_overflow();
      ++lock_count_;
    } else {
      if (!mutex_.try_lock()) return core::option::None;
      owner_.store(me, ::std::memory_order_relaxed);
      lock_count_ = 1;
    }
    return Guard(this);
  }

 private:
  sys::unix::locks::futex_mutex::MovableMutex mutex_;
  mutable ::std::atomic<usize> owner_;
  mutable u32 lock_count_;
  T data_;
};

}  // namespace keel::std::sys_common::remutex
