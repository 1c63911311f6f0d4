// Version resources: the numbers windres puts into a program come back.
#include "os/file_version.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/file.h"
#include "support/pe_image.h"
#include "support/test_machine.h"

namespace {

class FileVersionTest : public ::testing::Test {
 protected:
  void SetUp() override { m_dir = vtest::ScratchFolder(); }
  std::string m_dir;
};

// Follows the order callers need: ask for the size, fetch a block of that size, then find the
// fixed info inside it.
TEST_F(FileVersionTest, FixedInfoOfAnImage) {
  std::string path = m_dir + "\\module.dll";
  vtest::PeVersion version;
  version.file[0] = 4;
  version.file[1] = 8;
  version.file[2] = 1290;
  version.file[3] = 7;
  ASSERT_EQ(os::WriteWholeFile(path, vtest::BuildPeImage(version)), os::kOk);
  // Starts as a failure, so the later kOk shows that the call itself reset it.
  os::Error error = 1;
  std::uint32_t size = os::GetFileVersionInfoSize(path, &error);
  ASSERT_NE(size, 0u) << error;
  EXPECT_EQ(error, os::kOk);
  // The buffer has 16 spare bytes, but the calls are told only the reported size.
  std::vector<char> data(size + 16);
  ASSERT_EQ(os::GetFileVersionInfo(path, size, data.data()), os::kOk);
  os::FixedFileInfo info;
  ASSERT_TRUE(os::VerQueryRoot(data.data(), size, &info));
  EXPECT_EQ(info.signature, os::kFixedFileInfoSignature);
  // Each 32-bit half packs two numbers, the first in the upper 16 bits: 4 and 8 give 0x00040008.
  EXPECT_EQ(info.fileVersionMs, 0x00040008u);
  EXPECT_EQ(info.fileVersionLs, (1290u << 16) | 7u);
  // The product numbers were not set above; 5, 6, 7 and 8 are what PeVersion holds by default.
  EXPECT_EQ(info.productVersionMs, 0x00050006u);
  EXPECT_EQ(info.productVersionLs, 0x00070008u);
}

TEST_F(FileVersionTest, FilesWithoutOne) {
  os::Error error = 0;
  EXPECT_EQ(os::GetFileVersionInfoSize(m_dir + "\\missing.dll", &error), 0u);
  EXPECT_EQ(error, os::kErrorFileNotFound);

  std::string bare = m_dir + "\\bare.dll";
  vtest::PeVersion none;
  none.withVersion = false;
  ASSERT_EQ(os::WriteWholeFile(bare, vtest::BuildPeImage(none)), os::kOk);
  EXPECT_EQ(os::GetFileVersionInfoSize(bare, &error), 0u);
  // Either code is accepted, since the lookup may miss the type or the data.
  EXPECT_TRUE(error == os::kErrorResourceDataNotFound || error == os::kErrorResourceTypeNotFound)
      << error;

  std::string text = m_dir + "\\readme.txt";
  ASSERT_EQ(os::WriteWholeFile(text, "no program at all"), os::kOk);
  EXPECT_EQ(os::GetFileVersionInfoSize(text, &error), 0u);
  // For a file that is no image only failure is required, not a particular code.
  EXPECT_NE(error, os::kOk);
}

TEST_F(FileVersionTest, ABlockThatIsNoVersionBlockHasNoRoot) {
  VTEST_REQUIRE_HOST();  // VerQueryValueA of garbage is undefined on Windows
  std::vector<char> junk(200, 'x');
  os::FixedFileInfo info;
  EXPECT_FALSE(os::VerQueryRoot(junk.data(), static_cast<std::uint32_t>(junk.size()), &info));
  // Ten bytes cannot hold the fixed info, so the length has to be checked before anything is read.
  EXPECT_FALSE(os::VerQueryRoot(junk.data(), 10, &info));
}

}  // namespace
