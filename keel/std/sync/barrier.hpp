// `Barrier`: lets `n` threads wait until all of them have arrived; the arrival that completes a
// round is its leader. A barrier for 0 or 1 threads never blocks.
#pragma once

#include "keel/std/sync/condvar.hpp"

namespace keel::std::sync {

struct BarrierWaitResult {
  bool is_leader_;
  bool is_leader() const noexcept { return is_leader_; }
};

struct BarrierState {
  usize count;
  usize generation_id;
};

class KEEL_EXPORT Barrier {
 public:
  explicit Barrier(usize n) noexcept : lock_(BarrierState{0, 0}), num_threads_(n) {}
  BarrierWaitResult wait() const;

 private:
  Mutex<BarrierState> lock_;
  Condvar cvar_;
  usize num_threads_;
};

}  // namespace keel::std::sync
