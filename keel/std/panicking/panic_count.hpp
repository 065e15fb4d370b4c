// The panic counts: a process-wide count of panicking threads (its top bit is the always-abort
// flag) and each thread's own count of panics in progress. "Is this thread panicking?" is one
// relaxed load when no thread in the process is.
//
// The thread's count is a constant-initialised thread-local without a destructor, so it stays
// usable while the thread's other thread-local values are being destroyed.
#pragma once

#include <atomic>

#include "keel/core/primitive.hpp"

namespace keel::std::panicking::panic_count {

inline constexpr u64 ALWAYS_ABORT_FLAG = u64{1} << 63;

KEEL_EXPORT extern ::std::atomic<u64> GLOBAL_PANIC_COUNT;

// Adds 1 to both counts; true when the always-abort flag was set.
KEEL_EXPORT bool increase() noexcept;
// Subtracts 1 from both counts.
KEEL_EXPORT void decrease() noexcept;
// Sets the always-abort flag, for good.
KEEL_EXPORT void set_always_abort() noexcept;
// The calling thread's count of panics in progress.
KEEL_EXPORT usize get_count() noexcept;
// True when the calling thread's own count is 0 (the global count was seen non-zero).
KEEL_EXPORT bool is_zero_slow_path() noexcept;

// True when the calling thread is not panicking.
inline bool count_is_zero() noexcept {
  if ((GLOBAL_PANIC_COUNT.load(::std::memory_order_relaxed) & ~ALWAYS_ABORT_FLAG) == 0) return true;
  return is_zero_slow_path();
}

}  // namespace keel::std::panicking::panic_count
