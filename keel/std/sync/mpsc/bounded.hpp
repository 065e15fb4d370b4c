// The bounded channel behind `sync_channel(bound)`: a ring buffer of at most `bound` messages
// under one mutex, the FIFO of blocked senders (`sync::Queue`), and the one blocked receiver.
// With bound 0 the channel is a rendezvous: the buffer holds the one message being handed
// over, and its sender waits until the receiver has taken it.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "keel/alloc/alloc.hpp"
#include "keel/alloc/raw_vec.hpp"
#include "keel/std/sync/mpsc/error.hpp"
#include "keel/std/sync/mpsc/list.hpp"
#include "keel/std/sync/mpsc/sync.hpp"
#include "keel/std/sys/unix/locks/futex_mutex.hpp"

namespace keel::std::sync::mpsc::detail {

// A ring of at most `limit` values, grown by doubling as needed.
template <class T>
class Ring {
 public:
  explicit Ring(usize limit) noexcept : limit_(limit) {}
  Ring(const Ring&) = delete;
  ~Ring() noexcept(::std::is_nothrow_destructible_v<T>) {
    struct Free {
      Ring* r;
      ~Free() {
        if (r->cap_) __keel_dealloc(r->buf_, r->cap_ * sizeof(T), alignof(T));
      }
    } free{this};
    while (len_) (void)pop();
  }
  usize len() const noexcept { return len_; }
  bool is_full() const noexcept { return len_ == limit_; }
  void push(T&& v) {
    if (len_ == cap_) grow();
    ::new (static_cast<void*>(buf_ + (head_ + len_) % cap_)) T(::std::move(v));
    ++len_;
  }
  T pop() {
    T* p = buf_ + head_;
    struct Destroy {
      T* p;
      ~Destroy() { p->~T(); }
    } d{p};
    head_ = (head_ + 1) % cap_;
    --len_;
    return ::std::move(*p);
  }

 private:
  void grow() {
    usize want = cap_ ? cap_ * 2 : 4;
    if (want > limit_) want = limit_;
    if (want > static_cast<usize>(ISIZE_MAX) / (sizeof(T) ? sizeof(T) : 1)) ::keel::alloc::raw_vec::capacity_overflow();
    T* nb = static_cast<T*>(__keel_alloc(want * sizeof(T), alignof(T)));
    if (!nb) ::keel::alloc::alloc::handle_alloc_error(core::alloc::Layout::from_size_align_unchecked(want * sizeof(T), alignof(T)));
    for (usize i = 0; i < len_; ++i) {
      T* from = buf_ + (head_ + i) % cap_;
      ::new (static_cast<void*>(nb + i)) T(::std::move(*from));
      from->~T();
    }
    if (cap_) __keel_dealloc(buf_, cap_ * sizeof(T), alignof(T));
    buf_ = nb;
    cap_ = want;
    head_ = 0;
  }
  T* buf_ = nullptr;
  usize cap_ = 0, head_ = 0, len_ = 0;
  usize limit_;
};

template <class T>
class BoundedChannel {
  using Mutex = ::keel::std::sys::unix::locks::futex_mutex::MovableMutex;
  struct Lock {
    const Mutex& m;
    explicit Lock(const Mutex& mu) : m(mu) { m.lock(); }
    ~Lock() { m.unlock(); }
  };

 public:
  explicit BoundedChannel(usize bound) : bound_(bound), buf_(bound == 0 ? 1 : bound) {}
  BoundedChannel(const BoundedChannel&) = delete;

  // Blocks while the buffer is full; with bound 0, until the receiver has taken the message.
  core::result::Result<void, SendError<T>> send(T value) {
    Lock l(lock_);
    for (;;) {
      if (disconnected_) return core::result::Err(SendError<T>{::std::move(value)});
      if (!buf_.is_full()) break;
      sync::Node node;
      blocking::WaitToken wait = queue_.enqueue(&node);
      wait_unlocked(::std::move(wait));
    }
    buf_.push(::std::move(value));
    wake_receiver();
    if (bound_ != 0) return core::result::Ok();
    // The rendezvous: wait until the message is taken, or given back by a receiver that went.
    blocking::Tokens t = blocking::tokens();
    handoff_ = ::std::move(t.signal);
    wait_unlocked(::std::move(t.wait));
    if (returned_.is_some()) return core::result::Err(SendError<T>{returned_.take().unwrap_unchecked()});
    return core::result::Ok();
  }

  core::result::Result<void, TrySendError<T>> try_send(T value) {
    Lock l(lock_);
    if (disconnected_) return core::result::Err(TrySendError<T>::disconnected(::std::move(value)));
    // With bound 0 a message can only be handed to a receiver that is waiting for one.
    if (buf_.is_full() || (bound_ == 0 && blocked_receiver_.is_none()))
      return core::result::Err(TrySendError<T>::full(::std::move(value)));
    buf_.push(::std::move(value));
    wake_receiver();
    return core::result::Ok();
  }

  core::result::Result<T, RecvFailure> try_recv() {
    Lock l(lock_);
    if (buf_.len()) return core::result::Ok(take());
    return core::result::Err(disconnected_ ? RecvFailure::Disconnected : RecvFailure::Empty);
  }

  core::result::Result<T, RecvFailure> recv(const core::option::Option<::keel::std::time::Instant>& deadline) {
    Lock l(lock_);
    for (;;) {
      if (buf_.len()) return core::result::Ok(take());
      if (disconnected_) return core::result::Err(RecvFailure::Disconnected);
      blocking::Tokens t = blocking::tokens();
      blocked_receiver_ = ::std::move(t.signal);
      if (deadline.is_none()) {
        wait_unlocked(::std::move(t.wait));
      } else {
        lock_.unlock();
        bool woken = ::std::move(t.wait).wait_max_until(*deadline);
        lock_.lock();
        if (!woken) {
          blocked_receiver_ = core::option::None;
          if (buf_.len()) return core::result::Ok(take());
          return core::result::Err(disconnected_ ? RecvFailure::Disconnected : RecvFailure::Timeout);
        }
      }
    }
  }

  void add_sender() noexcept { senders_.fetch_add(1, ::std::memory_order_relaxed); }
  // True for the last sender.
  bool drop_sender() {
    if (senders_.fetch_sub(1, ::std::memory_order_acq_rel) != 1) return false;
    Lock l(lock_);
    disconnected_ = true;
    wake_receiver();
    return true;
  }
  // The receiver goes: every blocked sender wakes and fails; a rendezvous message goes back to
  // its sender; buffered messages are dropped (outside the lock).
  void drop_receiver() {
    Ring<T> dropped(static_cast<usize>(-1));  // destroyed after the lock is released
    {
      Lock l(lock_);
      disconnected_ = true;
      if (bound_ == 0 && buf_.len() && handoff_.is_some()) {
        returned_ = buf_.pop();
        (void)handoff_.take().unwrap_unchecked().signal();
      }
      while (auto t = queue_.dequeue()) (void)t->signal();
      while (buf_.len()) dropped.push(buf_.pop());
    }
  }

  void add_ref() noexcept { refs_.fetch_add(1, ::std::memory_order_relaxed); }
  static void release(BoundedChannel* c) noexcept(::std::is_nothrow_destructible_v<T>) {
    if (c->refs_.fetch_sub(1, ::std::memory_order_acq_rel) != 1) return;
    struct Dealloc {
      BoundedChannel* c;
      ~Dealloc() { __keel_dealloc(c, sizeof(BoundedChannel), alignof(BoundedChannel)); }
    } d{c};
    c->~BoundedChannel();
  }
  static BoundedChannel* make(usize bound) {
    void* raw = __keel_alloc(sizeof(BoundedChannel), alignof(BoundedChannel));
    if (!raw) ::keel::alloc::alloc::handle_alloc_error(core::alloc::Layout::of<BoundedChannel>());
    return ::new (raw) BoundedChannel(bound);
  }

 private:
  // Under the lock: the oldest message, waking whoever waits for the space or the handover.
  T take() {
    T v = buf_.pop();
    if (bound_ == 0 && handoff_.is_some()) (void)handoff_.take().unwrap_unchecked().signal();
    wake_one_sender();
    return v;
  }
  void wake_receiver() {
    if (blocked_receiver_.is_some()) (void)blocked_receiver_.take().unwrap_unchecked().signal();
  }
  void wake_one_sender() {
    if (auto t = queue_.dequeue(); t.is_some()) (void)t->signal();
  }
  // Releases the lock for the wait and takes it again.
  void wait_unlocked(blocking::WaitToken wait) {
    lock_.unlock();
    struct Relock {
      const Mutex& m;
      ~Relock() { m.lock(); }
    } relock{lock_};
    ::std::move(wait).wait();
  }
  Mutex lock_;
  usize bound_;
  Ring<T> buf_;
  sync::Queue queue_;                                         // senders waiting for space
  core::option::Option<blocking::SignalToken> blocked_receiver_;
  core::option::Option<blocking::SignalToken> handoff_;       // rendezvous sender waiting
  core::option::Option<T> returned_;                          // its message, given back
  bool disconnected_ = false;
  ::std::atomic<usize> senders_{1};
  ::std::atomic<usize> refs_{2};
};

}  // namespace keel::std::sync::mpsc::detail
