// Poisoning: a lock whose holder panicked is marked, and later lockers are told so through a
// `PoisonError` that still carries the guard (the lock is held and usable).
#pragma once

#include <atomic>
#include <utility>

#include "keel/core/fmt/builders.hpp"
#include "keel/std/thread/mod.hpp"

namespace keel::std::sync::poison {

class Flag {
 public:
  constexpr Flag() noexcept : failed_(false) {}
  bool get() const noexcept { return failed_.load(::std::memory_order_relaxed); }
  void clear() noexcept { failed_.store(false, ::std::memory_order_relaxed); }
  // Records whether the thread was already panicking when it took the lock.
  struct Guard {
    bool panicking;
  };
  Guard guard() const noexcept { return Guard{thread::panicking()}; }
  // Poisons if the thread started panicking while it held the lock.
  void done(const Guard& g) const noexcept {
    if (!g.panicking && thread::panicking()) failed_.store(true, ::std::memory_order_relaxed);
  }

 private:
  mutable ::std::atomic<bool> failed_;
};

// The guard, obtained although the lock is poisoned.
template <class G>
class PoisonError {
 public:
  explicit PoisonError(G guard) : guard_(::std::move(guard)) {}
  G into_inner() && { return ::std::move(guard_); }
  G& get_mut() noexcept { return guard_; }
  const G& get_ref() const noexcept { return guard_; }

 private:
  G guard_;
};

template <class G>
using LockResult = core::result::Result<G, PoisonError<G>>;

template <class G>
class TryLockError {
 public:
  static TryLockError poisoned(PoisonError<G> e) { return TryLockError(::std::move(e)); }
  static TryLockError would_block() { return TryLockError(); }
  bool is_would_block() const noexcept { return poisoned_.is_none(); }
  core::option::Option<PoisonError<G>>& poisoned() noexcept { return poisoned_; }

 private:
  TryLockError() = default;
  explicit TryLockError(PoisonError<G> e) : poisoned_(::std::move(e)) {}
  core::option::Option<PoisonError<G>> poisoned_;
};

template <class G>
using TryLockResult = core::result::Result<G, TryLockError<G>>;

}  // namespace keel::std::sync::poison

namespace keel::core::fmt {
template <class G>
struct Display<std::sync::poison::PoisonError<G>> {
  static Result fmt(const std::sync::poison::PoisonError<G>&, Formatter& f) {
    return f.write_str(Str("poisoned lock: another task failed inside"));
  }
};
template <class G>
struct Debug<std::sync::poison::PoisonError<G>> {
  static Result fmt(const std::sync::poison::PoisonError<G>&, Formatter& f) {
    return f.debug_struct("PoisonError").finish_non_exhaustive();
  }
};
template <class G>
struct Display<std::sync::poison::TryLockError<G>> {
  static Result fmt(const std::sync::poison::TryLockError<G>& e, Formatter& f) {
    return f.write_str(e.is_would_block() ? Str("try_lock failed because the operation would block")
                                          : Str("poisoned lock: another task failed inside"));
  }
};
template <class G>
struct Debug<std::sync::poison::TryLockError<G>> {
  static Result fmt(const std::sync::poison::TryLockError<G>& e, Formatter& f) {
    return f.write_str(e.is_would_block() ? Str("WouldBlock") : Str("Poisoned(..)"));
  }
};
}  // namespace keel::core::fmt
