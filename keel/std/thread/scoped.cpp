/*
 * Keeps the count of a scope's running threads, which the spawning path raises and each thread's
 * packet lowers when destroyed.
 */
#include "keel/std/thread/scoped.hpp"

namespace keel::std::thread::scoped {

void ScopeData::increment_num_running_threads() const {
  auto& n = const_cast<::std::atomic<usize>&>(num_running_threads);
  // `fetch_add` returns the count before the addition: 2^63 - 1 still passes, 2^63 is refused.
  if (n.fetch_add(1, ::std::memory_order_relaxed) > USIZE_MAX / 2) {
    decrement_num_running_threads(false);
    core::panicking::panic(core::str::Str("too many running threads in thread scope"),
                           KEEL_LOC_HERE("library/std/src/thread/scoped"));
  }
}

void ScopeData::decrement_num_running_threads(bool panicked) const {
  // Stored before the release decrement, so an owner that acquires the zero count also sees the
  // flag.
  if (panicked) const_cast<::std::atomic<bool>&>(a_thread_panicked).store(true, ::std::memory_order_relaxed);
  auto& n = const_cast<::std::atomic<usize>&>(num_running_threads);
  if (n.fetch_sub(1, ::std::memory_order_release) == 1) main_thread.unpark();
}

}  // namespace keel::std::thread::scoped
