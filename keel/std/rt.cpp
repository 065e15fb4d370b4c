#include "keel/std/rt.hpp"

#include <atomic>

#include "keel/std/io/stdio.hpp"
#include "keel/std/sync/once.hpp"
#include "keel/alloc/ffi/c_str.hpp"
#include "keel/alloc/fmt.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/std/sys_common/thread_info.hpp"
#include "keel/std/sys_common/util.hpp"

namespace keel::std::rt {

namespace {
constexpr char MAIN_NAME_FAILED[] = "unwrap failed: CString::new(\"main\") = {:?}";
}  // namespace

void init(isize argc, const u8* const* argv, u8 sigpipe) {
  sys::unix::init(argc, argv, sigpipe);
  // 6. The main thread's guard page: reported by the stack guard once it lands; none until then.
  core::option::Option<sys_common::thread_info::GuardRange> guard = core::option::None;
  // 7. The main thread's record.
  auto name = ::keel::alloc::ffi::c_str::CString::make("main");
  if (name.is_err())
    core::fmt::fs::with_arguments(
        MAIN_NAME_FAILED, sizeof MAIN_NAME_FAILED - 1,
        [](const core::fmt::Arguments& a) -> int { sys_common::util::rtabort(a); }, name);
  thread::Thread main_thread = thread::Thread::make(::std::move(name).unwrap());
  // 8.
  sys_common::thread_info::set(guard, ::std::move(main_thread));
}

namespace cleanup_ns {
// The shutdown work runs once per process; racing callers wait until it is done.
constinit sync::Once CLEANUP;
}  // namespace cleanup_ns

void cleanup() {
  cleanup_ns::CLEANUP.call_once([] {
    // 1. Flush standard output and leave it unbuffered.
    io::stdio::cleanup();
    // 2. Platform clean-up.
    sys::unix::cleanup();
  });
}

isize lang_start_internal(EntryRef main, isize argc, const u8* const* argv, u8 sigpipe) {
  // Each of the three steps below runs inside a catch boundary once unwinding lands; until
  // then a panic prints its report and aborts the process.
  init(argc, argv, sigpipe);
  i32 code = main.vtable->slots.call(main.data);
  cleanup();
  return static_cast<isize>(code);
}

}  // namespace keel::std::rt
