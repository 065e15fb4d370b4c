// The shared counter of scoped threads: how many are still running, whether one ended in a panic
// nobody collected, and the thread to wake when the last one ends.
#pragma once

#include <atomic>

#include "keel/std/thread/mod.hpp"

namespace keel::std::thread::scoped {

struct KEEL_EXPORT ScopeData {
  ::std::atomic<usize> num_running_threads;
  ::std::atomic<bool> a_thread_panicked;
  Thread main_thread;

  explicit ScopeData(Thread main) noexcept : num_running_threads(0), a_thread_panicked(false), main_thread(::std::move(main)) {}
  // Panics with "too many running threads in thread scope" (the count restored first).
  void increment_num_running_threads() const;
  // `panicked`: the thread ended in a panic nobody collected. The last one unparks the owner.
  void decrement_num_running_threads(bool panicked) const;
};

}  // namespace keel::std::thread::scoped
