#include "keel/std/sys/unix/thread.hpp"

#include <atomic>
#include <cerrno>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/num/int_parse.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/std/ffi/os_str.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/os.hpp"
#include "keel/std/sys/unix/stack_overflow.hpp"
#include "keel/std/sys/unix/stand_in.hpp"

namespace keel::std::sys::unix::thread {

namespace {

// Each use names its own line.
#define LOC KEEL_LOC_HERE("library/std/src/sys/unix/thread")

KEEL_NORETURN void assert_zero(int r) {
  core::panicking::panic_at(LOC, "assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`", r, 0);
}

// The start routine's argument: the boxed callable.
struct Cell {
  BoxedMain main;
};

void* thread_start(void* arg) {
  // This thread's alternate signal stack, so that the overflow handler can run; released when
  // the thread's function has ended.
  stack_overflow::Handler handler = stack_overflow::Handler::make();
  Cell* cell = static_cast<Cell*>(arg);
  BoxedMain main = ::std::move(cell->main);
  cell->~Cell();
  __keel_dealloc(cell, sizeof(Cell), alignof(Cell));
  main.slots().call(main.data());
  return nullptr;
}

}  // namespace

::keel::std::io::Result<Thread> Thread::make(usize stack, BoxedMain main) {
  void* raw = __keel_alloc(sizeof(Cell), alignof(Cell));
  if (!raw) ::keel::alloc::alloc::handle_alloc_error(core::alloc::Layout::of<Cell>());
  Cell* cell = ::new (raw) Cell{::std::move(main)};

  pthread_attr_t attr;
  __builtin_memset(&attr, 0, sizeof attr);
  int r = pthread_attr_init(&attr);
  if (r != 0) assert_zero(r);
  usize size = stack > PTHREAD_STACK_MIN ? stack : static_cast<usize>(PTHREAD_STACK_MIN);
  r = pthread_attr_setstacksize(&attr, size);
  if (r != 0) {
    if (r != EINVAL) core::panicking::panic_at(LOC, "assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`", r, EINVAL);
    usize page = static_cast<usize>(::sysconf(_SC_PAGESIZE));
    size = (size + page - 1) & ~(page - 1);
    r = pthread_attr_setstacksize(&attr, size);
    if (r != 0) assert_zero(r);
  }
  pthread_t native;
  int created = libc::calls().pthread_create(&native, &attr, &thread_start, cell);
  r = pthread_attr_destroy(&attr);
  if (r != 0) assert_zero(r);
  if (created != 0) {
    // The callable never runs: drop it and the cell.
    cell->~Cell();
    __keel_dealloc(cell, sizeof(Cell), alignof(Cell));
    return core::result::Err(::keel::std::io::Error::from_raw_os_error(created));
  }
  return core::result::Ok(Thread(native));
}

void Thread::set_name(core::ffi::c_str::CStr name) {
  // Linux limits names to 16 bytes with the NUL; the longest prefix that fits is applied, cut
  // at 63 bytes first as the name record allows.
  auto bytes = name.to_bytes();
  usize n = bytes.len() < MAXTHREADNAMESIZE - 1 ? bytes.len() : MAXTHREADNAMESIZE - 1;
  char buf[MAXTHREADNAMESIZE];
  __builtin_memcpy(buf, bytes.data(), n);
  buf[n] = 0;
  // The kernel's own limit (15 bytes) applies on top of that.
  if (n > 15) buf[15] = 0;
  (void)pthread_setname_np(pthread_self(), buf);
}

void Thread::join() && {
  joined_ = true;
  int r = libc::calls().pthread_join(id_, nullptr);
  if (r != 0) core::panicking::panic_at(LOC, "failed to join thread: {}", ::keel::std::io::Error::from_raw_os_error(r));
}

void sleep(core::time::Duration dur) {
  u64 secs = dur.as_secs();
  long nsecs = static_cast<long>(dur.subsec_nanos());
  while (secs > 0 || nsecs > 0) {
    struct timespec ts;
    ts.tv_sec = secs > static_cast<u64>(INT64_MAX) ? INT64_MAX : static_cast<time_t>(secs);
    ts.tv_nsec = nsecs;
    secs -= static_cast<u64>(ts.tv_sec);
    if (libc::calls().nanosleep(&ts, &ts) == -1) {
      int e = errno;
      if (e != EINTR) core::panicking::panic_at(LOC, "assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`", e, EINTR);
      secs += static_cast<u64>(ts.tv_sec);
      nsecs = ts.tv_nsec;
    } else {
      nsecs = 0;
    }
  }
}

void yield_now() noexcept { (void)::sched_yield(); }

::keel::std::io::Result<usize> available_parallelism() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n == -1) return core::result::Err(::keel::std::io::Error::last_os_error());
  if (n == 0) return core::result::Err(::keel::std::io::Error(&::keel::std::io::error::const_io_error::UNKNOWN_PARALLELISM));
  return core::result::Ok(static_cast<usize>(n));
}

namespace guard {

::std::atomic<usize> PAGE_SIZE{0};

namespace {
// The lowest address of the calling thread's stack, or 0 when it cannot be located.
usize stack_start() noexcept {
  pthread_t self = ::pthread_self();
  void* top = stand_in::pthread_get_stackaddr_np(self);
  if (top == nullptr) return 0;
  return reinterpret_cast<usize>(top) - stand_in::pthread_get_stacksize_np(self);
}
}  // namespace

core::option::Option<Range> init() {
  long page_raw = libc::calls().sysconf(_SC_PAGESIZE);
  usize page = page_raw > 0 ? static_cast<usize>(page_raw) : 0;
  PAGE_SIZE.store(page, ::std::memory_order_relaxed);
  if (page == 0)
    core::panicking::panic(core::str::Str("assertion failed: page_size != 0"),
                           KEEL_LOC("library/std/src/sys/unix/thread", 732, 9));
  usize start = stack_start();
  if (start == 0) return core::option::None;
  start = (start + page - 1) & ~(page - 1);
  usize gap = STACK_GUARD_GAP_PAGES * page;
  return core::option::Some(Range{start > gap ? start - gap : 0, start});
}

core::option::Option<Range> current() {
  usize page = PAGE_SIZE.load(::std::memory_order_relaxed);
  if (page == 0) page = static_cast<usize>(libc::calls().sysconf(_SC_PAGESIZE));
  usize start = stack_start();
  if (start == 0 || start < page) return core::option::None;
  return core::option::Some(Range{start - page, start});
}

}  // namespace guard

}  // namespace keel::std::sys::unix::thread

namespace keel::std::sys_common::thread {

namespace {
::std::atomic<usize> MIN{0};
}

usize min_stack() {
  usize cached = MIN.load(::std::memory_order_relaxed);
  if (cached != 0) return cached - 1;
  usize amt = sys::unix::thread::DEFAULT_MIN_STACK_SIZE;
  // Read through the platform environment read, under the environment lock, so that a
  // concurrent `set_var` cannot free the value while it is parsed.
  if (auto v = sys::unix::os::getenv(ffi::OsStr(core::str::Str("KEEL_MIN_STACK"))); v.is_some()) {
    auto text = core::str::from_utf8(v->as_os_str().as_bytes());
    if (text.is_ok()) {
      auto n = core::num::parse<usize>(*text);
      if (n.is_ok()) amt = *n;
    }
  }
  MIN.store(amt + 1, ::std::memory_order_relaxed);
  return amt;
}

}  // namespace keel::std::sys_common::thread

#undef LOC
