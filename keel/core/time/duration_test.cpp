/*
 * Checks the debug text, the checked and saturating arithmetic and the panic messages of Duration.
 * The formatting tests walk tables that pair a duration or an already formatted string with the
 * expected text, while the arithmetic test compares results directly and the last one expects each
 * expression to panic with a given message.
 */
#include "keel/core/time/duration.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keel/keel.hpp"
#include "keel/testing/panics.hpp"

using keel::core::time::Duration;

namespace {
// Built from pointer and length, so the comparison covers the full text without relying on a
// terminator.
std::string dbg(const keel::String& s) { return std::string(s.data(), s.len()); }
}  // namespace

TEST(Duration, DebugForms) {
  struct Case {
    Duration d;
    const char* plain;
  };
  // The rows sit on unit boundaries: 1000000ns is the first value shown in ms and 999999999ns the
  // last before seconds. Zero reaches no larger unit and falls to ns.
  const Case cases[] = {
      {Duration::from_millis(1500), "1.5s"},   {Duration::from_nanos(1000000), "1ms"},
      {Duration::from_nanos(1500), "1.5\xC2\xB5s"}, {Duration::from_nanos(7), "7ns"},
      {Duration(), "0ns"},                     {Duration::from_secs(1), "1s"},
      {Duration::make(3, 10), "3.00000001s"},  {Duration::from_nanos(999999999), "999.999999ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(dbg(keel::format("{:?}", c.d)), c.plain);
  }
}

TEST(Duration, DebugPrecisionRoundingAndWidth) {
  struct Case {
    const char* want;
    keel::String got;
  };
  // The rounding rows pin halves going up (1235ms to 1.24s), carries through nines into the whole
  // part (1999ms to 2.00s), and zeros past the ninth digit at precision 12. In the last row the
  // width of 9 counts the micro sign as one character: 6 characters and 3 spaces.
  const Case cases[] = {
      {"1.23s", keel::format("{:.2?}", Duration::from_millis(1234))},
      {"1.24s", keel::format("{:.2?}", Duration::from_millis(1235))},
      {"2.00s", keel::format("{:.2?}", Duration::from_millis(1999))},
      {"2s", keel::format("{:.0?}", Duration::from_millis(1500))},
      {"1s", keel::format("{:.0?}", Duration::from_millis(1400))},
      {"1.500000000000s", keel::format("{:.12?}", Duration::from_millis(1500))},
      {"+2ms", keel::format("{:+?}", Duration::from_millis(2))},
      {"1.5s      ", keel::format("{:10?}", Duration::from_millis(1500))},
      {"      1.5s", keel::format("{:>10?}", Duration::from_millis(1500))},
      {"***1.5s***", keel::format("{:*^10?}", Duration::from_millis(1500))},
      {"1.0s", keel::format("{:.1?}", Duration::make(0, 999999999) + Duration::from_nanos(1))},
      {"1000.0ms", keel::format("{:.1?}", Duration::from_nanos(999999999))},
      {"+1.5\xC2\xB5s   ", keel::format("{:+9?}", Duration::from_nanos(1500))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(dbg(c.got), c.want);
  }
}

TEST(Duration, CheckedArithmetic) {
  EXPECT_EQ(Duration::make(5, 999999999).checked_add(Duration::from_nanos(1)), Duration::from_secs(6));
  EXPECT_TRUE(Duration::MAX().checked_add(Duration::from_nanos(1)).is_none());
  EXPECT_EQ(Duration::from_secs(1).checked_sub(Duration::from_nanos(1)), Duration::make(0, 999999999));
  EXPECT_TRUE(Duration().checked_sub(Duration::from_nanos(1)).is_none());
  EXPECT_EQ(Duration::make(1, 500000000).checked_mul(3), Duration::make(4, 500000000));
  EXPECT_TRUE(Duration::from_secs(~0ull).checked_mul(2).is_none());
  EXPECT_EQ(Duration::from_secs(1).checked_div(3), Duration::make(0, 333333333));
  EXPECT_EQ(Duration::make(7, 0).checked_div(2), Duration::make(3, 500000000));
  EXPECT_TRUE(Duration::from_secs(1).checked_div(0).is_none());
  EXPECT_EQ(Duration::MAX().saturating_add(Duration::from_secs(1)), Duration::MAX());
  EXPECT_EQ(Duration().saturating_sub(Duration::from_secs(1)), Duration());
  // 2500000000 still fits a u32, and its two whole seconds carry over.
  EXPECT_EQ(Duration::make(0, 2500000000u), Duration::make(2, 500000000));
}

// The DeathTest suffix makes GoogleTest run this suite ahead of ordinary ones.
TEST(DurationDeathTest, PanicMessages) {
  KEEL_EXPECT_PANIC((void)(Duration::MAX() + Duration::from_nanos(1)), "overflow when adding durations");
  KEEL_EXPECT_PANIC((void)(Duration() - Duration::from_nanos(1)), "overflow when subtracting durations");
  KEEL_EXPECT_PANIC((void)(Duration::MAX() * 2u), "overflow when multiplying duration by scalar");
  KEEL_EXPECT_PANIC((void)(Duration::from_secs(1) / 0u), "divide by zero error when dividing duration by scalar");
  KEEL_EXPECT_PANIC((void)Duration::make(~0ull, 1000000000u), "overflow in Duration::new");
}
