/*
 * Checks that a slice converts to an array only when its length matches exactly, as a view onto
 * the same memory or as a copy, and that the error displays as expected.
 */
#include "keel/core/array.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keel/keel.hpp"

TEST(ArrayFromSlice, ExactLengthOnly) {
  int xs[5] = {1, 2, 3, 4, 5};
  auto four = keel::core::array::try_from_slice<4>(keel::Slice<int>(xs, 4));
  ASSERT_TRUE(four.is_ok());
  EXPECT_EQ(static_cast<void*>(*four), static_cast<void*>(xs));  // a view, no copy
  (**four)[3] = 40;
  EXPECT_EQ(xs[3], 40);
  // The longer length 5 must fail as well: a slice is not cut down to fit.
  for (keel::usize n : {0u, 3u, 5u}) {
    SCOPED_TRACE(n);
    auto r = keel::core::array::try_from_slice<4>(keel::Slice<int>(xs, n));
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(std::string(keel::format("{}", r.unwrap_err()).as_str()), "could not convert slice to array");
    EXPECT_EQ(std::string(keel::format("{:?}", r.unwrap_err()).as_str()), "TryFromSliceError(())");
  }
  int out[2] = {0, 0};
  EXPECT_TRUE(keel::core::array::try_copy_from_slice(keel::Slice<const int>(xs, 3), out).is_err());
  EXPECT_EQ(out[0], 0);
  EXPECT_TRUE(keel::core::array::try_copy_from_slice(keel::Slice<const int>(xs + 1, 2), out).is_ok());
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  // The text has 32 characters, so right alignment to 34 puts two spaces in front.
  EXPECT_EQ(std::string(keel::format("{:>34}", keel::core::array::TryFromSliceError{}).as_str()),
            "  could not convert slice to array");
}
