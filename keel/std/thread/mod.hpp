// `Thread`: a handle to a thread (a counted reference to its record: id and optional name);
// `ThreadId`: a process-unique, never reused thread number, the first being 1.
#pragma once

#include "keel/alloc/ffi/c_str.hpp"
#include "keel/alloc/sync.hpp"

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

struct ThreadInner {
  Option<::keel::alloc::ffi::c_str::CString> name;
  ThreadId id;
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

 private:
  explicit Thread(::keel::alloc::sync::Arc<ThreadInner> inner) noexcept : inner_(::std::move(inner)) {}
  ::keel::alloc::sync::Arc<ThreadInner> inner_;
};

}  // namespace keel::std::thread
