// `Thread`: a handle to a thread (a counted reference to its record: id and optional name);
// `ThreadId`: a process-unique, never reused thread number, the first being 1.
#pragma once

#include "keel/alloc/ffi/c_str.hpp"
#include "keel/alloc/sync.hpp"
#include "keel/core/time/duration.hpp"
#include "keel/std/panicking/panic_count.hpp"
#include "keel/std/sys/unix/thread_parker.hpp"

namespace keel::std::thread {

using core::option::Option;
using core::str::Str;

class KEEL_EXPORT ThreadId {
 public:
  // The next id; panics when the 64-bit counter is exhausted.
  static ThreadId make();
  u64 as_u64() const noexcept { return id_; }
  friend bool operator==(ThreadId a, ThreadId b) noexcept { return a.id_ == b.id_; }
  friend auto operator<=>(ThreadId a, ThreadId b) noexcept { return a.id_ <=> b.id_; }

 private:
  explicit ThreadId(u64 id) noexcept : id_(id) {}
  u64 id_;
};

// The shared thread record. It holds POSIX objects by value (in the parker), so it never moves
// once built: it lives in the block of an `Arc`.
struct ThreadInner {
  Option<::keel::alloc::ffi::c_str::CString> name;
  ThreadId id;
  sys::unix::thread_parker::Parker parker;

  ThreadInner(Option<::keel::alloc::ffi::c_str::CString> n, ThreadId i) noexcept : name(::std::move(n)), id(i) {}
  ~ThreadInner() {
    // The name's first byte is cleared before its buffer is freed.
    if (name.is_some()) const_cast<u8*>(name->as_bytes_with_nul().data())[0] = 0;
  }
};

class KEEL_EXPORT Thread {
 public:
  // A new record with a fresh id.
  static Thread make(Option<::keel::alloc::ffi::c_str::CString> name);
  ThreadId id() const noexcept { return inner_->id; }
  // The name, if the thread has one.
  Option<Str> name() const noexcept;
  Option<core::ffi::c_str::CStr> cname() const noexcept;
  const ::keel::alloc::sync::Arc<ThreadInner>& inner() const noexcept { return inner_; }
  // Wakes the thread if it is parked, or makes its next park return at once.
  void unpark() const { inner_->parker.unpark(); }
  friend bool operator==(const Thread& a, const Thread& b) noexcept { return a.id() == b.id(); }

 private:
  explicit Thread(::keel::alloc::sync::Arc<ThreadInner> inner) noexcept : inner_(::std::move(inner)) {}
  ::keel::alloc::sync::Arc<ThreadInner> inner_;
};

// Whether the calling thread is unwinding because of a panic.
inline bool panicking() noexcept { return !panicking::panic_count::count_is_zero(); }

// The calling thread's handle; panics once the thread's local data has been destroyed.
KEEL_EXPORT Thread current();
// Blocks the calling thread until it is unparked (returns at once if an unpark is pending).
KEEL_EXPORT void park();
// As `park`, but for at most about `dur` (which may also end early).
KEEL_EXPORT void park_timeout(core::time::Duration dur);
KEEL_EXPORT void park_timeout_ms(u32 ms);

}  // namespace keel::std::thread
