// The command record, the environment changes, the standard-stream set-up, the wait-status
// decoding, and every C call of spawning and waiting made to fail through the libc seam.
#include "keel/std/sys/unix/process/process_common.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/process.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"

namespace io = keel::std::io;
namespace libc = keel::std::sys::unix::libc;
namespace pc = keel::std::sys::unix::process::process_common;
using keel::std::ffi::OsStr;
using keel::std::process::Command;
using keel::std::process::ExitStatus;
using keel::std::process::ExitStatusError;
using keel::std::process::Stdio;
using keel::testing::helper_path;

namespace {

std::string text(const keel::Vec<keel::u8>& v) { return std::string(reinterpret_cast<const char*>(v.data()), v.len()); }
std::string show(const keel::String& s) { return std::string(s.as_str()); }
// Passes pointer and size instead of a C string, so a NUL inside `s` gets through to the code
// under test.
OsStr os(const std::string& s) {
  return OsStr::from_bytes(keel::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(s.data()), s.size()));
}
// Reads Linux's /proc. The listing opens a descriptor of its own, which is left out because it is
// closed again before the result is used.
std::vector<int> open_fds() {
  std::vector<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  int own = ::dirfd(d);
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.push_back(std::atoi(e->d_name));
  ::closedir(d);
  return fds;
}
// ECHILD is returned only when there is no child at all. A running child gives 0, and an ended but
// unreaped one gives its pid, so both count as left over; the latter is reaped by this very call.
bool no_children() {
  int s;
  return ::waitpid(-1, &s, WNOHANG) == -1 && errno == ECHILD;
}
// The closure does nothing, but a non-empty closure list makes `posix_spawn` decline, so the
// command takes the fork path.
void force_fork(Command& c) {
  c.pre_exec([]() -> io::Result<void> { return keel::Ok(); });
}

TEST(CommandRecord, ProgramKindFromTheName) {
  // A leading slash makes a name absolute and a slash anywhere else makes it relative, even at the
  // end as in "ls/". A name without one, including the empty name, is looked up in PATH.
  const std::pair<const char*, pc::ProgramKind> cases[] = {
      {"ls", pc::ProgramKind::PathLookup},  {"", pc::ProgramKind::PathLookup},
      {"./ls", pc::ProgramKind::Relative},  {"a/b", pc::ProgramKind::Relative},
      {"ls/", pc::ProgramKind::Relative},   {"/bin/ls", pc::ProgramKind::Absolute},
      {"/", pc::ProgramKind::Absolute},
  };
  for (auto [name, kind] : cases) {
    SCOPED_TRACE(name);
    pc::Command c{OsStr(name)};
    EXPECT_EQ(c.program_kind(), kind);
  }
  EXPECT_EQ(show(keel::format("{:?}", pc::ProgramKind::Relative)), "Relative");
}

TEST(CommandRecord, ArgvIsTheNullTerminatedArrayOfTheArguments) {
  pc::Command c{OsStr("prog")};
  for (int i = 0; i < 40; ++i) c.arg(os("a" + std::to_string(i)));  // growth keeps the pointers valid
  char* const* argv = c.get_argv();
  EXPECT_STREQ(argv[0], "prog");
  for (int i = 0; i < 40; ++i) EXPECT_EQ(std::string(argv[i + 1]), "a" + std::to_string(i));
  // The program takes index 0 and the 40 arguments 1 to 40, so the terminator sits at 41.
  EXPECT_EQ(argv[41], nullptr);
  // Changes only what the program sees as its own name; the file to run stays "prog".
  c.set_arg_0(OsStr("shown"));
  EXPECT_STREQ(c.get_argv()[0], "shown");
  EXPECT_EQ(std::string(c.get_program_cstr().as_ptr()), "prog");
  EXPECT_FALSE(c.saw_nul());
  // The explicit length 3 keeps the NUL in the string. The argument is replaced by a placeholder
  // and the flag is raised, which `spawn` and `exec` later turn into an error.
  c.arg(os(std::string("x\0y", 3)));
  EXPECT_TRUE(c.saw_nul());
  // The new argument took the slot that held the terminator before.
  EXPECT_STREQ(c.get_argv()[41], "<string-with-nul>");
}

TEST(CommandEnvChanges, SetRemoveClearAndPath) {
  keel::std::sys_common::process::CommandEnv e;
  EXPECT_TRUE(e.capture_if_changed().is_none());  // unchanged: inherit
  e.set("B", "2");
  e.set("A", "1");
  e.remove("C");
  EXPECT_FALSE(e.saw_path());
  EXPECT_EQ(show(keel::format("{:?}", e)),
            "CommandEnv { clear: false, saw_path: false, vars: {\"A\": Some(\"1\"), \"B\": Some(\"2\"), \"C\": None} }");
  // Clearing counts as a change of PATH although no PATH entry was ever touched, since the child
  // would no longer inherit the parent's.
  e.clear();
  EXPECT_TRUE(e.have_changed_path());
  e.set("X", "1");
  e.remove("X");  // after clear: the pending change goes, no removal is recorded
  e.remove("Y");
  EXPECT_TRUE(e.vars().is_empty());
  // An empty array is not the same as no array: here the child gets no variables, while the none
  // at the start of the test means that it inherits.
  EXPECT_EQ(e.capture_if_changed()->len(), 0u);

  keel::std::sys_common::process::CommandEnv p;
  // Removing PATH counts as touching it, just as setting it does.
  p.remove("PATH");
  EXPECT_TRUE(p.saw_path());
  keel::std::sys_common::process::CommandEnv q;
  // The name has to match exactly; a longer one that merely starts with PATH does not count.
  q.set("PATHS", "x");
  EXPECT_FALSE(q.saw_path());
  q.set("PATH", "x");
  EXPECT_TRUE(q.saw_path() && q.have_changed_path());
}

TEST(CommandEnvChanges, CaptureIsOrderedAndDropsEntriesWithNul) {
  ::setenv("KEEL_PC_BASE", "base", 1);
  // The variable set in the real environment just before is the one overridden below, which shows
  // how inherited and changed entries are merged.
  pc::Command c{OsStr("x")};
  c.env_mut().set("zz", "last");
  c.env_mut().set("KEEL_PC_BASE", "over");
  // The entry with the NUL in its key is left out of the array, and the flag records that
  // something was dropped.
  c.env_mut().set(os(std::string("bad\0key", 7)), "v");
  c.env_mut().set("aa", "first");
  auto arr = c.capture_env();
  ASSERT_TRUE(arr.is_some());
  EXPECT_TRUE(c.saw_nul());
  std::vector<std::string> got;
  for (char* const* p = arr->as_ptr(); *p; ++p) got.push_back(*p);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  // A count of exactly 1 shows that the new value replaced the inherited one instead of being
  // added next to it.
  EXPECT_EQ(std::count(got.begin(), got.end(), "KEEL_PC_BASE=over"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "aa=first"), 1);
  for (auto& g : got) EXPECT_EQ(g.find("bad"), std::string::npos);
  EXPECT_EQ(got.size(), arr->len());
  ::unsetenv("KEEL_PC_BASE");
}

TEST(ChildStdioSetup, HeldStandardDescriptorsAreCopiedAboveTwo) {
  // A Stdio holding descriptor 0 (a pipe placed there for the test).
  int saved0 = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::dup2(p[0], 0);
  ::close(p[0]);
  {
    // The Stdio takes over descriptor 0 and closes it at the end of the block, so the saved copy
    // can be put back only after that.
    auto s = pc::Stdio::from_fd(keel::std::sys::unix::fd::FileDesc::from_raw_fd(0));
    auto [child, parent] = s.to_child_stdio(true).unwrap();
    EXPECT_TRUE(parent.is_none());
    EXPECT_EQ(child.tag(), pc::ChildStdio::Tag::Owned);
    int fd = *child.fd();
    // A source at 0, 1 or 2 could be overwritten while the child's streams are put in place, so it
    // has to be moved out of that range.
    EXPECT_GE(fd, 3);
    // The duplicate must not stay open in the started program; only the copy made by dup2 on the
    // standard number should.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }  // closes 0
  ::dup2(saved0, 0);
  ::close(saved0);
  ::close(p[1]);
  // A descriptor above 2 is used as it is; Null is /dev/null opened for the right direction.
  int q[2];
  ASSERT_EQ(::pipe2(q, O_CLOEXEC), 0);
  ::close(q[1]);
  // Ownership of `q[0]` moves to `s`, so only the write end is closed by hand.
  auto s = pc::Stdio::from_fd(keel::std::sys::unix::fd::FileDesc::from_raw_fd(q[0]));
  EXPECT_EQ(*s.to_child_stdio(false).unwrap().first.fd(), q[0]);
  // `readable` is the child's view: true stands for a stream it reads, as with standard input.
  for (bool readable : {true, false}) {
    auto n = pc::Stdio::null().to_child_stdio(readable).unwrap();
    int fd = *n.first.fd();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, readable ? O_RDONLY : O_WRONLY);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  auto pipe = pc::Stdio::make_pipe().to_child_stdio(true).unwrap();
  ASSERT_TRUE(pipe.second.is_some());
  EXPECT_EQ(::fcntl(*pipe.first.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);   // the child reads
  EXPECT_EQ(::fcntl(pipe.second->as_raw_fd(), F_GETFL) & O_ACCMODE, O_WRONLY);
  // An inherited stream has no descriptor to hand over, which the spawning code takes as a sign to
  // leave that number alone.
  EXPECT_FALSE(pc::Stdio::inherit().to_child_stdio(true).unwrap().first.fd().is_some());
}

TEST(WaitStatus, DisplayTable) {
  struct Case {
    int raw;
    std::string display;
  };
  // The low seven bits hold the signal, 0x80 the core flag, and the next byte the exit code or
  // stop signal. So 0x0086 is 0x80 + 6, SIGABRT with a core. Several signals are written by name
  // because their numbers differ between architectures.
  const Case cases[] = {
      {0x0000, "exit status: 0"},
      {0x0100, "exit status: 1"},
      {0xff00, "exit status: 255"},
      {0x0009, "signal: 9 (SIGKILL)"},
      {0x0086, "signal: 6 (SIGABRT) (core dumped)"},
      {SIGUSR1, "signal: " + std::to_string(SIGUSR1) + " (SIGUSR1)"},
      {SIGUSR2, "signal: " + std::to_string(SIGUSR2) + " (SIGUSR2)"},
      {SIGCHLD, "signal: " + std::to_string(SIGCHLD) + " (SIGCHLD)"},
      {SIGSYS, "signal: " + std::to_string(SIGSYS) + " (SIGSYS)"},
      {40, "signal: 40"},  // a real-time signal: no name
      {(SIGSTOP << 8) | 0x7f, "stopped (not terminated) by signal: " + std::to_string(SIGSTOP) + " (SIGSTOP)"},
      {(SIGTSTP << 8) | 0x7f, "stopped (not terminated) by signal: " + std::to_string(SIGTSTP) + " (SIGTSTP)"},
      {0xffff, "continued (WIFCONTINUED)"},
      {0x00ff, "unrecognised wait status: 255 0xff"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.display);
    ExitStatus s = ExitStatus::from_raw(k.raw);
    EXPECT_EQ(show(keel::format("{}", s)), k.display);
    EXPECT_EQ(s.into_raw(), k.raw);
    // The four predicates are compared with the platform's own macros, so each row checks the
    // decoding separately from the printed text.
    EXPECT_EQ(s.code().is_some(), WIFEXITED(k.raw));
    EXPECT_EQ(s.signal().is_some(), WIFSIGNALED(k.raw));
    EXPECT_EQ(s.stopped_signal().is_some(), WIFSTOPPED(k.raw));
    EXPECT_EQ(s.continued(), WIFCONTINUED(k.raw));
    EXPECT_EQ(s.success(), k.raw == 0);
    EXPECT_EQ(s.exit_ok().is_ok(), k.raw == 0);
    EXPECT_EQ(show(keel::format("{:?}", s)), "unix_wait_status(" + std::to_string(k.raw) + ")");
  }
}

TEST(WaitStatus, ErrorsAndExitCodes) {
  // 0x0100 is 256 as a raw number and 1 as an exit code; the Debug text below shows the first and
  // the Display text the second.
  ExitStatusError e = ExitStatus::from_raw(0x0100).exit_ok().unwrap_err();
  EXPECT_EQ(show(keel::format("{}", e)), "process exited unsuccessfully: exit status: 1");
  EXPECT_EQ(show(keel::format("{:?}", e)), "unix_wait_status(256)");
  EXPECT_EQ(e.code(), keel::Some(1));
  EXPECT_EQ(e.code_nonzero()->get(), 1);
  EXPECT_EQ(e.into_status(), ExitStatus::from_raw(0x100));
  EXPECT_EQ(ExitStatusError::from_raw(9).signal(), keel::Some(9));
  // Status 9 is a death by signal, so there is no exit code, and asking for it gives none instead
  // of a panic.
  EXPECT_TRUE(ExitStatusError::from_raw(9).code().is_none());

  auto zero = keel::catch_unwind([] { (void)ExitStatusError::from_raw(0); });
  ASSERT_TRUE(zero.is_err());
  EXPECT_EQ(std::string(*keel::payload_str(zero.unwrap_err())),
            "<ExitStatusError as ExitStatusExt>::from_raw(0) but zero is not an error");
  // 0x80 has its low seven bits clear, so it reads as an exit, and its code byte is 0. Yet the raw
  // value is not zero, so it is accepted as an error until the code is asked for.
  auto code0 = keel::catch_unwind([] { (void)ExitStatusError::from_raw(0x80).code(); });
  ASSERT_TRUE(code0.is_err());
  // Only the start of the message is compared, because the text of the error may follow it.
  EXPECT_EQ(std::string(*keel::payload_str(code0.unwrap_err())).rfind("called `Result::unwrap()` on an `Err` value", 0),
            0u);

  EXPECT_EQ(show(keel::format("{:?}", keel::std::process::ExitCode(3))), "unix_exit_status(3)");
  EXPECT_EQ(keel::std::process::ExitCode::FAILURE.as_u8(), 1);
  EXPECT_EQ(keel::std::process::ExitCode::SUCCESS.as_u8(), 0);
}

// ---------------------------------------------------------------------------------------------
// Failures injected through the libc seam.

int calls_seen = 0;

// Compares the open descriptors before and after each test and checks that no child remains, so
// the error paths are tested for leaks without any code in the tests themselves. Replacements made
// with ScopedCall inside a test body are gone by the time TearDown runs.
class Injected : public ::testing::Test {
 protected:
  void SetUp() override {
    // The replacement functions are plain function pointers and cannot capture, so they count in
    // this global, which has to start at zero for every test.
    calls_seen = 0;
    before_ = open_fds();
  }
  void TearDown() override {
    EXPECT_EQ(open_fds(), before_) << "a descriptor leaked";
    EXPECT_TRUE(no_children()) << "a child was left unreaped";
  }
  std::vector<int> before_;
};

// Variadic to match the signature of open. The first two calls go to the real function and the
// third fails with ENFILE.
int open_third_fails(const char* p, int fl, ...) {
  if (++calls_seen == 3) {
    errno = ENFILE;
    return -1;
  }
  return ::open(p, fl, 0666);
}

// Returns void because a fatal assertion needs that. Such a failure leaves only this helper, and
// the calling test goes on.
template <class F>
void expect_os_error(F&& spawn, int code) {
  auto r = spawn();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err().raw_os_error(), keel::Some(code)) << show(keel::format("{}", r.unwrap_err()));
}

TEST_F(Injected, FailuresBeforeTheChildExistsComeBackAsTheirErrors) {
  {
    libc::ScopedCall s(libc::calls().pipe2, +[](int*, int) { errno = EMFILE; return -1; });
    // `output` needs pipes for the child's streams, so the failure comes from setting those up.
    expect_os_error([] { return Command("true").output(); }, EMFILE);
    Command f("true");
    force_fork(f);
    expect_os_error([&] { return f.spawn(); }, EMFILE);  // the report pipe
  }
  {
    // The third open of "/dev/null" fails: the first two are closed again.
    libc::ScopedCall s(libc::calls().open, &open_third_fails);
    // Standard input and output have been opened when standard error fails; the fixture's
    // comparison shows whether both were closed.
    expect_os_error([] { return Command("true").stdin(Stdio::null()).stdout(Stdio::null()).stderr(Stdio::null()).spawn(); },
                    ENFILE);
  }
  {
    // The replacement returns its error number and leaves errno alone, as the real function does.
    // EAGAIN then shows up as the kind WouldBlock.
    libc::ScopedCall s(libc::calls().posix_spawnp,
                       +[](pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*,
                           char* const*) { return EAGAIN; });
    auto r = Command("true").stdout(Stdio::piped()).spawn();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().kind(), io::ErrorKind::WouldBlock);
  }
  {
    libc::ScopedCall s(libc::calls().posix_spawn_file_actions_adddup2,
                       +[](posix_spawn_file_actions_t*, int, int) { return ENOMEM; });
    // The piped stdout is what gives the code a descriptor to duplicate; with only inherited
    // streams the replaced function would not be called.
    expect_os_error([] { return Command("true").stdout(Stdio::piped()).spawn(); }, ENOMEM);
  }
  {
    // Each preparation call of posix_spawnp in turn returns an error number.
    static libc::Calls saved;
    // Each injection overwrites one entry in the table itself, so the whole table is saved and
    // copied back after each attempt.
    saved = libc::calls();
    void (*const inject[])() = {
        [] { libc::calls().posix_spawnattr_init = +[](posix_spawnattr_t*) { return ENOMEM; }; },
        [] { libc::calls().posix_spawn_file_actions_init = +[](posix_spawn_file_actions_t*) { return ENOMEM; }; },
        [] { libc::calls().posix_spawnattr_setpgroup = +[](posix_spawnattr_t*, pid_t) { return EINVAL; }; },
        [] { libc::calls().posix_spawnattr_setsigmask = +[](posix_spawnattr_t*, const sigset_t*) { return EINVAL; }; },
        [] { libc::calls().posix_spawnattr_setsigdefault = +[](posix_spawnattr_t*, const sigset_t*) { return EINVAL; }; },
        [] { libc::calls().posix_spawnattr_setflags = +[](posix_spawnattr_t*, short) { return EINVAL; }; },
        [] { libc::calls().sigemptyset = +[](sigset_t*) { errno = EINVAL; return -1; }; },
        [] { libc::calls().sigaddset = +[](sigset_t*, int) { errno = EINVAL; return -1; }; },
    };
    // Runs parallel to `inject`: entry i is the error that injection i must produce, so the two
    // lists have to keep the same order and length.
    const int codes[] = {ENOMEM, ENOMEM, EINVAL, EINVAL, EINVAL, EINVAL, EINVAL, EINVAL};
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
      SCOPED_TRACE(i);
      inject[i]();
      // The process group is requested so that the setpgroup injection is reached at all.
      auto r = Command("true").process_group(0).stdout(Stdio::piped()).spawn();
      // Restored before the assertion, because a failing ASSERT leaves the test and would carry
      // the broken table into the next one.
      libc::calls() = saved;
      ASSERT_TRUE(r.is_err());
      EXPECT_EQ(r.unwrap_err().raw_os_error(), keel::Some(codes[i]));
    }
  }
  {
    // Both the stdout pipe and the report pipe exist by the time fork fails, so the fixture checks
    // that the two are closed on this path.
    libc::ScopedCall s(libc::calls().fork, +[]() -> pid_t { errno = EAGAIN; return -1; });
    Command f("true");
    f.stdout(Stdio::piped());
    force_fork(f);
    expect_os_error([&] { return f.spawn(); }, EAGAIN);
  }
}

// Which way a command starts: with fork failing, only posix_spawnp can succeed.
TEST_F(Injected, PosixSpawnIsUsedExactlyWhereItCanDoTheJob) {
  // A command that falls back to forking fails with EAGAIN, which makes the choice between the two
  // ways visible from outside.
  libc::ScopedCall s(libc::calls().fork, +[]() -> pid_t { errno = EAGAIN; return -1; });
  struct Case {
    const char* what;
    Command (*make)();
    bool spawns;
  };
  // A changed PATH matters only when the name is looked up, so the absolute rows still spawn. The
  // two directory rows marked true also need a C library that has the addchdir function.
  const Case cases[] = {
      {"plain", [] { return Command("true"); }, true},
      {"absolute, new variable", [] { return std::move(Command("/bin/true").env("X", "1")); }, true},
      {"absolute, PATH changed", [] { return std::move(Command("/bin/true").env("PATH", "/nowhere")); }, true},
      {"looked up, PATH changed", [] { return std::move(Command("true").env("PATH", "/bin:/usr/bin")); }, false},
      {"looked up, PATH removed", [] { return std::move(Command("true").env_remove("PATH")); }, false},
      {"looked up, cleared", [] { return std::move(Command("true").env_clear()); }, false},
      {"looked up, other variable", [] { return std::move(Command("true").env("X", "1")); }, true},
      {"directory, looked up", [] { return std::move(Command("true").current_dir("/")); }, true},
      {"directory, absolute", [] { return std::move(Command("/bin/true").current_dir("/")); }, true},
      {"directory, relative", [] { return std::move(Command("./true").current_dir("/bin")); }, false},
      {"process group", [] { return std::move(Command("true").process_group(0)); }, true},
      {"pipes", [] { return std::move(Command("true").stdout(Stdio::piped()).stdin(Stdio::null())); }, true},
      {"user id", [] { return std::move(Command("true").uid(::getuid())); }, false},
      {"group id", [] { return std::move(Command("true").gid(::getgid())); }, false},
      {"pre-exec", [] { Command c("true"); force_fork(c); return c; }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Command c = k.make();
    auto r = c.status();
    EXPECT_EQ(r.is_ok(), k.spawns);
    // Where the spawn was possible, the child also has to have run and exited with 0, not merely
    // been started.
    if (r.is_ok()) EXPECT_TRUE(r->success());
    if (!k.spawns) EXPECT_EQ(r.unwrap_err().raw_os_error(), keel::Some(EAGAIN));
  }
}

TEST_F(Injected, FailuresInTheForkedChildArriveThroughTheReport) {
  struct Case {
    const char* what;
    void (*inject)();
    int code;
  };
  // Each injection lives in the parent's table, which the child inherits with the fork.
  static libc::Calls saved;
  // Saved once and copied back after each case, so that one injection does not add to the next.
  saved = libc::calls();
  const Case cases[] = {
      {"execvp", [] { libc::calls().execvp = +[](const char*, char* const*) { errno = E2BIG; return -1; }; }, E2BIG},
      {"chdir", [] { libc::calls().chdir = +[](const char*) { errno = EIO; return -1; }; }, EIO},
      {"pthread_sigmask", [] { libc::calls().pthread_sigmask = +[](int, const sigset_t*, sigset_t*) { return EINVAL; }; },
       EINVAL},
      {"signal", [] { libc::calls().signal = +[](int, sighandler_t) { errno = EFAULT; return SIG_ERR; }; }, EFAULT},
      {"setpgid", [] { libc::calls().setpgid = +[](pid_t, pid_t) { errno = EPERM; return -1; }; }, EPERM},
      {"dup2", [] { libc::calls().dup2 = +[](int, int) { errno = EBADF; return -1; }; }, EBADF},
      {"setuid", [] { libc::calls().setuid = +[](uid_t) { errno = EPERM; return -1; }; }, EPERM},
      {"setgid", [] { libc::calls().setgid = +[](gid_t) { errno = EINVAL; return -1; }; }, EINVAL},
      {"setgroups", [] { libc::calls().setgroups = +[](size_t, const gid_t*) { errno = ENOMEM; return -1; }; }, ENOMEM},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Command c("true");
    // The steps that come before the injected one run for real. They ask for the ids the process
    // already has, but setgroups still has to be permitted to the user running the test.
    const keel::u32 groups[] = {static_cast<keel::u32>(::getgid())};
    // Directory, process group, stream, ids and group list are all set, so that each step of
    // `do_exec` is reached and its injected failure can be seen.
    c.current_dir("/").process_group(0).stdout(Stdio::null());
    c.uid(::getuid()).gid(::getgid()).groups(keel::Slice<const keel::u32>(groups, 1));
    force_fork(c);
    k.inject();
    auto r = c.spawn();
    // The child got its copy of the table at the fork, and `spawn` has already collected the
    // report, so restoring here does not disturb the case.
    libc::calls() = saved;
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().raw_os_error(), keel::Some(k.code));
  }
}

TEST_F(Injected, InterruptedCallsAreRetriedWhereTheyMayBe) {
  // dup2 in the child: the first call is interrupted.
  {
    // The count goes up in the child's copy of memory, so the parent's `calls_seen` is not changed
    // by it.
    libc::ScopedCall s(libc::calls().dup2, +[](int a, int b) {
      if (++calls_seen == 1) { errno = EINTR; return -1; }
      return ::dup2(a, b);
    });
    Command c("/bin/sh");
    c.args({"-c", "echo through"});
    force_fork(c);
    // The text can arrive only if the interrupted dup2 was repeated; otherwise the spawn would
    // have returned the error.
    EXPECT_EQ(text(c.output().unwrap().stdout), "through\n");
  }
  // waitpid in wait, poll in output, read of the report.
  {
    calls_seen = 0;
    // The first call pretends to be interrupted without touching the child, so the second one
    // still finds it to reap.
    libc::ScopedCall w(libc::calls().waitpid, +[](pid_t p, int* s, int o) {
      if (++calls_seen == 1) { errno = EINTR; return pid_t(-1); }
      return ::waitpid(p, s, o);
    });
    static int polls = 0;
    polls = 0;
    // Counted apart from waitpid because both replacements are active during the same `output`
    // call and each must interrupt its own first call.
    libc::ScopedCall q(libc::calls().poll, +[](struct pollfd* f, unsigned long n, int t) {
      if (++polls == 1) { errno = EINTR; return -1; }
      return ::poll(f, n, t);
    });
    auto out = Command("/bin/sh").args({"-c", "echo o; echo e >&2; exit 4"}).output().unwrap();
    EXPECT_EQ(text(out.stdout), "o\n");
    EXPECT_EQ(text(out.stderr), "e\n");
    EXPECT_EQ(out.status.code(), keel::Some(4));
    // One interrupted poll and at least one that went through.
    EXPECT_GE(polls, 2);
  }
  // try_wait does not retry: the interruption is the caller's to see.
  {
    // The child has to be still alive for the next steps, which fake a failing wait and a failing
    // kill on it.
    auto child = Command(helper_path("proc_probe")).arg("sleep").spawn().unwrap();
    {
      libc::ScopedCall w(libc::calls().waitpid, +[](pid_t, int*, int) { errno = EINTR; return pid_t(-1); });
      EXPECT_EQ(child.try_wait().unwrap_err().kind(), io::ErrorKind::Interrupted);
    }
    {
      // A failed kill must leave the Process usable: no status is stored, so the real kill below
      // is still allowed.
      libc::ScopedCall k(libc::calls().kill, +[](pid_t, int) { errno = EPERM; return -1; });
      EXPECT_EQ(child.kill().unwrap_err().kind(), io::ErrorKind::PermissionDenied);
    }
    child.kill().unwrap();
    // Proves that the real signal arrived, and reaps the child for the fixture's check.
    EXPECT_EQ(child.wait().unwrap().signal(), keel::Some(SIGKILL));
  }
}

TEST_F(Injected, ShortReadsAndWritesLoseNothing) {
  // Every read returns at most 7 bytes: the report of a failed exec is still assembled, and
  // two streams of a child are read whole.
  libc::ScopedCall r(libc::calls().read, +[](int fd, void* p, size_t n) { return ::read(fd, p, n < 7 ? n : 7); });
  // The 8-byte report needs two reads here, 7 bytes and then 1, before the errno can be taken from
  // it.
  Command missing("/no/such/program");
  force_fork(missing);
  EXPECT_EQ(missing.spawn().unwrap_err().raw_os_error(), keel::Some(ENOENT));

  // 200000 bytes on each stream is more than a Linux pipe holds by default, so reading one stream
  // to its end before the other could leave the child stuck on a full pipe.
  auto out = Command(helper_path("proc_probe")).args({"both", "200000"}).output().unwrap();
  EXPECT_EQ(out.stdout.len(), 200000u);
  EXPECT_EQ(out.stderr.len(), 200000u);
  // The expected letters run through the alphabet and start again at every 65536 bytes. At i = 977
  // the remainder by 26 is 15, which is 'p'. The step samples the data instead of checking every
  // byte.
  for (size_t i = 0; i < 200000; i += 977) ASSERT_EQ(out.stdout[i], 'a' + (i % 65536) % 26);

  // Writes of at most 3 bytes into a child's input: write_all completes the rest.
  libc::ScopedCall w(libc::calls().write, +[](int fd, const void* p, size_t n) { return ::write(fd, p, n < 3 ? n : 3); });
  std::string data;
  // Comes to 13890 bytes: 20 for one digit, 270 for two, 3600 for three and 10000 for four, spaces
  // included. That fits into a default Linux pipe, so all of it can be written before anything is
  // read back.
  for (int i = 0; i < 3000; ++i) data += std::to_string(i) + " ";
  auto cat = Command("cat").stdin(Stdio::piped()).stdout(Stdio::piped()).spawn().unwrap();
  ASSERT_TRUE(cat.stdin->write_all(keel::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(data.data()), data.size()))
                  .is_ok());
  EXPECT_EQ(text(std::move(cat).wait_with_output().unwrap().stdout), data);
}

TEST_F(Injected, WriteAndPollErrorsAreReturnedAndTheChildIsReaped) {
  {
    // The child is started without a fork, so no report is written and the replacement meets only
    // the write to its input.
    libc::ScopedCall w(libc::calls().write, +[](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; });
    auto cat = Command("cat").stdin(Stdio::piped()).stdout(Stdio::null()).spawn().unwrap();
    keel::u8 b = 'x';
    EXPECT_EQ(cat.stdin->write(keel::Slice<const keel::u8>(&b, 1)).unwrap_err().kind(), io::ErrorKind::StorageFull);
    // cat ends only at the end of its input, so success here also shows that the parent's end of
    // the pipe was closed by then.
    EXPECT_TRUE(cat.wait().unwrap().success());
  }
  {
    libc::ScopedCall p(libc::calls().poll, +[](struct pollfd*, unsigned long, int) { errno = EIO; return -1; });
    // Both streams are piped, which is the case that goes through poll.
    auto r = Command("/bin/sh").args({"-c", "echo o; echo e >&2"}).output();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().raw_os_error(), keel::Some(EIO));
  }
  {
    // A read error on a single piped stream too.
    libc::ScopedCall rd(libc::calls().read, +[](int, void*, size_t) -> ssize_t { errno = EIO; return -1; });
    // With stderr sent to null only one stream is piped; its read error has to be returned and the
    // child still reaped.
    auto r = Command("true").stderr(Stdio::null()).output();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().raw_os_error(), keel::Some(EIO));
  }
}

TEST_F(Injected, ABrokenReportPipePanicsAfterReapingTheChild) {
  struct Case {
    const char* what;
    ssize_t (*read)(int, void*, size_t);
    const char* message;
  };
  // Each entry damages the parent's view of the report in another way. The program does not exist,
  // so the child does send a genuine report and exits, and the wait before the panic can finish.
  const Case cases[] = {
      {"read error", +[](int, void*, size_t) -> ssize_t { errno = EIO; return -1; }, "the CLOEXEC pipe failed: "},
      {"short report",
       +[](int fd, void* p, size_t n) -> ssize_t {
         ssize_t r = ::read(fd, p, n);
         // Takes all 8 bytes from the pipe but admits to 5. Later reads then return 0, so the
         // parent meets end of file with an incomplete report.
         if (r == 8) { ++calls_seen; return 5; }
         return calls_seen ? 0 : r;
       },
       "short read on the CLOEXEC pipe"},
      {"bad tag",
       +[](int fd, void* p, size_t n) -> ssize_t {
         ssize_t r = ::read(fd, p, n);
         // Changes the last byte of the tag from 'X' to 'Y' and leaves the errno bytes alone, so
         // only the tag check can notice.
         if (r == 8) static_cast<char*>(p)[7] = 'Y';
         return r;
       },
       "assertion failed: `(left == right)`"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    calls_seen = 0;
    auto caught = keel::catch_unwind([&] {
      // Lives inside the closure, so unwinding restores the real read before the assertions run.
      libc::ScopedCall r(libc::calls().read, k.read);
      Command c("/no/such/program");
      force_fork(c);
      (void)c.spawn();
    });
    ASSERT_TRUE(caught.is_err());
    std::string msg(*keel::payload_str(caught.unwrap_err()));
    EXPECT_EQ(msg.rfind(k.message, 0), 0u) << msg;
    // The first four bytes are errno 2, ENOENT; 78, 79, 69 are "NOE" and 89 is the altered 'Y'.
    // The message has to show all 8 bytes, not just the tag.
    if (std::string(k.what) == "bad tag") EXPECT_NE(msg.find("Validation on the CLOEXEC pipe failed: [0, 0, 0, 2, 78, 79, 69, 89]"), std::string::npos) << msg;
  }
}

TEST_F(Injected, AFailedReportWriteAbortsTheChild) {
  // The child cannot tell why its exec failed: it aborts with the fatal runtime error, and the
  // parent, seeing the pipe closed without a report, has a child that ended by SIGABRT.
  static libc::Calls saved;
  saved = libc::calls();
  libc::calls().execvp = +[](const char*, char* const*) { errno = ENOENT; return -1; };
  // Fails only writes of exactly 8 bytes, the size of the report; writes of other sizes still go
  // through.
  libc::calls().write = +[](int fd, const void* p, size_t n) -> ssize_t {
    if (n == 8) { errno = EPIPE; return -1; }
    return ::write(fd, p, n);
  };
  keel::testing::TempDir dir;  // where a core image would go
  Command c("true");
  c.stderr(Stdio::null()).current_dir(os(dir.path()));
  force_fork(c);
  // Comes back as a started child: the pipe closes without a byte, which the parent cannot tell
  // from a successful exec.
  auto child = c.spawn();
  libc::calls() = saved;
  ASSERT_TRUE(child.is_ok());
  // The failure shows only here, in the status. This wait also reaps the child, which the fixture
  // requires.
  EXPECT_EQ(child.unwrap().wait().unwrap().signal(), keel::Some(SIGABRT));
}

}  // namespace
