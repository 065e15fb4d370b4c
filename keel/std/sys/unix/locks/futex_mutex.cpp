#include "keel/std/sys/unix/locks/futex_mutex.hpp"

#include "keel/std/sys/unix/futex.hpp"

namespace keel::std::sys::unix::locks::futex_mutex {

namespace {
// Spins while the word says "locked, nobody sleeping", for a holder about to let go; returns the
// word as last seen.
u32 spin(const ::std::atomic<u32>& futex) noexcept {
  for (int i = 0; i < 100; ++i) {
    u32 s = futex.load(::std::memory_order_relaxed);
    if (s != LOCKED) return s;
    __builtin_ia32_pause();
  }
  return futex.load(::std::memory_order_relaxed);
}
}  // namespace

void Mutex::lock_contended() noexcept {
  u32 state = spin(futex);
  if (state == UNLOCKED) {
    u32 expected = UNLOCKED;
    if (futex.compare_exchange_strong(expected, LOCKED, ::std::memory_order_acquire, ::std::memory_order_relaxed)) return;
    state = expected;
  }
  for (;;) {
    // Taking the word with 2 (not 1) keeps the other sleepers' wake-up owed by our unlock.
    if (state != CONTENDED && futex.exchange(CONTENDED, ::std::memory_order_acquire) == UNLOCKED) return;
    // Returns when woken, at once when the word is no longer 2, or on a signal: all re-checked.
    futex::futex_wait(&futex, CONTENDED, nullptr);
    state = spin(futex);
  }
}

void Mutex::wake() noexcept { futex::futex_wake(&futex); }

}  // namespace keel::std::sys::unix::locks::futex_mutex
