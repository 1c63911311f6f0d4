// The lines of the additional-files list: five fields, and names that stay
// in the administrator folder and below the server root.
#include "update/additional_files.h"

#include <gtest/gtest.h>

#include <cstring>

#include "log/setup_log.h"
#include "pkg/errors.h"

namespace {

// One record serves all three lines, so each successful parse has to replace what the one before
// it left.
TEST(AdditionalFiles, AGoodLine) {
  AdditionalFile file;
  // The blanks around the name are dropped, and the digest may mix upper and lower case. Its 32
  // digits are read in pairs: the first pair, 01, is byte 0 and the last, 89, is byte 15.
  ASSERT_EQ(ParseAdditionalFileLine(
                "admin, Tasks.xml ,1864,0123456789abcdefABCDEF0123456789,1229385600", &file),
            0u);
  EXPECT_EQ(file.m_strRemoteFolder, "admin");
  EXPECT_EQ(file.m_strName, "Tasks.xml");
  EXPECT_EQ(file.m_dwSize, 1864u);
  EXPECT_EQ(file.m_btMd5[0], 0x01);
  EXPECT_EQ(file.m_btMd5[15], 0x89);
  EXPECT_EQ(file.m_dwTime, 1229385600u);
  EXPECT_EQ(file.RemotePath(), "admin\\Tasks.xml");
  // A slash inside the folder is kept as given; only the joint to the name is a backslash.
  ASSERT_EQ(
      ParseAdditionalFileLine("admin/lists,a.txt,0,00000000000000000000000000000000,0", &file), 0u);
  EXPECT_EQ(file.RemotePath(), "admin/lists\\a.txt");
  // An empty folder adds no separator, so the path does not begin with a backslash.
  ASSERT_EQ(ParseAdditionalFileLine(",root.txt,1,00000000000000000000000000000000,0", &file), 0u);
  EXPECT_EQ(file.RemotePath(), "root.txt");
}

TEST(AdditionalFiles, LinesThatAreRejected) {
  const char* const lines[] = {
      "admin,Tasks.xml,1864",                                   // three fields
      "admin,Tasks.xml,1864,0123456789abcdef0123456789abcdef",  // four
      "admin,..\\..\\Windows\\win.ini,10,0123456789abcdef0123456789abcdef,0",
      "admin,C:\\boot.ini,10,0123456789abcdef0123456789abcdef,0",
      "admin,sub\\x.txt,10,0123456789abcdef0123456789abcdef,0",
      "admin,..,10,0123456789abcdef0123456789abcdef,0",
      "admin,CON,10,0123456789abcdef0123456789abcdef,0",
      "admin,x.txt:stream,10,0123456789abcdef0123456789abcdef,0",
      "..\\..\\etc,x.txt,10,0123456789abcdef0123456789abcdef,0",
      "\\\\server\\share,x.txt,10,0123456789abcdef0123456789abcdef,0",
      "admin,x.txt,ten,0123456789abcdef0123456789abcdef,0",
      "admin,x.txt,99999999999,0123456789abcdef0123456789abcdef,0",
      "admin,x.txt,10,0123456789abcdef0123456789abcdeg,0",
      "admin,x.txt,10,0123456789abcdef,0",
      "admin,x.txt,10,0123456789abcdef0123456789abcdef,-5",
  };
  // Among the bad numbers, 99999999999 is above the 32-bit limit of 4294967295.
  for (const char* line : lines) {
    AdditionalFile file;
    // A marker value: a rejected line must leave the caller's record as it was.
    file.m_strName = "before";
    const std::size_t logged = TheLog().Entries().size();
    EXPECT_EQ(ParseAdditionalFileLine(line, &file), pkg::ERR_BAD_PACKAGE) << line;
    EXPECT_EQ(file.m_strName, "before") << line;
    // The log must have grown, otherwise the last entry read below could belong to the previous
    // line.
    ASSERT_GT(TheLog().Entries().size(), logged) << line;
    EXPECT_NE(TheLog().Entries().back().text.find(line), std::string::npos) << line;
  }
}

}  // namespace
