// Debug forms of the thread, time and synchronisation types.
#pragma once

#include "keel/core/fmt/builders.hpp"
#include "keel/std/sync/barrier.hpp"
#include "keel/std/sync/once.hpp"
#include "keel/std/sync/rwlock.hpp"
#include "keel/std/thread/spawn.hpp"
#include "keel/std/time.hpp"

namespace keel::core::fmt {

// Tuple form: id 1 prints as `ThreadId(1)`.
template <> struct Debug<std::thread::ThreadId> {
  static Result fmt(const std::thread::ThreadId& id, Formatter& f) {
    return f.debug_tuple("ThreadId").field(id.as_u64()).finish();
  }
};
template <> struct Debug<std::thread::Thread> {
  static Result fmt(const std::thread::Thread& t, Formatter& f) {
    // The closing `..` tells the reader that a thread's record holds more than these two fields.
    return f.debug_struct("Thread").field("id", t.id()).field("name", t.name()).finish_non_exhaustive();
  }
};
template <> struct Debug<std::thread::Builder> {
  static Result fmt(const std::thread::Builder& b, Formatter& f) {
    return f.debug_struct("Builder").field("name", b.get_name()).field("stack_size", b.get_stack_size()).finish();
  }
};
template <> struct Debug<std::thread::Scope> {
  static Result fmt(const std::thread::Scope& s, Formatter& f) {
    // Relaxed loads give a snapshot only: while threads are running, the two values may come from
    // different moments.
    return f.debug_struct("Scope")
        .field("num_running_threads", s.data().num_running_threads.load(::std::memory_order_relaxed))
        .field("a_thread_panicked", s.data().a_thread_panicked.load(::std::memory_order_relaxed))
        .field("main_thread", s.data().main_thread)
        .finish_non_exhaustive();
  }
};
template <> struct Debug<std::time::Instant> {
  static Result fmt(const std::time::Instant& i, Formatter& f) {
    // The inner clock value prints as one nested field, while `SystemTime` below spreads its
    // timespec over two.
    return f.debug_struct("Instant").field("t", i.inner().t).finish();
  }
};
template <> struct Debug<std::time::SystemTime> {
  static Result fmt(const std::time::SystemTime& t, Formatter& f) {
    return f.debug_struct("SystemTime").field("tv_sec", t.timespec().tv_sec).field("tv_nsec", t.timespec().tv_nsec).finish();
  }
};
template <> struct Debug<std::time::SystemTimeError> {
  static Result fmt(const std::time::SystemTimeError& e, Formatter& f) {
    return f.debug_tuple("SystemTimeError").field(e.duration()).finish();
  }
};
template <> struct Debug<time::FromFloatSecsError> {
  static Result fmt(const time::FromFloatSecsError& e, Formatter& f) {
    // Gives the enum an address to pass as an untyped pointer. `kind_fn` casts it back, so the
    // type cast to there must stay the type of `k` below.
    struct Kind {
      time::FromFloatSecsError::Kind k;
    };
    auto kind_fn = [](const void* p, Formatter& g) -> Result {
      // Written raw, so the output is `kind: Negative` without quotes.
      return g.write_str(static_cast<const Kind*>(p)->k == time::FromFloatSecsError::Negative ? Str("Negative")
                                                                                               : Str("OverflowOrNan"));
    };
    Kind k{e.kind};
    return f.debug_struct("FromFloatSecsError").field("kind", &k, kind_fn).finish();
  }
};
template <> struct Debug<std::sync::OnceState> {
  static Result fmt(const std::sync::OnceState& s, Formatter& f) {
    return f.debug_struct("OnceState")
        .field("poisoned", s.poisoned_)
        .field("set_state_on_drop_to", s.set_state_on_drop_to_)
        .finish();
  }
};
template <> struct Debug<std::sync::Once> {
  // Prints `Once { .. }` without reading the state, so formatting does not wait for a running
  // initialiser.
  static Result fmt(const std::sync::Once&, Formatter& f) { return f.debug_struct("Once").finish_non_exhaustive(); }
};
template <> struct Debug<std::sync::WaitTimeoutResult> {
  static Result fmt(const std::sync::WaitTimeoutResult& r, Formatter& f) {
    return f.debug_tuple("WaitTimeoutResult").field(r.timed_out()).finish();
  }
};
template <> struct Debug<std::sync::Barrier> {
  // The count and generation sit behind the barrier's mutex; leaving them out means formatting
  // never takes that lock.
  static Result fmt(const std::sync::Barrier&, Formatter& f) { return f.debug_struct("Barrier").finish_non_exhaustive(); }
};
template <> struct Debug<std::sync::BarrierWaitResult> {
  static Result fmt(const std::sync::BarrierWaitResult& r, Formatter& f) {
    return f.debug_struct("BarrierWaitResult").field("is_leader", r.is_leader()).finish();
  }
};

namespace detail {
// Has its own Debug form so that `<locked>` is written bare instead of through the Debug form of a
// string.
struct LockedPlaceholder {};
}  // namespace detail
template <> struct Debug<detail::LockedPlaceholder> {
  static Result fmt(detail::LockedPlaceholder, Formatter& f) { return f.write_str(Str("<locked>")); }
};

// A lock prints its value when it can be had without blocking, "<locked>" otherwise.
template <class T>
  requires HasDebug<T>
struct Debug<std::sync::Mutex<T>> {
  static Result fmt(const std::sync::Mutex<T>& m, Formatter& f) {
    auto d = f.debug_struct("Mutex");
    // The result keeps the guard until `fmt` returns, so the value stays locked while its own
    // Debug form runs. When the formatting thread already holds the mutex, this fails and
    // `<locked>` is printed, where a blocking lock would deadlock.
    auto g = m.try_lock();
    if (g.is_ok()) {
      d.field("data", **g);
    } else if (!g.unwrap_err().is_would_block()) {
      // A poisoned mutex was still acquired: the error carries the guard, `get_ref` reaches it and
      // the leading `*` reaches the value. The data is printed as usual, and the poisoning shows
      // in the field below.
      d.field("data", *g.unwrap_err_unchecked().poisoned()->get_ref());
    } else {
      d.field("data", detail::LockedPlaceholder{});
    }
    return d.field("poisoned", m.is_poisoned()).finish_non_exhaustive();
  }
};
template <class T>
  requires HasDebug<T>
struct Debug<std::sync::RwLock<T>> {
  static Result fmt(const std::sync::RwLock<T>& l, Formatter& f) {
    auto d = f.debug_struct("RwLock");
    // Shared access is enough to print, so another reader need not turn the output into
    // `<locked>`.
    auto g = l.try_read();
    if (g.is_ok()) {
      d.field("data", **g);
    } else if (!g.unwrap_err().is_would_block()) {
      d.field("data", *g.unwrap_err_unchecked().poisoned()->get_ref());
    } else {
      d.field("data", detail::LockedPlaceholder{});
    }
    return d.field("poisoned", l.is_poisoned()).finish_non_exhaustive();
  }
};

}  // namespace keel::core::fmt
