// Child processes and the end of this one.
//
//   auto out = Command("sh").args({"-c", "echo hi; echo oops >&2"}).output().unwrap();
//   out.status.success();            // true
//   Str(out.stdout)                  // "hi\n"
//
//   Child c = Command("cat").stdin(Stdio::piped()).stdout(Stdio::piped()).spawn().unwrap();
//   c.stdin->write_all(bytes);  c.stdin = None;   // end of input
//   c.stdout->read_to_end(buf);  c.wait();
//
// `Command` records a program, its arguments, changes to the environment, the working
// directory and the standard streams, and starts it any number of times. Arguments go to the
// program as they are: nothing passes through a shell. Text holding a NUL byte is accepted when
// given, but every spawn of that command then fails with InvalidInput "nul byte found in
// provided data" before anything runs. Every descriptor the library opens for a child is
// close-on-exec, so only the child's standard streams are inherited; the child starts with no
// blocked signals and the default action for SIGPIPE.
//
// The Unix extensions (user, group, supplementary groups, process group, argument 0, callbacks
// run in the child before the program, replacing this process with `exec`) are members of
// `Command` too; `os::unix::process::parent_id` is beside them.
//
// `exit` runs the shutdown work once (flushing standard output), then C exit; `abort` ends the
// process at once with SIGABRT, flushing nothing. Neither returns; destructors of values alive
// on any thread's stack do not run.
#pragma once

#include <initializer_list>
#include <type_traits>
#include <utility>

#include "keel/core/primitive.hpp"
#include "keel/std/fs.hpp"
#include "keel/std/path.hpp"
#include "keel/std/sys/unix/process/process_common.hpp"
#include "keel/std/sys/unix/process/process_inner.hpp"

namespace keel::std::process {

KEEL_EXPORT KEEL_NORETURN void exit(i32 code);
KEEL_EXPORT KEEL_NORETURN void abort();
// This process's id (getpid).
KEEL_EXPORT u32 id();

namespace io = ::keel::std::io;
namespace imp = ::keel::std::sys::unix::process;
using ::keel::alloc::vec::Vec;
using ::keel::core::option::Option;
using ::keel::std::ffi::OsStr;
using ::keel::std::ffi::OsString;
using ::keel::std::os::fd::BorrowedFd;
using ::keel::std::os::fd::OwnedFd;
using ::keel::std::os::fd::RawFd;

namespace detail {
// Text of any kind a command accepts: OS strings, text, C literals, owned strings, paths.
template <class T>
OsStr to_os_str(const T& t) {
  if constexpr (requires { t.as_os_str(); }) {
    return OsStr(t.as_os_str());
  } else if constexpr (requires { t.as_str(); }) {
    return OsStr(t.as_str());
  } else if constexpr (requires { t.data(); t.size(); } && !::std::is_convertible_v<const T&, OsStr>) {
    // C++ strings and views: their bytes, whatever they are.
    return OsStr::from_bytes(::keel::core::slice::Slice<const u8>(reinterpret_cast<const u8*>(t.data()), t.size()));
  } else {
    return OsStr(t);
  }
}
}  // namespace detail

// The wait status of a child. `code` is the exit code when it exited; `signal`,
// `core_dumped`, `stopped_signal` and `continued` tell the other outcomes.
using ExitStatus = imp::process_inner::ExitStatus;
// A status that is not success (from `ExitStatus::exit_ok`).
using ExitStatusError = imp::process_inner::ExitStatusError;
// An exit code of this process: `ExitCode::SUCCESS`, `ExitCode::FAILURE`, `ExitCode(u8)`.
using ExitCode = imp::process_inner::ExitCode;

class ChildStdin;
class ChildStdout;
class ChildStderr;

// What a standard stream of the child is to be: the parent's (`inherit`), "/dev/null"
// (`null`), a new pipe whose other end the parent gets (`piped`), or a descriptor (from an
// `OwnedFd` or another child's pipe end) that the Stdio owns.
class KEEL_EXPORT Stdio {
 public:
  static Stdio piped() noexcept { return Stdio(imp::process_common::Stdio::make_pipe()); }
  static Stdio inherit() noexcept { return Stdio(imp::process_common::Stdio::inherit()); }
  static Stdio null() noexcept { return Stdio(imp::process_common::Stdio::null()); }
  static Stdio from(OwnedFd fd) noexcept {
    return Stdio(imp::process_common::Stdio::from_fd(::keel::std::sys::unix::fd::FileDesc(::std::move(fd))));
  }
  // The child reads or writes the open file.
  static Stdio from(::keel::std::fs::File&& f) {
    return Stdio(imp::process_common::Stdio::from_fd(
        ::keel::std::sys::unix::fd::FileDesc::from_raw_fd(::std::move(f).into_raw_fd())));
  }
  static Stdio from(ChildStdin&& s) noexcept;
  static Stdio from(ChildStdout&& s) noexcept;
  static Stdio from(ChildStderr&& s) noexcept;
  bool makes_pipe() const noexcept { return inner_.makes_pipe(); }
  imp::process_common::Stdio into_inner() && noexcept { return ::std::move(inner_); }

 private:
  explicit Stdio(imp::process_common::Stdio s) noexcept : inner_(::std::move(s)) {}
  imp::process_common::Stdio inner_;
};

// The parent's end of a child's standard input. Closing it (dropping it) ends the child's input.
class KEEL_EXPORT ChildStdin final : public io::Write {
 public:
  explicit ChildStdin(::keel::std::sys::unix::pipe::AnonPipe p) noexcept : inner_(::std::move(p)) {}
  io::Result<usize> write(::keel::core::slice::Slice<const u8> buf) override { return inner_.write(buf); }
  io::Result<usize> write_vectored(::keel::core::slice::Slice<const io::IoSlice> bufs) override {
    return inner_.write_vectored(bufs);
  }
  bool is_write_vectored() const noexcept override { return true; }
  io::Result<void> flush() override { return ::keel::core::result::Ok(); }
  RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  RawFd into_raw_fd() && noexcept { return ::std::move(inner_).into_raw_fd(); }
  BorrowedFd as_fd() const { return inner_.as_fd(); }
  ::keel::std::sys::unix::pipe::AnonPipe into_inner() && noexcept { return ::std::move(inner_); }

 private:
  ::keel::std::sys::unix::pipe::AnonPipe inner_;
};

namespace detail {
// The parent's read end of a child's standard output or error.
class KEEL_EXPORT ChildReader : public io::Read {
 public:
  explicit ChildReader(::keel::std::sys::unix::pipe::AnonPipe p) noexcept : inner_(::std::move(p)) {}
  io::Result<usize> read(::keel::core::slice::Slice<u8> buf) override { return inner_.read(buf); }
  io::Result<usize> read_vectored(::keel::core::slice::Slice<io::IoSliceMut> bufs) override {
    return inner_.read_vectored(bufs);
  }
  bool is_read_vectored() const noexcept override { return true; }
  io::Result<usize> read_to_end(Vec<u8>& buf) override { return inner_.read_to_end(buf); }
  io::Result<void> read_buf(io::BorrowedCursor c) override { return inner_.read_buf(c); }
  RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  RawFd into_raw_fd() && noexcept { return ::std::move(inner_).into_raw_fd(); }
  BorrowedFd as_fd() const { return inner_.as_fd(); }
  ::keel::std::sys::unix::pipe::AnonPipe into_inner() && noexcept { return ::std::move(inner_); }

 private:
  ::keel::std::sys::unix::pipe::AnonPipe inner_;
};
}  // namespace detail

class KEEL_EXPORT ChildStdout final : public detail::ChildReader {
  using ChildReader::ChildReader;
};
class KEEL_EXPORT ChildStderr final : public detail::ChildReader {
  using ChildReader::ChildReader;
};

// What a finished child left: its status and everything it wrote to its standard output and
// error (empty for a stream that was not piped).
struct Output {
  ExitStatus status;
  Vec<u8> stdout;
  Vec<u8> stderr;
};

// A running (or finished, not yet waited for) child. Dropping it neither waits nor kills; its
// pipe ends are closed.
class KEEL_EXPORT Child {
 public:
  Child(imp::process_inner::Process handle, imp::process_common::StdioPipes pipes);
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;

  // The child's process id.
  u32 id() const noexcept { return static_cast<u32>(handle_.id()); }
  // Sends SIGKILL. After a wait has reaped the child: InvalidInput "invalid argument: can't
  // kill an exited process".
  io::Result<void> kill() { return handle_.kill(); }
  // Closes the child's standard input, then waits for it to end.
  io::Result<ExitStatus> wait();
  // The status if the child has ended, nothing while it runs; never blocks.
  io::Result<Option<ExitStatus>> try_wait() { return handle_.try_wait(); }
  // Closes the standard input, reads the piped output and error to their ends (both at once,
  // so a child filling either never blocks), then waits. A read error is returned after the
  // child was waited for.
  io::Result<Output> wait_with_output() &&;

  Option<ChildStdin> stdin;
  Option<ChildStdout> stdout;
  Option<ChildStderr> stderr;

 private:
  imp::process_inner::Process handle_;
};

class KEEL_EXPORT Command {
 public:
  // A command for `program`: without "/" it is searched in PATH (the child's, when the
  // command changes it), otherwise taken relative to the working directory or as absolute.
  template <class S>
  explicit Command(const S& program) : inner_(detail::to_os_str(program)) {}
  Command(Command&&) noexcept = default;
  Command& operator=(Command&&) noexcept = default;

  template <class S>
  Command& arg(const S& a) {
    inner_.arg(detail::to_os_str(a));
    return *this;
  }
  template <class R>
  Command& args(const R& range) {
    for (const auto& a : range) arg(a);
    return *this;
  }
  Command& args(::std::initializer_list<OsStr> list) {
    for (OsStr a : list) inner_.arg(a);
    return *this;
  }
  template <class K, class V>
  Command& env(const K& key, const V& value) {
    inner_.env_mut().set(detail::to_os_str(key), detail::to_os_str(value));
    return *this;
  }
  // Pairs (name, value) from any range.
  template <class R>
  Command& envs(const R& range) {
    for (const auto& kv : range) env(kv.first, kv.second);
    return *this;
  }
  template <class K>
  Command& env_remove(const K& key) {
    inner_.env_mut().remove(detail::to_os_str(key));
    return *this;
  }
  // The child starts from an empty environment (plus what `env` adds afterwards).
  Command& env_clear() noexcept {
    inner_.env_clear();
    return *this;
  }
  // The child's working directory (a Path, PathBuf or any text). A relative program name is
  // taken from there.
  Command& current_dir(::keel::std::path::Path dir) {
    inner_.cwd(dir.as_os_str());
    return *this;
  }
  Command& stdin(Stdio s) {
    inner_.set_stdin(::std::move(s).into_inner());
    return *this;
  }
  Command& stdout(Stdio s) {
    inner_.set_stdout(::std::move(s).into_inner());
    return *this;
  }
  Command& stderr(Stdio s) {
    inner_.set_stderr(::std::move(s).into_inner());
    return *this;
  }

  // Unix: the child's user and group ids, supplementary groups and process group (0: a new
  // group led by the child).
  Command& uid(u32 id) noexcept {
    inner_.uid(id);
    return *this;
  }
  Command& gid(u32 id) noexcept {
    inner_.gid(id);
    return *this;
  }
  Command& groups(::keel::core::slice::Slice<const u32> list) {
    inner_.groups(list);
    return *this;
  }
  Command& process_group(i32 pgroup) noexcept {
    inner_.pgroup(pgroup);
    return *this;
  }
  // Unix: what the child sees as argument 0 (the program run is unchanged).
  template <class S>
  Command& arg0(const S& a) {
    inner_.set_arg_0(detail::to_os_str(a));
    return *this;
  }
  // Unix: `f()` (returning io::Result<void>) runs in the child after its descriptors, ids,
  // directory and signal mask are set and before the program starts; an error ends the spawn
  // with that error. It runs in a forked copy of this process, where only the calling thread
  // exists: it must not allocate or take locks that another thread may have held.
  template <class F>
  Command& pre_exec(F f) {
    inner_.pre_exec(imp::process_common::BoxedPreExec::make<F>(::std::move(f)));
    return *this;
  }

  // Starts the child; unset streams are inherited.
  io::Result<Child> spawn();
  // Runs the child to its end with its output and error captured; standard input is
  // "/dev/null" unless set.
  io::Result<Output> output();
  // Runs the child to its end with inherited streams.
  io::Result<ExitStatus> status();
  // Unix: replaces this process with the program. Returns only with the error.
  io::Error exec();

  OsStr get_program() const noexcept { return inner_.get_program(); }
  imp::process_common::CommandArgs get_args() const noexcept { return inner_.get_args(); }
  ::keel::std::sys_common::process::CommandEnvs get_envs() const noexcept { return inner_.get_envs(); }
  Option<::keel::std::path::Path> get_current_dir() const noexcept {
    auto d = inner_.get_current_dir();
    if (d.is_none()) return ::keel::core::option::None;
    return ::keel::std::path::Path(*d);
  }
  const imp::process_common::Command& as_inner() const noexcept { return inner_; }
  imp::process_common::Command& as_inner_mut() noexcept { return inner_; }

 private:
  imp::process_common::Command inner_;
};

}  // namespace keel::std::process

namespace keel::std::os::unix::process {
// The id of this process's parent (getppid).
KEEL_EXPORT u32 parent_id();
}  // namespace keel::std::os::unix::process

namespace keel::core::fmt {
template <> struct Debug<::keel::std::process::Command> {
  static Result fmt(const ::keel::std::process::Command& c, Formatter& f) {
    return Debug<::keel::std::sys::unix::process::process_common::Command>::fmt(c.as_inner(), f);
  }
};
template <> struct Debug<::keel::std::process::Stdio> {
  static Result fmt(const ::keel::std::process::Stdio&, Formatter& f) {
    return f.debug_struct(Str("Stdio")).finish_non_exhaustive();
  }
};
template <> struct Debug<::keel::std::process::ChildStdin> {
  static Result fmt(const ::keel::std::process::ChildStdin&, Formatter& f) {
    return f.debug_struct(Str("ChildStdin")).finish_non_exhaustive();
  }
};
template <> struct Debug<::keel::std::process::ChildStdout> {
  static Result fmt(const ::keel::std::process::ChildStdout&, Formatter& f) {
    return f.debug_struct(Str("ChildStdout")).finish_non_exhaustive();
  }
};
template <> struct Debug<::keel::std::process::ChildStderr> {
  static Result fmt(const ::keel::std::process::ChildStderr&, Formatter& f) {
    return f.debug_struct(Str("ChildStderr")).finish_non_exhaustive();
  }
};
template <> struct Debug<::keel::std::process::Child> {
  static Result fmt(const ::keel::std::process::Child& c, Formatter& f) {
    return f.debug_struct(Str("Child"))
        .field(Str("stdin"), c.stdin)
        .field(Str("stdout"), c.stdout)
        .field(Str("stderr"), c.stderr)
        .finish_non_exhaustive();
  }
};
// Each buffer as text when it is UTF-8, else as a list of bytes.
template <> struct Debug<::keel::std::process::Output> {
  KEEL_EXPORT static Result fmt(const ::keel::std::process::Output& o, Formatter& f);
};
}  // namespace keel::core::fmt
