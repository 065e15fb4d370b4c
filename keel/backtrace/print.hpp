// The printed form of a backtrace: numbered frame lines with the function name and, below
// each, where it is ("at file:line:column").
//
//   Short:  "   3: app::run\n             at ./src/app.cpp:12:5\n"
//   Full:   "   3:     0x55d0c5a1b2c3 - app::run(int)\n                                at /w/src/app.cpp:12:5\n"
//
// Inlined functions of one frame share its number: the second and later symbols of a frame are
// indented instead of numbered. A frame whose address resolved to nothing but its image prints
// "<unknown>" followed by the image, the address within it and the image's build ID when it has
// one, for offline resolution: "<unknown> (/usr/lib/libx.so+0x1235) [build-id 5f0c...e1]".
// Write errors of the formatter stop printing and are returned.
#pragma once

#include "keel/backtrace/backtrace.hpp"
#include "keel/backtrace/symbolize.hpp"
#include "keel/backtrace/types.hpp"
#include "keel/core/fmt/mod.hpp"

namespace keel::std::backtrace_keel::print {

enum class PrintFmt : u8 { Short, Full };

// Prints a file name (`output_filename` of the panic report, or another rule).
using PrintPathFn = core::fmt::Result (*)(void* cx, core::fmt::Formatter& f, const types::BytesOrWideString& file);

class BacktraceFrameFmt;

class KEEL_EXPORT BacktraceFmt {
 public:
  BacktraceFmt(core::fmt::Formatter& f, PrintFmt format, PrintPathFn print_path, void* path_cx) noexcept
      : fmt_(f), format_(format), print_path_(print_path), path_cx_(path_cx) {}
  // Nothing to print before the frames on this platform.
  core::fmt::Result add_context() { return core::fmt::Ok(); }
  // A printer for the next frame; its destruction advances the frame number.
  BacktraceFrameFmt frame();
  core::fmt::Result finish() { return core::fmt::Ok(); }

  usize frame_index() const noexcept { return frame_index_; }
  PrintFmt format() const noexcept { return format_; }

 private:
  friend class BacktraceFrameFmt;
  core::fmt::Formatter& fmt_;
  usize frame_index_ = 0;
  PrintFmt format_;
  PrintPathFn print_path_;
  void* path_cx_;
};

class KEEL_EXPORT BacktraceFrameFmt {
 public:
  explicit BacktraceFrameFmt(BacktraceFmt& f) noexcept : fmt_(&f) {}
  BacktraceFrameFmt(BacktraceFrameFmt&& o) noexcept : fmt_(o.fmt_), symbol_index_(o.symbol_index_) { o.fmt_ = nullptr; }
  BacktraceFrameFmt(const BacktraceFrameFmt&) = delete;
  ~BacktraceFrameFmt() {
    if (fmt_) fmt_->frame_index_ += 1;
  }

  // One symbol line of `frame`.
  core::fmt::Result symbol(const backtrace::Frame& frame, const symbolize::Symbol& symbol);
  // The line printer: number (or indentation), address in Full, the name ("<unknown>" when
  // absent), then the location line when both a file and a line are known.
  core::fmt::Result print_raw_with_column(usize ip, const core::option::Option<symbolize::SymbolName>& name,
                                          const core::option::Option<types::BytesOrWideString>& filename,
                                          core::option::Option<u32> lineno, core::option::Option<u32> colno);
  core::fmt::Result print_raw(usize ip, const core::option::Option<symbolize::SymbolName>& name,
                              const core::option::Option<types::BytesOrWideString>& filename,
                              core::option::Option<u32> lineno) {
    return print_raw_with_column(ip, name, filename, lineno, core::option::None);
  }

 private:
  core::fmt::Result print_line(usize ip, const core::option::Option<symbolize::SymbolName>& name,
                               const core::option::Option<types::BytesOrWideString>& filename,
                               core::option::Option<u32> lineno, core::option::Option<u32> colno,
                               const symbolize::Symbol* module_of);
  BacktraceFmt* fmt_;
  usize symbol_index_ = 0;
};

inline BacktraceFrameFmt BacktraceFmt::frame() { return BacktraceFrameFmt(*this); }

}  // namespace keel::std::backtrace_keel::print
