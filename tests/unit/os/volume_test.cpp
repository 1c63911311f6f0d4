// Volumes: free space in both of the system's forms, 8.3 names, and the
// kernel devices behind drives and volume names.
#include <gtest/gtest.h>

#include "os/clock.h"
#include "os/file.h"
#include "os/process.h"
#include "os/system.h"
#include "os/text.h"
#include "support/test_machine.h"

namespace {

class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { m_dir = vtest::ScratchFolder(); }
  // Takes the drive, colon and backslash, as in "C:\", so the scratch folder has to be on a drive
  // letter.
  std::string Root() const { return m_dir.substr(0, 3); }
  std::string m_dir;
};

TEST_F(VolumeTest, FreeSpaceInBytesAndInClusters) {
  ASSERT_TRUE(os::HasGetDiskFreeSpaceEx());
  os::DiskSpace space;
  ASSERT_EQ(os::GetDiskFreeSpaceEx(Root(), &space), os::kOk);
  EXPECT_GT(space.total, 0u);
  // The caller's share may be smaller than the volume, for instance under a disk quota, so only
  // the upper bound is checked.
  EXPECT_LE(space.availableToCaller, space.total);
  os::DiskClusters clusters;
  ASSERT_EQ(os::GetDiskFreeSpaceClusters(Root(), &clusters), os::kOk);
  EXPECT_GT(clusters.bytesPerSector, 0u);
  EXPECT_GT(clusters.totalClusters, 0u);
  std::uint64_t free = 0;
  ASSERT_EQ(os::GetDiskFreeSpace(Root(), &free), os::kOk);
  EXPECT_GT(free, 0u);
  // Relies on the machine having no drive Q.
  EXPECT_EQ(os::GetDiskFreeSpaceEx("Q:\\", &space), os::kErrorPathNotFound);
  EXPECT_EQ(os::GetDiskFreeSpaceClusters("Q:\\", &clusters), os::kErrorPathNotFound);
}

TEST_F(VolumeTest, HostVolumeSizesAndTheMissingLargeCall) {
  VTEST_REQUIRE_HOST();
  // Free bytes, then total bytes: 6 GiB and 20 GiB. Neither fits in 32 bits, so a size cut to its
  // low half would show.
  vtest::ConfigureMachine("[Volumes]\nC=6442450944,21474836480\n");
  os::DiskSpace space;
  ASSERT_EQ(os::GetDiskFreeSpaceEx("C:\\", &space), os::kOk);
  EXPECT_EQ(space.availableToCaller, 6442450944ull);
  EXPECT_EQ(space.total, 21474836480ull);
  os::DiskClusters clusters;
  ASSERT_EQ(os::GetDiskFreeSpaceClusters("C:\\", &clusters), os::kOk);
  // The first factor is widened so that the whole product is computed in 64 bits; in 32 bits
  // 6442450944 would wrap to 2147483648.
  EXPECT_EQ(
      std::uint64_t{clusters.freeClusters} * clusters.sectorsPerCluster * clusters.bytesPerSector,
      6442450944ull);
  // The first Windows 95 has only the old call.
  vtest::ConfigureMachine("[Windows]\nVersion=4.0.950\nPlatform=9x\n[Volumes]\nC=1073741824\n");
  EXPECT_FALSE(os::HasGetDiskFreeSpaceEx());
  EXPECT_EQ(os::GetDiskFreeSpaceEx("C:\\", &space), os::kErrorInvalidOrdinal);
  std::uint64_t free = 0;
  // The general call still has to answer when the large one is absent, here with exactly 1 GiB.
  ASSERT_EQ(os::GetDiskFreeSpace("C:\\", &free), os::kOk);
  EXPECT_EQ(free, 1073741824ull);
  vtest::ResetMachine();
}

TEST_F(VolumeTest, ShortNamesNameTheSameFile) {
  std::string longName = m_dir + "\\Long File Name.dll";
  ASSERT_EQ(os::WriteWholeFile(longName, "content"), os::kOk);
  // Starts as an error, so the check below passes only if the call itself reports success.
  os::Error error = 1;
  std::string shortPath = os::GetShortPathName(longName, &error);
  ASSERT_EQ(error, os::kOk);
  ASSERT_FALSE(shortPath.empty());
  std::string name = shortPath.substr(shortPath.rfind('\\') + 1);
  EXPECT_EQ(name.find(' '), std::string::npos);
  // Eight characters, a dot and three more make 12. The long name has 18, so returning it
  // unchanged would fail here.
  EXPECT_LE(name.size(), 12u);
  std::string content;
  ASSERT_TRUE(os::ReadWholeFile(shortPath, &content));
  EXPECT_EQ(content, "content");
  // A name that fits 8.3 is its own short name.
  ASSERT_EQ(os::WriteWholeFile(m_dir + "\\setup.ini", "x"), os::kOk);
  std::string plain = os::GetShortPathName(m_dir + "\\setup.ini");
  EXPECT_TRUE(os::EqualsNoCase(plain.substr(plain.rfind('\\') + 1), "setup.ini"));
  EXPECT_EQ(os::GetShortPathName(m_dir + "\\missing file.txt", &error), "");
  EXPECT_EQ(error, os::kErrorFileNotFound);
}

// Entries another process adds to a folder this one has looked into are
// found at once, by their names in other case and by their 8.3 names:
// after the folder stood still for a while, and right after a look.
TEST_F(VolumeTest, EntriesAnotherProcessAddsAreFoundAtOnce) {
  const std::string folder = m_dir + "\\Seen Folder";
  ASSERT_EQ(os::CreateDirectory(folder), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(folder + "\\Long First Name.txt", "1"), os::kOk);
  os::Sleep(50);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "Added Later " + std::to_string(round) + ".txt";
    const std::string asked = folder + "\\" + os::ToUpper(name);
    os::Error error = os::kOk;
    EXPECT_EQ(os::GetFileAttributes(asked, &error), os::kInvalidAttributes);
    EXPECT_EQ(error, os::kErrorFileNotFound);
    EXPECT_FALSE(os::GetShortPathName(folder + "\\Long First Name.txt").empty());
    os::Process child;
    const std::string line =
        "\"" + vtest::TestProgram("os_test_child") + "\" echo \"" + folder + "\\" + name + "\"";
    ASSERT_EQ(os::Process::Start(line, os::StartOptions{}, &child), os::kOk);
    ASSERT_EQ(child.Wait(60000), os::kOk);
    EXPECT_NE(os::GetFileAttributes(asked), os::kInvalidAttributes);
    const std::string shortPath = os::GetShortPathName(asked, &error);
    ASSERT_EQ(error, os::kOk);
    std::string content;
    EXPECT_TRUE(os::ReadWholeFile(shortPath, &content)) << shortPath;
    EXPECT_NE(content.find(name), std::string::npos) << content;
  }
}

TEST_F(VolumeTest, HostShortNamesAreNumberedLikeTheSystemsOwn) {
  VTEST_REQUIRE_HOST();
  ASSERT_EQ(os::CreateDirectory(m_dir + "\\Program Files"), os::kOk);
  // Creation order decides the numbers. Both names shorten to UPDATE, so the service, written
  // first, gets ~1 and the tool gets ~2.
  ASSERT_EQ(os::WriteWholeFile(m_dir + "\\Program Files\\updater service.exe", "1"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(m_dir + "\\Program Files\\updater tool.exe", "2"), os::kOk);
  std::string folder = os::GetShortPathName(m_dir + "\\Program Files");
  // The scratch folder is shortened too, since the parts of the path above the new folder may have
  // long names of their own.
  EXPECT_EQ(folder, os::GetShortPathName(m_dir) + "\\PROGRA~1");
  EXPECT_EQ(os::GetShortPathName(m_dir + "\\Program Files\\updater service.exe"),
            folder + "\\UPDATE~1.EXE");
  EXPECT_EQ(os::GetShortPathName(m_dir + "\\program files\\Updater Tool.exe"),
            folder + "\\UPDATE~2.EXE");
  std::string content;
  ASSERT_TRUE(os::ReadWholeFile(folder + "\\update~2.exe", &content));
  EXPECT_EQ(content, "2");
  EXPECT_EQ(os::GetShortPathName("C:\\"), "C:\\");
  // With short names turned off the call returns the long path unchanged, not an empty string.
  vtest::ConfigureMachine("[Machine]\nShortNames=0\n");
  EXPECT_EQ(os::GetShortPathName(m_dir + "\\Program Files"), m_dir + "\\Program Files");
  vtest::ResetMachine();
}

}  // namespace

namespace {

TEST(VolumeDevices, DrivesAndVolumesNameTheirKernelDevices) {
  std::string device;
  ASSERT_EQ(os::QueryDosDevice("C:", &device), os::kOk);
  EXPECT_EQ(device, "\\Device\\HarddiskVolume1");
  std::string volume;
  ASSERT_EQ(os::GetVolumeNameForVolumeMountPoint("C:\\", &volume), os::kOk);
  EXPECT_EQ(volume.rfind("\\\\?\\Volume{", 0), 0u) << volume;
  EXPECT_EQ(volume.back(), '\\');
  // A folder that is no mount point.
  EXPECT_NE(os::GetVolumeNameForVolumeMountPoint(os::WindowsDirectory() + "\\", &volume), os::kOk);
  EXPECT_NE(os::QueryDosDevice("Q:", &device), os::kOk);
}

}  // namespace
