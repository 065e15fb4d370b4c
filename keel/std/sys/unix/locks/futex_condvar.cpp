#include "keel/std/sys/unix/locks/futex_condvar.hpp"

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/sys/unix/futex.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/locks/wall_deadline.hpp"
#include "keel/std/sys/unix/time.hpp"

namespace keel::std::sys::unix::locks::futex_condvar {

// The sequence bump and the waiter count are ordered against a waiter's count and sequence read
// (both sequentially consistent): either the notifier sees the waiter and wakes it, or the waiter
// sees the new sequence and does not sleep. So the wake-up call is made only when someone waits.
void Condvar::notify_one() noexcept {
  futex.fetch_add(1, ::std::memory_order_seq_cst);
  if (waiters.load(::std::memory_order_seq_cst) != 0) futex::futex_wake(&futex);
}

void Condvar::notify_all() noexcept {
  futex.fetch_add(1, ::std::memory_order_seq_cst);
  if (waiters.load(::std::memory_order_seq_cst) != 0) futex::futex_wake_all(&futex);
}

void Condvar::wait(futex_mutex::Mutex* m) noexcept {
  waiters.fetch_add(1, ::std::memory_order_seq_cst);
  u32 seq = futex.load(::std::memory_order_seq_cst);
  m->unlock();
  futex::futex_wait(&futex, seq, nullptr);
  waiters.fetch_sub(1, ::std::memory_order_relaxed);
  m->lock();
}

bool Condvar::wait_timeout(futex_mutex::Mutex* m, core::time::Duration dur) {
  auto start = time::inner::Instant::now();
  struct timespec deadline = wall_deadline::after(dur, KEEL_LOC_HERE("library/std/src/sys/unix/locks/futex_condvar"));
  waiters.fetch_add(1, ::std::memory_order_seq_cst);
  u32 seq = futex.load(::std::memory_order_seq_cst);
  m->unlock();
  futex::futex_wait(&futex, seq, &deadline);
  waiters.fetch_sub(1, ::std::memory_order_relaxed);
  m->lock();
  auto elapsed = time::inner::Instant::now().checked_sub_instant(start);
  core::time::Duration e = elapsed.is_some() ? *elapsed : core::time::Duration();
  return e < dur;
}

}  // namespace keel::std::sys::unix::locks::futex_condvar
