// `RwLock<T>`: many readers or one writer, with poisoning (by writers that panic).
//
//   RwLock<Config> cfg(...);
//   { auto r = cfg.read().unwrap(); use(*r); }
//   { auto w = cfg.write().unwrap(); w->x = 1; }
//
// Taking a read lock while holding the write lock (or the reverse) on the same thread panics
// instead of deadlocking.
#pragma once

#include "keel/std/sync/poison.hpp"
#include "keel/std/sys/unix/locks/pthread_rwlock.hpp"

namespace keel::std::sync {

template <class T>
class RwLock;

template <class T>
class RwLockReadGuard {
 public:
  // The source is nulled so that just one guard releases the lock; a moved-from guard must not be
  // dereferenced.
  RwLockReadGuard(RwLockReadGuard&& o) noexcept : l_(o.l_) { o.l_ = nullptr; }
  RwLockReadGuard(const RwLockReadGuard&) = delete;
  ~RwLockReadGuard() {
    if (l_) l_->inner_.raw()->read_unlock();
  }
  const T& operator*() const noexcept { return l_->data_; }
  const T* operator->() const noexcept { return &l_->data_; }

 private:
  friend class RwLock<T>;
  explicit RwLockReadGuard(const RwLock<T>* l) noexcept : l_(l) {}
  const RwLock<T>* l_;
};

// Exclusive access, released on destruction. Declaring the move constructor leaves the class
// without assignment, so a guard cannot be replaced while it holds a lock.
template <class T>
class RwLockWriteGuard {
 public:
  RwLockWriteGuard(RwLockWriteGuard&& o) noexcept : l_(o.l_), poison_(o.poison_) { o.l_ = nullptr; }
  RwLockWriteGuard(const RwLockWriteGuard&) = delete;
  ~RwLockWriteGuard() {
    if (!l_) return;
    // Poison is recorded before unlocking, so the next thread to get the lock finds the flag
    // already set.
    l_->poison_.done(poison_);
    l_->inner_.raw()->write_unlock();
  }
  T& operator*() const noexcept { return l_->data_; }
  T* operator->() const noexcept { return &l_->data_; }

 private:
  friend class RwLock<T>;
  RwLockWriteGuard(const RwLock<T>* l, poison::Flag::Guard g) noexcept : l_(l), poison_(g) {}
  const RwLock<T>* l_;
  // Taken at lock time. A guard created during unwinding has `panicking` true, so dropping it does
  // not poison; one created before the panic does.
  poison::Flag::Guard poison_;
};

template <class T>
class RwLock {
 public:
  template <class... A>
  constexpr explicit RwLock(A&&... a) : data_(::std::forward<A>(a)...) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // The guard exists before the flag is tested, so both results carry the held lock, and
  // discarding either one releases it. The read guard has no poison snapshot, which is why a
  // panicking reader leaves the flag alone.
  poison::LockResult<RwLockReadGuard<T>> read() const {
    inner_.raw()->read();
    RwLockReadGuard<T> g(this);
    if (poison_.get()) return core::result::Err(poison::PoisonError<RwLockReadGuard<T>>(::std::move(g)));
    return core::result::Ok(::std::move(g));
  }
  poison::TryLockResult<RwLockReadGuard<T>> try_read() const {
    // No guard has been built at this point, so a failed attempt has nothing to unlock.
    if (!inner_.raw()->try_read()) return core::result::Err(poison::TryLockError<RwLockReadGuard<T>>::would_block());
    RwLockReadGuard<T> g(this);
    if (poison_.get())
      return core::result::Err(
          poison::TryLockError<RwLockReadGuard<T>>::poisoned(poison::PoisonError<RwLockReadGuard<T>>(::std::move(g))));
    return core::result::Ok(::std::move(g));
  }
  // Like `read`, but the guard also stores whether the thread is already panicking, for its
  // destructor to compare.
  poison::LockResult<RwLockWriteGuard<T>> write() const {
    inner_.raw()->write();
    RwLockWriteGuard<T> g(this, poison_.guard());
    if (poison_.get()) return core::result::Err(poison::PoisonError<RwLockWriteGuard<T>>(::std::move(g)));
    return core::result::Ok(::std::move(g));
  }
  poison::TryLockResult<RwLockWriteGuard<T>> try_write() const {
    if (!inner_.raw()->try_write()) return core::result::Err(poison::TryLockError<RwLockWriteGuard<T>>::would_block());
    RwLockWriteGuard<T> g(this, poison_.guard());
    if (poison_.get())
      return core::result::Err(
          poison::TryLockError<RwLockWriteGuard<T>>::poisoned(poison::PoisonError<RwLockWriteGuard<T>>(::std::move(g))));
    return core::result::Ok(::std::move(g));
  }
  bool is_poisoned() const noexcept { return poison_.get(); }
  // Takes no lock and ignores poison; the caller must have the lock to itself.
  T& get_mut() noexcept { return data_; }

 private:
  friend class RwLockReadGuard<T>;
  friend class RwLockWriteGuard<T>;
  sys::unix::locks::pthread_rwlock::MovableRwLock inner_;
  poison::Flag poison_;
  // Mutable because locking is const: a write guard hands out `T&` through a pointer to a const
  // lock.
  mutable T data_;
};

}  // namespace keel::std::sync
