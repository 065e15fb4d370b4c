// The panic path as whole processes see it: the report, the exit code, the aborts. Each case runs
// tests/helpers/panic_probe in a real subprocess.
#include "keel/std/panicking.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keel/testing/testing.hpp"

using keel::testing::helper_path;
using keel::testing::ProcessOptions;
using keel::testing::run_process;

namespace {
constexpr int SIGABRT_NO = 6;
const std::string NOTE = "note: run with `KEEL_BACKTRACE=1` environment variable to display a backtrace\n";
const std::string BOOM = "thread 'main' panicked at 'boom', src/main:2:5\n";
const std::string SHORT_NOTE = "note: Some details are omitted, run with `KEEL_BACKTRACE=full` for a verbose backtrace.\n";

// Replaces the frame lines after each "stack backtrace:\n" (numbered lines and the indented
// lines under them) with "<frames>\n", so that a whole report compares as text; a backtrace
// with no frame at all keeps nothing in their place.
std::string fold_frames(const std::string& err) {
  const std::string head = "stack backtrace:\n";
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t h = err.find(head, at);
    if (h == std::string::npos) break;
    out += err.substr(at, h + head.size() - at);
    size_t p = h + head.size();
    bool any = false;
    while (p < err.size()) {
      size_t e = err.find('\n', p);
      if (e == std::string::npos) break;
      const std::string line = err.substr(p, e - p);
      size_t i = line.find_first_not_of(' ');
      const bool numbered = i != std::string::npos && i < 4 && isdigit(static_cast<unsigned char>(line[i])) &&
                            line.find(": ", i) != std::string::npos;
      if (!numbered && (line.empty() || line[0] != ' ' || i < 6)) break;
      any = true;
      p = e + 1;
    }
    if (any) out += "<frames>\n";
    at = p;
  }
  return out + err.substr(at);
}

// The source line of `text` in FILE (1-based), the oracle for the lines the backtraces show.
int line_of(const std::string& file, const std::string& text) {
  FILE* f = fopen((std::string(KEEL_SOURCE_DIR) + "/" + file).c_str(), "r");
  if (!f) return -1;
  char buf[4096];
  int n = 0, found = -1;
  while (fgets(buf, sizeof buf, f)) {
    ++n;
    if (found < 0 && strstr(buf, text.c_str())) found = n;
  }
  fclose(f);
  return found;
}

struct FrameLine {
  int number;  // -1: an indented (inlined) symbol of the frame above
  std::string address;
  std::string name;
  std::string at;  // "file:line:col" or empty
};

// Parses the frame lines of the first backtrace in `err`.
std::vector<FrameLine> frames_of(const std::string& err, bool full) {
  std::vector<FrameLine> out;
  size_t p = err.find("stack backtrace:\n");
  if (p == std::string::npos) return out;
  p += 17;
  const std::string at_prefix = full ? std::string(18, ' ') + "             at " : "             at ";
  while (p < err.size()) {
    size_t e = err.find('\n', p);
    if (e == std::string::npos) break;
    std::string line = err.substr(p, e - p);
    p = e + 1;
    if (line.rfind(at_prefix, 0) == 0) {
      if (out.empty()) break;
      out.back().at = line.substr(at_prefix.size());
      continue;
    }
    FrameLine f{-1, "", "", ""};
    if (line.size() > 6 && line[4] == ':' && line[5] == ' ' && isdigit(static_cast<unsigned char>(line[3]))) {
      f.number = atoi(line.substr(0, 4).c_str());
      line = line.substr(6);
    } else if (line.rfind(std::string(6, ' '), 0) == 0) {
      line = line.substr(full ? 27 : 6);
    } else {
      break;
    }
    if (full && f.number >= 0) {
      size_t dash = line.find(" - ");
      if (dash == std::string::npos) break;
      f.address = line.substr(0, dash);
      line = line.substr(dash + 3);
    }
    f.name = line;
    out.push_back(f);
  }
  return out;
}
}  // namespace

TEST(PanicProcess, ReportsAndEndings) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;  // -1: killed by SIGABRT
    std::string err;
  };
  const std::string here = "tests/helpers/panic_probe.cpp:";
  for (const Case& c : std::vector<Case>{
           // The report, the one-time note, exit code 101 from the start-up frame.
           {{"report"}, 101, BOOM + NOTE},
           // The note comes with the first report of the process only.
           {{"twice"}, 0, BOOM + NOTE + BOOM + "entry returns\n"},
           // A set style prints the backtrace instead of the note.
           {{"full"}, 101, BOOM + "stack backtrace:\n<frames>\n"},
           // A second panic during unwinding: its report with a full backtrace, then the abort.
           {{"nested"},
            -1,
            BOOM + NOTE + "thread 'main' panicked at 'second', src/drop:7:9\nstack backtrace:\n<frames>\n" +
                "thread panicked while panicking. aborting.\n"},
           // After always_abort: the PanicInfo's Display and the line; the hook does not run.
           {{"always_abort"}, -1, "panicked at 'boom', src/main:2:5\npanicked after panic::always_abort(), aborting.\n"},
           // A hook that panics: the third nested panic aborts at once.
           {{"third"}, -1, "hook\nhook\nthread panicked while processing panic. aborting.\n"},
           // set_hook from a hook: the thread is panicking.
           {{"hook_in_hook"},
            -1,
            "hook: panicked at 'boom', src/main:2:5\n"
            "hook: panicked at 'cannot modify the panic hook from a panicking thread', library/std/src/panicking:125:9\n"
            "thread panicked while processing panic. aborting.\n"},
           // resume_unwind prints nothing more.
           {{"resume"}, 101, BOOM + NOTE + "caught\n"},
           // A payload of the program's own type.
           {{"any"}, 101, "thread 'main' panicked at 'Box<dyn Any>', src/any:3:4\n" + NOTE},
           // A C++ exception at a catch boundary.
           {{"foreign"}, -1, "fatal runtime error: Keel cannot catch foreign exceptions\n"},
           // A C++ catch-all that does not rethrow destroys the exception.
           {{"rethrow"}, -1, BOOM + NOTE + "swallowed\nfatal runtime error: Keel panics must be rethrown\n"},
           // A panic that must not unwind: the report, then the abort.
           {{"no_unwind"},
            -1,
            "thread 'main' panicked at 'panic in a function that cannot unwind', library/core/src/panicking:106:58\n" +
                NOTE + "thread panicked while panicking. aborting.\n"},
           // The entry's payload panics while the frame drops it.
           {{"drop_panics"},
            -1,
            "thread 'main' panicked at 'second', src/drop:7:9\n" + NOTE +
                "fatal runtime error: drop of the panic payload panicked\n"},
           // No catch boundary on the thread: the report, then the end-of-stack fatal error.
           {{"raw_thread"},
            -1,
            "thread '<unnamed>' panicked at 'boom', src/main:2:5\n" + NOTE +
                "fatal runtime error: failed to initiate panic, error 5\n"},
           {{"no_frame"},
            -1,
            "thread '<unnamed>' panicked at 'boom', src/main:2:5\n" + NOTE +
                "fatal runtime error: failed to initiate panic, error 5\n"},
           // resume_unwind reports nothing, also when nothing can catch it.
           {{"resume_no_frame"}, -1, "fatal runtime error: failed to initiate panic, error 5\n"},
           {{"no_frame_fmt"},
            -1,
            "thread '<unnamed>' panicked at 'boom 7', src/main:2:5\n" + NOTE +
                "fatal runtime error: failed to initiate panic, error 5\n"},
       }) {
    SCOPED_TRACE(c.args[0]);
    ProcessOptions o;
    o.env_remove.push_back("KEEL_BACKTRACE");
    auto r = run_process(helper_path("panic_probe"), c.args, o);
    if (c.exit_code < 0) {
      EXPECT_EQ(r.signal, SIGABRT_NO);
    } else {
      EXPECT_TRUE(r.exited());
      EXPECT_EQ(r.exit_code, c.exit_code);
    }
    EXPECT_EQ(fold_frames(r.err), c.err) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(PanicProcess, SpawnedThreadPanicReachesTheJoiner) {
  struct Case {
    const char* name;
    const char* shown;
  };
  for (Case c : {Case{"worker", "worker"}, Case{"-", "<unnamed>"}}) {
    SCOPED_TRACE(c.name);
    ProcessOptions o;
    o.env_remove.push_back("KEEL_BACKTRACE");
    auto r = run_process(helper_path("panic_probe"), {"thread", c.name}, o);
    ASSERT_TRUE(r.exited()) << r.err;
    EXPECT_EQ(r.exit_code, 0);
    const std::string prefix = std::string("thread '") + c.shown + "' panicked at 'worker boom', ";
    ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("tests/helpers/panic_probe.cpp:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n" + NOTE + "joined: Err worker boom\n"), std::string::npos) << r.err;
  }
}

TEST(PanicProcess, BacktraceStyleFromTheEnvironmentReadOnce) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* style;
  };
  for (Case c : {Case{nullptr, "Off"}, Case{"0", "Off"}, Case{"full", "Full"}, Case{"FULL", "Short"},
                 Case{"1", "Short"}, Case{"", "Short"}, Case{"00", "Short"}, Case{"\xff", "Short"}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ProcessOptions o;
    if (c.value) o.env.push_back({"KEEL_BACKTRACE", c.value});
    else o.env_remove.push_back("KEEL_BACKTRACE");
    auto r = run_process(helper_path("panic_probe"), {"style"}, o);
    ASSERT_TRUE(r.exited()) << r.err;
    // The second read, after the variable changed, still gives the cached style.
    EXPECT_EQ(r.err, std::string(c.style) + "\n" + c.style + "\n");
  }
}

TEST(PanicProcess, ShortStyleReplacesTheNote) {
  ProcessOptions o;
  o.env.push_back({"KEEL_BACKTRACE", "1"});
  auto r = run_process(helper_path("panic_probe"), {"report"}, o);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(fold_frames(r.err), BOOM + "stack backtrace:\n<frames>\n" + SHORT_NOTE);
}

// The short report from the entry function: frames numbered from 0 without gaps, starting below
// the panic machinery and ending before the start-up frames; files under the current
// directory as "./" paths, with the lines of the source.
TEST(PanicBacktrace, ShortReportFromTheEntryFunction) {
  ProcessOptions o;
  o.env.push_back({"KEEL_BACKTRACE", "1"});
  o.cwd = KEEL_SOURCE_DIR;
  auto r = run_process(helper_path("panic_probe"), {"report"}, o);
  EXPECT_EQ(r.exit_code, 101);
  ASSERT_EQ(r.err.rfind(BOOM + "stack backtrace:\n", 0), 0u) << r.err;
  ASSERT_GE(r.err.size(), SHORT_NOTE.size());
  EXPECT_EQ(r.err.substr(r.err.size() - SHORT_NOTE.size()), SHORT_NOTE) << r.err;
  auto frames = frames_of(r.err, false);
  ASSERT_FALSE(frames.empty()) << r.err;
  EXPECT_EQ(frames[0].number, 0);
  EXPECT_EQ(frames[0].name, "keel_begin_unwind") << r.err;
  int expect = 0;
  for (const FrameLine& f : frames) {
    if (f.number >= 0) EXPECT_EQ(f.number, expect++) << r.err;
    for (const char* hidden : {"__keel_end_short_backtrace", "__keel_begin_short_backtrace", "__libc_start"})
      EXPECT_NE(f.name.rfind(hidden, 0), 0u) << f.name;
    // (lambdas defined in these functions may show: they run inside the markers)
    for (const char* hidden : {"main", "default_hook", "keel::std::panicking::default_hook", "keel::std::rt::lang_start_internal"})
      EXPECT_NE(f.name, hidden);
    if (!f.at.empty()) EXPECT_EQ(f.at.rfind("./", 0), 0u) << f.at;
  }
  const std::string src = "tests/helpers/panic_probe.cpp";
  const std::string boom_at = "./" + src + ":" + std::to_string(line_of(src, "KEEL_NORETURN void boom()")) + ":";
  const std::string run_at = "./" + src + ":" + std::to_string(line_of(src, "if (!strcmp(mode, \"report\")) boom();")) + ":";
  bool saw_boom = false, saw_run = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].name == "(anonymous namespace)::boom") {
      saw_boom = true;
      EXPECT_EQ(frames[i].at.rfind(boom_at, 0), 0u) << frames[i].at;
      // The caller is the next frame.
      ASSERT_LT(i + 1, frames.size());
      EXPECT_EQ(frames[i + 1].name, "(anonymous namespace)::run");
      EXPECT_EQ(frames[i + 1].at.rfind(run_at, 0), 0u) << frames[i + 1].at;
      saw_run = true;
    }
  }
  EXPECT_TRUE(saw_boom && saw_run) << r.err;
}

// The full report: every frame with its address, the markers included, absolute paths, and
// no note; a nested panic prints the same form whatever KEEL_BACKTRACE says.
TEST(PanicBacktrace, FullReportShowsEveryFrameWithItsAddress) {
  for (const char* mode : {"full", "nested"}) {
    SCOPED_TRACE(mode);
    ProcessOptions o;
    o.env_remove.push_back("KEEL_BACKTRACE");
    o.cwd = KEEL_SOURCE_DIR;
    auto r = run_process(helper_path("panic_probe"), {mode}, o);
    const std::string& err = r.err;
    const size_t second = std::string(mode) == "nested" ? err.find("panicked at 'second'") : 0;
    ASSERT_NE(second, std::string::npos) << err;
    auto frames = frames_of(err.substr(second), true);
    ASSERT_GT(frames.size(), 5u) << err;
    EXPECT_EQ(err.find("note: Some details"), std::string::npos);
    bool end_marker = false, begin_marker = false, probe = false;
    for (const FrameLine& f : frames) {
      if (f.number >= 0) {
        ASSERT_EQ(f.address.size(), 18u) << f.address;
        const std::string a = f.address.substr(f.address.find_first_not_of(' '));
        EXPECT_EQ(a.rfind("0x", 0), 0u) << a;
        EXPECT_EQ(a.find_first_not_of("0123456789abcdefx"), std::string::npos) << a;
      }
      end_marker |= f.name == "__keel_end_short_backtrace";
      begin_marker |= f.name == "__keel_begin_short_backtrace";
      if (f.at.find("/tests/helpers/panic_probe.cpp:") != std::string::npos) {
        probe = true;
        EXPECT_EQ(f.at.rfind(std::string(KEEL_SOURCE_DIR) + "/", 0), 0u) << f.at;
      }
    }
    EXPECT_TRUE(end_marker && begin_marker && probe) << err;
    if (std::string(mode) == "nested") {
      bool dtor = false;
      for (const FrameLine& f : frames) dtor |= f.name.find("~PanicsOnDrop") != std::string::npos;
      EXPECT_TRUE(dtor) << err;
    }
  }
}

// A panic in a spawned thread: the short form ends at the thread's main function, which shows
// the line of the panic; the full form reaches the thread's start.
TEST(PanicBacktrace, SpawnedThreadShortAndFull) {
  const std::string src = "tests/helpers/panic_probe.cpp";
  const std::string panic_line = std::to_string(line_of(src, "keel::panic(\"worker {}\", \"boom\")"));
  for (const char* style : {"1", "full"}) {
    SCOPED_TRACE(style);
    const bool full = std::string(style) == "full";
    ProcessOptions o;
    o.env.push_back({"KEEL_BACKTRACE", style});
    o.cwd = KEEL_SOURCE_DIR;
    auto r = run_process(helper_path("panic_probe"), {"thread", "worker"}, o);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.err.rfind("thread 'worker' panicked at 'worker boom', ", 0), 0u) << r.err;
    auto frames = frames_of(r.err, full);
    ASSERT_FALSE(frames.empty()) << r.err;
    bool at_panic = false, thread_start = false, begin_marker = false;
    for (const FrameLine& f : frames) {
      if (f.at.find(src + ":" + panic_line + ":") != std::string::npos) at_panic = true;
      thread_start |= f.name.find("start_thread") != std::string::npos || f.name.find("thread_start") != std::string::npos;
      begin_marker |= f.name == "__keel_begin_short_backtrace";
    }
    EXPECT_TRUE(at_panic) << r.err;
    EXPECT_EQ(begin_marker, full) << r.err;
    if (!full) EXPECT_FALSE(thread_start) << r.err;
    EXPECT_NE(r.err.find("joined: Err worker boom\n"), std::string::npos) << r.err;
  }
}
