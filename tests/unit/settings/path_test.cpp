#include <gtest/gtest.h>

#include "winops/base/path.h"

namespace {

struct JoinCase {
  const char *folder, *name, *joined;
};

class JoinPathCases : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathCases, Joins) {
  EXPECT_EQ(JoinPath(GetParam().folder, GetParam().name), GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPathCases,
    ::testing::Values(JoinCase{"C:\\a", "b", "C:\\a\\b"}, JoinCase{"C:\\a\\", "b", "C:\\a\\b"},
                      JoinCase{"C:\\a", "\\b", "C:\\a\\b"}, JoinCase{"", "b", "b"},
                      JoinCase{"C:\\a", "", "C:\\a"},
                      // A quoted folder stays quoted around the joined path.
                      JoinCase{"\"C:\\a b\"", "x.exe", "\"C:\\a b\\x.exe\""},
                      // A name starting with a colon replaces the folder's last character.
                      JoinCase{"C:\\dirX", ":stream", "C:\\dir:stream"}));

TEST(PathRoot, DrivesAndShares) {
  EXPECT_EQ(PathRoot("C:\\Program Files\\x"), "C:\\");
  EXPECT_EQ(PathRoot("d:"), "d:\\");
  EXPECT_EQ(PathRoot("\\\\server\\share\\dir\\file"), "\\\\server\\share\\");
  EXPECT_EQ(PathRoot("\\\\server\\share"), "\\\\server\\share\\");
  EXPECT_EQ(PathRoot("\\\\server"), "\\\\server\\");
}

TEST(FolderOf, SplitsAtLastBackslash) {
  EXPECT_EQ(FolderOf("C:\\a\\b.exe"), "C:\\a");
  EXPECT_EQ(FileNameOf("C:\\a\\b.exe"), "b.exe");
  EXPECT_EQ(FolderOf("b.exe"), "");
  EXPECT_EQ(FileNameOf("b.exe"), "b.exe");
}

}  // namespace
