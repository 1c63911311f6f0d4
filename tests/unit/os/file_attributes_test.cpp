// Attributes and times of files: kept by the volume, seen by every process.
#include <gtest/gtest.h>

#include "os/file.h"
#include "os/process.h"
#include "support/test_machine.h"

namespace {

// Each test starts with a new file "a.txt" of three bytes in its own scratch folder.
class AttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    m_file = m_dir + "\\a.txt";
    ASSERT_EQ(os::WriteWholeFile(m_file, "abc"), os::kOk);
  }
  std::uint32_t Attributes(const std::string& path) { return os::GetFileAttributes(path); }
  // The bits both platforms treat alike. Masking with them hides the others, such as the archive
  // bit, which would make plain comparisons differ between the machine and Wine.
  static constexpr std::uint32_t kKept = os::kAttrHidden | os::kAttrSystem | os::kAttrReadOnly;
  std::string m_dir, m_file;
};

TEST_F(AttributesTest, HiddenSystemReadOnlyRoundTrip) {
  struct {
    std::uint32_t set;
  } cases[] = {{os::kAttrHidden},
               {os::kAttrSystem},
               {os::kAttrReadOnly},
               {os::kAttrHidden | os::kAttrSystem | os::kAttrReadOnly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_EQ(os::SetFileAttributes(m_file, c.set), os::kOk);
    EXPECT_EQ(Attributes(m_file) & kKept, c.set);
    // kAttrNormal lies outside kKept, so a reset file reads as 0 under the mask. This also lifts
    // the read-only bit before the next case.
    ASSERT_EQ(os::SetFileAttributes(m_file, os::kAttrNormal), os::kOk);
    EXPECT_EQ(Attributes(m_file) & kKept, 0u);
  }
}

TEST_F(AttributesTest, AnotherProcessSeesThem) {
  // Another program of the machine sets them; this one reads them back.
  std::string line = "\"" + vtest::ToolProgram("vordahost") + "\" attrib \"" + m_file + "\" +h +s";
  os::Process process;
  ASSERT_EQ(os::Process::Start(line, os::StartOptions{true, false, false}, &process), os::kOk);
  ASSERT_EQ(process.Wait(60000), os::kOk);
  // Starts as a failure, so the check below passes only if a real exit code of 0 was stored.
  std::uint32_t code = 1;
  ASSERT_EQ(process.GetExitCode(&code), os::kOk);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(Attributes(m_file) & kKept, os::kAttrHidden | os::kAttrSystem);
}

TEST_F(AttributesTest, MovedFilesKeepThemDeletedFilesTakeThemAlong) {
  ASSERT_EQ(os::SetFileAttributes(m_file, os::kAttrHidden), os::kOk);
  ASSERT_EQ(os::MoveFile(m_file, m_dir + "\\b.txt"), os::kOk);
  EXPECT_EQ(Attributes(m_dir + "\\b.txt") & kKept, os::kAttrHidden);
  ASSERT_EQ(os::DeleteFile(m_dir + "\\b.txt"), os::kOk);
  // The name was hidden a moment ago, but attributes belong to the file and not to its name: the
  // new file starts without them.
  ASSERT_EQ(os::WriteWholeFile(m_dir + "\\b.txt", "again"), os::kOk);
  EXPECT_EQ(Attributes(m_dir + "\\b.txt") & kKept, 0u);
}

TEST_F(AttributesTest, ListingsReportThem) {
  ASSERT_EQ(os::SetFileAttributes(m_file, os::kAttrHidden | os::kAttrReadOnly), os::kOk);
  std::vector<os::FindData> entries;
  ASSERT_EQ(os::FindFiles(m_dir + "\\a.txt", &entries), os::kOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attributes & kKept, os::kAttrHidden | os::kAttrReadOnly);
  // Windows refuses to delete a read-only file, so the bit is taken off again.
  os::SetFileAttributes(m_file, os::kAttrNormal);
}

TEST_F(AttributesTest, FolderAttribute) {
  ASSERT_EQ(os::CreateDirectory(m_dir + "\\sub"), os::kOk);
  EXPECT_TRUE(Attributes(m_dir + "\\sub") & os::kAttrDirectory);
  ASSERT_EQ(os::SetFileAttributes(m_dir + "\\sub", os::kAttrHidden), os::kOk);
  // The call passed only the hidden bit, yet the folder remains a folder: the directory bit cannot
  // be cleared by setting attributes.
  EXPECT_EQ(Attributes(m_dir + "\\sub") & (os::kAttrHidden | os::kAttrDirectory),
            os::kAttrHidden | os::kAttrDirectory);
}

TEST_F(AttributesTest, TimesRoundTrip) {
  // Both times count units of 100 nanoseconds since 1601, as Windows file times do.
  const std::uint64_t creation = 125911584000000000ull;  // 2000-01-01
  const std::uint64_t write = 128790144000000000ull;     // 2009-02-13 16:00
  {
    // The inner scope ends the writing handle, so the times are read back through a second one
    // opened afterwards.
    os::Error error = 0;
    os::File file = os::File::Open(m_file, os::FileAccess::kReadWrite,
                                   os::FileDisposition::kOpenExisting, os::kShareRead, &error);
    ASSERT_TRUE(file.IsOpen()) << error;
    ASSERT_EQ(file.SetTimes(&creation, nullptr, &write), os::kOk);
  }
  os::Error error = 0;
  os::File file = os::File::Open(m_file, os::FileAccess::kRead, os::FileDisposition::kOpenExisting,
                                 os::kShareAll, &error);
  ASSERT_TRUE(file.IsOpen());
  std::uint64_t gotCreation = 0, gotWrite = 0;
  ASSERT_EQ(file.GetTimes(&gotCreation, nullptr, &gotWrite), os::kOk);
  EXPECT_EQ(gotWrite, write);
  // Wine's volumes keep no creation time: it reports the last write.
  if (vtest::IsHost()) {
    EXPECT_EQ(gotCreation, creation);
  }
  std::uint32_t seconds = 0;
  ASSERT_EQ(os::GetFileWriteTime(m_file, &seconds), os::kOk);
  // The same moment as `write` in seconds since 1970: 128790144000000000 / 10000000 = 12879014400,
  // less the 11644473600 seconds between 1601 and 1970.
  EXPECT_EQ(seconds, 1234540800u);
}

// Windows rules Wine does not follow (it keeps the archive bit on every file
// and overwrites hidden files).
TEST_F(AttributesTest, HostFollowsWindowsOnNormalAndHiddenFiles) {
  VTEST_REQUIRE_HOST();
  // Compared without the mask, since here the archive bit is the point.
  EXPECT_EQ(Attributes(m_file), os::kAttrArchive);  // new files wait for a backup
  ASSERT_EQ(os::SetFileAttributes(m_file, os::kAttrNormal), os::kOk);
  EXPECT_EQ(Attributes(m_file), os::kAttrNormal);
  ASSERT_EQ(os::WriteWholeFile(m_file, "changed"), os::kOk);
  // Writing sets the archive bit again and drops the normal mark, which is valid only when no
  // other attribute is set.
  EXPECT_EQ(Attributes(m_file), os::kAttrArchive);
  ASSERT_EQ(os::SetFileAttributes(m_file, os::kAttrHidden), os::kOk);
  // Windows denies creating over a hidden file unless the caller asks for the hidden attribute
  // too; CopyFile below meets the same rule.
  EXPECT_EQ(os::WriteWholeFile(m_file, "over"), os::kErrorAccessDenied);  // CREATE_ALWAYS
  ASSERT_EQ(os::WriteWholeFile(m_dir + "\\src.txt", "src"), os::kOk);
  EXPECT_EQ(os::CopyFile(m_dir + "\\src.txt", m_file, false), os::kErrorAccessDenied);
  ASSERT_EQ(os::SetFileAttributes(m_file, os::kAttrNormal), os::kOk);
  EXPECT_EQ(os::CopyFile(m_dir + "\\src.txt", m_file, false), os::kOk);
}

}  // namespace
