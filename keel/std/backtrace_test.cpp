// std::backtrace::Backtrace in real processes (the environment is read once per process) and
// the backtrace lock under a panic raised inside symbol resolution.
#include "keel/std/backtrace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keel/keel.hpp"
#include "keel/testing/testing.hpp"

using keel::testing::helper_path;
using keel::testing::ProcessOptions;
using keel::testing::run_process;
namespace kb = keel::std::backtrace;

TEST(Backtrace, DisabledDisplaysAndDebugs) {
  auto d = kb::Backtrace::disabled();
  EXPECT_EQ(d.status(), kb::BacktraceStatus::Disabled);
  EXPECT_EQ(std::string(keel::format("{}|{:?}|{:?}", d, d, d.status()).as_str()), "disabled backtrace|<disabled>|Disabled");
  EXPECT_EQ(d.frames().len(), 0u);
}

TEST(Backtrace, CaptureFollowsTheEnvironmentReadOnce) {
  struct Case {
    const char* lib;  // nullptr: unset
    const char* all;
    const char* status;
  };
  for (Case c : {Case{nullptr, nullptr, "Disabled"}, Case{"0", "1", "Disabled"}, Case{"1", "0", "Captured"},
                 Case{nullptr, "1", "Captured"}, Case{nullptr, "0", "Disabled"}, Case{"", nullptr, "Captured"},
                 Case{nullptr, "full", "Captured"}, Case{"\xff", "1", "Captured"}, Case{"\xff", nullptr, "Disabled"}}) {
    SCOPED_TRACE(std::string(c.lib ? c.lib : "-") + "/" + (c.all ? c.all : "-"));
    ProcessOptions o;
    if (c.lib) o.env.push_back({"KEEL_LIB_BACKTRACE", c.lib});
    else o.env_remove.push_back("KEEL_LIB_BACKTRACE");
    if (c.all) o.env.push_back({"KEEL_BACKTRACE", c.all});
    else o.env_remove.push_back("KEEL_BACKTRACE");
    auto r = run_process(helper_path("backtrace_probe"), {"capture"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string want = std::string("status ") + c.status + "\n";
    if (std::string(c.status) == "Disabled") want += "display disabled backtrace\ndebug <disabled>\n";
    // The second capture, after both variables were flipped, keeps the first decision.
    want += std::string("again ") + c.status + "\n";
    want += "disabled disabled backtrace <disabled> Disabled\n";
    EXPECT_EQ(r.out, want);
  }
}

namespace {
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  size_t p = 0;
  while (p < s.size()) {
    size_t e = s.find('\n', p);
    if (e == std::string::npos) e = s.size();
    v.push_back(s.substr(p, e - p));
    p = e + 1;
  }
  return v;
}
}  // namespace

// Display numbers every symbol (an inlined function and the one it is inlined into are two
// numbered lines), the alternate form adds addresses, Debug lists the symbols.
TEST(Backtrace, ForcedCaptureDisplayAndDebug) {
  ProcessOptions o;
  o.env_remove.push_back("KEEL_BACKTRACE");
  o.cwd = KEEL_SOURCE_DIR;
  auto r = run_process(helper_path("backtrace_probe"), {"forced"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string& out = r.out;
  size_t full_at = out.find("full:\n"), debug_at = out.find("debug:\n");
  ASSERT_NE(full_at, std::string::npos);
  ASSERT_NE(debug_at, std::string::npos);
  auto shorts = lines_of(out.substr(7, full_at - 7));
  // No header and no closing note.
  EXPECT_EQ(out.find("stack backtrace"), std::string::npos);
  EXPECT_EQ(out.find("note:"), std::string::npos);
  int inlined_line = -1, outer_line = -1, number = 0;
  for (size_t i = 0; i < shorts.size(); ++i) {
    const std::string& l = shorts[i];
    if (l.rfind("             at ", 0) == 0) continue;
    ASSERT_GE(l.size(), 6u) << l;
    EXPECT_EQ(atoi(l.substr(0, 4).c_str()), number++) << l;  // every symbol numbered
    // (clang names functions of an anonymous namespace with it, g++ gives only the plain name)
    if (l.substr(6) == "inlined_capture" || l.substr(6) == "(anonymous namespace)::inlined_capture")
      inlined_line = static_cast<int>(i);
    if (l.substr(6) == "(anonymous namespace)::outer_capture") outer_line = static_cast<int>(i);
  }
  ASSERT_GE(inlined_line, 0) << out;
  ASSERT_GE(outer_line, 0) << out;
  // The inlined function and its caller, the same frame, on consecutive numbered lines.
  EXPECT_EQ(outer_line, inlined_line + 2) << out;
  EXPECT_EQ(shorts[inlined_line + 1].rfind("             at ./tests/helpers/backtrace_probe.cpp:", 0), 0u) << out;
  // Full: addresses, absolute paths.
  auto fulls = lines_of(out.substr(full_at + 6, debug_at - full_at - 6));
  ASSERT_FALSE(fulls.empty());
  EXPECT_NE(fulls[0].find(" - "), std::string::npos);
  EXPECT_NE(out.find(std::string("at ") + KEEL_SOURCE_DIR + "/tests/helpers/backtrace_probe.cpp:"), std::string::npos);
  // Debug.
  std::string debug = out.substr(debug_at + 7);
  EXPECT_EQ(debug.rfind("Backtrace [{ fn: \"", 0), 0u) << debug;
  EXPECT_NE(debug.find(std::string("inlined_capture\", file: \"") + KEEL_SOURCE_DIR +
                       "/tests/helpers/backtrace_probe.cpp\", line: "),
            std::string::npos)
      << debug;
}

// A panic inside symbol resolution, while this thread holds the backtrace lock: the report
// prints the frames' addresses instead of waiting on itself, the lock is released by the
// unwinding, and the next print resolves normally.
TEST(Backtrace, PanicInsideResolutionDoesNotDeadlock) {
  ProcessOptions o;
  o.env_remove.push_back("KEEL_BACKTRACE");
  o.timeout_ms = 20000;
  auto r = run_process(helper_path("backtrace_probe"), {"resolve_panics"}, o);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("panicked at 'mapping failed on purpose'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stack backtrace:\n   0:     0x"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind("first print: panicked\nstack backtrace:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("__keel_begin_short_backtrace"), std::string::npos) << r.out;
}

// Several threads panicking at once resolve their reports under the lock, one at a time.
TEST(Backtrace, ConcurrentPanicReportsResolve) {
  ProcessOptions o;
  o.env.push_back({"KEEL_BACKTRACE", "1"});
  auto r = run_process(helper_path("backtrace_probe"), {"threads", "8"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "joined 8 panicked\n");
  // The report lines of other threads are not under the lock and may land between the pieces
  // of a frame line: count the pieces that are written whole.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t p = r.err.find(what); p != std::string::npos; p = r.err.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("keel_begin_unwind"), 8u) << r.err;
  EXPECT_EQ(count("note: Some details are omitted"), 8u) << r.err;
}
