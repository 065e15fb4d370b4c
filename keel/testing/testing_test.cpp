// The test helpers checked against the shell, so that later tests can trust what they report.
#include "keel/testing/testing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using keel::testing::ProcessOptions;
using keel::testing::run_process;

TEST(RunProcess, CapturesOutputStatusAndSignal) {
  ProcessOptions o;
  o.stdin_data = "fed through stdin";
  o.env = {{"KEEL_PROBE", "value"}};
  // cat ends only once its input is closed, so this also checks that end of file reaches the
  // child. The bare echo supplies the newline expected after the input text.
  auto r = run_process("/bin/sh", {"-c", "cat; echo; echo \"$KEEL_PROBE\" >&2; exit 42"}, o);
  EXPECT_EQ(r.out, "fed through stdin\n");
  EXPECT_EQ(r.err, "value\n");
  EXPECT_EQ(r.exit_code, 42);
  EXPECT_TRUE(r.exited());
  auto k = run_process("/bin/sh", {"-c", "kill -ABRT $$"});
  EXPECT_EQ(k.signal, 6);
  EXPECT_FALSE(k.exited());
}

TEST(RunProcess, ClosedDescriptorsAndTimeout) {
  ProcessOptions o;
  o.close_stdout = true;
  // The answer goes to descriptor 2 because descriptor 1 is the one being closed.
  auto r = run_process("/bin/sh", {"-c", "if [ -e /proc/$$/fd/1 ]; then echo open >&2; else echo closed >&2; fi"}, o);
  EXPECT_EQ(r.err, "closed\n");
  ProcessOptions t;
  // Far shorter than the ten-second sleep, so the run must end by SIGKILL, signal 9.
  t.timeout_ms = 200;
  auto s = run_process("/bin/sleep", {"10"}, t);
  EXPECT_TRUE(s.timed_out);
  EXPECT_EQ(s.signal, 9);
}

TEST(TempDir, RemovedWithItsContents) {
  std::string path;
  {
    keel::testing::TempDir d;
    // Copied out because the check after the block needs the path once d is destroyed.
    path = d.path();
    std::ofstream(d.join("f")) << "x";
    std::filesystem::create_directory(d.join("sub"));
    EXPECT_TRUE(std::filesystem::exists(d.join("f")));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}
