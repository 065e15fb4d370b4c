/*
 * Walks the calling thread's stack into a list of raw frames, turns those frames into symbols the
 * first time they are needed, and formats the result. A capture first consults the cached
 * environment decision; Display, Debug and the frame accessor each test for the captured state,
 * because the other two states hold no frame list, and then go through one once-guarded resolve
 * step. Walking and resolving take the same lock separately, since the tracing and symbolizing
 * calls used here are the unsynchronized ones.
 */
#include "keel/std/backtrace.hpp"

#include "keel/backtrace/print.hpp"
#include "keel/backtrace/symbolize.hpp"
#include "keel/core/fmt/builders.hpp"
#include "keel/core/fmt/format_string.hpp"
#include "keel/core/str/converts.hpp"
#include "keel/std/env.hpp"
#include "keel/std/sys/unix/os.hpp"
#include "keel/std/sys_common/backtrace.hpp"

namespace keel::std::backtrace {

using ::keel::alloc::vec::Vec;
using core::option::None;
using core::option::Option;
using core::str::Str;

namespace enabled {
::std::atomic<u8> ENABLED{0};
}  // namespace enabled

namespace {

// Present and UTF-8: enabled unless exactly "0". Absent or not UTF-8: nothing.
Option<bool> read_switch(Str name) {
  auto v = env::var_os(ffi::OsStr(name));
  if (v.is_none()) return None;
  auto s = v->as_os_str().to_str();
  if (s.is_none()) return None;
  return core::option::Some(*s != Str("0"));
}

// Relaxed order is enough because the byte publishes no other data. Threads that meet 0 together
// may each read the environment and store an answer; later calls take the cached one.
bool is_enabled() {
  switch (enabled::ENABLED.load(::std::memory_order_relaxed)) {
    case 1: return false;
    case 2: return true;
    default: break;
  }
  Option<bool> on = read_switch(Str("KEEL_LIB_BACKTRACE"));
  // A variable that is set wins even when it says no: "0" gives Some(false), so the second
  // variable is not read and 1 is stored below.
  if (on.is_none()) on = read_switch(Str("KEEL_BACKTRACE"));
  const bool yes = on.is_some() && *on;
  enabled::ENABLED.store(yes ? 2 : 1, ::std::memory_order_relaxed);
  return yes;
}

}  // namespace

void Capture::resolve() {
  if (resolved) return;
  // Set before the work, so an attempt that leaves early is not repeated; its frames keep empty
  // symbol lists and Display passes on only their addresses.
  resolved = true;
  auto guard = sys_common::backtrace::lock();
  if (guard.reentered()) return;  // a panic inside resolution: leave the frames unresolved
  for (BacktraceFrame& frame : frames) {
    // The callback runs for each symbol found, so a frame holding an inlined function gets more
    // than one entry. Names and paths are copied into owned vectors, so that stored symbols do not
    // depend on the symbolizer's data.
    backtrace_keel::symbolize::resolve_frame_unsynchronized(frame.frame.actual, [&](const backtrace_keel::symbolize::Symbol& s) {
      BacktraceSymbol out;
      if (auto n = s.name_bytes(); n.is_some()) out.name = Vec<u8>(*n);
      if (auto f = s.filename_raw(); f.is_some()) {
        BytesOrWide b;
        b.bytes = Vec<u8>(f->bytes);
        out.filename = ::std::move(b);
      }
      out.lineno = s.lineno();
      out.colno = s.colno();
      frame.symbols.push(::std::move(out));
    });
  }
}

Capture& LazilyResolvedCapture::force() {
  sync.call_once([this] { capture.resolve(); });
  return capture;
}

Backtrace Backtrace::capture() {
  if (!is_enabled()) return disabled();
  return create(reinterpret_cast<usize>(&Backtrace::capture));
}

Backtrace Backtrace::force_capture() { return create(reinterpret_cast<usize>(&Backtrace::force_capture)); }

// `ip` is the address of the public function that was called; comparing it with each frame's
// symbol address finds where the caller's part of the stack begins.
Backtrace Backtrace::create(usize ip) {
  auto guard = sys_common::backtrace::lock();
  Vec<BacktraceFrame> frames;
  Option<usize> actual_start;
  backtrace_keel::backtrace::trace_unsynchronized([&](const backtrace_keel::backtrace::Frame& f) -> bool {
    frames.push(BacktraceFrame{RawFrame{f.clone()}, {}});
    // The length after the push is the index of the next frame: a match stored at index 2 gives 3,
    // so the short form starts at the function that asked for the capture. Later matches, as in
    // recursion, are ignored.
    if (actual_start.is_none() && f.symbol_address() == ip) actual_start = frames.len();
    return true;
  });
  // A walk that yields nothing counts as unsupported, so a captured value has at least one frame.
  if (frames.is_empty()) return Backtrace(Inner::Unsupported);
  Backtrace b(Inner::Captured);
  auto c = ::keel::alloc::boxed::Box<LazilyResolvedCapture>::make();
  // Without a match the start is 0, and the short form shows the whole stack rather than losing
  // frames.
  c->capture.actual_start = actual_start.is_some() ? *actual_start : 0;
  c->capture.frames = ::std::move(frames);
  b.captured_ = ::std::move(c);
  return b;
}

BacktraceStatus Backtrace::status() const noexcept {
  switch (inner_) {
    case Inner::Unsupported: return BacktraceStatus::Unsupported;
    case Inner::Disabled: return BacktraceStatus::Disabled;
    default: return BacktraceStatus::Captured;
  }
}

// Const, yet it may fill in symbols inside the box; the once cell orders that between threads. The
// state is not tested here, so callers must do it first: `captured_` is filled only for captured
// values.
Capture& Backtrace::resolved_capture() const { return (*captured_)->force(); }

// Includes the frames before `actual_start`, which the short Display leaves out. The slice borrows
// from the boxed capture and is valid only while that lives.
core::slice::Slice<const BacktraceFrame> Backtrace::frames() const {
  if (inner_ != Inner::Captured) return {};
  return resolved_capture().frames.as_slice();
}

}  // namespace keel::std::backtrace

namespace keel::core::fmt {

using std::backtrace::Backtrace;
using std::backtrace::BacktraceFrame;
using std::backtrace::BacktraceStatus;
using std::backtrace::BacktraceSymbol;
using std::sys_common::backtrace::PrintFmt;

namespace {
// Handed to the printer as an untyped pointer and cast back in print_path, so the two must agree
// on this type.
struct PathCx {
  option::Option<slice::Slice<const u8>> cwd;
  PrintFmt format;
};
Result print_path(void* p, Formatter& f, const std::backtrace_keel::types::BytesOrWideString& file) {
  auto* c = static_cast<PathCx*>(p);
  return std::sys_common::backtrace::output_filename(f, file, c->format, c->cwd);
}
// The result borrows the buffers of `b`, which must outlive it.
std::backtrace_keel::types::BytesOrWideString file_of(const std::backtrace::BytesOrWide& b) {
  std::backtrace_keel::types::BytesOrWideString s;
  if (b.kind == std::backtrace::BytesOrWide::Kind::Wide) {
    s.kind = std::backtrace_keel::types::BytesOrWideString::Kind::Wide;
    s.wide = b.wide.as_slice();
  } else {
    s.bytes = b.bytes.as_slice();
  }
  return s;
}
}  // namespace

Result Display<Backtrace>::fmt(const Backtrace& b, Formatter& f) {
  if (b.inner() == Backtrace::Inner::Unsupported) return f.write_str(str::Str("unsupported backtrace"));
  if (b.inner() == Backtrace::Inner::Disabled) return f.write_str(str::Str("disabled backtrace"));
  const std::backtrace::Capture& c = b.resolved_capture();
  const bool full = f.alternate();
  slice::Slice<const BacktraceFrame> frames = c.frames.as_slice();
  if (!full) frames = frames.slice(c.actual_start, frames.len());  // past the end: a slice-index panic
  auto cwd_r = std::sys::unix::os::getcwd();
  PathCx pcx{option::None, full ? PrintFmt::Full : PrintFmt::Short};
  // A failed getcwd is not an error: `cwd` stays None and printing goes on. The slice points into
  // `cwd_r`, which must therefore live until `bt` is finished.
  if (cwd_r.is_ok()) pcx.cwd = option::Some(cwd_r->as_os_str().as_bytes());
  std::backtrace_keel::print::BacktraceFmt bt(f, pcx.format, &print_path, &pcx);
  KEEL_TRY(bt.add_context());
  for (const BacktraceFrame& frame : frames) {
    if (frame.symbols.is_empty()) {
      auto ff = bt.frame();
      KEEL_TRY(ff.print_raw(frame.frame.actual.ip(), option::None, option::None, option::None));
      continue;
    }
    // Every symbol is a numbered line of its own here.
    for (const BacktraceSymbol& s : frame.symbols) {
      auto ff = bt.frame();
      option::Option<std::backtrace_keel::symbolize::SymbolName> name;
      if (s.name.is_some()) name = std::backtrace_keel::symbolize::SymbolName(s.name->as_slice());
      option::Option<std::backtrace_keel::types::BytesOrWideString> file;
      if (s.filename.is_some()) file = file_of(*s.filename);
      KEEL_TRY(ff.print_raw_with_column(frame.frame.actual.ip(), name, file, s.lineno, s.colno));
    }
  }
  return bt.finish();
}

Result Debug<BacktraceSymbol>::fmt(const BacktraceSymbol& s, Formatter& f) {
  KEEL_TRY(f.write_str(str::Str("{ ")));
  if (s.name.is_some()) {
    std::backtrace_keel::symbolize::SymbolName n(s.name->as_slice());
    KEEL_TRY(write_to(f, "fn: \"{:#}\"", n));
  } else {
    KEEL_TRY(f.write_str(str::Str("fn: <unknown>")));
  }
  if (s.filename.is_some()) {
    KEEL_TRY(f.write_str(str::Str(", file: \"")));
    KEEL_TRY(std::sys_common::backtrace::output_filename(f, file_of(*s.filename), PrintFmt::Short, option::None));
    KEEL_TRY(f.write_str(str::Str("\"")));
  }
  if (s.lineno.is_some()) KEEL_TRY(write_to(f, ", line: {}", *s.lineno));
  return f.write_str(str::Str(" }"));
}

// Does not trigger resolution: a frame not yet resolved gives an empty list.
Result Debug<BacktraceFrame>::fmt(const BacktraceFrame& fr, Formatter& f) {
  auto l = f.debug_list();
  for (const BacktraceSymbol& s : fr.symbols) l.entry(s);
  return l.finish();
}

Result Debug<std::backtrace::RawFrame>::fmt(const std::backtrace::RawFrame& r, Formatter& f) {
  return f.debug_tuple_field1_finish("Actual", r.actual);
}

// Puts the symbols of all frames into one flat list. It starts at `actual_start` even in the
// alternate form, unlike Display.
Result Debug<Backtrace>::fmt(const Backtrace& b, Formatter& f) {
  if (b.inner() == Backtrace::Inner::Unsupported) return f.write_str(str::Str("<unsupported>"));
  if (b.inner() == Backtrace::Inner::Disabled) return f.write_str(str::Str("<disabled>"));
  const std::backtrace::Capture& c = b.resolved_capture();
  KEEL_TRY(f.write_str(str::Str("Backtrace ")));
  auto l = f.debug_list();
  slice::Slice<const BacktraceFrame> frames = c.frames.as_slice().slice(c.actual_start, c.frames.len());
  for (const BacktraceFrame& fr : frames) {
    // Frames with a zero instruction pointer are skipped here, whereas Display prints them.
    if (fr.frame.actual.ip() == 0) continue;
    for (const BacktraceSymbol& s : fr.symbols) l.entry(s);
  }
  return l.finish();
}

Result Debug<BacktraceStatus>::fmt(BacktraceStatus s, Formatter& f) {
  return f.write_str(s == BacktraceStatus::Unsupported ? str::Str("Unsupported")
                     : s == BacktraceStatus::Disabled  ? str::Str("Disabled")
                                                       : str::Str("Captured"));
}

}  // namespace keel::core::fmt
