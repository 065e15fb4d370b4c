// `Once`: runs an initialiser exactly once per process, however many threads ask at the same
// time. Threads arriving while it runs wait (parked) and are woken when it ends, latest arrival
// first. An initialiser that panics poisons the `Once`: later `call_once` calls panic with "Once
// instance has previously been poisoned"; `call_once_force` runs again and can complete it.
//
//   static Once INIT;
//   INIT.call_once([] { setup(); });
//
// After completion `call_once` is one acquire load.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "keel/core/fmt/mod.hpp"

namespace keel::std::sync {

inline constexpr usize ONCE_INCOMPLETE = 0, ONCE_POISONED = 1, ONCE_RUNNING = 2, ONCE_COMPLETE = 3, ONCE_STATE_MASK = 3;

// Handed to the initialiser of `call_once_force`.
class OnceState {
 public:
  bool is_poisoned() const noexcept { return poisoned_; }
  // Makes the `Once` poisoned when the initialiser returns.
  void poison() noexcept { set_state_on_drop_to_ = ONCE_POISONED; }

  bool poisoned_;
  usize set_state_on_drop_to_;
};

class KEEL_EXPORT Once {
 public:
  constexpr Once() noexcept : state_and_queue_(ONCE_INCOMPLETE) {}
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  template <class F>
  void call_once(F&& f) {
    if (KEEL_LIKELY(is_completed())) return;
    auto init = [&f](OnceState&) { ::std::forward<F>(f)(); };
    call_inner(false, InitRef::of(init));
  }
  template <class F>
  void call_once_force(F&& f) {
    if (KEEL_LIKELY(is_completed())) return;
    auto init = [&f](OnceState& s) { ::std::forward<F>(f)(s); };
    call_inner(true, InitRef::of(init));
  }
  bool is_completed() const noexcept { return state_and_queue_.load(::std::memory_order_acquire) == ONCE_COMPLETE; }

  // A type-erased initialiser taking the `OnceState`.
  struct InitRef {
    void* data;
    void (*call)(void*, OnceState&);
    template <class T>
    static InitRef of(T& f) noexcept {
      return InitRef{&f, [](void* p, OnceState& s) { (*static_cast<T*>(p))(s); }};
    }
  };
  void call_inner(bool ignore_poisoning, InitRef init);

 private:
  ::std::atomic<usize> state_and_queue_;
};

}  // namespace keel::std::sync
