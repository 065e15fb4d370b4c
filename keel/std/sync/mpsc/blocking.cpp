/*
 * Both tokens share one `Inner`: signalling sets `woken` and then unparks the thread, while
 * waiting parks until it sees the flag.
 */
#include "keel/std/sync/mpsc/blocking.hpp"

namespace keel::std::sync::mpsc::blocking {

Tokens tokens() {
  auto inner = ::keel::alloc::sync::Arc<Inner>::make(::keel::std::thread::current());
  auto other = inner;
  return Tokens{WaitToken(::std::move(inner)), SignalToken(::std::move(other))};
}

bool SignalToken::signal() const {
  bool expected = false;
  // The exchange succeeds for one caller only, so racing signals unpark the thread once.
  if (!inner_->woken.compare_exchange_strong(expected, true, ::std::memory_order_seq_cst)) return false;
  inner_->thread.unpark();
  return true;
}

void WaitToken::wait() && {
  // The token's thread is the calling thread: park on its parker directly.
  const auto& parker = inner_->thread.inner()->parker;
  while (!inner_->woken.load(::std::memory_order_seq_cst)) parker.park();
}

bool WaitToken::wait_max_until(::keel::std::time::Instant deadline) && {
  const auto& parker = inner_->thread.inner()->parker;
  while (!inner_->woken.load(::std::memory_order_seq_cst)) {
    auto now = ::keel::std::time::Instant::now();
    if (now >= deadline) return false;
    // Recomputed on each pass: with 10 ms left and a spurious wake after 4, the next park lasts
    // about 6.
    parker.park_timeout(deadline - now);
  }
  return true;
}

}  // namespace keel::std::sync::mpsc::blocking
