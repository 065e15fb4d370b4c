/*
 * Runs a callback under `catch_unwind` and reports whether it panicked, either to the caller with
 * a report line or as the exit code of a child process. The first form replaces the process-wide
 * panic hook while it runs.
 */
#include "keel/testing/panics.hpp"

#include <unistd.h>

#include <utility>

#include "keel/alloc/fmt.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
#include "keel/std/sys_common/thread_info.hpp"

namespace keel::testing {

bool caught_panic_erased(void (*call)(void*), void* ctx, ::std::string& report) {
  report.clear();
  auto previous = ::keel::std::panicking::take_hook();
  ::keel::std::panicking::set_hook([&report](const ::keel::core::panic::panic_info::PanicInfo& info) {
    ::std::string name = "<unnamed>";
    if (auto t = ::keel::std::sys_common::thread_info::current_thread(); t.is_some())
      if (auto n = t->name(); n.is_some()) name.assign(n->data(), n->len());
    ::std::string message = "Box<dyn Any>";
    // A formatted message is preferred, then a string payload; any other payload keeps the
    // "Box<dyn Any>" text.
    if (auto m = info.message(); m.is_some()) {
      auto s = ::keel::alloc::fmt::format(*m);
      message.assign(s.data(), s.len());
    } else if (auto s = info.payload().downcast_ref<::keel::core::str::Str>()) {
      message.assign(s->data(), s->len());
    }
    auto loc = ::keel::alloc::fmt::format("{}", *info.location());
    report += "thread '" + name + "' panicked at '" + message + "', " + ::std::string(loc.data(), loc.len()) + "\n";
  });
  // The hook refers to the caller's `report`, so it must be removed before this function returns.
  auto r = ::keel::std::panic::catch_unwind([&] { call(ctx); });
  (void)::keel::std::panicking::take_hook();
  ::keel::std::panicking::set_hook(::std::move(previous));
  return r.is_err();
}

// `_exit` skips exit handlers and static destructors, which belong to the parent test process.
void exit_after_panic_erased(void (*call)(void*), void* ctx) {
  auto r = ::keel::std::panic::catch_unwind([&] { call(ctx); });
  ::_exit(r.is_err() ? 101 : 0);
}

}  // namespace keel::testing
