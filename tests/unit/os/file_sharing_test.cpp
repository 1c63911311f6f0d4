// Sharing: what another process's open handle allows. The holder is a
// separate program (vordahost hold) on both platforms, as a running program
// of the machine would hold the file.
#include <gtest/gtest.h>

#include "os/file.h"
#include "support/machine_actions.h"
#include "support/test_machine.h"

namespace {

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    m_file = m_dir + "\\held.dll";
    m_other = m_dir + "\\other.dll";
    ASSERT_EQ(os::WriteWholeFile(m_file, "old"), os::kOk);
    ASSERT_EQ(os::WriteWholeFile(m_other, "new"), os::kOk);
  }
  std::string m_dir, m_file, m_other;
};

struct Case {
  const char* share;
  os::Error remove;     // DeleteFile of the held file
  os::Error moveAway;   // MoveFile of the held file to a new name
  os::Error replace;    // MoveFileEx of another file onto it
  os::Error copyOnto;   // CopyFile of another file onto it
  os::Error openRead;   // opening it to read, sharing everything
  os::Error openWrite;  // opening it to write, sharing everything
};

// Each side's access must be allowed by the other's share mode; a file is
// replaced or removed only when its holders share deletion (and a target in
// use is never replaced: 5, not 32).
constexpr Case kCases[] = {
    {"none", 32, 32, 5, 32, 32, 32},
    {"read", 32, 32, 5, 32, 0, 32},
    {"readwrite", 32, 32, 5, 0, 0, 0},
};

TEST_F(SharingTest, AnotherProcessHoldingTheFileDecidesWhatWorks) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.share);
    vtest::FileHolder holder;
    ASSERT_TRUE(holder.Start(m_file, c.share));
    EXPECT_EQ(os::DeleteFile(m_file), c.remove);
    EXPECT_EQ(os::MoveFile(m_file, m_dir + "\\moved.dll"), c.moveAway);
    EXPECT_EQ(os::MoveFileEx(m_other, m_file, os::kMoveReplaceExisting), c.replace);
    EXPECT_EQ(os::CopyFile(m_other, m_file, false), c.copyOnto);
    os::Error error = 0;
    os::File reader = os::File::Open(m_file, os::FileAccess::kRead,
                                     os::FileDisposition::kOpenExisting, os::kShareAll, &error);
    EXPECT_EQ(error, c.openRead);
    reader.Close();
    os::File writer = os::File::Open(m_file, os::FileAccess::kWrite,
                                     os::FileDisposition::kOpenExisting, os::kShareAll, &error);
    EXPECT_EQ(error, c.openWrite);
    writer.Close();
    // Reading a copy of the held file is fine while it shares reading.
    EXPECT_EQ(os::CopyFile(m_file, m_dir + "\\copy.dll", false), c.openRead);
    os::DeleteFile(m_dir + "\\copy.dll");
    ASSERT_EQ(os::WriteWholeFile(m_other, "new"), os::kOk);
  }
}

TEST_F(SharingTest, SharingDeletionLetsTheFileMove) {
  vtest::FileHolder holder;
  ASSERT_TRUE(holder.Start(m_file, "all"));
  EXPECT_EQ(os::MoveFile(m_file, m_dir + "\\moved.dll"), os::kOk);
  EXPECT_TRUE(os::PathExists(m_dir + "\\moved.dll"));
}

TEST_F(SharingTest, TheHoldEndsWithTheProcess) {
  vtest::FileHolder holder;
  ASSERT_TRUE(holder.Start(m_file, "none"));
  ASSERT_EQ(os::DeleteFile(m_file), os::kErrorSharingViolation);
  // Ended without closing anything: the system drops the handle with it.
  holder.Stop();
  EXPECT_EQ(os::MoveFileEx(m_other, m_file, os::kMoveReplaceExisting), os::kOk);
  std::string content;
  ASSERT_TRUE(os::ReadWholeFile(m_file, &content));
  EXPECT_EQ(content, "new");
}

TEST_F(SharingTest, HandlesOfThisProcessCountToo) {
  os::Error error = 0;
  os::File file = os::File::Open(m_file, os::FileAccess::kReadWrite,
                                 os::FileDisposition::kOpenExisting, os::kShareRead, &error);
  ASSERT_TRUE(file.IsOpen()) << error;
  EXPECT_EQ(os::DeleteFile(m_file), os::kErrorSharingViolation);
  os::File second = os::File::Open(m_file, os::FileAccess::kRead,
                                   os::FileDisposition::kOpenExisting, os::kShareRead, &error);
  EXPECT_EQ(error, os::kErrorSharingViolation);  // the first handle writes
  file.Close();
  EXPECT_EQ(os::DeleteFile(m_file), os::kOk);
}

TEST_F(SharingTest, AFolderWithAnOpenFileDoesNotMove) {
  VTEST_REQUIRE_HOST();  // Wine lets the folder move
  ASSERT_EQ(os::CreateDirectory(m_dir + "\\sub"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(m_dir + "\\sub\\f.txt", "x"), os::kOk);
  vtest::FileHolder holder;
  ASSERT_TRUE(holder.Start(m_dir + "\\sub\\f.txt", "read"));
  EXPECT_EQ(os::MoveFile(m_dir + "\\sub", m_dir + "\\sub2"), os::kErrorAccessDenied);
  holder.Stop();
  EXPECT_EQ(os::MoveFile(m_dir + "\\sub", m_dir + "\\sub2"), os::kOk);
  EXPECT_TRUE(os::PathExists(m_dir + "\\sub2\\f.txt"));
}

}  // namespace
