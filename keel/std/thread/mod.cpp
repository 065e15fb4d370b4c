#include "keel/std/thread/mod.hpp"

#include <atomic>

namespace keel::std::thread {

namespace {
::std::atomic<u64> COUNTER{0};
}

ThreadId ThreadId::make() {
  u64 last = COUNTER.load(::std::memory_order_relaxed);
  for (;;) {
    if (last == ~u64{0})
      core::panicking::panic(Str("failed to generate unique thread ID: bitspace exhausted"),
                             KEEL_LOC("library/std/src/thread/mod", 0, 0));
    if (COUNTER.compare_exchange_weak(last, last + 1, ::std::memory_order_relaxed)) return ThreadId(last + 1);
  }
}

Thread Thread::make(Option<::keel::alloc::ffi::c_str::CString> name) {
  return Thread(::keel::alloc::sync::Arc<ThreadInner>::make(ThreadInner{::std::move(name), ThreadId::make()}));
}

Option<Str> Thread::name() const noexcept {
  if (inner_->name.is_none()) return core::option::None;
  auto b = inner_->name->as_bytes();
  return Str::from_utf8_unchecked(b.data(), b.len());
}

Option<core::ffi::c_str::CStr> Thread::cname() const noexcept {
  if (inner_->name.is_none()) return core::option::None;
  return inner_->name->as_c_str();
}

}  // namespace keel::std::thread
