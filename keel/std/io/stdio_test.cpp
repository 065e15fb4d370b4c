#include "keel/std/io/stdio.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "keel/keel.hpp"
#include "keel/std/sys/unix/libc.hpp"
#include "keel/testing/testing.hpp"

using keel::testing::helper_path;
using keel::testing::ProcessOptions;
using keel::testing::run_process;
namespace io = keel::std::io;

namespace {
constexpr int SIGABRT_NO = 6;
keel::testing::ProcessResult probe(const std::vector<std::string>& args, const ProcessOptions& o = {}) {
  return run_process(helper_path("stdio_probe"), args, o);
}
}  // namespace

TEST(Stdout, LinesStayWholeUnderEightThreads) {
  constexpr int N = 2000;
  auto r = probe({"threads", std::to_string(N)});
  ASSERT_TRUE(r.exited()) << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  std::map<int, int> next;  // per thread, the next line number expected
  const std::regex shape(R"(thread (\d) line (\d+) -{199}\| end)");
  int lines = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << "torn line: " << line.substr(0, 120);
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_EQ(next[t], i);  // each thread's lines in its own order
    next[t] = i + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 8 * N);
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(Stdout, FlushedAtReturnAndExitButNotAtAbort) {
  struct Case {
    const char* mode;
    std::string out;
    int code;   // exit code, or -1 for SIGABRT
  };
  for (const Case& c : {Case{"partial_return", "ab\ntail", 0}, Case{"partial_exit", "tail", 3},
                        Case{"partial_abort", "line\n", -1}}) {
    SCOPED_TRACE(c.mode);
    auto r = probe({c.mode});
    EXPECT_EQ(r.out, c.out);
    if (c.code < 0) EXPECT_EQ(r.signal, SIGABRT_NO);
    else EXPECT_EQ(r.exit_code, c.code) << r.err;
  }
}

TEST(Stdout, ClosedDescriptorIsSilent) {
  auto r = probe({"closed_stdout"});
  ASSERT_TRUE(r.exited());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "write 5 flush true\n");
}

TEST(Stdout, FailedPrintPanicsWithTheStreamAndTheError) {
  struct Case {
    const char* mode;
    const char* text;
  };
  for (Case c : {Case{"devfull", "No space left on device (os error 28)"}, Case{"epipe", "Broken pipe (os error 32)"}}) {
    SCOPED_TRACE(c.mode);
    auto r = probe({c.mode});
    // The panic unwinds to the start-up frame: exit code 101 after the report.
    EXPECT_TRUE(r.exited()) << r.err;
    EXPECT_EQ(r.exit_code, 101) << r.err;
    EXPECT_NE(r.err.find(std::string("panicked at 'failed printing to stdout: ") + c.text + "'"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("not reached"), std::string::npos);
  }
}

TEST(Stdout, PrintFromAFormattingRoutineReentersBetweenPieces) {
  // The cell is borrowed only while a piece is written, so a Display that prints is allowed.
  auto r = probe({"nested"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "innerouter\n");
}

// Line-buffered standard output makes one write per completed line, as stdio does, however
// many pieces the line was formatted in; text without a newline waits for the next one.
TEST(Stdout, OneWritePerLine) {
  namespace libc = keel::std::sys::unix::libc;
  static std::vector<std::string> writes;
  writes.clear();
  (void)io::stdout().flush();
  {
    libc::ScopedCall<decltype(libc::calls().write)> w(libc::calls().write, [](int fd, const void* p, keel::usize n) -> ssize_t {
      if (fd != 1) return ::write(fd, p, n);
      writes.emplace_back(static_cast<const char*>(p), n);
      return static_cast<ssize_t>(n);
    });
    for (int i = 0; i < 3; ++i) keel::println("line {} of {}: {}", i, 3, "some text");
    keel::print("no newline {}", 1);
    keel::print(" yet");
    keel::println("; {}-{}", "a", 0x7fffffff);
    keel::println("{}", std::string(40, 'x').c_str());
    keel::print("two\nlines\n");
    keel::println("");
    // Around the 1024-byte buffer: the line end fits beside the text, or the text fills the
    // buffer (or more) and the newline follows in a write of its own.
    for (int n : {1022, 1023, 1024}) keel::println("{}", std::string(n, 'y').c_str());
    keel::println("{}{}", std::string(1000, 'y').c_str(), std::string(24, 'z').c_str());
  }
  const std::vector<std::string> want = {"line 0 of 3: some text\n",
                                         "line 1 of 3: some text\n",
                                         "line 2 of 3: some text\n",
                                         "no newline 1 yet; a-2147483647\n",
                                         std::string(40, 'x') + "\n",
                                         "two\nlines\n",
                                         "\n",
                                         std::string(1022, 'y') + "\n",
                                         std::string(1023, 'y') + "\n",
                                         std::string(1024, 'y'),
                                         "\n",
                                         std::string(1000, 'y') + std::string(24, 'z'),
                                         "\n"};
  EXPECT_EQ(writes, want);
}

namespace {
struct FailsToFormat {};
}  // namespace
template <> struct keel::core::fmt::Display<FailsToFormat> {
  static Result fmt(const FailsToFormat&, Formatter&) { return Err(Error{}); }
};

// A formatted write to the locked stream: a Display that fails is "formatter error" (the
// pieces before it stay buffered), a failed write is the writer's own error.
TEST(Stdout, LockedFormattedWriteReportsTheFirstError) {
  namespace libc = keel::std::sys::unix::libc;
  static std::string got;
  static bool fail;
  got.clear();
  fail = false;
  (void)io::stdout().flush();
  libc::ScopedCall<decltype(libc::calls().write)> w(libc::calls().write, [](int fd, const void* p, keel::usize n) -> ssize_t {
    if (fd != 1) return ::write(fd, p, n);
    if (fail) {
      errno = EIO;
      return -1;
    }
    got.append(static_cast<const char*>(p), n);
    return static_cast<ssize_t>(n);
  });
  auto lock = io::stdout().lock();
  auto e = lock.write_fmt("a{}b\n", FailsToFormat{});
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(keel::format("{}", e.unwrap_err()), "formatter error");
  EXPECT_EQ(got, "");
  ASSERT_TRUE(lock.write_fmt("{}\n", 5).is_ok());
  EXPECT_EQ(got, "a5\n");

  fail = true;
  auto f = lock.write_fmt("x{}\n", 6);
  ASSERT_TRUE(f.is_err());
  EXPECT_EQ(f.unwrap_err().raw_os_error(), keel::Some(EIO));
  fail = false;
  ASSERT_TRUE(lock.flush().is_ok());
  EXPECT_EQ(got, "a5\nx6\n");
}

// Short writes and interrupted calls while lines go out: every byte arrives once, in order.
TEST(Stdout, LinesSurviveShortWritesAndInterrupts) {
  namespace libc = keel::std::sys::unix::libc;
  static std::string got;
  static int calls;
  got.clear();
  calls = 0;
  (void)io::stdout().flush();
  std::string want;
  {
    libc::ScopedCall<decltype(libc::calls().write)> w(libc::calls().write, [](int fd, const void* p, keel::usize n) -> ssize_t {
      if (fd != 1) return ::write(fd, p, n);
      if (++calls % 3 == 0) {
        errno = EINTR;
        return -1;
      }
      const keel::usize k = n < 7 ? n : 7;
      got.append(static_cast<const char*>(p), k);
      return static_cast<ssize_t>(k);
    });
    for (int i = 0; i < 50; ++i) {
      keel::println("line {} of {}: {}", i, 50, "some text");
      want += "line " + std::to_string(i) + " of 50: some text\n";
    }
  }
  EXPECT_EQ(got, want);
}

TEST(Stdout, HolderOfTheLockCanPrint) {
  auto r = probe({"lock_reentry"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "printed while locked\nby the lock\n");
}

TEST(Stdout, CleanupDoesNotWaitForALockHeldElsewhere) {
  ProcessOptions o;
  o.timeout_ms = 10000;
  auto r = probe({"cleanup_locked"}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");  // "x" stays in the buffer of the held stream
}

TEST(Stderr, UnbufferedPieces) {
  auto r = probe({"eprint"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "e1-e2\n");
  EXPECT_EQ(r.out, "");
}

TEST(OutputCapture, PerThread) {
  auto r = probe({"capture"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "free thread\nafter\n");
  EXPECT_EQ(r.err, "prev none true\nback some true\nsink [captured 1\ncaptured 2]\n");
  auto u = probe({"capture_unused"});
  EXPECT_EQ(u.err, "none true used false\n");
}

TEST(Stdin, ReadLineAndLinesFromPipe) {
  ProcessOptions o;
  std::string big(10000, 'z');  // longer than the 8192-byte buffer
  o.stdin_data = "one\ntwo\r\n" + big + "\nlast";
  auto r = probe({"stdin_lines"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "first 4 [one\n]\n[two]\n[" + big + "]\n[last]\n");
}

TEST(Stdin, ClosedDescriptorIsEndOfStream) {
  auto r = probe({"stdin_closed"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "read 0 to_end 0 len 0\n");
}

TEST(Stdio, DebugForms) {
  EXPECT_EQ(keel::format("{:?}", io::stdout()), "Stdout { .. }");
  EXPECT_EQ(keel::format("{:?}", io::stderr().lock()), "StderrLock { .. }");
  EXPECT_EQ(keel::format("{:?}", io::stdin()), "Stdin { .. }");
}

// Every handle and every lock lends its descriptor; the conversions satisfy the fd concepts.
TEST(Stdio, HandlesAndLocksLendTheirDescriptors) {
  static_assert(keel::std::os::fd::AsRawFd<io::stdio::Stdin> && keel::std::os::fd::AsFd<io::stdio::StdoutLock>);
  EXPECT_EQ(io::stdin().as_raw_fd(), STDIN_FILENO);
  EXPECT_EQ(io::stdin().as_fd().as_raw_fd(), STDIN_FILENO);
  EXPECT_EQ(io::stdout().as_raw_fd(), STDOUT_FILENO);
  EXPECT_EQ(io::stdout().as_fd().as_raw_fd(), STDOUT_FILENO);
  EXPECT_EQ(io::stderr().as_raw_fd(), STDERR_FILENO);
  EXPECT_EQ(io::stderr().as_fd().as_raw_fd(), STDERR_FILENO);
  {
    auto l = io::stdin().lock();
    EXPECT_EQ(l.as_raw_fd(), STDIN_FILENO);
    EXPECT_EQ(l.as_fd().as_raw_fd(), STDIN_FILENO);
  }
  {
    auto l = io::stdout().lock();
    EXPECT_EQ(l.as_raw_fd(), STDOUT_FILENO);
    EXPECT_EQ(l.as_fd().as_raw_fd(), STDOUT_FILENO);
  }
  {
    auto l = io::stderr().lock();
    EXPECT_EQ(l.as_raw_fd(), STDERR_FILENO);
    EXPECT_EQ(l.as_fd().as_raw_fd(), STDERR_FILENO);
  }
}

TEST(Stdio, CaptureInProcess) {
  // The capture sink receives what this thread prints; the previous sink comes back.
  auto sink = io::stdio::LocalStream::make();
  auto prev = io::set_output_capture(keel::Some(sink));
  keel::println("in {} process", "the");
  keel::eprint("stderr too");
  auto back = io::set_output_capture(keel::None);
  ASSERT_TRUE(back.is_some());
  auto g = sink->lock().unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g->data()), g->len()), "in the process\nstderr too");
}

TEST(Stdio, PanicReportGoesToTheCaptureSink) {
  // A thread that captures its output gets its panic report there, not on standard error.
  std::string captured;
  std::thread([&] {
    auto sink = io::stdio::LocalStream::make();
    (void)io::set_output_capture(keel::Some(sink));
    auto r = keel::catch_unwind([] { keel::panic("captured report {}", 1); });
    EXPECT_TRUE(r.is_err());
    (void)io::set_output_capture(keel::None);
    auto g = sink->lock().unwrap();
    captured.assign(reinterpret_cast<const char*>(g->data()), g->len());
  }).join();
  EXPECT_NE(captured.find("thread '<unnamed>' panicked at 'captured report 1', "), std::string::npos) << captured;
}
