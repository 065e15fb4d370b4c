#include "keel/std/sys/unix/thread_parker.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/time.hpp"

namespace keel::std::sys::unix::thread_parker {

using core::str::Str;

Parker::~Parker() {
  pthread_cond_destroy(&cvar_);
  pthread_mutex_destroy(&lock_);
}

namespace {
// Each use names its own line.
#define LOC KEEL_LOC_HERE("library/std/src/sys/unix/thread_parker/pthread")
}  // namespace

// Steps 1 to 3 of both parks: consumes a pending notification (false: return at once), or moves
// to PARKED with the lock held (true: wait).
bool Parker::enter(const char* inconsistent) const {
  usize expected = NOTIFIED;
  if (state_.compare_exchange_strong(expected, EMPTY, ::std::memory_order_seq_cst)) return false;
  pthread_mutex_lock(&lock_);
  expected = EMPTY;
  if (state_.compare_exchange_strong(expected, PARKED, ::std::memory_order_seq_cst)) return true;
  if (expected == NOTIFIED) {
    // An unpark arrived in between. A swap, not a store, so that this park observes what the
    // latest unpark published.
    usize old = state_.exchange(EMPTY, ::std::memory_order_seq_cst);
    pthread_mutex_unlock(&lock_);
    if (old != NOTIFIED)
      core::panicking::panic_at(
          LOC, "assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`: park state changed unexpectedly", old,
          NOTIFIED);
    return false;
  }
  pthread_mutex_unlock(&lock_);
  core::panicking::panic(Str(inconsistent), LOC);
}

void Parker::park() const {
  if (!enter("inconsistent park state")) return;
  for (;;) {
    pthread_cond_wait(&cvar_, &lock_);
    usize expected = NOTIFIED;
    if (state_.compare_exchange_strong(expected, EMPTY, ::std::memory_order_seq_cst)) break;
  }
  pthread_mutex_unlock(&lock_);
}

void Parker::park_timeout(core::time::Duration dur) const {
  if (!enter("inconsistent park_timeout state")) return;
  // The deadline on the wall clock, the duration clamped to 1000 years.
  constexpr u64 MAX_SECS = 31536000000ull;
  if (dur > core::time::Duration::from_secs(MAX_SECS)) dur = core::time::Duration::from_secs(MAX_SECS);
  time::SystemTime now = time::SystemTime::now();
  struct timespec deadline;
  i64 secs;
  bool overflow = dur.as_secs() > static_cast<u64>(INT64_MAX) ||
                  __builtin_add_overflow(now.t.tv_sec, static_cast<i64>(dur.as_secs()), &secs);
  u64 nsec = u64{now.t.tv_nsec} + dur.subsec_nanos();
  if (!overflow && nsec >= core::time::NANOS_PER_SEC) {
    nsec -= core::time::NANOS_PER_SEC;
    overflow = __builtin_add_overflow(secs, i64{1}, &secs);
  }
  if (overflow) {
    deadline.tv_sec = INT64_MAX;
    deadline.tv_nsec = 999999999;
  } else {
    deadline.tv_sec = secs;
    deadline.tv_nsec = static_cast<long>(nsec);
  }
  libc::calls().pthread_cond_timedwait(&cvar_, &lock_, &deadline);
  usize old = state_.exchange(EMPTY, ::std::memory_order_seq_cst);
  pthread_mutex_unlock(&lock_);
  if (old != NOTIFIED && old != PARKED) core::panicking::panic_at(LOC, "inconsistent park_timeout state: {}", old);
}

void Parker::unpark() const {
  usize old = state_.exchange(NOTIFIED, ::std::memory_order_seq_cst);
  if (old == EMPTY || old == NOTIFIED) return;
  if (old == PARKED) {
    // Waiting for the lock means the parked thread is inside pthread_cond_wait, so the signal
    // below cannot be lost.
    pthread_mutex_lock(&lock_);
    pthread_mutex_unlock(&lock_);
    pthread_cond_signal(&cvar_);
    return;
  }
  core::panicking::panic(Str("inconsistent state in unpark"), LOC);
}

}  // namespace keel::std::sys::unix::thread_parker

#undef LOC
