// A started child (`Process`: its pid and, once reaped, its status) and the decoded wait status
// (`ExitStatus`, `ExitStatusError`), and the exit code of this process (`ExitCode`).
//
// Wait statuses are decoded with this platform's own rules (WIFEXITED, WIFSIGNALED,
// WIFSTOPPED, WIFCONTINUED, WCOREDUMP) and signals are named by this platform's numbers, so a
// status from `waitpid` reads correctly whatever the numbering of the system it came from.
//
// Display of a status, the first rule that applies:
//   exited with code c            "exit status: {c}"
//   killed by signal n            "signal: {n} ({NAME})", plus " (core dumped)"
//   stopped by signal n           "stopped (not terminated) by signal: {n} ({NAME})"
//   continued                     "continued (WIFCONTINUED)"
//   anything else                 "unrecognised wait status: {raw} {raw:#x}"
// The name part is empty for a number without a signal of its own.
#pragma once

#include "keel/core/fmt/mod.hpp"
#include "keel/core/num/nonzero.hpp"
#include "keel/core/option/option.hpp"
#include "keel/std/io/error.hpp"

namespace keel::std::sys::unix::process::process_inner {

namespace io = ::keel::std::io;
using ::keel::core::option::Option;

class ExitStatusError;

class KEEL_EXPORT ExitStatus {
 public:
  constexpr ExitStatus() noexcept : raw_(0) {}
  static constexpr ExitStatus from_raw(i32 raw) noexcept { return ExitStatus(raw); }
  constexpr i32 into_raw() const noexcept { return raw_; }

  // The exit code when the child exited.
  Option<i32> code() const noexcept;
  // The signal that ended the child.
  Option<i32> signal() const noexcept;
  // Killed by a signal and a core image was written.
  bool core_dumped() const noexcept;
  // The signal that stopped the child (reported to a waiter asking for stops).
  Option<i32> stopped_signal() const noexcept;
  // The child was resumed by SIGCONT (reported to a waiter asking for continues).
  bool continued() const noexcept;
  bool success() const noexcept { return raw_ == 0; }
  // Ok for success, else the status as an error.
  ::keel::core::result::Result<void, ExitStatusError> exit_ok() const noexcept;

  friend bool operator==(ExitStatus a, ExitStatus b) noexcept { return a.raw_ == b.raw_; }

 private:
  constexpr explicit ExitStatus(i32 raw) noexcept : raw_(raw) {}
  i32 raw_;
};

// A status known not to be success.
class KEEL_EXPORT ExitStatusError {
 public:
  // Panics with "<ExitStatusError as ExitStatusExt>::from_raw(0) but zero is not an error".
  static ExitStatusError from_raw(i32 raw);
  i32 into_raw() const noexcept { return raw_; }
  ExitStatus into_status() const noexcept { return ExitStatus::from_raw(raw_); }
  // The exit code when the child exited. A status that says "exited" with code 0 but is not
  // zero itself (0x80) panics with "called `Result::unwrap()` on an `Err` value".
  Option<i32> code() const;
  Option<::keel::core::num::nonzero::NonZero<i32>> code_nonzero() const {
    Option<i32> c = code();
    if (c.is_none()) return ::keel::core::option::None;
    return ::keel::core::num::nonzero::NonZero<i32>::new_unchecked(*c);
  }
  Option<i32> signal() const noexcept { return into_status().signal(); }
  bool core_dumped() const noexcept { return into_status().core_dumped(); }
  Option<i32> stopped_signal() const noexcept { return into_status().stopped_signal(); }
  bool continued() const noexcept { return into_status().continued(); }

  friend bool operator==(ExitStatusError a, ExitStatusError b) noexcept { return a.raw_ == b.raw_; }

 private:
  friend class ExitStatus;
  explicit ExitStatusError(i32 raw) noexcept : raw_(raw) {}
  i32 raw_;
};

// The " (SIGNAME)" text of signal `n` on this platform, empty when `n` names none.
KEEL_EXPORT ::keel::core::str::Str signal_name_text(i32 n) noexcept;

// The exit code of this process.
class KEEL_EXPORT ExitCode {
 public:
  static const ExitCode SUCCESS;
  static const ExitCode FAILURE;
  constexpr explicit ExitCode(u8 code) noexcept : code_(code) {}
  constexpr u8 as_u8() const noexcept { return code_; }
  constexpr i32 as_i32() const noexcept { return code_; }
  // Ends the process with this code (`process::exit`: shutdown work, then C exit).
  KEEL_NORETURN void exit_process() const;
  friend bool operator==(ExitCode a, ExitCode b) noexcept { return a.code_ == b.code_; }

 private:
  u8 code_;
};
inline constexpr ExitCode ExitCode::SUCCESS{0};
inline constexpr ExitCode ExitCode::FAILURE{1};

// A started child. It is running until a wait (or a `try_wait` that finds it ended) stores its
// status; from then on waits return that status without asking the system, and `kill`
// refuses. Dropping it neither waits nor kills.
class KEEL_EXPORT Process {
 public:
  explicit Process(i32 pid) noexcept : pid_(pid) {}
  i32 id() const noexcept { return pid_; }
  // SIGKILL; after the child was reaped, InvalidInput "invalid argument: can't kill an exited
  // process" (the pid may belong to another process by now).
  io::Result<void> kill();
  // waitpid(pid, 0), retried on EINTR; the stored status once known.
  io::Result<ExitStatus> wait();
  // waitpid(pid, WNOHANG): nothing while the child runs.
  io::Result<Option<ExitStatus>> try_wait();

 private:
  i32 pid_;
  Option<ExitStatus> status_;
};

}  // namespace keel::std::sys::unix::process::process_inner

namespace keel::core::fmt {
template <> struct Display<::keel::std::sys::unix::process::process_inner::ExitStatus> {
  KEEL_EXPORT static Result fmt(::keel::std::sys::unix::process::process_inner::ExitStatus s, Formatter& f);
};
template <> struct Debug<::keel::std::sys::unix::process::process_inner::ExitStatus> {
  static Result fmt(::keel::std::sys::unix::process::process_inner::ExitStatus s, Formatter& f) {
    return f.debug_tuple(Str("unix_wait_status")).field(s.into_raw()).finish();
  }
};
// "process exited unsuccessfully: " and the status.
template <> struct Display<::keel::std::sys::unix::process::process_inner::ExitStatusError> {
  static Result fmt(::keel::std::sys::unix::process::process_inner::ExitStatusError s, Formatter& f) {
    KEEL_TRY(f.write_str(Str("process exited unsuccessfully: ")));
    return Display<::keel::std::sys::unix::process::process_inner::ExitStatus>::fmt(s.into_status(), f);
  }
};
template <> struct Debug<::keel::std::sys::unix::process::process_inner::ExitStatusError> {
  static Result fmt(::keel::std::sys::unix::process::process_inner::ExitStatusError s, Formatter& f) {
    return f.debug_tuple(Str("unix_wait_status")).field(s.into_raw()).finish();
  }
};
template <> struct Debug<::keel::std::sys::unix::process::process_inner::ExitCode> {
  static Result fmt(::keel::std::sys::unix::process::process_inner::ExitCode c, Formatter& f) {
    return f.debug_tuple(Str("unix_exit_status")).field(c.as_u8()).finish();
  }
};
}  // namespace keel::core::fmt
