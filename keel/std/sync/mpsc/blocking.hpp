// One-shot blocking tokens: a thread that must wait for another side of a channel makes a pair
// of tokens, hands the `SignalToken` to the side that will wake it and waits on the
// `WaitToken`. The first `signal` wakes the waiter; later ones do nothing. A signal that comes
// before the wait is not lost.
//
//   auto [wait, signal] = blocking::tokens();
//   store(::std::move(signal).to_raw());        // e.g. into a channel's state word
//   ::std::move(wait).wait();                   // returns once signalled
#pragma once

#include <atomic>

#include "keel/alloc/sync.hpp"
#include "keel/std/thread/mod.hpp"
#include "keel/std/time.hpp"

namespace keel::std::sync::mpsc::blocking {

// Shared by one wait token and one signal token.
struct Inner {
  ::keel::std::thread::Thread thread;  // the thread that waits
  mutable ::std::atomic<bool> woken;

  explicit Inner(::keel::std::thread::Thread t) noexcept : thread(::std::move(t)), woken(false) {}
};

class KEEL_EXPORT SignalToken {
 public:
  // Wakes the waiting thread; true for the one call that does (later calls return false).
  bool signal() const;
  // The token as one pointer (the counts are unchanged), and back.
  void* to_raw() && noexcept { return inner_.into_raw(); }
  static SignalToken from_raw(void* raw) noexcept {
    return SignalToken(::keel::alloc::sync::Arc<Inner>::from_raw(static_cast<::keel::alloc::sync::ArcInner<Inner>*>(raw)));
  }
  const ::keel::alloc::sync::Arc<Inner>& inner() const noexcept { return inner_; }
  explicit SignalToken(::keel::alloc::sync::Arc<Inner> i) noexcept : inner_(::std::move(i)) {}

 private:
  ::keel::alloc::sync::Arc<Inner> inner_;
};

class KEEL_EXPORT WaitToken {
 public:
  // Parks until signalled (spurious wake-ups park again). Only the thread that made the tokens
  // waits.
  void wait() &&;
  // As `wait`, but gives up at `deadline` (monotonic clock): true once signalled, false when
  // the deadline passed first (a deadline already past returns false without parking, unless
  // the token was signalled already).
  bool wait_max_until(::keel::std::time::Instant deadline) &&;
  const ::keel::alloc::sync::Arc<Inner>& inner() const noexcept { return inner_; }
  explicit WaitToken(::keel::alloc::sync::Arc<Inner> i) noexcept : inner_(::std::move(i)) {}

 private:
  ::keel::alloc::sync::Arc<Inner> inner_;
};

struct Tokens {
  WaitToken wait;
  SignalToken signal;
};

// A token pair for the calling thread. Panics as `thread::current()` does once the thread's
// record is gone.
KEEL_EXPORT Tokens tokens();

}  // namespace keel::std::sync::mpsc::blocking
