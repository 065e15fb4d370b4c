// Captured backtraces: the calling thread's stack recorded cheaply now (addresses only) and
// resolved to functions, files and lines the first time it is shown.
//
//   auto bt = keel::std::backtrace::Backtrace::force_capture();
//   keel::println("{}", bt);        // short form from the capturing frame on; `{:#}` shows all
//
// `capture()` records only when enabled by the environment, read once per process:
// KEEL_LIB_BACKTRACE if set (anything but "0" enables), else KEEL_BACKTRACE (the same rule);
// neither set (or not UTF-8): disabled. `force_capture()` always records; `disabled()` never.
// Capturing and resolving take the backtrace lock; resolution happens once even when several
// threads display the same value (a one-time cell). Capturing allocates the frame list;
// resolution allocates the names and file names it copies.
#pragma once

#include <atomic>

#include "keel/alloc/boxed.hpp"
#include "keel/alloc/vec.hpp"
#include "keel/backtrace/backtrace.hpp"
#include "keel/core/fmt/mod.hpp"
#include "keel/core/option/option.hpp"
#include "keel/std/sync/once.hpp"

namespace keel::std::backtrace {

enum class BacktraceStatus : u8 { Unsupported, Disabled, Captured };

// A file name: bytes here; 16-bit units on platforms that use them.
struct BytesOrWide {
  enum class Kind : u8 { Bytes, Wide } kind = Kind::Bytes;
  ::keel::alloc::vec::Vec<u8> bytes;
  ::keel::alloc::vec::Vec<u16> wide;
};

struct BacktraceSymbol {
  core::option::Option<::keel::alloc::vec::Vec<u8>> name;
  core::option::Option<BytesOrWide> filename;
  core::option::Option<u32> lineno;
  core::option::Option<u32> colno;
};

// The frame as recorded (`Actual`: a cloned unwinder frame).
struct RawFrame {
  backtrace_keel::backtrace::Frame actual;
};

struct BacktraceFrame {
  RawFrame frame;
  ::keel::alloc::vec::Vec<BacktraceSymbol> symbols;  // empty until resolved
};

struct Capture {
  usize actual_start = 0;
  bool resolved = false;
  ::keel::alloc::vec::Vec<BacktraceFrame> frames;
  void resolve();
};

struct LazilyResolvedCapture {
  sync::Once sync;
  Capture capture;
  // Resolves once (the first caller does it, others wait) and gives the capture.
  Capture& force();
};

class KEEL_EXPORT Backtrace {
 public:
  enum class Inner : u8 { Unsupported, Disabled, Captured };

  static Backtrace capture();
  static Backtrace force_capture();
  static Backtrace disabled() noexcept { return Backtrace(Inner::Disabled); }

  BacktraceStatus status() const noexcept;
  // The resolved frames (resolving them first); empty unless captured.
  core::slice::Slice<const BacktraceFrame> frames() const;

  Backtrace(Backtrace&&) noexcept = default;
  Backtrace& operator=(Backtrace&&) noexcept = default;

  Inner inner() const noexcept { return inner_; }
  // Resolves (once) and gives the capture; only for a captured backtrace.
  Capture& resolved_capture() const;

 private:
  explicit Backtrace(Inner i) noexcept : inner_(i) {}
  static Backtrace create(usize ip);
  Inner inner_;
  core::option::Option<::keel::alloc::boxed::Box<LazilyResolvedCapture>> captured_;
};

namespace enabled {
// 0 undecided, 1 disabled, 2 enabled.
KEEL_EXPORT extern ::std::atomic<u8> ENABLED;
}  // namespace enabled

}  // namespace keel::std::backtrace

namespace keel::core::fmt {
template <> struct Display<std::backtrace::Backtrace> {
  KEEL_EXPORT static Result fmt(const std::backtrace::Backtrace& b, Formatter& f);
};
template <> struct Debug<std::backtrace::Backtrace> {
  KEEL_EXPORT static Result fmt(const std::backtrace::Backtrace& b, Formatter& f);
};
template <> struct Debug<std::backtrace::BacktraceStatus> {
  KEEL_EXPORT static Result fmt(std::backtrace::BacktraceStatus s, Formatter& f);
};
template <> struct Debug<std::backtrace::BacktraceSymbol> {
  KEEL_EXPORT static Result fmt(const std::backtrace::BacktraceSymbol& s, Formatter& f);
};
template <> struct Debug<std::backtrace::BacktraceFrame> {
  KEEL_EXPORT static Result fmt(const std::backtrace::BacktraceFrame& s, Formatter& f);
};
template <> struct Debug<std::backtrace::RawFrame> {
  KEEL_EXPORT static Result fmt(const std::backtrace::RawFrame& s, Formatter& f);
};
}  // namespace keel::core::fmt
