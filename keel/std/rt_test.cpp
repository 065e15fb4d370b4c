#include "keel/std/rt.hpp"

#include <gtest/gtest.h>

#include "keel/keel.hpp"
#include "keel/testing/testing.hpp"

using keel::testing::helper_path;
using keel::testing::run_process;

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
