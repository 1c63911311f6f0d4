// The checks of a folder typed on the destination page.
#include "winops/install_folder.h"

#include <gtest/gtest.h>

#include "os/system.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "winops/base/registry_ops.h"

namespace {

TEST(InstallFolder, SeparatorsAreCleaned) {
  EXPECT_EQ(NormalizePathSeparators("c:/program files//vorda"), "c:\\program files\\vorda");
  EXPECT_EQ(NormalizePathSeparators("\\\\server\\share"), "\\server\\share");
  EXPECT_EQ(NormalizePathSeparators("C:\\\\\\a/\\b\\"), "C:\\a\\b\\");
  EXPECT_EQ(NormalizePathSeparators("C:\\folder", 5), "C:\\f");
  EXPECT_EQ(NormalizePathSeparators("", 1), "");
}

// The Windows folder and what is below it, the program-files folder itself,
// anything below the user's profile, a path too short to be a folder, and a
// network path (unless the command line lets any drive type be) are no
// place for the product.
TEST(InstallFolder, TheFoldersTheProductMayNotGoTo) {
  SGW32P& sg = TheSettings();
  std::string windows = os::WindowsDirectory();
  // The folder the system names as the program files' ("ProgramFilesDir").
  std::string programFiles;
  ASSERT_EQ(GetRegString(os::RegRoot::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion",
                         "ProgramFilesDir", &programFiles, 260, false),
            os::kOk);
  std::string profile;
  ASSERT_TRUE(os::GetEnvironment("USERPROFILE", &profile));
  const struct {
    std::string path;
    bool valid;
  } cases[] = {
      {windows, false},
      {windows + "\\system32\\vorda", false},
      {programFiles, false},
      {programFiles + "\\Merak Software\\Vorda4", true},
      {profile + "\\vorda", false},
      {"D:\\", false},
      {"C:\\Vorda", true},
      {"\\\\server\\share\\vorda", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidInstallFolder(c.path), c.valid) << c.path;
  // Windows folders compare ignoring case.
  EXPECT_FALSE(IsValidInstallFolder(windows + "\\VORDA"));
  sg.m_bIgnoreDriveType = true;
  EXPECT_TRUE(IsValidInstallFolder("\\\\server\\share\\vorda"));
  sg.m_bIgnoreDriveType = false;
  std::string shown;
  EXPECT_EQ(DisplayPathOf("C:\\Vorda\\Sub", &shown), 0u);
  EXPECT_EQ(shown, "C:\\Vorda\\Sub");
}

}  // namespace
