// The helpers of the checks before an operation: the Internet Explorer
// version test and the rights test's file.
#include <gtest/gtest.h>

#include <vector>

#include "driver/prechecks.h"
#include "driver/predecessor.h"
#include "os/file.h"
#include "support/test_machine.h"
#include "winops/base/path.h"

namespace {

// The major number decides first: 3.99.1 fails although 99 is above 1, and 10.0.1 passes although
// its minor is 0. Parts compare as numbers, so 4.01.1 counts as 4.1. The second number must be
// followed by more text to be accepted, so 4.1 fails where 4.1.0 passes.
TEST(IeVersionTest, MajorThenMinorOfTheFirstTwoNumbers) {
  struct Case {
    const char* version;
    bool atLeast41;
  };
  const Case cases[] = {
      {"6.0.2900.2180", true}, {"4.1.0", true},   {"4.01.1", true}, {"4.72.3110.8", true},
      {"4.0.950", false},      {"3.99.1", false}, {"10.0.1", true}, {"5.00.2919.6307", true},
      {"4.1", false},          {"", false},       {"6", false},     {"-1.5.0", false},
      {"x.y.z", false},        {"4..7", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VersionTextAtLeast(c.version, 4, 1), c.atLeast41) << c.version;
}

class RightsFileTest : public ::testing::Test {
 protected:
  std::string m_dir = vtest::ScratchFolder();
  // Lists files and folders alike, in the order the search returns them. The result of FindFiles
  // is dropped, so this is fit for comparing a single expected name.
  std::vector<std::string> Names() const {
    std::vector<os::FindData> entries;
    std::vector<std::string> names;
    os::FindFiles(JoinPath(m_dir, "*"), &entries);
    for (const auto& entry : entries)
      if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
    return names;
  }
};

TEST_F(RightsFileTest, MakesAFileOfItsOwnAndLeavesNothingBehind) {
  // A file of the old fixed name, which another user could have planted.
  const std::string planted = JoinPath(m_dir, "setuptest.tmp");
  ASSERT_EQ(os::WriteWholeFile(planted, "not setup's"), os::kOk);
  std::string tried;
  ASSERT_TRUE(CanCreateFileIn(m_dir, &tried));
  EXPECT_NE(tried, planted);
  // rfind with start 0 can match only at the beginning, so this is a prefix test; the rest of the
  // name is left open.
  EXPECT_EQ(tried.rfind(m_dir + "\\setuptest-", 0), 0u) << tried;
  // Only the planted file is left, so the trial file was deleted again after the test succeeded.
  EXPECT_EQ(Names(), std::vector<std::string>{"setuptest.tmp"});
  std::string content;
  ASSERT_TRUE(os::ReadWholeFile(planted, &content));
  EXPECT_EQ(content, "not setup's");
}

TEST_F(RightsFileTest, AFolderThatCannotTakeAFileIsRefused) {
  std::string tried;
  EXPECT_FALSE(CanCreateFileIn(JoinPath(m_dir, "missing"), &tried));
  // The path tried is handed back on failure too, so a caller can name it in a message.
  EXPECT_EQ(tried.rfind(m_dir + "\\missing\\setuptest-", 0), 0u) << tried;
  // A path that exists but is a file must be refused just like a missing one.
  ASSERT_EQ(os::WriteWholeFile(JoinPath(m_dir, "file"), ""), os::kOk);
  EXPECT_FALSE(CanCreateFileIn(JoinPath(m_dir, "file"), &tried));
}

}  // namespace
