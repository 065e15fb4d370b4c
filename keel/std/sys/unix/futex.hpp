// Waiting on and waking a 32-bit word (the Linux futex), the one blocking primitive under the
// inline mutex and condition variable. Every call goes through the libc seam (`libc::calls().futex`).
#pragma once

#include <atomic>

#include "keel/core/primitive.hpp"

struct timespec;

namespace keel::std::sys::unix::futex {

// Blocks while `*word == expected`, until woken, until the absolute wall-clock `deadline` (null:
// no deadline), or spuriously (a signal, the word already changed). Callers re-check their state.
// False only when the deadline passed.
KEEL_EXPORT bool futex_wait(const ::std::atomic<u32>* word, u32 expected, const struct timespec* deadline) noexcept;
// Wakes at most one waiter of `word`.
KEEL_EXPORT void futex_wake(const ::std::atomic<u32>* word) noexcept;
// Wakes every waiter of `word`.
KEEL_EXPORT void futex_wake_all(const ::std::atomic<u32>* word) noexcept;

}  // namespace keel::std::sys::unix::futex
