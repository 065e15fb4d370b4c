/*
 * Prints the calling thread's stack, holding a process-wide lock while it does so. Formatting a
 * `DisplayBacktrace` takes the lock, then `_print_fmt` walks the frames, resolves their symbols
 * and hands lines to `BacktraceFmt`, which gets file names through `print_path`. The short format
 * shows only the frames between two marker functions found by name. If the thread already holds
 * the lock, symbols are not resolved and bare addresses are printed.
 */
#include "keel/std/sys_common/backtrace.hpp"

#include "keel/core/fmt/format_string.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/core/str/lossy.hpp"
#include "keel/std/sys/unix/locks/pthread_mutex.hpp"
#include "keel/std/sys/unix/os.hpp"

// A real frame: never inlined nor cloned, and its call is not a jump.
#if defined(__clang__)
#define KEEL_REAL_FRAME __attribute__((noinline))
#else
#define KEEL_REAL_FRAME __attribute__((noinline, noipa))
#endif
// `_print_fmt` searches symbol names for this function, so renaming it means changing that search
// as well.
extern "C" KEEL_REAL_FRAME void __keel_begin_short_backtrace(void (*f)(void*), void* data) {
  f(data);
  // Work after the call keeps it from becoming a tail call, which would drop this frame from the
  // stack.
  __asm__ volatile("" ::: "memory");
}

namespace keel::std::sys_common::backtrace {

using backtrace_keel::types::BytesOrWideString;
using core::fmt::Result;
using core::option::Option;
using core::slice::Slice;
using core::str::Str;

namespace lock_ns {
namespace {
constinit sys::unix::locks::pthread_mutex::StaticMutex LOCK{};
// Constant-initialised and without a destructor: usable while thread-locals are destroyed.
constinit thread_local bool HELD = false;
}  // namespace

Guard::~Guard() {
  // A guard from a nested `lock` owns nothing, so the outer guard's lock stays held.
  if (owns_) {
    HELD = false;
    LOCK.unlock();
  }
}

Guard lock() noexcept {
  // Locking again on the same thread would wait for itself; the caller gets a non-owning guard
  // instead and must check `reentered`.
  if (HELD) return Guard(false);
  LOCK.lock();
  HELD = true;
  return Guard(true);
}

bool held_by_current_thread() noexcept { return HELD; }
}  // namespace lock_ns

// Short format shows a file under the current directory relative to it: "/a/b/c.cpp" with cwd
// "/a/b" has n = 4 and rest = 5, and prints "./c.cpp". Other paths are printed whole, with invalid
// UTF-8 replaced.
Result output_filename(core::fmt::Formatter& f, const BytesOrWideString& file, PrintFmt format,
                       Option<Slice<const u8>> cwd) {
  if (file.kind == BytesOrWideString::Kind::Wide) return f.write_str(Str("<unknown>"));
  Slice<const u8> path = file.bytes;
  if (format == PrintFmt::Short && path.len() > 0 && path[0] == '/' && cwd.is_some()) {
    // `cwd` a prefix of `path` by whole components ("/a/b" of "/a/b/c", not of "/a/bc").
    Slice<const u8> dir = *cwd;
    usize n = dir.len();
    while (n > 1 && dir[n - 1] == '/') --n;
    // The path starts with '/', so a one-byte match can only be the root directory, which has no
    // further separator to test.
    if (n > 0 && n < path.len() && __builtin_memcmp(path.data(), dir.data(), n) == 0 && (path[n] == '/' || n == 1)) {
      usize rest = n == 1 ? 1 : n + 1;
      while (rest < path.len() && path[rest] == '/') ++rest;
      Slice<const u8> tail(path.data() + rest, path.len() - rest);
      // An empty or non-UTF-8 remainder falls through to the whole path.
      if (auto s = core::str::converts::from_utf8(tail); s.is_ok() && !tail.is_empty()) {
        KEEL_TRY(f.write_str(Str("./")));
        return f.write_str(*s);
      }
    }
  }
  return core::fmt::Display<core::str::lossy::Display>::fmt(core::str::lossy::Utf8Chunks(path).display(), f);
}

namespace _print {

namespace {
struct PathCx {
  PrintFmt format;
  Option<Slice<const u8>> cwd;
};
Result print_path(void* p, core::fmt::Formatter& f, const BytesOrWideString& file) {
  auto* c = static_cast<PathCx*>(p);
  return output_filename(f, file, c->format, c->cwd);
}

// A missing or non-UTF-8 name counts as no match, so such a frame never acts as a marker.
bool contains(Option<Slice<const u8>> name, Str what) {
  if (name.is_none()) return false;
  auto s = core::str::converts::from_utf8(*name);
  return s.is_ok() && s->contains(what);
}
}  // namespace

Result _print_fmt(core::fmt::Formatter& f, PrintFmt format, bool resolve) {
  // 1. The current directory (absent if it cannot be read).
  auto cwd_r = sys::unix::os::getcwd();
  Option<Slice<const u8>> cwd;
  if (cwd_r.is_ok()) cwd = core::option::Some(cwd_r->as_os_str().as_bytes());
  // 2.
  KEEL_TRY(f.write_str(Str("stack backtrace:\n")));
  // Without resolution (the lock was re-entered), addresses are all there is: print them.
  const PrintFmt line_format = resolve ? format : PrintFmt::Full;
  PathCx pcx{format, cwd};
  backtrace_keel::print::BacktraceFmt bt(f, line_format, &print_path, &pcx);
  KEEL_TRY(bt.add_context());
  // 3.
  // Unresolved frames have no names to cut at: all of them are printed.
  bool start = format == PrintFmt::Full || !resolve;
  usize idx = 0;
  Result res = core::fmt::Ok();
  backtrace_keel::backtrace::trace_unsynchronized([&](const backtrace_keel::backtrace::Frame& frame) -> bool {
    // Counts walked frames, printed or not: indexes 0 to 100 are handled and the walk ends at the
    // next one.
    if (format == PrintFmt::Short && idx > 100) return false;
    bool hit = false;
    bool stop = false;
    Option<backtrace_keel::print::BacktraceFrameFmt> ff;
    if (resolve) {
      // The callback can run several times for one frame, as inlined calls give several symbols;
      // `stop` and an earlier write error silence the remaining ones.
      backtrace_keel::symbolize::resolve_frame_unsynchronized(frame, [&](const backtrace_keel::symbolize::Symbol& sym) {
        hit = true;
        if (stop || res.is_err()) return;
        if (format == PrintFmt::Short) {
          // The walk goes from the innermost call outwards, so the end marker is met first and
          // turns printing on; the begin marker then ends it. Neither marker is printed.
          if (start && contains(sym.name_bytes(), Str("__keel_begin_short_backtrace"))) {
            stop = true;
            return;
          }
          if (contains(sym.name_bytes(), Str("__keel_end_short_backtrace"))) {
            start = true;
            return;
          }
        }
        if (start) {
          // Created at the first printed symbol and shared by the rest, so they all belong to one
          // frame entry.
          if (ff.is_none()) ff = bt.frame();
          res = ff->symbol(frame, sym);
        }
      });
    }
    if (stop) return false;
    // A frame without any symbol still gets a line with its address, once printing has started.
    if (!hit && start && res.is_ok()) {
      auto fr = bt.frame();
      res = fr.print_raw(frame.ip(), core::option::None, core::option::None, core::option::None);
    }
    ff = core::option::None;
    idx += 1;
    return res.is_ok();
  });
  // 4.
  KEEL_TRY(res);
  if (format == PrintFmt::Short)
    KEEL_TRY(f.write_str(Str("note: Some details are omitted, run with `KEEL_BACKTRACE=full` for a verbose backtrace.\n")));
  return bt.finish();
}

}  // namespace _print

// Takes no lock itself; the `Display` implementation below does.
Result print(core::fmt::Write& out, PrintFmt format) {
  return core::fmt::write_to(out, "{}", _print::DisplayBacktrace{format});
}

}  // namespace keel::std::sys_common::backtrace

namespace keel::core::fmt {
Result Display<std::sys_common::backtrace::_print::DisplayBacktrace>::fmt(
    const std::sys_common::backtrace::_print::DisplayBacktrace& d, Formatter& f) {
  // The guard must outlive the whole print, because the unsynchronized walk and symbol lookup rely
  // on this lock.
  auto guard = std::sys_common::backtrace::lock();
  return std::sys_common::backtrace::_print::_print_fmt(f, d.format, !guard.reentered());
}
}  // namespace keel::core::fmt
