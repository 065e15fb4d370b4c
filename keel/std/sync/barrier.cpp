/*
 * Counts arrivals under one mutex; early threads sleep until the arrival that fills the round
 * moves the generation on.
 */
#include "keel/std/sync/barrier.hpp"

namespace keel::std::sync {

BarrierWaitResult Barrier::wait() const {
  // Each use names its own line.
#define LOC KEEL_LOC_HERE("library/std/src/sync/barrier")
  auto guard = lock_.lock().unwrap(LOC);
  usize local = guard->generation_id;
  guard->count += 1;
  if (guard->count < num_threads_) {
    while (local == guard->generation_id) guard = cvar_.wait(::std::move(guard)).unwrap(LOC);
    return BarrierWaitResult{false};
  }
  guard->count = 0;
  // Waiters test this, not the count, which the next round may already be refilling.
  guard->generation_id = guard->generation_id + 1;
  cvar_.notify_all();
  return BarrierWaitResult{true};
}

}  // namespace keel::std::sync

#undef LOC
