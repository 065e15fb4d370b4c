#include "keel/std/panicking.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/sys/unix/mod.hpp"
#include "keel/std/sys/unix/stdio.hpp"
#include "keel/std/sys_common/thread_info.hpp"

namespace keel::std::panicking {
namespace {
thread_local bool IN_PANIC = false;
}
}  // namespace keel::std::panicking

extern "C" void keel_begin_unwind(const keel::core::panic::panic_info::PanicInfo* info) {
  keel::std::sys::unix::stdio::RawStderrSink err;
  if (keel::std::panicking::IN_PANIC) {
    (void)err.write_str(keel::core::str::Str("thread panicked while processing panic. aborting.\n"));
    keel::std::sys::unix::abort_internal();
  }
  keel::std::panicking::IN_PANIC = true;
  auto thread = keel::std::sys_common::thread_info::current_thread_if_registered();
  keel::core::str::Str name("<unnamed>");
  if (thread.is_some() && thread->name().is_some()) name = *thread->name();
  (void)keel::core::fmt::write_to(err, "thread '{}' panicked at '{}', {}\n", name, *info->message_, *info->location_);
  keel::std::sys::unix::abort_internal();
}
