#include "keel/std/sync/barrier.hpp"

namespace keel::std::sync {

BarrierWaitResult Barrier::wait() const {
  constexpr auto LOC = KEEL_LOC("library/std/src/sync/barrier", 0, 0);
  auto guard = lock_.lock().unwrap(LOC);
  usize local = guard->generation_id;
  guard->count += 1;
  if (guard->count < num_threads_) {
    while (local == guard->generation_id) guard = cvar_.wait(::std::move(guard)).unwrap(LOC);
    return BarrierWaitResult{false};
  }
  guard->count = 0;
  guard->generation_id = guard->generation_id + 1;
  cvar_.notify_all();
  return BarrierWaitResult{true};
}

}  // namespace keel::std::sync
