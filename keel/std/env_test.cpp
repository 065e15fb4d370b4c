/*
 * Checks the env functions against what libc itself reports. Argument handling and its aborts run
 * in a child env_probe process, while variables, directories and search paths are tested in this
 * one. The environment, the working directory and the libc call table are shared by the whole
 * process, so tests put back what they change through SavedVar, a saved pointer or path, or an
 * explicit unset. The str and os helpers carry a length with the bytes, so NUL and invalid UTF-8
 * reach the comparisons intact.
 */
#include "keel/std/env.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"

extern char** environ;

using keel::testing::helper_path;
using keel::testing::run_process;
namespace env = keel::std::env;
namespace libc = keel::std::sys::unix::libc;
using env::OsStr;
using env::OsString;

namespace {
std::string str(const OsString& s) { return std::string(reinterpret_cast<const char*>(s.as_bytes().data()), s.len()); }
std::string str(const keel::std::path::PathBuf& p) { return str(p.as_os_string()); }
// The result is a view into s. A temporary argument lives until the end of the full expression,
// which is long enough for a direct call but not for keeping the OsStr.
OsStr os(const std::string& s) {
  return OsStr::from_bytes(keel::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(s.data()), s.size()));
}

// Restores a variable when the scope ends.
struct SavedVar {
  std::string name;
  // Tells an unset variable from one set to the empty string, since value is "" in both cases.
  bool had;
  std::string value;
  // Members are initialised in declaration order and value reads had, so had must stay declared
  // before value. The text is copied because a later setenv may invalidate the pointer getenv
  // returned.
  explicit SavedVar(const char* n) : name(n), had(::getenv(n) != nullptr), value(had ? ::getenv(n) : "") {}
  // Also runs when a failed ASSERT returns early from the test body.
  ~SavedVar() {
    // The last argument asks for overwriting; with 0 the value left by the test would stay.
    if (had) ::setenv(name.c_str(), value.c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// Arguments

TEST(Args, NonUtf8ArgumentPanicsOnlyWhenReached) {
  // The byte 0xFF cannot occur in UTF-8, so this argument has no text form. Listing it in OS form
  // must still succeed with exit code 0.
  auto os_r = run_process(helper_path("env_probe"), {"args_os", "plain", "\xff" "x"});
  ASSERT_EQ(os_r.exit_code, 0) << os_r.err;
  EXPECT_NE(os_r.err.find("ArgsOs { inner: ["), std::string::npos) << os_r.err;
  EXPECT_NE(os_r.err.find("\"args_os\", \"plain\", \"\\xFFx\"] }\n"), std::string::npos) << os_r.err;
  EXPECT_NE(os_r.err.find("\n\"plain\"\n\"\\xFFx\"\n"), std::string::npos) << os_r.err;

  auto r = run_process(helper_path("env_probe"), {"args", "plain", "\xff" "x", "after"});
  // Signal 6 is SIGABRT: the panic ends the child by aborting instead of returning an exit code.
  EXPECT_EQ(r.signal, 6);
  // Arguments are converted one at a time, so the valid ones ahead of the bad one are still
  // delivered.
  EXPECT_NE(r.err.find("ok args\nok plain\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("panicked at 'called `Result::unwrap()` on an `Err` value: \"\\xFFx\"', library/std/src/env:805:51"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("ok after"), std::string::npos);

  // Taken from the back, "last" is converted first and the bad argument second. This direction
  // panics at its own location, 825:56 instead of 805:51.
  auto b = run_process(helper_path("env_probe"), {"args_back", "\xff", "last"});
  EXPECT_EQ(b.signal, 6);
  EXPECT_NE(b.err.find("ok last\n"), std::string::npos);
  EXPECT_NE(b.err.find("library/std/src/env:825:56"), std::string::npos) << b.err;
}

TEST(Args, LengthsAreExact) {
  // Three arguments are passed and 4 is reported, because the program's own name counts as an
  // entry.
  auto r = run_process(helper_path("env_probe"), {"len", "a", "b"});
  EXPECT_EQ(r.err, "4 Some(4)\n3 false\n");
}

TEST(Args, InProcessMatchesTheTestBinary) {
  auto a = env::args_os();
  ASSERT_GE(a.len(), 1u);
  auto first = a.next();
  ASSERT_TRUE(first.is_some());
  // A substring is enough, since the first argument may carry a directory that depends on how the
  // test was started.
  EXPECT_NE(str(*first).find("std_test"), std::string::npos) << str(*first);
}

// ---------------------------------------------------------------------------------------------
// Variables

TEST(Env, SnapshotParsesEntries) {
  // Writable arrays are needed because environ points to char*, which a string literal does not
  // convert to.
  char e1[] = "=X=1", e2[] = "NOEQ", e3[] = "A=", e4[] = "", e5[] = "K=v=w", e6[] = "=";
  char* fake[] = {e1, e2, e3, e4, e5, e6, nullptr};
  char** saved = environ;
  environ = fake;
  std::vector<std::pair<std::string, std::string>> got;
  auto v = env::vars_os();
  // The real environment is back before the iteration starts, so the entries below can come only
  // from what vars_os captured during its call.
  environ = saved;
  while (auto p = v.next()) got.emplace_back(str(p->first), str(p->second));
  // The separator is the first '=' after the first byte: "=X=1" gives the name "=X", and "K=v=w"
  // gives "K" with "v=w". "NOEQ", "" and "=" have no such separator and are dropped, while "A=" is
  // kept with an empty value.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"=X", "1"}, {"A", ""}, {"K", "v=w"}}));
  EXPECT_EQ(keel::format("{:?}", env::vars_os()), "VarOs { .. }");
  EXPECT_EQ(keel::format("{:?}", env::vars()), "Vars { .. }");
}

TEST(Env, VarSetRemove) {
  SavedVar keep("KEEL_ENV_TEST");
  env::set_var("KEEL_ENV_TEST", "first");
  // Reading through libc shows that set_var changes the process environment itself and not a
  // private copy.
  EXPECT_EQ(std::string(::getenv("KEEL_ENV_TEST")), "first");
  env::set_var("KEEL_ENV_TEST", "second");  // overwrites
  EXPECT_EQ(env::var("KEEL_ENV_TEST").unwrap(), keel::Str("second"));
  ::setenv("KEEL_ENV_TEST", "bad\xff", 1);
  auto bad = env::var("KEEL_ENV_TEST");
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(keel::format("{}", bad.unwrap_err()), "environment variable was not valid unicode: \"bad\\xFF\"");
  EXPECT_EQ(keel::format("{:?}", bad.unwrap_err()), "NotUnicode(\"bad\\xFF\")");
  // The value var refuses is still readable byte for byte through var_os.
  EXPECT_EQ(str(env::var_os("KEEL_ENV_TEST").unwrap()), "bad\xff");
  env::remove_var("KEEL_ENV_TEST");
  EXPECT_EQ(::getenv("KEEL_ENV_TEST"), nullptr);
  auto gone = env::var("KEEL_ENV_TEST");
  ASSERT_TRUE(gone.is_err());
  EXPECT_EQ(keel::format("{} / {:?}", gone.unwrap_err(), gone.unwrap_err()), "environment variable not found / NotPresent");
  EXPECT_EQ(gone.unwrap_err().description(), keel::Str("environment variable not found"));
  // A name with a NUL byte cannot exist: nothing, no error.
  EXPECT_TRUE(env::var_os(os(std::string("PATH\0x", 6))).is_none());
  // The low-level forms report the errors the panics are built from.
  auto e = keel::std::sys::unix::os::setenv(os(std::string("A\0B", 3)), "v");
  // This layer returns the error as a result, where env::set_var would panic with it.
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(keel::format("{}", e.unwrap_err()), "data provided contains a nul byte");
}

TEST(EnvDeathTest, SetAndRemovePanics) {
  struct Case {
    std::string key, value;
    bool remove;
    // A regular expression matched against the child's stderr, so literal parentheses are escaped.
    // The four backslashes before a 0 in the source become two in the pattern and match the single
    // one printed in \0.
    const char* want;
  };
  // An empty name or one with '=' is refused with EINVAL, which is 22. A NUL in the name or the
  // value gives the nul byte message without an OS error number. Explicit lengths keep those NULs
  // inside the std::string.
  const std::vector<Case> cases = {
      {"", "x", false, "failed to set environment variable `\"\"` to `\"x\"`: Invalid argument \\(os error 22\\)', "
                       "library/std/src/env:353:9"},
      {"A=B", "x", false, "failed to set environment variable `\"A=B\"` to `\"x\"`: Invalid argument"},
      {std::string("N\0UL", 4), "x", false, "failed to set environment variable `\"N\\\\0UL\"` to `\"x\"`: data provided "
                                            "contains a nul byte"},
      {"K", std::string("v\0", 2), false, "to `\"v\\\\0\"`: data provided contains a nul byte"},
      {"", "", true, "failed to remove environment variable `\"\"`: Invalid argument \\(os error 22\\)', "
                     "library/std/src/env:395:29"},
      {"X=Y", "", true, "failed to remove environment variable `\"X=Y\"`: Invalid argument"},
  };
  // EXPECT_DEATH runs its statement in a child process, so each panic leaves this process and its
  // environment alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    if (c.remove) EXPECT_DEATH(env::remove_var(os(c.key)), c.want);
    else EXPECT_DEATH(env::set_var(os(c.key), os(c.value)), c.want);
  }
}

TEST(Env, SnapshotsUnderConcurrentSetVar) {
  SavedVar keep("KEEL_ENV_RACE");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The 64 names come round again with changing lengths: name 1 gets 1, 65 and then 32 bytes
    // (129 % 97). Since 129 is divisible by 3, that third visit also removes it, so readers meet
    // growth, replacement and removal.
    for (int i = 0; !stop; ++i) {
      std::string name = "KEEL_ENV_RACE_" + std::to_string(i % 64);
      env::set_var(os(name), os(std::string(i % 97, 'v')));
      if (i % 3 == 0) env::remove_var(os(name));
    }
  });
  size_t seen = 0;
  for (int round = 0; round < 300; ++round) {
    auto v = env::vars_os();
    while (auto p = v.next()) seen += p->first.len() > 0;
    (void)env::var_os("KEEL_ENV_RACE_1");
  }
  // The writer loops until it sees this flag, so it must be set before the join, or the join would
  // wait forever.
  stop = true;
  writer.join();
  // These plain libc calls come after the join, when the writer can no longer be changing the
  // environment.
  for (int i = 0; i < 64; ++i) ::unsetenv(("KEEL_ENV_RACE_" + std::to_string(i)).c_str());
  EXPECT_GT(seen, 0u);
}

// ---------------------------------------------------------------------------------------------
// Directories

TEST(Env, HomeDir) {
  SavedVar keep("HOME");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(str(env::home_dir().unwrap()), "");  // present, even empty
  ::unsetenv("HOME");
  struct passwd* pw = ::getpwuid(::getuid());
  auto h = env::home_dir();
  // Both outcomes are valid, because a user id need not have a password entry, for example in a
  // container.
  if (pw) {
    ASSERT_TRUE(h.is_some());
    EXPECT_EQ(str(*h), pw->pw_dir);
  } else {
    EXPECT_TRUE(h.is_none());
  }
  // No password entry for the user: nothing.
  libc::ScopedCall no_entry(libc::calls().getpwuid_r, +[](unsigned, struct passwd*, char*, size_t, struct passwd** r) {
    *r = nullptr;
    // getpwuid_r reports a missing entry as success with a null result, so 0 here means "not
    // found" and not an error.
    return 0;
  });
  EXPECT_TRUE(env::home_dir().is_none());
}

TEST(Env, TempDir) {
  SavedVar keep("TMPDIR");
  struct Case {
    const char* value;  // nullptr: unset
    const char* want;
  };
  // Only an unset variable gives the default. An empty value stays empty, and ".." is passed
  // through without being resolved.
  for (Case c : {Case{nullptr, "/tmp"}, Case{"", ""}, Case{"/var/x/../tmp", "/var/x/../tmp"}}) {
    SCOPED_TRACE(c.want);
    if (c.value) ::setenv("TMPDIR", c.value, 1);
    else ::unsetenv("TMPDIR");
    EXPECT_EQ(str(env::temp_dir()), c.want);
  }
}

TEST(Env, CurrentExeIsProcSelfExe) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  // readlink writes no terminating NUL, so the string is built from the returned length.
  EXPECT_EQ(str(env::current_exe().unwrap()), std::string(buf, n));
  libc::ScopedCall fail(libc::calls().readlink, +[](const char*, char*, size_t) -> ssize_t {
    errno = EACCES;
    return -1;
  });
  auto e = env::current_exe();
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(*e.unwrap_err().raw_os_error(), EACCES);
}

TEST(Env, CurrentDirGrowsPastTheFirstBuffer) {
  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  keel::testing::TempDir dir;
  std::string deep = dir.path();
  for (int i = 0; i < 6; ++i) {
    // Each level adds 121 bytes, a slash and 120 letters, so six levels add 726. That exceeds a
    // 512-byte buffer, while each name stays below the usual 255-byte limit.
    deep += "/" + std::string(120, 'a' + i);
    // On the first try the directory does not exist, so the change fails and mkdir creates it.
    ASSERT_TRUE(env::set_current_dir(os(deep)).is_ok() || ::mkdir(deep.c_str(), 0700) == 0);
  }
  ASSERT_TRUE(env::set_current_dir(os(deep)).is_ok());
  // Static because the replacement must convert to a plain function pointer, which a lambda with
  // captures cannot do. The reset below keeps the count right when the test is repeated in one
  // process.
  static int calls = 0;
  calls = 0;
  libc::ScopedCall count(libc::calls().getcwd, +[](char* b, size_t n) -> char* {
    ++calls;
    return ::getcwd(b, n);
  });
  auto cwd = env::current_dir();
  ASSERT_TRUE(cwd.is_ok());
  EXPECT_GT(deep.size(), 511u);
  char real[PATH_MAX];
  ASSERT_NE(::getcwd(real, sizeof real), nullptr);
  // Compared with the kernel's answer and not with deep, since the temporary directory may be
  // reached through a symbolic link.
  EXPECT_EQ(str(*cwd), real);
  EXPECT_EQ(calls, 2);  // 512 bytes failed with ERANGE, 1024 held it
  EXPECT_EQ(cwd->capacity(), cwd->len());  // shrunk to the length
  // Leaves the deep directory before dir goes out of scope, so later tests don't start inside it.
  ASSERT_TRUE(env::set_current_dir(saved).is_ok());
  auto nul = env::set_current_dir(os(std::string("a\0b", 3)));
  ASSERT_TRUE(nul.is_err());
  EXPECT_EQ(keel::format("{}", nul.unwrap_err()), "data provided contains a nul byte");
  auto missing = env::set_current_dir("/nonexistent/keel");
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(*missing.unwrap_err().raw_os_error(), ENOENT);
}

// ---------------------------------------------------------------------------------------------
// Search paths

TEST(Env, SplitAndJoinPaths) {
  struct Case {
    const char* in;
    std::vector<std::string> pieces;
  };
  // A string with n colons gives n + 1 pieces, so "" gives one empty piece, ":" gives two, and a
  // trailing colon adds an empty last one.
  for (const Case& c : {Case{"", {""}}, Case{"/bin:/usr/bin:", {"/bin", "/usr/bin", ""}}, Case{"a::b", {"a", "", "b"}},
                        Case{":", {"", ""}}, Case{"one", {"one"}}}) {
    SCOPED_TRACE(c.in);
    std::vector<std::string> got;
    auto it = env::split_paths(c.in);
    while (auto p = it.next()) got.push_back(str(*p));
    EXPECT_EQ(got, c.pieces);
    // Joining the pieces gives the input back.
    std::vector<OsStr> parts;
    // The loop variable must be a reference: the views in parts point into the strings of got, and
    // a copy would be gone after each pass.
    for (auto& p : got) parts.push_back(os(p));
    EXPECT_EQ(str(env::join_paths(parts).unwrap()), c.in);
  }
  // The list format has no way to quote a colon, so joining these two would read back as three
  // pieces. The join is refused instead.
  auto bad = env::join_paths({"/ok", "/has:colon"});
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(keel::format("{}", bad.unwrap_err()), "path segment contains separator `:`");
  EXPECT_EQ(keel::format("{:?}", bad.unwrap_err()), "JoinPathsError { inner: JoinPathsError }");
  EXPECT_EQ(env::JoinPathsError::description(), keel::Str("failed to join paths"));
  EXPECT_EQ(keel::format("{:?}", env::split_paths("a")), "SplitPaths { .. }");
}

TEST(EnvDeathTest, WritingWhileHoldingTheReadLockPanics) {
  // The thread asking for the write lock is the one holding the read lock, so waiting could never
  // end; a panic is expected instead of a hang.
  EXPECT_DEATH(
      {
        auto guard = keel::std::sys::unix::os::env_read_lock();
        env::set_var("KEEL_DEADLOCK", "x");
      },
      "rwlock write lock would result in deadlock");
}

// The directories come back as paths.
TEST(Env, DirectoriesArePaths) {
  using keel::std::path::PathBuf;
  // decltype does not evaluate its operand, so these checks happen at compile time and call
  // nothing.
  static_assert(std::is_same_v<decltype(env::temp_dir()), PathBuf>);
  static_assert(std::is_same_v<decltype(env::home_dir()), keel::core::option::Option<PathBuf>>);
  static_assert(std::is_same_v<decltype(env::current_dir()), keel::std::io::Result<PathBuf>>);
  static_assert(std::is_same_v<decltype(env::current_exe()), keel::std::io::Result<PathBuf>>);
  static_assert(std::is_same_v<decltype(env::split_paths("a").next()), keel::core::option::Option<PathBuf>>);
  auto exe = env::current_exe().unwrap();
  EXPECT_TRUE(exe.is_absolute());
  // Depends on the name of the test binary, so renaming that target means changing this too.
  EXPECT_EQ(str(exe.file_name().unwrap().to_owned()), "std_test");
}
