// `Mutex<T>`: mutual exclusion over a value, with poisoning.
//
//   Mutex<int> m(0);
//   { auto g = m.lock().unwrap(); *g += 1; }   // unlocked when the guard goes
//
// `lock` blocks; `try_lock` gives `WouldBlock` instead. If a thread panicked while holding the
// lock, later lockers get a `PoisonError` holding the guard. The platform mutex is a word inside
// the Mutex: nothing is allocated, an uncontended lock and unlock are one atomic operation each,
// and a Mutex dropped while a leaked guard holds it leaves nothing behind.
#pragma once

#include "keel/std/sync/poison.hpp"
#include "keel/std/sys/unix/locks/futex_mutex.hpp"

namespace keel::std::sync {

namespace condvar_detail {
struct Access;
}

template <class T>
class Mutex;

template <class T>
class MutexGuard {
 public:
  MutexGuard(MutexGuard&& o) noexcept : m_(o.m_), poison_(o.poison_) { o.m_ = nullptr; }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  MutexGuard& operator=(MutexGuard&& o) noexcept {
    if (this != &o) {
      release();
      m_ = o.m_;
      poison_ = o.poison_;
      o.m_ = nullptr;
    }
    return *this;
  }
  ~MutexGuard() { release(); }
  T& operator*() const noexcept { return m_->data_; }
  T* operator->() const noexcept { return &m_->data_; }

 private:
  friend class Mutex<T>;
  friend struct condvar_detail::Access;
  MutexGuard(const Mutex<T>* m, poison::Flag::Guard g) noexcept : m_(m), poison_(g) {}
  void release() noexcept {
    if (!m_) return;
    m_->poison_.done(poison_);
    m_->inner_.unlock();
    m_ = nullptr;
  }
  const Mutex<T>* m_;
  poison::Flag::Guard poison_;
};

template <class T>
class Mutex {
 public:
  template <class... A>
  constexpr explicit Mutex(A&&... a) : data_(::std::forward<A>(a)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  poison::LockResult<MutexGuard<T>> lock() const {
    inner_.lock();
    return make_guard();
  }
  poison::TryLockResult<MutexGuard<T>> try_lock() const {
    if (!inner_.try_lock()) return core::result::Err(poison::TryLockError<MutexGuard<T>>::would_block());
    auto r = make_guard();
    if (r.is_ok()) return core::result::Ok(::std::move(r).unwrap_unchecked());
    return core::result::Err(poison::TryLockError<MutexGuard<T>>::poisoned(::std::move(r).unwrap_err_unchecked()));
  }
  bool is_poisoned() const noexcept { return poison_.get(); }
  void clear_poison() noexcept { poison_.clear(); }
  // Direct access when the caller has the mutex to itself.
  T& get_mut() noexcept { return data_; }
  const sys::unix::locks::futex_mutex::MovableMutex& raw_mutex() const noexcept { return inner_; }

 private:
  friend class MutexGuard<T>;
  friend struct condvar_detail::Access;
  poison::LockResult<MutexGuard<T>> make_guard() const {
    MutexGuard<T> g(this, poison_.guard());
    if (poison_.get()) return core::result::Err(poison::PoisonError<MutexGuard<T>>(::std::move(g)));
    return core::result::Ok(::std::move(g));
  }
  sys::unix::locks::futex_mutex::MovableMutex inner_;
  poison::Flag poison_;
  mutable T data_;
};

}  // namespace keel::std::sync
