#include "keel/std/sys/unix/locks/futex_condvar.hpp"

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/sys/unix/futex.hpp"
#include "keel/std/sys/unix/libc.hpp"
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
  // Longer waits are cut to 1000 years: a shorter wait is allowed, wake-ups may be spurious.
  constexpr u64 MAX_SECS = 1000ull * 365 * 86400;
  if (dur > core::time::Duration::from_secs(MAX_SECS)) dur = core::time::Duration::from_secs(MAX_SECS);
  auto start = time::inner::Instant::now();
  struct timeval now;
  int r = libc::calls().gettimeofday(&now, nullptr);
  if (r != 0)
    core::panicking::panic_at(KEEL_LOC_HERE("library/std/src/sys/unix/locks/futex_condvar"),
                              "assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`: unexpected error: {:?}", r, 0,
                              ::keel::std::io::Error::last_os_error());
  struct timespec deadline;
  u64 nsec = u64{dur.subsec_nanos()} + static_cast<u64>(now.tv_usec) * 1000u;
  i64 extra = static_cast<i64>(nsec / core::time::NANOS_PER_SEC);
  i64 dsecs = dur.as_secs() > static_cast<u64>(INT64_MAX) ? INT64_MAX : static_cast<i64>(dur.as_secs());
  i64 sec;
  if (__builtin_add_overflow(static_cast<i64>(now.tv_sec), extra, &sec) || __builtin_add_overflow(sec, dsecs, &sec)) {
    deadline.tv_sec = INT64_MAX;
    deadline.tv_nsec = 999999999;
  } else {
    deadline.tv_sec = sec;
    deadline.tv_nsec = static_cast<long>(nsec % core::time::NANOS_PER_SEC);
  }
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
