#include "keel/std/rt.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

#include "keel/keel.hpp"
#include "keel/testing/testing.hpp"

using keel::testing::helper_path;
using keel::testing::ProcessOptions;
using keel::testing::run_process;
using keel::testing::TempDir;

namespace {
constexpr int SIGABRT_NO = 6;

using keel::testing::read_file;
}  // namespace

TEST(StartUp, EntryResultBecomesExitCode) {
  struct Case {
    const char* arg;
    int code;
  };
  for (Case c : {Case{"0", 0}, Case{"3", 3}, Case{"255", 255}}) {
    SCOPED_TRACE(c.arg);
    auto r = run_process(helper_path("exit_code"), {c.arg});
    EXPECT_TRUE(r.exited());
    EXPECT_EQ(r.exit_code, c.code);
  }
}

TEST(StartUp, NegativeResultIsSignExtended) {
  auto r = run_process(helper_path("rt_probe"), {"ret_neg1"});
  ASSERT_TRUE(r.exited()) << r.err;
  EXPECT_EQ(r.err, "-1\n");
}

TEST(StartUp, ClosedStdoutIsReopenedOnDevNull) {
  TempDir dir;
  std::string file = dir.join("out.txt");
  ProcessOptions o;
  o.close_stdout = true;
  auto r = run_process(helper_path("rt_probe"), {"closed_stdout", file}, o);
  ASSERT_TRUE(r.exited()) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("fd 1 -> /dev/null\n"), std::string::npos) << r.err;
  int fd = -1;
  ASSERT_EQ(sscanf(r.err.c_str(), "file fd %d", &fd), 1) << r.err;
  EXPECT_GE(fd, 3);
  EXPECT_EQ(read_file(file), "");  // the write to descriptor 1 went to /dev/null
  EXPECT_EQ(r.out, "");
}

TEST(StartUp, DevNullOpenFailureAbortsSilently) {
  ProcessOptions o;
  o.close_stdout = true;
  auto r = run_process(helper_path("rt_probe"), {"devnull_fails"}, o);
  EXPECT_EQ(r.signal, SIGABRT_NO);
  EXPECT_EQ(r.err, "");
}

TEST(StartUp, StepOrder) {
  ProcessOptions o;
  o.close_stdout = true;
  auto r = run_process(helper_path("rt_probe"), {"trace"}, o);
  ASSERT_TRUE(r.exited()) << r.err;
  EXPECT_EQ(r.err,
            "fcntl 0 F_GETFD\n"
            "fcntl 1 F_GETFD\n"
            "open /dev/null O_RDWR 0\n"
            "fcntl 2 F_GETFD\n"
            "signal SIGPIPE SIG_IGN\n"
            "setname main\n"
            "entry\n");
  // With every descriptor open nothing is reopened.
  auto all = run_process(helper_path("rt_probe"), {"trace"});
  EXPECT_EQ(all.err, "fcntl 0 F_GETFD\nfcntl 1 F_GETFD\nfcntl 2 F_GETFD\nsignal SIGPIPE SIG_IGN\nsetname main\nentry\n");
}

TEST(StartUp, OnlyEbadfCountsAsClosed) {
  ProcessOptions o;
  o.close_stdout = true;
  auto r = run_process(helper_path("rt_probe"), {"fcntl_einval"}, o);
  ASSERT_TRUE(r.exited()) << r.err;
  EXPECT_EQ(r.err, "fd 1 closed\n");
}

TEST(StartUp, OpenDescriptorsAreLeftAlone) {
  // With all three descriptors open, start-up opens nothing: fd 1 still reaches the pipe.
  auto r = run_process(helper_path("rt_probe"), {"closed_stdout", "/dev/null"});
  ASSERT_TRUE(r.exited()) << r.err;
  EXPECT_EQ(r.out, "to stdout\n");
}

TEST(StartUp, SigpipeModes) {
  struct Case {
    const char* mode;
    const char* before;
    const char* seen;
  };
  for (Case c : {Case{"1", "ign", "ign"}, Case{"1", "dfl", "dfl"}, Case{"2", "dfl", "ign"},
                 Case{"3", "ign", "dfl"}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.before);
    auto r = run_process(helper_path("rt_probe"), {"sigpipe", c.mode, c.before});
    ASSERT_TRUE(r.exited()) << r.err;
    EXPECT_EQ(r.err, std::string(c.seen) + "\n");
  }
}

TEST(StartUp, InvalidSigpipeModePanicsAtTheFixedLocation) {
  // The panic is caught by the start-up frame's first boundary: a fatal runtime error.
  for (const char* mode : {"0", "4", "255"}) {
    SCOPED_TRACE(mode);
    auto r = run_process(helper_path("rt_probe"), {"bad_sigpipe", mode});
    EXPECT_EQ(r.signal, SIGABRT_NO);
    EXPECT_EQ(r.err,
              "thread '<unnamed>' panicked at 'internal error: entered unreachable code', "
              "library/std/src/sys/unix/mod:175:22\n"
              "note: run with `KEEL_BACKTRACE=1` environment variable to display a backtrace\n"
              "fatal runtime error: initialization or cleanup bug\n");
  }
}

TEST(StartUp, FailingSignalIsAFatalRuntimeError) {
  auto r = run_process(helper_path("rt_probe"), {"signal_fails"});
  EXPECT_EQ(r.signal, SIGABRT_NO);
  EXPECT_EQ(r.err, "fatal runtime error: assertion failed: signal(libc::SIGPIPE, handler) != libc::SIG_ERR\n");
}

TEST(StartUp, MainThreadIsNamedMain) {
  auto r = run_process(helper_path("rt_probe"), {"names"});
  ASSERT_TRUE(r.exited()) << r.err;
  EXPECT_EQ(r.err, "record main id 1\nsystem main\n");
}

TEST(StartUp, PanicInEntryExitsWith101AfterTheReport) {
  auto r = run_process(helper_path("rt_probe"), {"panic"});
  ASSERT_TRUE(r.exited()) << r.err;
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err.rfind("thread 'main' panicked at 'boom 42', ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("tests/helpers/rt_probe.cpp:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Process, ExitAndAbort) {
  auto e = run_process(helper_path("rt_probe"), {"exit", "9"});
  EXPECT_TRUE(e.exited());
  EXPECT_EQ(e.exit_code, 9);
  // abort: SIGABRT, and the C stdio buffer is not flushed (the thread sanitizer's runtime flushes
  // it on abort, so the buffer check is left out there).
  auto a = run_process(helper_path("rt_probe"), {"abort"});
  EXPECT_EQ(a.signal, SIGABRT_NO);
#if !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(a.out, "");
#endif
}

TEST(Process, ExitFromWorkerRacingMainReturn) {
  // Both threads reach the shutdown work; the one-time cell lets one run it and the other wait,
  // so the process always ends normally with one of the two codes.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto r = run_process(helper_path("rt_probe"), {"exit_race"});
    ASSERT_TRUE(r.exited()) << r.err;
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 7) << r.exit_code;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cleanup, ConcurrentCallersAllReturn) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([] { keel::std::rt::cleanup(); });
  for (auto& t : ts) t.join();
  keel::std::rt::cleanup();  // already complete: returns at once
}

// The shutdown work runs exactly once: racing callers wait until it is done (each sees the one
// flush of the buffered text when it returns), and a later call does nothing more.
TEST(Cleanup, RunsExactlyOnceAndRacingCallersWaitForIt) {
  auto r = run_process(helper_path("rt_probe"), {"cleanup_once"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "pending");
  EXPECT_NE(r.err.find("seen 1 1 1 1 1 1 1 1\ntotal 1\n"), std::string::npos) << r.err;
}

// A panic in the shutdown (here a poisoned clean-up) is the fatal error "initialization or
// cleanup bug": the process aborts instead of returning the entry's code.
TEST(Cleanup, PanicDuringShutdownIsFatal) {
  auto r = run_process(helper_path("rt_probe"), {"cleanup_panics"});
  EXPECT_NE(r.err.find("entry caught a panic\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("fatal runtime error: initialization or cleanup bug\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_FALSE(r.exited());
}
