/*
 * Moves the process-wide and the thread's own panic count in step, so a shared count of 0 means
 * the calling thread has no panic either.
 */
#include "keel/std/panicking/panic_count.hpp"

namespace keel::std::panicking::panic_count {

::std::atomic<u64> GLOBAL_PANIC_COUNT{0};

namespace {
constinit thread_local __attribute__((tls_model("initial-exec"))) usize LOCAL_PANIC_COUNT = 0;
}  // namespace

bool increase() noexcept {
  const u64 before = GLOBAL_PANIC_COUNT.fetch_add(1, ::std::memory_order_relaxed);
  LOCAL_PANIC_COUNT += 1;
  return (before & ALWAYS_ABORT_FLAG) != 0;
}

void decrease() noexcept {
  // Each call must pair with an earlier increase: one too many at count 0 would borrow from the
  // flag bit and clear it.
  GLOBAL_PANIC_COUNT.fetch_sub(1, ::std::memory_order_relaxed);
  LOCAL_PANIC_COUNT -= 1;
}

void set_always_abort() noexcept { GLOBAL_PANIC_COUNT.fetch_or(ALWAYS_ABORT_FLAG, ::std::memory_order_relaxed); }

usize get_count() noexcept { return LOCAL_PANIC_COUNT; }

bool is_zero_slow_path() noexcept { return LOCAL_PANIC_COUNT == 0; }

}  // namespace keel::std::panicking::panic_count
