// Spawning threads.
//
//   auto h = keel::std::thread::spawn([] { return 6 * 7; });
//   int v = h.join().unwrap();                                   // 42
//
//   auto h2 = Builder().name("worker").stack_size(1 << 20).spawn(f).unwrap();
//
//   int total = 0;
//   keel::std::thread::scope([&](Scope& s) {                     // borrows from the caller
//     s.spawn([&] { total += 1; });
//   });                                                          // waits for every thread
//
// `join` gives the thread's result, or the payload of its panic. `spawn` panics with "failed to
// spawn thread" when the system refuses; `Builder::spawn` returns that error instead.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "keel/alloc/string.hpp"
#include "keel/core/any.hpp"
#include "keel/std/io/stdio.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/sys_common/util.hpp"
#include "keel/std/sys/unix/thread.hpp"
#include "keel/std/sys_common/backtrace.hpp"
#include "keel/std/sys_common/thread_info.hpp"
#include "keel/std/thread/scoped.hpp"

namespace keel::std::thread {

using Payload = panic::Payload;

// The result of a joined thread: its value, or its panic payload.
template <class T>
using Result = core::result::Result<T, Payload>;

// Sleeps for the whole duration (resuming after signals); zero makes no system call.
inline void sleep(core::time::Duration d) { sys::unix::thread::sleep(d); }
inline void sleep_ms(u32 ms) { sleep(core::time::Duration::make(ms / 1000, (ms % 1000) * 1000000u)); }
inline void yield_now() noexcept { sys::unix::thread::yield_now(); }
inline ::keel::std::io::Result<usize> available_parallelism() { return sys::unix::thread::available_parallelism(); }

namespace detail {

template <class T>
using Stored = ::std::conditional_t<::std::is_void_v<T>, Unit, T>;

// Shared by the join handle and the thread: the result once the thread's function has ended.
template <class T>
struct Packet {
  // For scoped threads: a reference that keeps the scope's data (and the handle of the thread
  // to wake) alive until this packet is gone, even after the scope itself has returned.
  Option<::keel::alloc::sync::Arc<scoped::ScopeData>> scope;
  Option<Result<Stored<T>>> result;

  explicit Packet(Option<::keel::alloc::sync::Arc<scoped::ScopeData>> s) noexcept : scope(::std::move(s)) {}
  Packet(const Packet&) = delete;
  ~Packet() noexcept(false) {
    bool unhandled_panic = result.is_some() && result->is_err();
    // Dropping the result must not panic: the value's (or the payload's) drop runs inside a
    // catch boundary, and a panic there ends the process.
    auto dropped = panicking::detail::catch_unwind_stored([this] { result = core::option::None; });
    if (dropped.is_err()) sys_common::util::rtabort_str(core::str::Str("thread result panicked on drop"));
    if (scope.is_some()) (*scope)->decrement_num_running_threads(unhandled_panic);
  }
};

KEEL_EXPORT KEEL_NORETURN void name_has_nul();
KEEL_EXPORT KEEL_NORETURN void spawn_failed(const ::keel::std::io::Error& e);

template <class T>
Result<T> take_result(::keel::alloc::sync::Arc<Packet<T>>& packet) {
  Result<Stored<T>> r = packet.get_mut_unchecked()->result.take().unwrap(KEEL_LOC_HERE("library/std/src/thread/mod"));
  if constexpr (::std::is_void_v<T>) {
    if (r.is_ok()) return core::result::Ok();
    return core::result::Err(::std::move(r).unwrap_err_unchecked());
  } else {
    return r;
  }
}


// What a join handle holds: the thread's handle, the native thread and the shared packet.
template <class T>
class JoinInner {
 public:
  JoinInner(Thread t, sys::unix::thread::Thread n, ::keel::alloc::sync::Arc<Packet<T>> p)
      : thread_(::std::move(t)), native_(::std::move(n)), packet_(::std::move(p)) {}
  // Waits for the thread and gives its result (or its panic payload).
  Result<T> join() && {
    ::std::move(*native_).join();
    native_ = core::option::None;
    return take_result(packet_);
  }
  const Thread& thread() const noexcept { return thread_; }
  bool is_finished() const noexcept { return packet_.strong_count() == 1; }

 private:
  Thread thread_;
  Option<sys::unix::thread::Thread> native_;
  ::keel::alloc::sync::Arc<Packet<T>> packet_;
};

// The common spawn path of `Builder::spawn` and `Scope::spawn`.
template <class F, class T = ::std::invoke_result_t<F>>
::keel::std::io::Result<JoinInner<T>> spawn_unchecked(Option<::keel::alloc::string::String> name,
                                                      Option<usize> stack_size, F&& f,
                                                      const ::keel::alloc::sync::Arc<scoped::ScopeData>* scope) {
  usize stack = stack_size.is_some() ? *stack_size : sys_common::thread::min_stack();
  Option<::keel::alloc::ffi::c_str::CString> cname;
  if (name.is_some()) {
    auto c = ::keel::alloc::ffi::c_str::CString::make(name->as_bytes());
    if (c.is_err()) name_has_nul();
    cname = ::std::move(c).unwrap_unchecked();
  }
  Thread my_thread = Thread::make(::std::move(cname));
  Thread their_thread = my_thread;
  Option<::keel::alloc::sync::Arc<scoped::ScopeData>> scope_ref;
  if (scope) scope_ref = *scope;
  auto packet = ::keel::alloc::sync::Arc<Packet<T>>::make(::std::move(scope_ref));
  auto their_packet = packet;
  if (scope) (*scope)->increment_num_running_threads();
  // The spawning thread keeps its output-capture sink and hands a copy to the new thread.
  Option<::keel::std::io::stdio::LocalStream> output_capture;
  if (::keel::std::io::stdio::OUTPUT_CAPTURE_USED.load(::std::memory_order_relaxed)) {
    output_capture = ::keel::std::io::stdio::set_output_capture(core::option::None);
    (void)::keel::std::io::stdio::set_output_capture(output_capture);
  }
  auto main = [their_thread = ::std::move(their_thread), their_packet = ::std::move(their_packet),
               output_capture = ::std::move(output_capture), f = ::std::forward<F>(f)]() mutable {
    if (auto n = their_thread.cname(); n.is_some()) sys::unix::thread::Thread::set_name(*n);
    if (output_capture.is_some()) (void)::keel::std::io::stdio::set_output_capture(::std::move(output_capture));
    // The guard page under this thread's stack, for the overflow handler.
    sys_common::thread_info::set(sys::unix::thread::guard::current(), ::std::move(their_thread));
    // The user's function runs inside the thread's catch boundary: its value or its panic
    // payload goes to the joiner through the packet.
    Packet<T>& p = *their_packet.get_mut_unchecked();
    p.result = panicking::detail::catch_unwind_stored([&] { return sys_common::backtrace::begin_short_backtrace(f); });
    auto drop = ::std::move(their_packet);
  };
  using M = decltype(main);
  auto boxed = sys::unix::thread::BoxedMain::template make<M>(::std::move(main));
  auto native = sys::unix::thread::Thread::make(stack, ::std::move(boxed));
  if (native.is_err()) {
    // The boxed callable (and its packet reference) was dropped; undo the scope count taken
    // above only if the packet is not going to do it.
    packet.get_mut_unchecked()->scope = core::option::None;
    if (scope) (*scope)->decrement_num_running_threads(false);
    return core::result::Err(::std::move(native).unwrap_err_unchecked());
  }
  return core::result::Ok(JoinInner<T>(::std::move(my_thread), ::std::move(native).unwrap_unchecked(), ::std::move(packet)));
}

}  // namespace detail

template <class T>
class JoinHandle : public detail::JoinInner<T> {
 public:
  explicit JoinHandle(detail::JoinInner<T> inner) : detail::JoinInner<T>(::std::move(inner)) {}
};

// Configuration of a new thread: its name and stack size.
class Builder {
 public:
  Builder() = default;
  Builder name(::keel::alloc::string::String n) && {
    name_ = ::std::move(n);
    return ::std::move(*this);
  }
  Builder stack_size(usize s) && {
    stack_size_ = s;
    return ::std::move(*this);
  }
  template <class F, class T = ::std::invoke_result_t<F>>
  ::keel::std::io::Result<JoinHandle<T>> spawn(F&& f) && {
    auto inner = detail::spawn_unchecked(::std::move(name_), stack_size_, ::std::forward<F>(f), nullptr);
    if (inner.is_err()) return core::result::Err(::std::move(inner).unwrap_err_unchecked());
    return core::result::Ok(JoinHandle<T>(::std::move(inner).unwrap_unchecked()));
  }
  const Option<::keel::alloc::string::String>& get_name() const noexcept { return name_; }
  const Option<usize>& get_stack_size() const noexcept { return stack_size_; }

 private:
  Option<::keel::alloc::string::String> name_;
  Option<usize> stack_size_;
};

template <class F, class T = ::std::invoke_result_t<F>>
JoinHandle<T> spawn(F&& f) {
  auto r = Builder().spawn(::std::forward<F>(f));
  if (r.is_err()) detail::spawn_failed(r.unwrap_err());
  return ::std::move(r).unwrap_unchecked();
}

template <class T>
class ScopedJoinHandle : public detail::JoinInner<T> {
 public:
  explicit ScopedJoinHandle(detail::JoinInner<T> inner) : detail::JoinInner<T>(::std::move(inner)) {}
};

// A scope in which threads may borrow from the caller; `scope` waits for all of them.
class Scope {
 public:
  template <class F, class T = ::std::invoke_result_t<F>>
  ScopedJoinHandle<T> spawn(F&& f) const {
    auto inner =
        detail::spawn_unchecked(Option<::keel::alloc::string::String>(), Option<usize>(), ::std::forward<F>(f), &data_);
    if (inner.is_err()) detail::spawn_failed(inner.unwrap_err());
    return ScopedJoinHandle<T>(::std::move(inner).unwrap_unchecked());
  }
  const scoped::ScopeData& data() const noexcept { return *data_; }
  explicit Scope(::keel::alloc::sync::Arc<scoped::ScopeData> d) : data_(::std::move(d)) {}

 private:
  ::keel::alloc::sync::Arc<scoped::ScopeData> data_;
};

KEEL_EXPORT KEEL_NORETURN void scoped_thread_panicked();

// Runs `f` with a `Scope`, then waits until every thread spawned in it has ended, however `f`
// ends: a panic of `f` is caught, and raised again (without a second report) only once the
// threads that may borrow from the caller's frame are gone. Panics with "a scoped thread
// panicked" if one ended in a panic nobody joined.
template <class F, class R = ::std::decay_t<::std::invoke_result_t<F, Scope&>>>
R scope(F&& f) {
  Scope s(::keel::alloc::sync::Arc<scoped::ScopeData>::make(current()));
  auto r = panicking::detail::catch_unwind_stored([&]() -> R { return f(s); });
  while (s.data().num_running_threads.load(::std::memory_order_acquire) != 0) park();
  if (r.is_err()) panic::resume_unwind(::std::move(r).unwrap_err_unchecked());
  if (s.data().a_thread_panicked.load(::std::memory_order_relaxed)) scoped_thread_panicked();
  if constexpr (!::std::is_void_v<R>) return ::std::move(r).unwrap_unchecked();
}

}  // namespace keel::std::thread

namespace keel::core::fmt {
// A panic payload prints as an opaque value.
template <> struct Debug<std::thread::Payload> {
  static Result fmt(const std::thread::Payload&, Formatter& f) { return f.write_str(Str("Any { .. }")); }
};
}  // namespace keel::core::fmt
