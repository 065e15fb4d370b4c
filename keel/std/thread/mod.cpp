/*
 * Hands out thread handles with unique ids and lets a thread park on its own handle. A handle
 * shares one reference-counted record holding the name, id and parker; current() fetches it from
 * the per-thread record and panics once that is destroyed.
 */
#include "keel/std/thread/mod.hpp"

#include <atomic>

#include "keel/std/sys_common/thread_info.hpp"

namespace keel::std::thread {

namespace {
::std::atomic<u64> COUNTER{0};
}

ThreadId ThreadId::make() {
  u64 last = COUNTER.load(::std::memory_order_relaxed);
  for (;;) {
    // Stops at the largest value instead of wrapping, which would give out 0 and then repeat ids.
    if (last == ~u64{0})
      core::panicking::panic(Str("failed to generate unique thread ID: bitspace exhausted"),
                             KEEL_LOC_HERE("library/std/src/thread/mod"));
    // The first id is 1, so 0 is never issued. A failed exchange reloads last, and the limit is
    // checked again before the retry.
    if (COUNTER.compare_exchange_weak(last, last + 1, ::std::memory_order_relaxed)) return ThreadId(last + 1);
  }
}

Thread Thread::make(Option<::keel::alloc::ffi::c_str::CString> name) {
  return Thread(::keel::alloc::sync::Arc<ThreadInner>::make(::std::move(name), ThreadId::make()));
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

Thread current() {
  auto t = sys_common::thread_info::current_thread();
  if (t.is_none())
    core::panicking::panic(
        Str("use of std::thread::current() is not possible after the thread's local data has been destroyed"),
        KEEL_LOC_HERE("library/std/src/thread/mod"));
  return ::std::move(t).unwrap_unchecked();
}

void park() {
  Thread t = current();
  t.inner()->parker.park();
}

void park_timeout(core::time::Duration dur) {
  Thread t = current();
  t.inner()->parker.park_timeout(dur);
}

void park_timeout_ms(u32 ms) {
  // For example, 1500 ms becomes 1 s and 500000000 ns.
  park_timeout(core::time::Duration::make(ms / 1000, (ms % 1000) * 1000000u));
}

}  // namespace keel::std::thread
