#include "keel/std/sys/unix/stack_overflow.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include "keel/core/fmt/format_string.hpp"
#include "keel/std/io/error.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/stdio.hpp"
#include "keel/std/sys/unix/thread.hpp"
#include "keel/std/sys_common/thread_info.hpp"
#include "keel/std/sys_common/util.hpp"

namespace keel::std::sys::unix::stack_overflow {

namespace imp {

::std::atomic<bool> NEED_ALTSTACK{false};
::std::atomic<void*> MAIN_ALTSTACK{nullptr};

namespace {

// The page size: the one start-up stored, or the system's when asked before that.
usize page_size() noexcept {
  usize page = thread::guard::PAGE_SIZE.load(::std::memory_order_relaxed);
  if (page != 0) return page;
  long p = libc::calls().sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<usize>(p) : 4096;
}

}  // namespace

void signal_handler(int signum, siginfo_t* info, void*) {
  // 1. The thread's guard range and the faulting address.
  auto guard = sys_common::thread_info::stack_guard();
  usize addr = reinterpret_cast<usize>(info->si_addr);
  if (guard.is_some() && guard->start <= addr && addr < guard->end) {
    // 2. An overflow: the report, then the fatal runtime error.
    auto thread = sys_common::thread_info::current_thread_if_registered();
    core::option::Option<core::str::Str> name;
    if (thread.is_some()) name = thread->name();
    stdio::RawStderrSink err;
    (void)::keel::core::fmt::write_to(err, "\nthread '{}' has overflowed its stack\n",
                                   name.is_some() ? *name : core::str::Str("<unknown>"));
    sys_common::util::rtabort_str(core::str::Str("stack overflow"));
  }
  // 3. Any other fault: the default action from now on; the faulting instruction runs again
  // and takes it.
  struct sigaction action;
  __builtin_memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  (void)libc::calls().sigaction(signum, &action, nullptr);
}

void init() {
  // 1. Take over SIGSEGV and SIGBUS only where nobody handles them yet.
  for (int signum : {SIGSEGV, SIGBUS}) {
    struct sigaction action;
    __builtin_memset(&action, 0, sizeof action);
    if (libc::calls().sigaction(signum, nullptr, &action) != 0) continue;
    if (action.sa_handler != SIG_DFL) continue;
    __builtin_memset(&action, 0, sizeof action);  // an empty mask
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    action.sa_sigaction = &signal_handler;
    if (libc::calls().sigaction(signum, &action, nullptr) == 0) NEED_ALTSTACK.store(true, ::std::memory_order_relaxed);
  }
  // 2. The main thread's alternate stack.
  MAIN_ALTSTACK.store(make_handler(), ::std::memory_order_relaxed);
}

void* make_handler() {
  if (!NEED_ALTSTACK.load(::std::memory_order_relaxed)) return nullptr;
  // A thread that already has an alternate stack keeps it.
  stack_t current;
  __builtin_memset(&current, 0, sizeof current);
  if (libc::calls().sigaltstack(nullptr, &current) != 0) return nullptr;
  if ((current.ss_flags & SS_DISABLE) == 0) return nullptr;

  usize page = page_size();
  usize total = page + SIGSTKSZ_BYTES;
  void* map = libc::calls().mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED)
    core::panicking::panic_at(KEEL_LOC("library/std/src/sys/unix/stack_overflow", 140, 13),
                              "failed to allocate an alternative stack: {}", ::keel::std::io::Error::last_os_error());
  if (libc::calls().mprotect(map, page, PROT_NONE) != 0) {
    ::keel::std::io::Error e = ::keel::std::io::Error::last_os_error();
    (void)libc::calls().munmap(map, total);  // nothing of the failed stack is kept
    core::panicking::panic_at(KEEL_LOC("library/std/src/sys/unix/stack_overflow", 144, 13),
                              "failed to set up alternative stack guard page: {}", e);
  }
  void* base = static_cast<char*>(map) + page;
  stack_t stack;
  __builtin_memset(&stack, 0, sizeof stack);
  stack.ss_sp = base;
  stack.ss_size = SIGSTKSZ_BYTES;
  stack.ss_flags = 0;
  if (libc::calls().sigaltstack(&stack, nullptr) != 0) {
    // Not installed: the thread runs without one, and the mapping is not kept.
    (void)libc::calls().munmap(map, total);
    return nullptr;
  }
  return base;
}

void drop_handler(void* handler) noexcept {
  if (handler == nullptr) return;
  stack_t stack;
  __builtin_memset(&stack, 0, sizeof stack);
  stack.ss_flags = SS_DISABLE;
  stack.ss_size = SIGSTKSZ_BYTES;
  (void)libc::calls().sigaltstack(&stack, nullptr);
  usize page = page_size();
  (void)libc::calls().munmap(static_cast<char*>(handler) - page, page + SIGSTKSZ_BYTES);
}

}  // namespace imp

void cleanup() noexcept {
  void* main = imp::MAIN_ALTSTACK.load(::std::memory_order_relaxed);
  if (main == nullptr) return;
  // The shutdown work may run on another thread (`process::exit` from a worker): the alternate
  // stack can only be disabled by the thread that uses it, so it is released only on the main
  // thread itself, and otherwise left for the process's end.
  stack_t current;
  __builtin_memset(&current, 0, sizeof current);
  if (libc::calls().sigaltstack(nullptr, &current) != 0) return;
  if ((current.ss_flags & SS_DISABLE) != 0 || current.ss_sp != main) return;
  imp::MAIN_ALTSTACK.store(nullptr, ::std::memory_order_relaxed);
  imp::drop_handler(main);
}

}  // namespace keel::std::sys::unix::stack_overflow
