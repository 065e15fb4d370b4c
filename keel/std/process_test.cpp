// Child processes, end to end, with real programs: /bin/sh, cat, true and the proc_probe
// helper, which reports its arguments, environment, working directory, open descriptors and
// signal state. Where a behaviour depends on how the child is started, both ways are run:
// posix_spawnp (the plain command) and fork + exec (forced by a pre-exec callback).
#include "keel/std/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "keel/keel.hpp"
#include "keel/testing/testing.hpp"

using keel::testing::helper_path;
using keel::testing::TempDir;
namespace process = keel::std::process;
namespace io = keel::std::io;
using process::Command;
using process::ExitStatus;
using process::Stdio;

namespace {

// Copies by length, so NUL bytes and text that is not UTF-8 come through unchanged.
std::string text(const keel::Vec<keel::u8>& v) { return std::string(reinterpret_cast<const char*>(v.data()), v.len()); }
// Passes pointer and length, so an embedded NUL reaches the command; the NUL test depends on that.
keel::std::ffi::OsStr os(const std::string& s) {
  return keel::std::ffi::OsStr::from_bytes(
      keel::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(s.data()), s.size()));
}
std::string probe() { return helper_path("proc_probe"); }

// Lists this process's descriptors from /proc/self/fd, in the order readdir gives them. The
// directory stream holds a descriptor of its own while it is read, which is left out because it is
// gone once the function returns.
std::vector<int> open_fds() {
  std::vector<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  int own = ::dirfd(d);
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.push_back(std::atoi(e->d_name));
  ::closedir(d);
  return fds;
}

// What a child should see: 0, 1, 2 and whatever this process inherited without close-on-exec
// (descriptors of the environment running the tests).
std::vector<std::string> inheritable() {
  // Kept as text because the result is compared with the "fd" lines of a probe report.
  std::vector<std::string> v = {"0", "1", "2"};
  for (int fd : open_fds())
    if (fd > 2 && !(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) v.push_back(std::to_string(fd));
  return v;
}

// The lines of a proc_probe report, by key.
std::multimap<std::string, std::string> parse(const std::string& out) {
  // Splits at the first colon only, so a value may hold more of them: "arg0:/a:b" gives the key
  // "arg0" and the value "/a:b". Each line must end in a newline, the last one included, since the
  // next search starts just past it.
  std::multimap<std::string, std::string> m;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    std::string l = out.substr(pos, nl - pos);
    size_t c = l.find(':');
    m.emplace(l.substr(0, c), l.substr(c + 1));
    pos = nl + 1;
  }
  return m;
}
// A multimap keeps equal keys in insertion order, so the values come back in the order the probe
// printed them; the argument test relies on this. A key that never occurred gives an empty vector.
std::vector<std::string> all(const std::multimap<std::string, std::string>& m, const std::string& k) {
  std::vector<std::string> v;
  for (auto [a, b] = m.equal_range(k); a != b; ++a) v.push_back(a->second);
  return v;
}

// How the child is started: the plain command lets posix_spawnp run; a pre-exec callback
// forces fork + exec.
enum class Path { Spawn, Fork };
// The callback succeeds at once and changes nothing, so the two ways of starting should give the
// same report. For Path::Spawn the command is left as it is.
void force(Command& c, Path p) {
  if (p == Path::Fork) c.pre_exec([]() -> io::Result<void> { return keel::Ok(); });
}
const Path PATHS[] = {Path::Spawn, Path::Fork};
const char* name(Path p) { return p == Path::Spawn ? "posix_spawnp" : "fork+exec"; }

// Runs the command with its output captured and parses it. EXPECT is used because ASSERT needs a
// function returning void; when the spawn fails, the empty map lets the caller go on to its own
// comparisons.
std::multimap<std::string, std::string> report(Command& c) {
  auto out = c.output();
  EXPECT_TRUE(out.is_ok());
  if (out.is_err()) return {};
  EXPECT_TRUE(out->status.success()) << text(out->stderr);
  return parse(text(out->stdout));
}

// No child of this process is left unreaped.
bool no_children() {
  // ECHILD means there is no child at all. A result of 0 would mean one still runs, and a process
  // id that one had ended unreaped, so both count as a failure.
  int s;
  return ::waitpid(-1, &s, WNOHANG) == -1 && errno == ECHILD;
}

// Every test checks that it leaves no descriptor open.
class ChildProcess : public ::testing::Test {
 protected:
  // Taken before the test body, so descriptors inherited from the test environment are part of the
  // baseline.
  void SetUp() override { before_ = open_fds(); }
  // Runs once the test body's locals are destroyed, so commands, children and pipes still held at
  // its end have been closed by then.
  void TearDown() override { EXPECT_EQ(open_fds(), before_) << "a descriptor leaked"; }
  std::vector<int> before_;
};

TEST_F(ChildProcess, OutputCapturesBothStreamsAndTheStatus) {
  auto out = Command("/bin/sh").args({"-c", "echo out; echo err >&2; exit 3"}).output().unwrap();
  EXPECT_EQ(text(out.stdout), "out\n");
  EXPECT_EQ(text(out.stderr), "err\n");
  // The shell's exit code must come through output() together with both streams; a code other than
  // 0 is a status, not an error of the call.
  EXPECT_EQ(out.status.code(), keel::Some(3));
  EXPECT_FALSE(out.status.success());
  EXPECT_EQ(std::string(keel::format("{}", out.status).as_str()), "exit status: 3");
  // The debug form shows the raw wait status, where the exit code sits in the second byte: 3 * 256
  // = 768.
  EXPECT_EQ(std::string(keel::format("{:?}", out).as_str()),
            "Output { status: unix_wait_status(768), stdout: \"out\\n\", stderr: \"err\\n\" }");
  // status() inherits the streams and only waits.
  EXPECT_TRUE(Command("true").status().unwrap().success());
  EXPECT_EQ(Command("false").status().unwrap().code(), keel::Some(1));
}

TEST_F(ChildProcess, ArgumentsReachTheChildVerbatimWithoutAShell) {
  TempDir dir;
  // A shell would split, expand or run most of these. The empty string and the bytes that are not
  // UTF-8 check that nothing is dropped or converted on the way.
  std::vector<std::string> args = {"two words", "it's \"quoted\"", "$(touch pwned)", "; touch pwned", "*",
                                   "", "\xff\xfe not utf-8", "back\\slash"};
  for (Path p : PATHS) {
    SCOPED_TRACE(name(p));
    Command c(probe());
    // The scratch directory is the child's working directory, so a stray "touch pwned" would leave
    // its file where the stat at the end looks.
    c.arg("report").current_dir(os(dir.path()));
    for (auto& a : args) c.arg(os(a));
    force(c, p);
    auto r = report(c);
    EXPECT_EQ(all(r, "arg"), args);
    // Without arg0 the child sees the program exactly as it was given to Command.
    EXPECT_EQ(all(r, "arg0"), std::vector<std::string>{probe()});
  }
  struct stat st;
  EXPECT_NE(::stat(dir.join("pwned").c_str(), &st), 0) << "an argument was run by a shell";
}

TEST_F(ChildProcess, Arg0ChangesWhatTheChildSeesNotWhatRuns) {
  for (Path p : PATHS) {
    SCOPED_TRACE(name(p));
    Command c(probe());
    c.arg("report").arg0("custom-name");
    force(c, p);
    // That a report arrives at all shows the probe still ran, although no program is called
    // "custom-name".
    EXPECT_EQ(all(report(c), "arg0"), std::vector<std::string>{"custom-name"});
  }
}

TEST_F(ChildProcess, ANulAnywhereFailsBeforeAnythingRuns) {
  TempDir dir;
  std::string marker = dir.join("ran");
  // The explicit length keeps the NUL; built from the literal alone, the string would end after
  // "a".
  std::string nul("a\0b", 3);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one puts
    // the NUL into a different part of the command.
    void (*poison)(Command&, const std::string&);
  };
  const Case cases[] = {
      {"argument", [](Command& c, const std::string& n) { c.arg(os(n)); }},
      {"variable name", [](Command& c, const std::string& n) { c.env(os(n), "v"); }},
      {"variable value", [](Command& c, const std::string& n) { c.env("K", os(n)); }},
      {"directory", [](Command& c, const std::string& n) { c.current_dir(os(n)); }},
      {"argument 0", [](Command& c, const std::string& n) { c.arg0(os(n)); }},
  };
  for (Path p : PATHS) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(name(p)) + " " + k.what);
      Command c("/bin/sh");
      // The argument after the script becomes the shell's $0, so any run that did start would
      // create the marker file.
      c.args({"-c", "touch \"$0\""}).arg(os(marker));
      k.poison(c, nul);
      force(c, p);
      for (int run = 0; run < 2; ++run) {  // the command stays marked
        auto r = c.spawn();
        ASSERT_TRUE(r.is_err());
        EXPECT_EQ(r.unwrap_err().kind(), io::ErrorKind::InvalidInput);
        EXPECT_EQ(std::string(keel::format("{}", r.unwrap_err()).as_str()), "nul byte found in provided data");
      }
      // The other entry points must refuse the command as well. An exec that got through would
      // replace the test process itself.
      EXPECT_TRUE(c.output().is_err());
      EXPECT_TRUE(c.exec().kind() == io::ErrorKind::InvalidInput);
    }
  }
  // The program name itself.
  EXPECT_TRUE(Command(os(std::string("/bin/t\0rue", 10))).status().is_err());
  struct stat st;
  // One look at the end covers all cases, since a single started run would have left the marker.
  EXPECT_NE(::stat(marker.c_str(), &st), 0);
  EXPECT_TRUE(no_children());
}

TEST_F(ChildProcess, AMissingProgramFailsWithNotFoundAndLeavesNoChild) {
  for (Path p : PATHS) {
    // One program given by absolute path, one searched in PATH and one relative to the working
    // directory.
    for (const char* prog : {"/nonexistent/program", "no-such-program-anywhere", "./nope"}) {
      SCOPED_TRACE(std::string(name(p)) + " " + prog);
      Command c(prog);
      force(c, p);
      auto r = c.spawn();
      ASSERT_TRUE(r.is_err());
      EXPECT_EQ(r.unwrap_err().raw_os_error(), keel::Some(ENOENT));
      EXPECT_EQ(r.unwrap_err().kind(), io::ErrorKind::NotFound);
      // With fork + exec a child already existed when its exec failed, so spawn must have reaped
      // it before returning the error.
      EXPECT_TRUE(no_children());
    }
  }
  // Not executable: the exec error number comes back through the report too.
  TempDir dir;
  // The temporary stream closes the file at the end of the statement. The file is created without
  // execute permission, which is what makes the exec fail with EACCES.
  std::ofstream(dir.join("plain")) << "data";
  Command c(os(dir.join("plain")));
  force(c, Path::Fork);
  EXPECT_EQ(c.spawn().unwrap_err().raw_os_error(), keel::Some(EACCES));
  EXPECT_TRUE(no_children());
}

TEST_F(ChildProcess, EnvironmentChangesAreAppliedInNameOrder) {
  // One variable of this process is to be passed on and the other held back by env_remove, so both
  // must exist before the commands run.
  keel::std::env::set_var("KEEL_PROC_INHERITED", "yes");
  keel::std::env::set_var("KEEL_PROC_REMOVED", "no");
  for (Path p : PATHS) {
    SCOPED_TRACE(name(p));
    Command c(probe());
    // The names are given out of order and MM twice: the child must see them sorted, with only the
    // later value of MM.
    c.arg("report").env("ZZ_LAST", "z").env("AA_FIRST", "a").env("MM", "first").env("MM", "second");
    c.env_remove("KEEL_PROC_REMOVED");
    force(c, p);
    auto env = all(report(c), "env");
    std::vector<std::string> sorted = env;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(env, sorted) << "the environment is not in name order";
    auto has = [&](const std::string& e) { return std::find(env.begin(), env.end(), e) != env.end(); };
    EXPECT_TRUE(has("ZZ_LAST=z") && has("AA_FIRST=a") && has("MM=second") && !has("MM=first"));
    EXPECT_TRUE(has("KEEL_PROC_INHERITED=yes"));
    EXPECT_FALSE(has("KEEL_PROC_REMOVED=no"));

    Command cleared(probe());
    // B was set before env_clear and is lost, A comes after it and stays. Removing a name that was
    // never set has no effect.
    cleared.arg("report").env("B", "2").env_clear().env("A", "1").env_remove("NEVER_SET");
    force(cleared, p);
    // Comparing the whole list also shows that nothing of the parent's environment got through.
    EXPECT_EQ(all(report(cleared), "env"), std::vector<std::string>{"A=1"});
  }
  // An unchanged environment is the parent's at the moment of the spawn, not of the building.
  Command late(probe());
  late.arg("report");
  keel::std::env::set_var("KEEL_PROC_LATE", "set after building");
  auto env = all(report(late), "env");
  EXPECT_NE(std::find(env.begin(), env.end(), "KEEL_PROC_LATE=set after building"), env.end());
  // The environment belongs to the whole process, so the variables are taken out again before
  // other tests run.
  keel::std::env::remove_var("KEEL_PROC_LATE");
  keel::std::env::remove_var("KEEL_PROC_INHERITED");
  keel::std::env::remove_var("KEEL_PROC_REMOVED");
}

TEST_F(ChildProcess, AChangedPathIsSearchedByTheChild) {
  TempDir dir;
  std::string prog = dir.join("keel-proc-only-here");
  // The script prints its arguments, so the output shows both that it was found and that "it" was
  // handed over.
  std::ofstream(prog) << "#!/bin/sh\necho found \"$@\"\n";
  ::chmod(prog.c_str(), 0755);
  // The directory is only on the PATH set for the child, so the program can be found only if the
  // search uses that one.
  auto out = Command("keel-proc-only-here").arg("it").env("PATH", os(dir.path())).output().unwrap();
  EXPECT_EQ(text(out.stdout), "found it\n");
  // Without the change the program is not on the parent's PATH.
  EXPECT_EQ(Command("keel-proc-only-here").spawn().unwrap_err().kind(), io::ErrorKind::NotFound);
  // A cleared environment has no PATH at all: the C library's default search path applies.
  EXPECT_TRUE(Command("sh").args({"-c", "exit 0"}).env_clear().status().unwrap().success());
}

TEST_F(ChildProcess, TheWorkingDirectoryIsSetBeforeTheProgramIsFound) {
  TempDir dir;
  std::ofstream(dir.join("script")) << "#!/bin/sh\npwd\n";
  ::chmod(dir.join("script").c_str(), 0755);
  // With a buffer supplied by the caller, realpath needs room for PATH_MAX bytes, which is 4096 on
  // Linux.
  char real[4096];
  // The temporary directory may be reached through symbolic links, so the child's report is
  // compared with the resolved path.
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  for (Path p : PATHS) {
    SCOPED_TRACE(name(p));
    Command c(probe());
    c.arg("report").current_dir(os(dir.path()));
    force(c, p);
    EXPECT_EQ(all(report(c), "cwd"), std::vector<std::string>{real});
    // A relative program name is taken from the child's directory.
    Command rel("./script");
    // The script exists only in the scratch directory, so the run succeeds only if the directory
    // is changed before the exec.
    rel.current_dir(os(dir.path()));
    force(rel, p);
    EXPECT_EQ(text(rel.output().unwrap().stdout), std::string(real) + "\n");
  }
  // The program "true" exists, so NotFound can only come from the directory.
  EXPECT_EQ(Command("true").current_dir("/no/such/dir").spawn().unwrap_err().kind(), io::ErrorKind::NotFound);
  EXPECT_TRUE(no_children());
}

TEST_F(ChildProcess, OnlyTheStandardDescriptorsReachTheChild) {
  // Descriptors the test itself made close-on-exec, and library ones: pipes of other children.
  auto other = Command("cat").stdin(Stdio::piped()).stdout(Stdio::piped()).spawn().unwrap();
  for (Path p : PATHS) {
    SCOPED_TRACE(name(p));
    // Variant 0 leaves the streams at the defaults of output(), 1 pipes the input and discards the
    // error, 2 does the reverse. Each opens a different set of descriptors that must not reach the
    // child.
    for (int variant = 0; variant < 3; ++variant) {
      Command c(probe());
      c.arg("report");
      if (variant == 1) c.stdin(Stdio::piped()).stderr(Stdio::null());
      if (variant == 2) c.stdin(Stdio::null()).stderr(Stdio::piped());
      force(c, p);
      // The other child's two pipe ends are open in this process all the while, so one without
      // close-on-exec would show up as an extra number.
      EXPECT_EQ(all(report(c), "fd"), inheritable()) << "variant " << variant;
    }
  }
  // End of input lets cat finish. It never had anything to copy, so its unread output pipe cannot
  // hold it up.
  other.stdin = keel::None;
  EXPECT_TRUE(other.wait().unwrap().success());
}

TEST_F(ChildProcess, TheChildStartsWithDefaultSigpipeAndNoBlockedSignals) {
  struct sigaction ign {}, old {};
  // An ignored signal stays ignored across exec, so the probe reports "dfl" only if the library
  // resets SIGPIPE in the child.
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  sigset_t block, saved;
  // The signal mask also passes through fork and exec. Blocking two signals here gives the library
  // something to clear.
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &saved);
  for (Path p : PATHS) {
    SCOPED_TRACE(name(p));
    Command c(probe());
    c.arg("report");
    force(c, p);
    auto r = report(c);
    EXPECT_EQ(all(r, "sigpipe"), std::vector<std::string>{"dfl"});
    // An empty vector stands for a report without any "blocked" line.
    EXPECT_EQ(all(r, "blocked"), std::vector<std::string>{});
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(ChildProcess, ProcessGroupZeroMakesTheChildALeader) {
  for (Path p : PATHS) {
    SCOPED_TRACE(name(p));
    Command c(probe());
    c.arg("report").process_group(0);
    force(c, p);
    // The probe prints 1 when its process group id equals its own process id, which is the mark of
    // a group leader.
    EXPECT_EQ(all(report(c), "pgid-is-pid"), std::vector<std::string>{"1"});
    // The counterpart: without process_group the child stays in this process's group and so does
    // not lead one.
    Command plain(probe());
    plain.arg("report");
    force(plain, p);
    EXPECT_EQ(all(report(plain), "pgid-is-pid"), std::vector<std::string>{"0"});
  }
}

// The ids are read by the system's own `id`, which a child running as nobody can execute from
// anywhere (the test's build tree may be closed to other users), with "/" as its directory.
std::multimap<std::string, std::string> ids_of(Command& c) {
  // Each line has the form key:value that parse expects, with one "group" line for each id. The
  // arguments are added to the given command, so a command should be passed here only once.
  c.arg("-c").arg("echo uid:$(id -u); echo gid:$(id -g); for g in $(id -G); do echo group:$g; done");
  c.current_dir("/");
  return report(c);
}

TEST_F(ChildProcess, UserGroupAndSupplementaryGroupsAreSetInTheChild) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing ids needs the super-user";
  const keel::u32 nobody = 65534;
  // Give this process supplementary groups for the while, so that there is something to drop.
  gid_t saved[256];
  // Remembers the count as well as the list, because the restore needs both.
  int nsaved = ::getgroups(256, saved);
  // Neither number is the id the child is given, so either one in its report would be left over
  // from this process.
  const gid_t extra[] = {4, 100};
  ASSERT_EQ(::setgroups(2, extra), 0);
  Command c("/bin/sh");
  c.uid(nobody).gid(nobody);
  auto r = ids_of(c);
  // Restored before the results are checked, so a failed check does not leave the test process
  // with changed groups.
  ASSERT_EQ(::setgroups(nsaved, saved), 0);
  EXPECT_EQ(all(r, "uid"), std::vector<std::string>{"65534"});
  EXPECT_EQ(all(r, "gid"), std::vector<std::string>{"65534"});
  // `id -G` lists the group id first, then the supplementary groups: only the group id is left.
  EXPECT_EQ(all(r, "group"), std::vector<std::string>{"65534"}) << "the super-user's groups survived setuid";
  const keel::u32 groups[] = {100, nobody};
  Command g("/bin/sh");
  g.groups(keel::Slice<const keel::u32>(groups, 2)).gid(nobody).uid(nobody);
  auto listed = all(ids_of(g), "group");
  // The id 65534 can be listed twice, as the group id and as a supplementary group. Sorting and
  // removing repeats turns 65534 100 65534 into 100 65534, whichever order the system uses.
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"100", "65534"}));
  // Without the right to change back, a second setuid fails in the child and comes back here.
  Command bad("/bin/sh");
  bad.arg("-c").arg("true").current_dir("/").uid(nobody).pre_exec([]() -> io::Result<void> {
    // The callback runs after the ids are set, so the child is already an ordinary user and may
    // not become user 0 again.
    if (::setuid(0) == -1) return keel::Err(io::Error::last_os_error());
    return keel::Ok();
  });
  // The error number was produced in the child, yet it arrives as the result of spawn in the
  // parent.
  EXPECT_EQ(bad.spawn().unwrap_err().raw_os_error(), keel::Some(EPERM));
}

TEST_F(ChildProcess, PreExecCallbacksRunInOrderAndTheirErrorIsTheSpawnsError) {
  TempDir dir;
  std::string trace = dir.join("trace");
  Command c("true");
  // Captures a bare pointer, so the string must outlive the command. The body makes only system
  // calls, because a forked child must not allocate.
  c.pre_exec([trace = trace.c_str()]() -> io::Result<void> {
    int fd = ::open(trace, O_WRONLY | O_CREAT | O_APPEND, 0644);
    (void)!::write(fd, "1", 1);
    ::close(fd);
    return keel::Ok();
  });
  c.pre_exec([trace = trace.c_str()]() -> io::Result<void> {
    // Opened without O_CREAT, so this works only if the first callback has already created the
    // file; O_APPEND then keeps the digits in the order of the calls.
    int fd = ::open(trace, O_WRONLY | O_APPEND);
    (void)!::write(fd, "2", 1);
    ::close(fd);
    return keel::Ok();
  });
  EXPECT_TRUE(c.status().unwrap().success());
  std::ifstream in(trace);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "12");

  Command failing("true");
  // Any error the callback returns must keep the program from starting, even though the program
  // itself is fine.
  failing.pre_exec([]() -> io::Result<void> { return keel::Err(io::Error::from_raw_os_error(EPERM)); });
  auto r = failing.spawn();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err().raw_os_error(), keel::Some(EPERM));
  EXPECT_TRUE(no_children());
}

TEST_F(ChildProcess, APanicInTheForkedChildAbortsItAndLeavesTheParentAlone) {
  TempDir dir;  // where a core image would go
  Command c("true");
  // The lambda needs no return statement because the panic does not return.
  c.current_dir(os(dir.path())).pre_exec([]() -> io::Result<void> { keel::panic("in the child {}", 1); });
  auto out = c.output().unwrap();
  // To the parent this is a child that started and was then killed by a signal, not a failed
  // spawn; the unwrap above relies on that.
  EXPECT_EQ(out.status.signal(), keel::Some(SIGABRT));
  // The message is captured because the child's streams are in place before the callback runs.
  EXPECT_NE(text(out.stderr).find("panicked at 'in the child 1'"), std::string::npos) << text(out.stderr);
  // This process is not in always-abort mode: a panic here still unwinds.
  EXPECT_TRUE(keel::catch_unwind([] { keel::panic("parent"); }).is_err());
}

TEST_F(ChildProcess, PipesCarryDataBothWays) {
  std::string data;
  // The numbers 0 to 199999 take 1,088,890 digits, and with 200,000 commas the data is 1,288,890
  // bytes, far more than the 64 KiB a Linux pipe holds by default.
  for (int i = 0; i < 200000; ++i) data += std::to_string(i) + ",";
  auto child = Command("cat").stdin(Stdio::piped()).stdout(Stdio::piped()).spawn().unwrap();
  // Taken out of the child so that the writer thread can close it on its own, before anyone calls
  // wait.
  auto in = std::move(child.stdin).unwrap();
  // Writing needs its own thread: cat copies as it reads, so writing everything before reading
  // would fill both pipes and leave both processes blocked.
  std::thread writer([&] {
    EXPECT_TRUE(in.write_all(keel::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(data.data()), data.size()))
                    .is_ok());
    // Moving it into a local closes the pipe when the lambda ends. The outer variable lives until
    // the end of the test, and until the pipe is closed cat would not finish and read_to_end would
    // not return.
    auto drop = std::move(in);  // end of the child's input
  });
  keel::Vec<keel::u8> got;
  EXPECT_TRUE(child.stdout->read_to_end(got).is_ok());
  writer.join();
  EXPECT_EQ(text(got), data);
  EXPECT_TRUE(child.wait().unwrap().success());
  EXPECT_EQ(std::string(keel::format("{:?}", child).as_str()),
            "Child { stdin: None, stdout: Some(ChildStdout { .. }), stderr: None, .. }");
}

TEST_F(ChildProcess, OneChildsOutputIsAnothersInput) {
  auto first = Command("/bin/sh").args({"-c", "echo piped through"}).stdout(Stdio::piped()).spawn().unwrap();
  // The read end moves into the second command, and this process does not read the data itself.
  auto out = Command("cat").stdin(Stdio::from(std::move(first.stdout).unwrap())).output().unwrap();
  EXPECT_EQ(text(out.stdout), "piped through\n");
  EXPECT_TRUE(first.wait().unwrap().success());
}

TEST_F(ChildProcess, OutputDrainsTenMegabytesOnBothStreamsAndReadsNothingFromStdin) {
  // 10 * 1,048,576 = 10,485,760, the same number that is passed to the probe as text.
  const size_t n = 10 << 20;
  auto out = Command(probe()).args({"both", "10485760"}).output().unwrap();
  // ASSERT, because the loop below indexes both buffers up to n.
  ASSERT_TRUE(out.status.success());
  ASSERT_EQ(out.stdout.len(), n);
  ASSERT_EQ(out.stderr.len(), n);
  // Samples 2,559 positions instead of comparing every byte. The expected letters restart every
  // 65,536 bytes: i = 4099 gives 4099 % 26 = 17, the letter r, and i = 65584 gives 48 % 26 = 22,
  // the letter w.
  for (size_t i = 0; i < n; i += 4099) {
    ASSERT_EQ(out.stdout[i], 'a' + (i % 65536) % 26) << i;
    ASSERT_EQ(out.stderr[i], 'a' + (i % 65536) % 26) << i;
  }
  // No input was set on this command, so output() must have given the child "/dev/null".
  EXPECT_TRUE(Command(probe()).arg("stdin-is-null").output().unwrap().status.success());
}

TEST_F(ChildProcess, StandardOutputAndErrorCanBeSwapped) {
  // The child's standard error is to be this process's descriptor 1 and its standard output
  // descriptor 2: both are copied above 2 before either is placed.
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these four ends out of the child, which is to get only the copies placed
  // on its standard streams.
  ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  ::fflush(stdout);
  ::fflush(stderr);
  // The real streams are saved on numbers from 3 up, clear of the ones being replaced. Flushing
  // first sends text already buffered to its proper place instead of into the pipes.
  int saved1 = ::fcntl(1, F_DUPFD_CLOEXEC, 3), saved2 = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  ::dup2(out_pipe[1], 1);
  ::dup2(err_pipe[1], 2);
  // Lives outside the block so that it can be checked once descriptors 1 and 2 are back; a failure
  // message printed earlier would go into the pipes. The error is a placeholder until the command
  // has run.
  keel::Result<ExitStatus, io::Error> st = keel::Err(io::Error::from_raw_os_error(EINVAL));
  {
    Command c("/bin/sh");
    c.args({"-c", "echo to-stdout; echo to-stderr >&2"});
    // Descriptor 1 now leads to out_pipe and 2 to err_pipe, so the child's error ends in out_pipe
    // and its output in err_pipe. The OwnedFd values hand both numbers over to the command.
    c.stderr(Stdio::from(keel::std::os::fd::OwnedFd::from_raw_fd(1)));
    c.stdout(Stdio::from(keel::std::os::fd::OwnedFd::from_raw_fd(2)));
    st = c.status();
  }  // the command closes 1 and 2
  ::dup2(saved1, 1);
  ::dup2(saved2, 2);
  ::close(saved1);
  ::close(saved2);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  char a[64] = {}, b[64] = {};
  // All write ends are closed by now, so a read returns what the child wrote, or 0 at the end of
  // the pipe, and cannot block.
  ssize_t na = ::read(out_pipe[0], a, sizeof a), nb = ::read(err_pipe[0], b, sizeof b);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  ASSERT_TRUE(st.is_ok());
  // The texts come out crossed. Placing one stream before copying the other would have overwritten
  // a descriptor still needed, and both lines would have landed in one pipe.
  EXPECT_EQ(std::string(a, na > 0 ? na : 0), "to-stderr\n");
  EXPECT_EQ(std::string(b, nb > 0 ? nb : 0), "to-stdout\n");
}

TEST_F(ChildProcess, FilesAndPathsAsStreamsProgramAndDirectory) {
  TempDir dir;
  keel::std::path::PathBuf in_path = keel::std::path::Path(os(dir.path())).join("in.txt");
  keel::std::path::PathBuf out_path = keel::std::path::Path(os(dir.path())).join("out.txt");
  std::ofstream(dir.join("in.txt")) << "from a file\n";
  // A PathBuf is passed as the program below, which covers the as_os_str branch of to_os_str.
  keel::std::path::PathBuf cat = keel::std::path::PathBuf("/bin").join("cat");
  auto st = Command(cat)
                .stdin(Stdio::from(keel::std::fs::File::open(in_path).unwrap()))
                .stdout(Stdio::from(keel::std::fs::File::create(out_path).unwrap()))
                .current_dir(keel::std::path::Path(os(dir.path())))
                .status()
                .unwrap();
  // The parent reads and writes nothing here: cat works directly on the two open files.
  EXPECT_TRUE(st.success());
  std::ifstream got(dir.join("out.txt"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(got)), {}), "from a file\n");
  // A command runs any number of times; the file it holds is duplicated into each child.
  Command twice("/bin/sh");
  // Create empties the file left by the first command. The duplicates share one file offset, so
  // each run writes after the one before and the three give 12 bytes instead of overwriting each
  // other.
  twice.args({"-c", "echo run"}).stdout(Stdio::from(keel::std::fs::File::create(out_path).unwrap()));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(twice.status().unwrap().success());
  std::ifstream again(dir.join("out.txt"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "run\nrun\nrun\n");
  Command c(cat);
  c.current_dir(keel::std::path::Path("/tmp"));
  EXPECT_EQ(std::string(keel::format("{:?}", *c.get_current_dir()).as_str()), "\"/tmp\"");
  // The debug form lists the program alone; the working directory set above does not appear.
  EXPECT_EQ(std::string(keel::format("{:?}", c).as_str()), "\"/bin/cat\"");
}

TEST_F(ChildProcess, TryWaitKillAndWaitOnALiveChild) {
  auto child = Command(probe()).arg("sleep").spawn().unwrap();
  EXPECT_GT(child.id(), 0u);
  // Asked twice to show that looking at a running child changes nothing about it.
  EXPECT_TRUE(child.try_wait().unwrap().is_none());
  EXPECT_TRUE(child.try_wait().unwrap().is_none());
  EXPECT_TRUE(child.kill().is_ok());
  // SIGKILL cannot be caught, so the wait is sure to end, and with that signal as the cause.
  ExitStatus s = child.wait().unwrap();
  EXPECT_EQ(s.signal(), keel::Some(SIGKILL));
  EXPECT_EQ(std::string(keel::format("{}", s).as_str()), "signal: 9 (SIGKILL)");
  // Reaped: the status is remembered and the pid is never used again.
  EXPECT_EQ(child.wait().unwrap(), s);
  // Both calls answer from the remembered status, as the system has nothing left to report for
  // this child.
  EXPECT_EQ(*child.try_wait().unwrap(), s);
  // Once the child is reaped, its process id may belong to another process, so kill must refuse
  // without sending anything.
  auto k = child.kill();
  ASSERT_TRUE(k.is_err());
  EXPECT_EQ(k.unwrap_err().kind(), io::ErrorKind::InvalidInput);
  EXPECT_EQ(std::string(keel::format("{}", k.unwrap_err()).as_str()), "invalid argument: can't kill an exited process");
  // try_wait finds an ended child and wait then returns the same status without the system.
  auto quick = Command("false").spawn().unwrap();
  // Filled by polling, since try_wait gives None for as long as the child runs.
  keel::Option<ExitStatus> seen;
  while (seen.is_none()) seen = quick.try_wait().unwrap();
  EXPECT_EQ(seen->code(), keel::Some(1));
  // The poll has already reaped the child, so this wait can only succeed by using the stored
  // status.
  EXPECT_EQ(quick.wait().unwrap(), *seen);
}

TEST_F(ChildProcess, RealStatusesDecodeAsThePlatformSaysAndDisplay) {
  struct Case {
    std::vector<std::string> args;
    std::string display;
  };
  // Covers both ends of the exit code range, 0 and 255, and signals whose default action ends the
  // process without a core dump.
  const Case cases[] = {
      {{"exit", "0"}, "exit status: 0"},
      {{"exit", "1"}, "exit status: 1"},
      {{"exit", "255"}, "exit status: 255"},
      {{"signal", std::to_string(SIGTERM)}, "signal: 15 (SIGTERM)"},
      {{"signal", std::to_string(SIGUSR1)}, "signal: " + std::to_string(SIGUSR1) + " (SIGUSR1)"},
      {{"signal", std::to_string(SIGKILL)}, "signal: 9 (SIGKILL)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.display);
    Command c(probe());
    for (auto& a : k.args) c.arg(os(a));
    ExitStatus s = c.status().unwrap();
    EXPECT_EQ(std::string(keel::format("{}", s).as_str()), k.display);
    EXPECT_EQ(s.success(), k.display == "exit status: 0");
    // The system's own macros decode the same raw value, so the library's answers are measured
    // against the platform rather than against constants.
    EXPECT_EQ(s.code().is_some(), WIFEXITED(s.into_raw()));
    EXPECT_EQ(s.signal().is_some(), WIFSIGNALED(s.into_raw()));
    EXPECT_FALSE(s.core_dumped());
  }
  // A core dump: the probe raises its core limit and runs in a scratch directory.
  TempDir dir;
  // Signal 6 is SIGABRT, whose default action includes a core dump, unlike the signals above.
  ExitStatus a = Command(probe()).args({"signal", "6"}).current_dir(os(dir.path())).status().unwrap();
  EXPECT_EQ(a.signal(), keel::Some(SIGABRT));
  // The signal itself is checked before this point, so that much is tested even where no dump is
  // written.
  if (!WCOREDUMP(a.into_raw())) GTEST_SKIP() << "this system writes no core dumps";
  EXPECT_TRUE(a.core_dumped());
  EXPECT_EQ(std::string(keel::format("{}", a).as_str()), "signal: 6 (SIGABRT) (core dumped)");
}

TEST_F(ChildProcess, StoppedAndContinuedStatusesOfARealChild) {
  // The child stays alive after it is continued until its input ends, so that the continue is
  // what the second wait sees.
  auto child = Command(probe()).arg("stop").stdin(Stdio::piped()).spawn().unwrap();
  int s = 0;
  // Calls waitpid directly with WUNTRACED, because a plain wait reports only a child that has
  // ended. A stop does not reap the child, so its handle stays usable.
  ASSERT_EQ(::waitpid(static_cast<pid_t>(child.id()), &s, WUNTRACED), static_cast<pid_t>(child.id()));
  ExitStatus stopped = ExitStatus::from_raw(s);
  EXPECT_EQ(stopped.stopped_signal(), keel::Some(SIGSTOP));
  // A stopped child has neither exited nor been killed, so the other outcomes must all be empty.
  EXPECT_TRUE(stopped.code().is_none() && stopped.signal().is_none() && !stopped.continued());
  EXPECT_EQ(std::string(keel::format("{}", stopped).as_str()),
            "stopped (not terminated) by signal: " + std::to_string(SIGSTOP) + " (SIGSTOP)");
  ::kill(static_cast<pid_t>(child.id()), SIGCONT);
  // WCONTINUED asks for the resumption, which again leaves the child alive and unreaped.
  ASSERT_EQ(::waitpid(static_cast<pid_t>(child.id()), &s, WCONTINUED), static_cast<pid_t>(child.id()));
  ExitStatus cont = ExitStatus::from_raw(s);
  EXPECT_TRUE(cont.continued());
  EXPECT_TRUE(cont.stopped_signal().is_none() && cont.code().is_none());
  EXPECT_EQ(std::string(keel::format("{}", cont).as_str()), "continued (WIFCONTINUED)");
  // The wait first closes the child's input, which is what the probe was waiting for; it then
  // exits with 7.
  EXPECT_EQ(child.wait().unwrap().code(), keel::Some(7));
}

TEST_F(ChildProcess, SixteenThreadsSpawnWhileTheEnvironmentChanges) {
  // Everything that reads the environment outside keel's lock happens before the churn starts.
  const std::string prog = probe();
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    // Sets and removes one variable without pause, so that spawns copy the environment while it
    // changes.
    for (int i = 0; !stop; ++i) {
      keel::std::env::set_var("KEEL_PROC_CHURN", os(std::to_string(i)));
      keel::std::env::remove_var("KEEL_PROC_CHURN");
    }
  });
  // The threads only count failures; the total is checked once all have been joined.
  std::atomic<int> failures{0};
  // Taken before any spawner thread starts, so pipes of the children to come play no part in it.
  const std::vector<std::string> fds = inheritable();
  std::vector<std::thread> spawners;
  for (int t = 0; t < 16; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    spawners.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        Command c(prog);
        c.arg("report").env("KEEL_PROC_MINE", os(std::to_string(t)));
        // Odd rounds use fork + exec and even rounds posix_spawnp, so both overlap in the 16 * 8 =
        // 128 runs.
        if (i % 2) force(c, Path::Fork);
        auto out = c.output();
        if (out.is_err() || !out->status.success()) {
          ++failures;
          continue;
        }
        auto r = parse(text(out->stdout));
        // A pipe end of another thread's child, opened without close-on-exec for even a moment,
        // could appear here as an extra descriptor.
        if (all(r, "fd") != fds) ++failures;
        auto env = all(r, "env");
        // Each thread looks for its own number, so a variable lost, or mixed up with another
        // command's, is noticed.
        if (std::find(env.begin(), env.end(), "KEEL_PROC_MINE=" + std::to_string(t)) == env.end()) ++failures;
      }
    });
  }
  for (auto& s : spawners) s.join();
  // Set only after the spawners are done, so the environment keeps changing through every run.
  stop = true;
  changer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(no_children());
}

TEST_F(ChildProcess, ExecReplacesTheProcessOrReturnsItsError) {
  // In this process: a failing exec comes back with the error and changes nothing.
  io::Error e = Command("/nonexistent/program").exec();
  // Reaching this line already shows that the failed exec left the process running.
  EXPECT_EQ(e.raw_os_error(), keel::Some(ENOENT));
  // In a forked copy: a successful exec never returns.
  pid_t pid = ::fork();
  // The two codes tell the outcomes apart: 42 comes from the new program, 99 would mean exec had
  // returned. _exit ends the copy without running the test program's exit handlers.
  if (pid == 0) {
    (void)Command("/bin/sh").args({"-c", "exit 42"}).exec();
    ::_exit(99);
  }
  int s = 0;
  ASSERT_EQ(::waitpid(pid, &s, 0), pid);
  EXPECT_EQ(ExitStatus::from_raw(s).code(), keel::Some(42));
}

TEST_F(ChildProcess, IdsAndDebugForms) {
  EXPECT_EQ(process::id(), static_cast<keel::u32>(::getpid()));
  EXPECT_EQ(keel::std::os::unix::process::parent_id(), static_cast<keel::u32>(::getppid()));
  auto out = Command("/bin/sh").args({"-c", "echo $PPID"}).output().unwrap();
  // The shell's parent is this very process, so nothing is started in between.
  EXPECT_EQ(text(out.stdout), std::to_string(::getpid()) + "\n");

  Command ls("ls");
  ls.arg("-l");
  EXPECT_EQ(std::string(keel::format("{:?}", ls).as_str()), "\"ls\" \"-l\"");
  ls.arg0("lister");
  // Once argument 0 differs from the program, the program is shown in brackets in front of it.
  EXPECT_EQ(std::string(keel::format("{:?}", ls).as_str()), "[\"ls\"] \"lister\" \"-l\"");
  EXPECT_EQ(std::string(keel::format("{:?}", Stdio::piped()).as_str()), "Stdio { .. }");
  // The program printf turns the octal escape into the single byte 255. That is not UTF-8, so it
  // is shown as a list, while the empty error stream still counts as text.
  auto bytes = Command("printf").arg("\\377").output().unwrap();
  EXPECT_EQ(std::string(keel::format("{:?}", bytes).as_str()),
            "Output { status: unix_wait_status(0), stdout: [255], stderr: \"\" }");
  // The views of the record.
  Command v("prog");
  // A set and a removed variable are both recorded: in the view of changes X carries its value and
  // Y shows None.
  v.args({"a", "b"}).env("X", "1").env_remove("Y").current_dir("/tmp");
  EXPECT_EQ(std::string(keel::format("{:?}", v.get_args()).as_str()), "[\"a\", \"b\"]");
  // The program name is not counted among the arguments.
  EXPECT_EQ(v.get_args().len(), 2u);
  EXPECT_EQ(std::string(keel::format("{:?}", v.get_envs()).as_str()),
            "CommandEnvs { iter: [(\"X\", Some(\"1\")), (\"Y\", None)] }");
  EXPECT_EQ(std::string(keel::format("{:?}", *v.get_current_dir()).as_str()), "\"/tmp\"");
  EXPECT_EQ(std::string(keel::format("{:?}", v.get_program()).as_str()), "\"prog\"");
}

}  // namespace
