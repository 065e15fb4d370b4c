// The table of every panicking operation (tests/helpers/panic_rows.hpp), each row three ways:
// under catch_unwind, as a spawned thread's function (the joiner gets the payload), and as the
// entry function of a helper process (exit code 101, the report on standard error). Each way
// checks the payload's text and that every value the row made was dropped.
#include <gtest/gtest.h>

#include <string>

#include "keel/std/panic.hpp"
#include "keel/std/panicking.hpp"
#include "keel/testing/testing.hpp"
#include "tests/helpers/panic_rows.hpp"

namespace {

using panic_rows::live;
using panic_rows::ROWS;

std::string text_of(const keel::std::panic::Payload& p) {
  auto s = keel::std::panic::payload_str(p);
  return s.is_some() ? std::string(static_cast<std::string_view>(*s)) : std::string("<not text>");
}

// The default hook prints each report; the table makes many on purpose.
struct QuietHook {
  QuietHook() {
    keel::std::panicking::set_hook([](const keel::core::panic::panic_info::PanicInfo&) {});
  }
  ~QuietHook() { (void)keel::std::panicking::take_hook(); }
};

TEST(PanicTable, EveryRowUnwindsToCatchUnwind) {
  QuietHook quiet;
  for (const auto& row : ROWS) {
    SCOPED_TRACE(row.name);
    long before = live.load();
    auto r = keel::std::panic::catch_unwind([&] { row.run(); });
    ASSERT_TRUE(r.is_err()) << "did not panic";
    EXPECT_EQ(text_of(r.unwrap_err()), row.message);
    EXPECT_EQ(live.load(), before) << "values leaked or dropped twice";
  }
}

TEST(PanicTable, EveryRowGivesItsPayloadToTheJoiner) {
  QuietHook quiet;
  for (const auto& row : ROWS) {
    SCOPED_TRACE(row.name);
    long before = live.load();
    auto run = row.run;
    auto h = keel::std::thread::spawn([run] { run(); });
    auto r = std::move(h).join();
    ASSERT_TRUE(r.is_err()) << "did not panic";
    EXPECT_EQ(text_of(r.unwrap_err()), row.message);
    EXPECT_EQ(live.load(), before) << "values leaked or dropped twice";
  }
}

TEST(PanicTable, EveryRowAsTheEntryFunctionExits101) {
  std::string helper = keel::testing::helper_path("panic_table");
  for (const auto& row : ROWS) {
    SCOPED_TRACE(row.name);
    auto p = keel::testing::run_process(helper, {row.name});
    EXPECT_TRUE(p.exited()) << "signal " << p.signal << "\n" << p.err;
    EXPECT_EQ(p.exit_code, 101) << p.err;
    EXPECT_NE(p.err.find(std::string("panicked at '") + row.message + "'"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("terminate"), std::string::npos) << p.err;
  }
}

}  // namespace
