// The panic path as whole processes see it: the report, the exit code, the aborts. Each case runs
// tests/helpers/panic_probe in a real subprocess.
#include "keel/std/panicking.hpp"

#include <gtest/gtest.h>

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
           {{"full"}, 101, BOOM + "stack backtrace:\n"},
           // A second panic during unwinding: its report with a full backtrace, then the abort.
           {{"nested"},
            -1,
            BOOM + NOTE + "thread 'main' panicked at 'second', src/drop:7:9\nstack backtrace:\n" +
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
    EXPECT_EQ(r.err, c.err);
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
  EXPECT_EQ(r.err, BOOM + "stack backtrace:\n");
}
