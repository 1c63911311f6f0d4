/*
 * Checks the functions that join and split Windows paths, and the two that decide whether a name
 * or subfolder may become part of a path. Joining and splitting work on the text alone and accept
 * empty parts. IsPlainFileName judges a single component, and IsRelativeSubfolder asks for a chain
 * of such components.
 */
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

// Exactly one backslash ends up between folder and name, whichever side brings it, and an empty
// side adds none.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPathCases,
    ::testing::Values(JoinCase{"C:\\a", "b", "C:\\a\\b"}, JoinCase{"C:\\a\\", "b", "C:\\a\\b"},
                      JoinCase{"C:\\a", "\\b", "C:\\a\\b"}, JoinCase{"", "b", "b"},
                      JoinCase{"C:\\a", "", "C:\\a"},
                      // A quoted folder stays quoted around the joined path.
                      JoinCase{"\"C:\\a b\"", "x.exe", "\"C:\\a b\\x.exe\""},
                      // A name starting with a colon replaces the folder's last character.
                      JoinCase{"C:\\dirX", ":stream", "C:\\dir:stream"}));

// The root ends in a backslash even where the input has none, and the drive letter keeps its case.
// For a network path the root is server and share, or the server alone when no share follows.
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
  // Without a backslash the whole text is the file name and the folder is empty.
  EXPECT_EQ(FolderOf("b.exe"), "");
  EXPECT_EQ(FileNameOf("b.exe"), "b.exe");
}

}  // namespace

// Names from server files become paths only when they stay in their folder.
TEST(PlainNames, OnlyOneComponentThatStaysInItsFolder) {
  // Near misses that must pass: device numbers run from 1 to 9, so COM0 and LPT10 are ordinary
  // names, and dots inside a name do no harm.
  for (const char* name : {"Tasks.xml", "mrkResp.dat", "a", "name with blanks.txt", ".hidden",
                           "a..b", "COM0", "LPT10", "nulx"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  // Windows drops trailing dots and blanks, so "name." would open "name". Device names stay
  // reserved with an extension and in either case, hence "nul.txt" and "Con". A colon would start
  // a drive or a stream.
  for (const char* name : {"",         ".",           "..",     "...",     "..\\x",
                           "a\\b",     "a/b",         "C:x",    "C:\\x",   "\\\\server\\share",
                           "x:stream", "a*",          "a?",     "\"a\"",   "a<b",
                           "a>b",      "a|b",         "name.",  "name ",   "NUL",
                           "nul.txt",  "con.txt.bak", "Con",    "aux.dat", "PRN",
                           "com1",     "LPT9.log",    "CLOCK$", "conin$",  "tab\there"})
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  // 255 characters is the longest component Windows file systems take.
  EXPECT_FALSE(IsPlainFileName(std::string(256, 'a')));
  EXPECT_TRUE(IsPlainFileName(std::string(255, 'a')));
}

TEST(PlainNames, RelativeSubfoldersOfPlainComponents) {
  for (const char* folder : {"admin", "admin\\sub", "admin/sub/deeper"})
    EXPECT_TRUE(IsRelativeSubfolder(folder)) << folder;
  // A leading, doubled or trailing separator leaves an empty component, and "admin\..\.." would
  // climb out of the folder. A reserved name is refused at any depth.
  for (const char* folder :
       {"", "\\admin", "/admin", "admin\\", "admin//sub", "..", "admin\\..\\..",
        "C:", "C:\\Windows", "admin\\nul", "\\\\server\\share"})
    EXPECT_FALSE(IsRelativeSubfolder(folder)) << folder;
}
