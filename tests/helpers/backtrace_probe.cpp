// Backtrace probes, one per mode (argv[1]), each inside the start-up frame; output on stdout.
//   capture         prints status, Display and Debug of Backtrace::capture(), then changes both
//                   variables and captures again (read once: same status)
//   forced          prints "{}" and "{:#}" of Backtrace::force_capture() taken in an inlined
//                   function
//   resolve_panics  the first file mapping of symbol resolution panics, inside a print of the
//                   current stack; the panic's report prints its backtrace without waiting on
//                   the lock this thread holds; then a second print works normally
//   threads N       N threads panic at once with KEEL_BACKTRACE set; main joins them
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keel/keel.hpp"
#include "keel/std/backtrace.hpp"
#include "keel/std/panic.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys_common/backtrace.hpp"
#include "keel/std/thread/spawn.hpp"

namespace kb = keel::std::backtrace;
namespace libc = keel::std::sys::unix::libc;

namespace {

void out(const keel::String& s) { fwrite(s.as_str().data(), 1, s.len(), stdout); }

static inline __attribute__((always_inline)) kb::Backtrace inlined_capture() { return kb::Backtrace::force_capture(); }

__attribute__((noinline)) kb::Backtrace outer_capture() {
  kb::Backtrace b = inlined_capture();
  __asm__ volatile("" ::: "memory");
  return b;
}

void* (*real_mmap)(void*, keel::usize, int, int, int, off_t);
void* panicking_mmap(void*, keel::usize, int, int, int, off_t) {
  libc::calls().mmap = real_mmap;  // once
  keel::panic("mapping failed on purpose");
}

const char* g_mode;
int g_argc;
char** g_argv;

int run() {
  if (!strcmp(g_mode, "capture")) {
    auto b = kb::Backtrace::capture();
    out(keel::format("status {:?}\n", b.status()));
    if (b.status() != kb::BacktraceStatus::Captured) out(keel::format("display {}\ndebug {:?}\n", b, b));
    setenv("KEEL_LIB_BACKTRACE", b.status() == kb::BacktraceStatus::Captured ? "0" : "1", 1);
    setenv("KEEL_BACKTRACE", b.status() == kb::BacktraceStatus::Captured ? "0" : "1", 1);
    auto c = kb::Backtrace::capture();
    out(keel::format("again {:?}\n", c.status()));
    auto d = kb::Backtrace::disabled();
    out(keel::format("disabled {} {:?} {:?}\n", d, d, d.status()));
    return 0;
  }
  if (!strcmp(g_mode, "forced")) {
    auto b = outer_capture();
    out(keel::format("short:\n{}full:\n{:#}debug:\n{:?}\n", b, b, b));
    out(keel::format("frames {}\n", b.frames().len()));
    return 0;
  }
  if (!strcmp(g_mode, "resolve_panics")) {
    keel::std::panic::set_backtrace_style(keel::std::panic::BacktraceStyle::Short);
    real_mmap = libc::calls().mmap;
    libc::calls().mmap = &panicking_mmap;
    auto r = keel::std::panic::catch_unwind([] {
      keel::String s = keel::format("{}", keel::std::sys_common::backtrace::_print::DisplayBacktrace{
                                                keel::std::sys_common::backtrace::PrintFmt::Short});
      return s.len();
    });
    out(keel::format("first print: {}\n", r.is_err() ? "panicked" : "returned"));
    keel::String again = keel::format("{}", keel::std::sys_common::backtrace::_print::DisplayBacktrace{
                                                keel::std::sys_common::backtrace::PrintFmt::Full});
    out(again);
    return 0;
  }
  if (!strcmp(g_mode, "threads")) {
    int n = g_argc > 2 ? atoi(g_argv[2]) : 4;
    keel::Vec<keel::std::thread::JoinHandle<int>> hs;
    for (int i = 0; i < n; ++i)
      hs.push(keel::std::thread::Builder().spawn([]() -> int { keel::panic("worker"); }).unwrap());
    int errs = 0;
    for (auto& h : hs) errs += std::move(h).join().is_err();
    out(keel::format("joined {} panicked\n", errs));
    return 0;
  }
  fprintf(stderr, "unknown mode %s\n", g_mode);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  g_mode = argc > 1 ? argv[1] : "";
  g_argc = argc;
  g_argv = argv;
  int code = keel::std::rt::lang_start([] { return run(); }, argc, argv);
  fflush(stdout);
  return code;
}
