#include "keel/std/rt.hpp"

#include <atomic>

#include "keel/std/io/stdio.hpp"
#include "keel/std/sync/once.hpp"
#include "keel/alloc/alloc.hpp"
#include "keel/std/panic.hpp"
#include "keel/alloc/ffi/c_str.hpp"
#include "keel/alloc/fmt.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/std/sys/unix/thread.hpp"
#include "keel/std/sys_common/backtrace.hpp"
#include "keel/std/sys_common/thread_info.hpp"
#include "keel/std/sys_common/util.hpp"

namespace keel::std::rt {

namespace {
constexpr char MAIN_NAME_FAILED[] = "unwrap failed: CString::new(\"main\") = {:?}";
}  // namespace

void init(isize argc, const u8* const* argv, u8 sigpipe) {
  sys::unix::init(argc, argv, sigpipe);
  // 6. The main thread's guard range.
  core::option::Option<sys_common::thread_info::GuardRange> guard = sys::unix::thread::guard::init();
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

namespace {
// A payload that must not be dropped (it may panic again while dropping): leaked.
void leak(std::panic::Payload payload) noexcept { (void)payload.into_raw(); }
}  // namespace

isize lang_start_internal(EntryRef main, isize argc, const u8* const* argv, u8 sigpipe) {
  // 1. Start-up, in a catch boundary.
  if (auto r = std::panic::catch_unwind([&] { init(argc, argv, sigpipe); }); r.is_err()) {
    leak(::std::move(r).unwrap_err_unchecked());
    sys_common::util::rtabort_str(core::str::Str("initialization or cleanup bug"));
  }
  // 2. The entry function, in a second one: a panic gives 101 after its report.
  i32 code;
  auto ran = std::panic::catch_unwind(
      [&] { return sys_common::backtrace::begin_short_backtrace([&] { return main.vtable->slots.call(main.data); }); });
  if (ran.is_ok()) {
    code = *ran;
  } else {
    // 3. Dropping the payload may panic in turn.
    std::panic::Payload payload = ::std::move(ran).unwrap_err_unchecked();
    auto dropped = std::panic::catch_unwind([&] {
      const auto& header = payload.vtable().header;
      void* data = payload.into_raw();
      header.drop_in_place(data);
      if (header.size != 0) __keel_dealloc(data, header.size, header.align);
    });
    if (dropped.is_err()) {
      leak(::std::move(dropped).unwrap_err_unchecked());
      sys_common::util::rtabort_str(core::str::Str("drop of the panic payload panicked"));
    }
    code = 101;
  }
  // 4. Shutdown, in a third.
  if (auto r = std::panic::catch_unwind([] { cleanup(); }); r.is_err()) {
    leak(::std::move(r).unwrap_err_unchecked());
    sys_common::util::rtabort_str(core::str::Str("initialization or cleanup bug"));
  }
  return static_cast<isize>(code);
}

}  // namespace keel::std::rt
