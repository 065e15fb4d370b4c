/*
 * Puts threads to sleep on a 32-bit word and wakes them through the futex entry of the call table;
 * waits and wakes all carry FUTEX_PRIVATE_FLAG and must agree on it, or a wake misses its
 * sleepers.
 */
#include "keel/std/sys/unix/futex.hpp"

#include <climits>
#include <linux/futex.h>
#include <time.h>

#include "keel/std/sys/unix/libc.hpp"

namespace keel::std::sys::unix::futex {

namespace {
// The kernel compares these four bytes itself, so the atomic must be nothing but the bare u32.
static_assert(sizeof(::std::atomic<u32>) == sizeof(u32) && ::std::atomic<u32>::is_always_lock_free);
u32* addr(const ::std::atomic<u32>* word) noexcept {
  return reinterpret_cast<u32*>(const_cast<::std::atomic<u32>*>(word));
}
}  // namespace

bool futex_wait(const ::std::atomic<u32>* word, u32 expected, const struct timespec* deadline) noexcept {
  if (!deadline) {
    libc::calls().futex(addr(word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, expected, nullptr, nullptr, 0);
    return true;
  }
  // The bitset form takes an absolute deadline, here on the wall clock.
  long r = libc::calls().futex(addr(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME, expected,
                               deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
  // EAGAIN (word already changed) and EINTR also return true, so true does not prove a wake.
  return !(r == -1 && libc::errno_value() == ETIMEDOUT);
}

void futex_wake(const ::std::atomic<u32>* word) noexcept {
  libc::calls().futex(addr(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

void futex_wake_all(const ::std::atomic<u32>* word) noexcept {
  libc::calls().futex(addr(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace keel::std::sys::unix::futex
