/*
 * Decodes wait statuses, kills and reaps children, and starts them for `Command`. `spawn` captures
 * the environment and sets up the standard streams, then tries `posix_spawn`, which returns an
 * empty Option when the command has a setting it does not cover. In that case `spawn` forks and
 * the child runs `do_exec`; a failed exec comes back as eight bytes on a pipe, which the parent
 * reads before it returns. `exec` runs the same `do_exec` in the calling process. A `Process`
 * stores its status once reaped, and later calls depend on that stored value.
 */
#include "keel/std/sys/unix/process/process_inner.hpp"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "keel/core/panic/assert.hpp"
#include "keel/std/panicking/panic_count.hpp"
#include "keel/std/process.hpp"
#include "keel/std/sys/unix/cvt.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/std/sys/unix/os.hpp"
#include "keel/std/sys/unix/process/process_common.hpp"
#include "keel/std/sys/unix/stand_in.hpp"
#include "keel/std/sys/unix/weak.hpp"
#include "keel/std/sys_common/util.hpp"

namespace keel::std::sys::unix::process::process_inner {

using ::keel::core::option::None;
using ::keel::core::option::Some;
using ::keel::core::result::Err;
using ::keel::core::result::Ok;
using ::keel::core::str::Str;

// ---------------------------------------------------------------------------------------------
// Wait statuses

Option<i32> ExitStatus::code() const noexcept {
  // The exit code is one byte of the status: 0x0100 gives 1 and 0xff00 gives 255.
  if (WIFEXITED(raw_)) return WEXITSTATUS(raw_);
  return None;
}
Option<i32> ExitStatus::signal() const noexcept {
  // The number excludes the core flag: 0x0086 is signal 6 with 0x80 set on top.
  if (WIFSIGNALED(raw_)) return WTERMSIG(raw_);
  return None;
}
// The core flag means something only in a signal status, so the kind is tested first; 0x80 alone
// decodes as an exit.
bool ExitStatus::core_dumped() const noexcept { return WIFSIGNALED(raw_) && WCOREDUMP(raw_); }
Option<i32> ExitStatus::stopped_signal() const noexcept {
  // `wait` and `try_wait` do not pass WUNTRACED, so the stop of an untraced child does not reach
  // them; such a status normally comes in through `from_raw`.
  if (WIFSTOPPED(raw_)) return WSTOPSIG(raw_);
  return None;
}
bool ExitStatus::continued() const noexcept { return WIFCONTINUED(raw_); }

::keel::core::result::Result<void, ExitStatusError> ExitStatus::exit_ok() const noexcept {
  // Compares the whole word, not the exit code: 0x80 decodes as exit code 0 but still becomes an
  // error here.
  if (raw_ == 0) return Ok();
  return Err(ExitStatusError(raw_));
}

// Keeps the rule that an ExitStatusError is never zero. `exit_ok` calls the private constructor
// directly because it has already ruled zero out.
ExitStatusError ExitStatusError::from_raw(i32 raw) {
  if (raw == 0)
    ::keel::core::panicking::panic(Str("<ExitStatusError as ExitStatusExt>::from_raw(0) but zero is not an error"),
                                   KEEL_LOC("library/std/src/sys/unix/process/process_unix", 0, 0));
  return ExitStatusError(raw);
}

// The error of a number that does not fit the type it is converted to.
struct TryFromIntError {};
}  // namespace keel::std::sys::unix::process::process_inner

namespace keel::core::fmt {
template <> struct Debug<::keel::std::sys::unix::process::process_inner::TryFromIntError> {
  static Result fmt(const ::keel::std::sys::unix::process::process_inner::TryFromIntError&, Formatter& f) {
    return f.write_str(Str("TryFromIntError(())"));
  }
};
}  // namespace keel::core::fmt

namespace keel::std::sys::unix::process::process_inner {

// Shared by `ExitStatusError::code` and the group count check in `do_exec`. The error is passed as
// an untyped pointer together with the thunk that knows its type, so the two must match.
KEEL_NORETURN KEEL_COLD void unwrap_try_from_int() {
  TryFromIntError e;
  ::keel::core::result::unwrap_failed(Str("called `Result::unwrap()` on an `Err` value"), &e,
                                      &::keel::core::fmt::debug_thunk<TryFromIntError>,
                                      KEEL_LOC("library/std/src/sys/unix/process/process_unix", 0, 0));
}

Option<i32> ExitStatusError::code() const {
  Option<i32> c = into_status().code();
  if (c.is_none()) return None;
  // `code_nonzero` builds its NonZero unchecked from this result, so a zero must not get past this
  // line.
  if (*c == 0) unwrap_try_from_int();
  return c;
}

// The text starts with a space so that Display can put it straight after the number: 9 prints as
// "9 (SIGKILL)", and 40 as just "40".
Str signal_name_text(i32 n) noexcept {
  switch (n) {
    case SIGHUP: return Str(" (SIGHUP)");
    case SIGINT: return Str(" (SIGINT)");
    case SIGQUIT: return Str(" (SIGQUIT)");
    case SIGILL: return Str(" (SIGILL)");
    case SIGTRAP: return Str(" (SIGTRAP)");
    case SIGABRT: return Str(" (SIGABRT)");
    case SIGBUS: return Str(" (SIGBUS)");
    case SIGFPE: return Str(" (SIGFPE)");
    case SIGKILL: return Str(" (SIGKILL)");
    case SIGUSR1: return Str(" (SIGUSR1)");
    case SIGSEGV: return Str(" (SIGSEGV)");
    case SIGUSR2: return Str(" (SIGUSR2)");
    case SIGPIPE: return Str(" (SIGPIPE)");
    case SIGALRM: return Str(" (SIGALRM)");
    case SIGTERM: return Str(" (SIGTERM)");
#ifdef SIGSTKFLT
    case SIGSTKFLT: return Str(" (SIGSTKFLT)");
#endif
    case SIGCHLD: return Str(" (SIGCHLD)");
    case SIGCONT: return Str(" (SIGCONT)");
    case SIGSTOP: return Str(" (SIGSTOP)");
    case SIGTSTP: return Str(" (SIGTSTP)");
    case SIGTTIN: return Str(" (SIGTTIN)");
    case SIGTTOU: return Str(" (SIGTTOU)");
    case SIGURG: return Str(" (SIGURG)");
    case SIGXCPU: return Str(" (SIGXCPU)");
    case SIGXFSZ: return Str(" (SIGXFSZ)");
    case SIGVTALRM: return Str(" (SIGVTALRM)");
    case SIGPROF: return Str(" (SIGPROF)");
    case SIGWINCH: return Str(" (SIGWINCH)");
    // On Linux SIGPOLL has the same number as SIGIO, and two labels of equal value do not compile,
    // so only one of such a pair can be listed.
    case SIGIO: return Str(" (SIGIO)");
#ifdef SIGPWR
    case SIGPWR: return Str(" (SIGPWR)");
#endif
    case SIGSYS: return Str(" (SIGSYS)");
#ifdef SIGEMT
    case SIGEMT: return Str(" (SIGEMT)");
#endif
#ifdef SIGINFO
    case SIGINFO: return Str(" (SIGINFO)");
#endif
    // Real-time signals end up here.
    default: return Str("");
  }
}

void ExitCode::exit_process() const { ::keel::std::process::exit(as_i32()); }

// ---------------------------------------------------------------------------------------------
// A started child

io::Result<void> Process::kill() {
  // A child that has ended but was not reaped passes this check; its pid is still reserved, so the
  // signal cannot hit another process.
  if (status_.is_some()) return Err(io::Error(io::error::const_io_error::KILL_EXITED_PROCESS));
  // Sending the signal does not reap: `status_` stays empty and the caller still has to wait.
  KEEL_TRY(cvt(libc::calls().kill(pid_, SIGKILL)));
  return Ok();
}

io::Result<ExitStatus> Process::wait() {
  // The system gives out a child's status once. Asking again would fail with ECHILD, or wait for a
  // newer child that got the same pid.
  if (status_.is_some()) return Ok(*status_);
  int s = 0;
  // An error returns before `status_` is set, so a later wait asks the system again.
  KEEL_TRY(cvt_r([&] { return libc::calls().waitpid(pid_, &s, 0); }));
  status_ = ExitStatus::from_raw(s);
  return Ok(*status_);
}

io::Result<Option<ExitStatus>> Process::try_wait() {
  if (status_.is_some()) return Ok(Option<ExitStatus>(*status_));
  int s = 0;
  pid_t r = KEEL_TRY(cvt(libc::calls().waitpid(pid_, &s, WNOHANG)));
  // Zero means that the child is still running and `s` holds no status. Storing it would record a
  // success that never happened.
  if (r == 0) return Ok(Option<ExitStatus>());
  status_ = ExitStatus::from_raw(s);
  return Ok(Option<ExitStatus>(*status_));
}

}  // namespace keel::std::sys::unix::process::process_inner

// ---------------------------------------------------------------------------------------------
// Spawning

namespace keel::std::sys::unix::process::process_common {

using ::keel::core::option::None;
using ::keel::core::option::Some;
using ::keel::core::result::Err;
using ::keel::core::result::Ok;
using ::keel::core::str::Str;
using process_inner::ExitStatus;
using process_inner::Process;

namespace {

// Looked up at run time because not every C library has this function; `posix_spawn` tests for a
// null result before it relies on it.
constinit weak::DlsymWeak<int(posix_spawn_file_actions_t*, const char*)> ADDCHDIR(
    "posix_spawn_file_actions_addchdir_np");

// The index is also the descriptor number in the child; any value other than 0 or 1 selects
// stderr.
const ChildStdio& slot(const ChildPipes& p, int i) noexcept { return i == 0 ? p.stdin : i == 1 ? p.stdout : p.stderr; }

// The file actions and attributes of one posix_spawnp call, destroyed with it.
struct SpawnState {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attrs;
  // Each flag is set only after its init succeeded, so an early return between the two inits
  // destroys the attributes but not the uninitialised actions.
  bool have_actions = false, have_attrs = false;
  ~SpawnState() {
    if (have_actions) (void)libc::calls().posix_spawn_file_actions_destroy(&actions);
    if (have_attrs) (void)libc::calls().posix_spawnattr_destroy(&attrs);
  }
};

// Reaps a child whose start failed; a failing wait here leaves nothing sensible to do.
void reap_or_panic(Process& p) {
  if (p.wait().is_err())
    ::keel::core::panicking::panic(Str("wait() should either return Ok or panic"),
                                   KEEL_LOC("library/std/src/sys/unix/process/process_unix", 0, 0));
}

}  // namespace

// An empty Option means that nothing was started and the caller should fork; an error is final and
// is not retried by forking.
io::Result<Option<Process>> Command::posix_spawn(const ChildPipes& stdio, const Option<CStringArray>& envp) {
  // The spawn attributes cannot set a user, a group or a group list, and closures need code that
  // runs in the child.
  if (uid_.is_some() || gid_.is_some() || groups_.is_some() || !closures_.is_empty()) return Ok(Option<Process>());
  // posix_spawnp searches the parent's PATH; a command that changes it must search its own.
  if (env_.have_changed_path() && program_kind_ == ProgramKind::PathLookup) return Ok(Option<Process>());
  auto* addchdir = ADDCHDIR.get();
  // With a new directory, "./true" must be resolved there. `do_exec` guarantees this by calling
  // chdir before exec.
  if (cwd_.is_some() && (program_kind_ == ProgramKind::Relative || addchdir == nullptr)) return Ok(Option<Process>());

  auto& c = libc::calls();
  SpawnState st;
  // The posix_spawn functions return the error number itself, hence `cvt_nz`; the sigset functions
  // below return -1 and set errno, hence `cvt`.
  KEEL_TRY(cvt_nz(c.posix_spawnattr_init(&st.attrs)));
  st.have_attrs = true;
  KEEL_TRY(cvt_nz(c.posix_spawn_file_actions_init(&st.actions)));
  st.have_actions = true;
  for (int i = 0; i < 3; ++i) {
    Option<RawFd> fd = slot(stdio, i).fd();
    // An inherited stream has no descriptor and needs no action. For the others dup2 yields a copy
    // without close-on-exec, which therefore survives the exec.
    if (fd.is_some()) KEEL_TRY(cvt_nz(c.posix_spawn_file_actions_adddup2(&st.actions, *fd, i)));
  }
  if (cwd_.is_some()) KEEL_TRY(cvt_nz(addchdir(&st.actions, cwd_->as_ptr())));
  // An attribute takes effect only when its flag is set, so the process group flag is added along
  // with its value.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (pgroup_.is_some()) {
    KEEL_TRY(cvt_nz(c.posix_spawnattr_setpgroup(&st.attrs, *pgroup_)));
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  // One set serves twice. While empty it becomes the child's signal mask; with SIGPIPE added it
  // lists the signals to reset. Adding SIGPIPE before setsigmask would start the child with
  // SIGPIPE blocked.
  sigset_t set;
  KEEL_TRY(cvt(c.sigemptyset(&set)));
  KEEL_TRY(cvt_nz(c.posix_spawnattr_setsigmask(&st.attrs, &set)));
  KEEL_TRY(cvt(c.sigaddset(&set, SIGPIPE)));
  KEEL_TRY(cvt_nz(c.posix_spawnattr_setsigdefault(&st.attrs, &set)));
  KEEL_TRY(cvt_nz(c.posix_spawnattr_setflags(&st.attrs, flags)));

  pid_t pid = 0;
  int ret;
  {
    // Held while the process environment may be read, and only for the call itself.
    os::EnvReadGuard lock;
    char* const* env = envp.is_some() ? envp->as_ptr() : *stand_in::NSGetEnviron();
    ret = c.posix_spawnp(&pid, program_.as_ptr(), &st.actions, &st.attrs, get_argv(), env);
  }
  KEEL_TRY(cvt_nz(ret));
  return Ok(Option<Process>(Process(pid)));
}

// Returns only on failure, since a successful exec replaces the process. Steps already taken, such
// as changed descriptors, ids or directory, are not undone; only the environment pointer is put
// back.
io::Error Command::do_exec(const ChildPipes& stdio, const Option<CStringArray>& envp) {
  auto& c = libc::calls();
  for (int i = 0; i < 3; ++i) {
    Option<RawFd> fd = slot(stdio, i).fd();
    if (fd.is_some()) {
      auto r = cvt_r([&] { return c.dup2(*fd, i); });
      if (r.is_err()) return ::std::move(r).unwrap_err();
    }
  }
  auto fail = [](auto r) -> io::Error { return ::std::move(r).unwrap_err(); };
  // Groups come first, then the group id, then the user id: once setuid has given up the
  // super-user's rights, the other two calls would be refused.
  if (groups_.is_some()) {
    if (groups_->len() > static_cast<usize>(INT32_MAX)) process_inner::unwrap_try_from_int();
    if (auto r = cvt(c.setgroups(groups_->len(), groups_->data())); r.is_err()) return fail(::std::move(r));
  }
  if (gid_.is_some())
    if (auto r = cvt(c.setgid(*gid_)); r.is_err()) return fail(::std::move(r));
  if (uid_.is_some()) {
    // The super-user's supplementary groups would survive setuid: drop them first.
    if (c.getuid() == 0 && groups_.is_none())
      if (auto r = cvt(c.setgroups(0, nullptr)); r.is_err()) return fail(::std::move(r));
    if (auto r = cvt(c.setuid(*uid_)); r.is_err()) return fail(::std::move(r));
  }
  // Runs after setuid, so access to the directory is checked as the new user.
  if (cwd_.is_some())
    if (auto r = cvt(c.chdir(cwd_->as_ptr())); r.is_err()) return fail(::std::move(r));
  if (pgroup_.is_some())
    if (auto r = cvt(c.setpgid(0, *pgroup_)); r.is_err()) return fail(::std::move(r));
  {
    // Both the signal mask and an ignored SIGPIPE survive exec, so they are reset here or the new
    // program would inherit them.
    sigset_t set;
    if (auto r = cvt(c.sigemptyset(&set)); r.is_err()) return fail(::std::move(r));
    if (auto r = cvt_nz(c.pthread_sigmask(SIG_SETMASK, &set, nullptr)); r.is_err()) return ::std::move(r).unwrap_err();
    if (c.signal(SIGPIPE, SIG_DFL) == SIG_ERR) return io::Error::last_os_error();
  }
  // Closures run after all other settings are in place; the first error stops the loop and
  // prevents the exec.
  for (auto& f : closures_) {
    auto r = f.slots().call(f.data());
    if (r.is_err()) return ::std::move(r).unwrap_err();
  }
  // execvp takes the environment from the global pointer, so it is swapped for the call. It must
  // be restored on failure because `envp` belongs to the caller and is destroyed when that
  // returns.
  char** saved = *stand_in::NSGetEnviron();
  if (envp.is_some()) *stand_in::NSGetEnviron() = const_cast<char**>(envp->as_ptr());
  (void)c.execvp(program_.as_ptr(), get_argv());
  // Read before anything else can change errno.
  io::Error e = io::Error::last_os_error();
  *stand_in::NSGetEnviron() = saved;
  return e;
}

io::Result<::std::pair<Process, StdioPipes>> Command::spawn(const Stdio& default_, bool needs_stdin) {
  using R = ::std::pair<Process, StdioPipes>;
  // Must come before the test of `saw_nul_`, because capturing can itself set that flag when a
  // variable contains a NUL.
  Option<CStringArray> envp = capture_env();
  if (saw_nul_) return Err(io::Error(io::error::const_io_error::NUL_IN_PROVIDED_DATA));
  auto [ours, theirs] = KEEL_TRY(setup_io(default_, needs_stdin));
  // `theirs` (the child's Owned descriptors) is closed when this returns, whatever happens;
  // `ours` too unless it is handed out.

  Option<Process> spawned = KEEL_TRY(posix_spawn(theirs, envp));
  if (spawned.is_some()) return Ok(R(::std::move(*spawned), ::std::move(ours)));

  auto [input, output] = KEEL_TRY(pipe::anon_pipe());
  pid_t pid;
  {
    // Taken before the fork, so that the child's copy of the environment is not made in the middle
    // of a change.
    os::EnvReadGuard lock;
    pid = libc::calls().fork();
    if (pid == 0) {
      // The child: a copy of this thread alone. A panic here must not unwind into the parent's
      // frames, and the environment lock is never released.
      ::keel::std::panicking::panic_count::set_always_abort();
      fd::close_nocancel(input.as_raw_fd());
      io::Error err = do_exec(theirs, envp);
      Option<i32> code = err.raw_os_error();
      // An error without a system number, such as one from a closure, is reported as EINVAL.
      u32 errno_ = static_cast<u32>(code.is_some() ? *code : EINVAL);
      // Errno goes first, highest byte, then a tag: ENOENT, which is 2, is sent as 0, 0, 0, 2,
      // 'N', 'O', 'E', 'X'.
      u8 bytes[8] = {static_cast<u8>(errno_ >> 24), static_cast<u8>(errno_ >> 16), static_cast<u8>(errno_ >> 8),
                     static_cast<u8>(errno_), 'N', 'O', 'E', 'X'};
      if (libc::calls().write(output.as_raw_fd(), bytes, 8) != 8)
        sys_common::util::rtabort_str(Str("assertion failed: output.write(&bytes).is_ok()"));
      // `_exit` skips the exit handlers and the flushing of stdio buffers, both of which are
      // copies of the parent's.
      libc::calls()._exit(1);
      __builtin_unreachable();
    }
  }
  if (pid == -1) return Err(io::Error::last_os_error());
  { pipe::AnonPipe drop_writer(::std::move(output)); }

  Process p(pid);
  // The child closes its copy of the write end by exec (close-on-exec) or writes the 8-byte
  // report of a failed exec and exits. Collect the report until end of file.
  u8 bytes[8];
  usize got = 0;
  for (;;) {
    // Appends after what has arrived, so a report split into 7 bytes and 1 byte is still put
    // together.
    auto r = input.read(::keel::core::slice::Slice<u8>(bytes + got, 8 - got));
    if (r.is_err()) {
      if (r.unwrap_err().kind() == io::ErrorKind::Interrupted) continue;
      io::Error e = ::std::move(r).unwrap_err();
      // Dropping a Process does not wait, so the child is reaped before the panic. If its exec
      // succeeded, this blocks until that program ends.
      reap_or_panic(p);
      ::keel::core::panicking::panic_at(KEEL_LOC("library/std/src/sys/unix/process/process_unix", 0, 0),
                                        "the CLOEXEC pipe failed: {:?}", e);
    }
    if (*r == 0) break;
    got += *r;
    if (got == 8) break;
  }
  // End of file without a single byte means the write end closed with no report, which is what a
  // successful exec does.
  if (got == 0) return Ok(R(::std::move(p), ::std::move(ours)));
  if (got < 8) {
    reap_or_panic(p);
    ::keel::core::panicking::panic(Str("short read on the CLOEXEC pipe"),
                                   KEEL_LOC("library/std/src/sys/unix/process/process_unix", 0, 0));
  }
  const u8 tag[4] = {'N', 'O', 'E', 'X'};
  ::keel::core::slice::Slice<const u8> got_tag(bytes + 4, 4), want_tag(tag, 4);
  if (!(got_tag == want_tag)) {
    reap_or_panic(p);
    ::keel::core::slice::Slice<const u8> all(bytes, 8);
    ::keel::core::fmt::fs::with_arguments(
        ::keel::core::fmt::format_string<::keel::core::slice::Slice<const u8>>("Validation on the CLOEXEC pipe failed: {:?}"),
        [&](const ::keel::core::fmt::Arguments& a) -> int {
          ::keel::core::panicking::assert_failed(::keel::core::panicking::AssertKind::Eq, got_tag, want_tag,
                                                 Option<const ::keel::core::fmt::Arguments&>(a),
                                                 KEEL_LOC("library/std/src/sys/unix/process/process_unix", 0, 0));
        },
        all);
  }
  // Reverses the child's byte order; the shifts are done on u32 so that a high first byte does not
  // shift into a sign bit.
  i32 errno_ = static_cast<i32>((u32(bytes[0]) << 24) | (u32(bytes[1]) << 16) | (u32(bytes[2]) << 8) | u32(bytes[3]));
  // The child has nothing left to do but exit, so this wait is short, and the caller gets an error
  // with no child left over.
  reap_or_panic(p);
  return Err(io::Error::from_raw_os_error(errno_));
}

// Like `spawn` without a child: on success it does not return.
io::Error Command::exec(const Stdio& default_) {
  Option<CStringArray> envp = capture_env();
  if (saw_nul_) return io::Error(io::error::const_io_error::NUL_IN_PROVIDED_DATA);
  auto io = setup_io(default_, true);
  if (io.is_err()) return ::std::move(io).unwrap_err();
  auto pipes = ::std::move(io).unwrap_unchecked();
  os::EnvReadGuard lock;
  return do_exec(pipes.second, envp);
}

}  // namespace keel::std::sys::unix::process::process_common

namespace keel::core::fmt {
Result Display<::keel::std::sys::unix::process::process_inner::ExitStatus>::fmt(
    ::keel::std::sys::unix::process::process_inner::ExitStatus s, Formatter& f) {
  using ::keel::std::sys::unix::process::process_inner::signal_name_text;
  if (auto c = s.code(); c.is_some()) return ::keel::core::fmt::write_to(f, "exit status: {}", *c);
  if (auto n = s.signal(); n.is_some())
    return ::keel::core::fmt::write_to(f, "signal: {}{}{}", *n, signal_name_text(*n), s.core_dumped() ? Str(" (core dumped)") : Str(""));
  if (auto n = s.stopped_signal(); n.is_some())
    return ::keel::core::fmt::write_to(f, "stopped (not terminated) by signal: {}{}", *n, signal_name_text(*n));
  if (s.continued()) return f.write_str(Str("continued (WIFCONTINUED)"));
  // Reached by 0x00ff, for example: its low bits fit neither an exit nor a signal, and it is not
  // the stop or continue pattern. It prints as "255 0xff".
  return ::keel::core::fmt::write_to(f, "unrecognised wait status: {} {:#x}", s.into_raw(), s.into_raw());
}
}  // namespace keel::core::fmt
