/*
 * Checks that the two exact words parse and that near misses fail with the expected display text
 * and description.
 */
#include "keel/core/str/parse.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keel/keel.hpp"

TEST(ParseBool, ExactWordsOnly) {
  EXPECT_EQ(*keel::core::str::parse_bool("true"), true);
  EXPECT_EQ(*keel::core::str::parse_bool("false"), false);
  // Covers the empty string, other case, outer spaces, digits, a word cut short and one run on.
  for (const char* bad : {"", "True", "FALSE", " true", "true ", "1", "0", "yes", "tru", "falsey"}) {
    SCOPED_TRACE(bad);
    auto r = keel::core::str::parse_bool(bad);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(std::string(keel::format("{}", r.unwrap_err()).as_str()), "provided string was not `true` or `false`");
    EXPECT_EQ(std::string(r.unwrap_err().description().data(), r.unwrap_err().description().len()), "failed to parse bool");
  }
}
