// Channels between threads: `channel<T>()` makes an unbounded channel, `sync_channel<T>(bound)`
// a bounded one (bound 0: a rendezvous, where each send waits until the message is received).
//
//   auto [tx, rx] = keel::std::sync::mpsc::channel<int>();
//   auto worker = keel::std::thread::spawn([tx = tx] { (void)tx.send(42); });
//   int v = rx.recv().unwrap();                        // 42
//   for (int x : rx) ...                               // until every sender is gone
//
// `Sender` and `SyncSender` copy (each copy is one more sender); `Receiver` moves. A receiver
// is used by one thread at a time; a sender by any number at once. A moved-from handle may
// only be assigned to or destroyed. When every sender is gone, `recv` returns what is still
// queued, then `RecvError`; when the receiver is gone, sends give their message back in a
// `SendError` and the queued messages are dropped. Blocking calls park the thread (after a
// short spin on the unbounded channel); nothing here allocates per message except the
// unbounded channel's blocks of 31 slots. Messages' destructors run on the receiving thread,
// or on the thread that drops the last handle for messages nobody received.
#pragma once

#include <type_traits>
#include <utility>

#include "keel/core/time/duration.hpp"
#include "keel/std/sync/mpsc/bounded.hpp"
#include "keel/std/sync/mpsc/error.hpp"
#include "keel/std/sync/mpsc/list.hpp"
#include "keel/std/time.hpp"

namespace keel::std::sync::mpsc {

template <class T>
class Receiver;
template <class T>
class Sender;
template <class T>
class SyncSender;

template <class T>
struct Channel {
  Sender<T> tx;
  Receiver<T> rx;
};
template <class T>
struct SyncChannel {
  SyncSender<T> tx;
  Receiver<T> rx;
};

template <class T>
Channel<T> channel();
template <class T>
SyncChannel<T> sync_channel(usize bound);

// The sending half of an unbounded channel.
template <class T>
class Sender {
 public:
  Sender(const Sender& o) noexcept : c_(o.c_) {
    c_->add_sender();
  }
  Sender(Sender&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  Sender& operator=(Sender o) noexcept {
    ::std::swap(c_, o.c_);
    return *this;
  }
  ~Sender() noexcept(::std::is_nothrow_destructible_v<T>) {
    if (!c_) return;
    if (c_->drop_sender()) detail::ListChannel<T>::release(c_);
  }
  // Queues `value` without blocking; `SendError` with the value when the receiver is gone.
  core::result::Result<void, SendError<T>> send(T value) const {
    if (c_->receiver_gone()) return core::result::Err(SendError<T>{::std::move(value)});
    c_->push(::std::move(value));
    c_->wake_receiver();
    return core::result::Ok();
  }

 private:
  friend Channel<T> channel<T>();
  explicit Sender(detail::ListChannel<T>* c) noexcept : c_(c) {}
  detail::ListChannel<T>* c_;
};

// The sending half of a bounded channel.
template <class T>
class SyncSender {
 public:
  SyncSender(const SyncSender& o) noexcept : c_(o.c_) { c_->add_sender(); }
  SyncSender(SyncSender&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  SyncSender& operator=(SyncSender o) noexcept {
    ::std::swap(c_, o.c_);
    return *this;
  }
  ~SyncSender() noexcept(::std::is_nothrow_destructible_v<T>) {
    if (!c_) return;
    if (c_->drop_sender()) detail::BoundedChannel<T>::release(c_);
  }
  // Blocks while the channel is full (bound 0: until the message is received). `SendError`
  // with the value when the receiver is gone, also while blocked.
  core::result::Result<void, SendError<T>> send(T value) const { return c_->send(::std::move(value)); }
  // Never blocks: `Full` when there is no room (bound 0: when no receiver is waiting), or
  // `Disconnected`; both give the value back.
  core::result::Result<void, TrySendError<T>> try_send(T value) const { return c_->try_send(::std::move(value)); }

 private:
  friend SyncChannel<T> sync_channel<T>(usize);
  explicit SyncSender(detail::BoundedChannel<T>* c) noexcept : c_(c) {}
  detail::BoundedChannel<T>* c_;
};

// The receiving half of either kind of channel.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&& o) noexcept : list_(o.list_), bounded_(o.bounded_) { o.list_ = nullptr, o.bounded_ = nullptr; }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(Receiver o) noexcept {
    ::std::swap(list_, o.list_);
    ::std::swap(bounded_, o.bounded_);
    return *this;
  }
  ~Receiver() noexcept(::std::is_nothrow_destructible_v<T>) {
    if (list_) {
      struct Release {
        detail::ListChannel<T>* c;
        ~Release() noexcept(::std::is_nothrow_destructible_v<T>) { detail::ListChannel<T>::release(c); }
      } r{list_};
      list_->drop_receiver();
    } else if (bounded_) {
      struct Release {
        detail::BoundedChannel<T>* c;
        ~Release() noexcept(::std::is_nothrow_destructible_v<T>) { detail::BoundedChannel<T>::release(c); }
      } r{bounded_};
      bounded_->drop_receiver();
    }
  }

  // Blocks until a message arrives; `RecvError` once every sender is gone and nothing is left.
  core::result::Result<T, RecvError> recv() const {
    auto r = list_ ? list_->recv(core::option::None) : bounded_->recv(core::option::None);
    if (r.is_ok()) return core::result::Ok(::std::move(r).unwrap_unchecked());
    return core::result::Err(RecvError{});
  }
  // Never blocks: `Empty`, or `Disconnected` once every sender is gone and nothing is left.
  core::result::Result<T, TryRecvError> try_recv() const {
    core::result::Result<T, detail::RecvFailure> r = list_ ? list_try() : bounded_->try_recv();
    if (r.is_ok()) return core::result::Ok(::std::move(r).unwrap_unchecked());
    return core::result::Err(r.unwrap_err() == detail::RecvFailure::Empty ? TryRecvError(TryRecvError::Empty)
                                                                          : TryRecvError(TryRecvError::Disconnected));
  }
  // Blocks for at most about `timeout` (monotonic clock): `Timeout`, or `Disconnected`.
  core::result::Result<T, RecvTimeoutError> recv_timeout(core::time::Duration timeout) const {
    auto deadline = ::keel::std::time::Instant::now().checked_add(timeout);
    if (deadline.is_none()) {  // too far away to name: no time-out at all
      auto r = recv();
      if (r.is_ok()) return core::result::Ok(::std::move(r).unwrap_unchecked());
      return core::result::Err(RecvTimeoutError(RecvTimeoutError::Disconnected));
    }
    return recv_deadline(*deadline);
  }
  core::result::Result<T, RecvTimeoutError> recv_deadline(::keel::std::time::Instant deadline) const {
    core::option::Option<::keel::std::time::Instant> d = deadline;
    auto r = list_ ? list_->recv(d) : bounded_->recv(d);
    if (r.is_ok()) return core::result::Ok(::std::move(r).unwrap_unchecked());
    return core::result::Err(r.unwrap_err() == detail::RecvFailure::Timeout ? RecvTimeoutError(RecvTimeoutError::Timeout)
                                                                            : RecvTimeoutError(RecvTimeoutError::Disconnected));
  }

  // Iteration: `recv` until it fails (every sender gone), or `try_recv` until it fails.
  template <bool Blocking>
  class Iter {
   public:
    struct End {};
    explicit Iter(const Receiver* r) : r_(r) { next(); }
    T& operator*() noexcept { return *cur_; }
    Iter& operator++() {
      next();
      return *this;
    }
    friend bool operator==(const Iter& i, End) noexcept { return i.cur_.is_none(); }
    Iter begin() { return ::std::move(*this); }
    End end() const noexcept { return {}; }
    Iter(Iter&&) = default;

   private:
    void next() {
      if constexpr (Blocking) {
        auto v = r_->recv();
        if (v.is_ok()) cur_ = ::std::move(v).unwrap_unchecked();
        else cur_ = core::option::None;
      } else {
        auto v = r_->try_recv();
        if (v.is_ok()) cur_ = ::std::move(v).unwrap_unchecked();
        else cur_ = core::option::None;
      }
    }
    const Receiver* r_;
    core::option::Option<T> cur_;
  };
  Iter<true> iter() const { return Iter<true>(this); }
  Iter<false> try_iter() const { return Iter<false>(this); }
  Iter<true> begin() const { return Iter<true>(this); }
  typename Iter<true>::End end() const noexcept { return {}; }

 private:
  friend Channel<T> channel<T>();
  friend SyncChannel<T> sync_channel<T>(usize);
  explicit Receiver(detail::ListChannel<T>* c) noexcept : list_(c), bounded_(nullptr) {}
  explicit Receiver(detail::BoundedChannel<T>* c) noexcept : list_(nullptr), bounded_(c) {}
  core::result::Result<T, detail::RecvFailure> list_try() const {
    if (auto v = list_->try_pop(); v.is_some()) return core::result::Ok(::std::move(v).unwrap_unchecked());
    if (!list_->disconnected()) return core::result::Err(detail::RecvFailure::Empty);
    if (auto v = list_->try_pop(); v.is_some()) return core::result::Ok(::std::move(v).unwrap_unchecked());
    return core::result::Err(detail::RecvFailure::Disconnected);
  }
  detail::ListChannel<T>* list_;
  detail::BoundedChannel<T>* bounded_;
};

template <class T>
Channel<T> channel() {
  detail::ListChannel<T>* c = detail::ListChannel<T>::make();
  return Channel<T>{Sender<T>(c), Receiver<T>(c)};
}

// Panics with "capacity overflow" only when a buffer of `bound` messages would have to be
// allocated and cannot be represented; the buffer grows as it fills.
template <class T>
SyncChannel<T> sync_channel(usize bound) {
  detail::BoundedChannel<T>* c = detail::BoundedChannel<T>::make(bound);
  return SyncChannel<T>{SyncSender<T>(c), Receiver<T>(c)};
}

}  // namespace keel::std::sync::mpsc
