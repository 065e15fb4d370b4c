/*
 * Checks that paths cross between keel and std::filesystem with their bytes unchanged, and that a
 * file written through a borrowed standard path is found again by a directory listing.
 */
#include "keel/std/path_std.hpp"

#include <gtest/gtest.h>

#include <string>

#include "keel/std/fs.hpp"
#include "keel/testing/testing.hpp"

namespace kp = keel::std::path;

TEST(PathStd, RoundTripsEveryByte) {
  for (std::string raw : {std::string("/usr/lib"), std::string("rel/\xff\xfe/x.tar.gz"), std::string(""),
                          std::string("a//b/./c/"), std::string("\xc3\xa9t\xc3\xa9")}) {
    SCOPED_TRACE(raw);
    // p borrows raw's bytes, so raw must stay alive and unchanged while p is in use.
    kp::Path p = kp::path_of(raw);
    std::filesystem::path sp = kp::to_std_path(p);
    EXPECT_EQ(sp.native(), raw);
    kp::PathBuf back = kp::from_std_path(sp);
    EXPECT_EQ(kp::as_string_view(back), raw);
    EXPECT_EQ(kp::as_string_view(kp::as_path(sp)), raw);
    EXPECT_EQ(kp::as_string_view(back.as_os_string()), raw);
    EXPECT_EQ(kp::as_string_view(kp::os_str_of(raw)), raw);
    // The same file name on both sides, where both define one.
    if (!raw.empty() && raw.back() != '/') EXPECT_EQ(kp::as_string_view(p.file_name().unwrap()), sp.filename().native());
  }
}

// keel files and standard paths meet in existing C++ code.
TEST(PathStd, FilesThroughStandardPaths) {
  keel::testing::TempDir dir;
  std::filesystem::path sp = std::filesystem::path(dir.path()) / "made by keel";
  ASSERT_TRUE(keel::std::fs::write(kp::as_path(sp), keel::core::str::Str("hi")).is_ok());
  EXPECT_EQ(std::filesystem::file_size(sp), 2u);
  // parent_path() returns a temporary that lives to the end of this statement, so the borrowed
  // keel path is valid just for the read_dir call.
  auto entries = keel::std::fs::read_dir(kp::as_path(sp.parent_path())).unwrap();
  auto e = entries.next().unwrap().unwrap();
  EXPECT_EQ(kp::to_std_path(e.path()), sp);
}
