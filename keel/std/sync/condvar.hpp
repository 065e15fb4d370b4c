// `Condvar`: waiting for a condition under a `Mutex`.
//
//   auto g = m.lock().unwrap();
//   g = cv.wait_while(std::move(g), [](int& v) { return v == 0; }).unwrap();
//   auto [g2, timeout] = cv.wait_timeout(std::move(g), Duration::from_millis(10)).unwrap();
//
// A condition variable is bound to the first mutex it waits with; another one panics. Timed waits
// are capped at 1000 years and decide "timed out" by the monotonic clock. Spurious wake-ups are
// passed to the caller by `wait`; `wait_while` loops.
#pragma once

#include "keel/std/sync/mutex.hpp"
#include "keel/std/sys_common/condvar.hpp"

namespace keel::std::sync {

struct WaitTimeoutResult {
  bool timed_out_;
  bool timed_out() const noexcept { return timed_out_; }
};

namespace condvar_detail {
struct Access {
  template <class T>
  static const sys::unix::locks::futex_mutex::MovableMutex& mutex_of(const MutexGuard<T>& g) noexcept {
    return g.m_->inner_;
  }
  template <class T>
  static bool poisoned(const MutexGuard<T>& g) noexcept {
    return g.m_->poison_.get();
  }
};
}  // namespace condvar_detail

template <class G>
struct GuardAndTimeout {
  G guard;
  WaitTimeoutResult result;
};

class Condvar {
 public:
  constexpr Condvar() noexcept = default;
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  template <class T>
  poison::LockResult<MutexGuard<T>> wait(MutexGuard<T> guard) const {
    inner_.wait(condvar_detail::Access::mutex_of(guard));
    return check(::std::move(guard));
  }
  // Waits while `cond(value)` is true.
  template <class T, class F>
  poison::LockResult<MutexGuard<T>> wait_while(MutexGuard<T> guard, F&& cond) const {
    while (cond(*guard)) {
      inner_.wait(condvar_detail::Access::mutex_of(guard));
    }
    return check(::std::move(guard));
  }
  template <class T>
  poison::LockResult<GuardAndTimeout<MutexGuard<T>>> wait_timeout(MutexGuard<T> guard, core::time::Duration dur) const {
    bool woken = inner_.wait_timeout(condvar_detail::Access::mutex_of(guard), dur);
    bool poisoned = condvar_detail::Access::poisoned(guard);
    GuardAndTimeout<MutexGuard<T>> r{::std::move(guard), WaitTimeoutResult{!woken}};
    if (poisoned) return core::result::Err(poison::PoisonError<GuardAndTimeout<MutexGuard<T>>>(::std::move(r)));
    return core::result::Ok(::std::move(r));
  }
  void notify_one() const { inner_.notify_one(); }
  void notify_all() const { inner_.notify_all(); }

 private:
  template <class T>
  static poison::LockResult<MutexGuard<T>> check(MutexGuard<T> guard) {
    if (condvar_detail::Access::poisoned(guard))
      return core::result::Err(poison::PoisonError<MutexGuard<T>>(::std::move(guard)));
    return core::result::Ok(::std::move(guard));
  }
  sys_common::condvar::Condvar inner_;
};

}  // namespace keel::std::sync

namespace keel::core::fmt {
template <> struct Debug<std::sync::Condvar> {
  static Result fmt(const std::sync::Condvar&, Formatter& f) { return f.debug_struct("Condvar").finish_non_exhaustive(); }
};
}  // namespace keel::core::fmt
