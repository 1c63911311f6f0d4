// The shell facility on both platforms: the special folders and their
// "Shell Folders" values, drive types, DOS devices and volume names,
// reparse points, display names and module strings, shell links in the
// binary form one reader reads from both platforms, the folder browser of
// the emulated machine. Under Wine: a Vista-form machine (a fresh prefix),
// no junction data (a host link reads as no reparse point, 4390), no
// localized names (SHGetLocalizedName is not implemented); the removable
// drive D: of the test prefix.
#include "os/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/registry.h"
#include "os/shell_link_file.h"
#include "os/system.h"
#include "os/text.h"
#include "support/pe_image.h"
#include "support/test_machine.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

constexpr const char* kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && os::EqualsNoCase(text.substr(text.size() - end.size()), end);
}

std::string ShellFolderValue(os::RegRoot root, const char* name) {
  os::RegKey key;
  std::string value;
  if (os::RegKey::Open(root, kShellFolders, os::kKeyRead, &key) == os::kOk)
    (void)key.GetString(name, &value);
  return value;
}

struct FolderCase {
  os::RegRoot root;
  const char* value;
  int csidl;
};
const FolderCase kFolders[] = {
    {os::RegRoot::kCurrentUser, "Desktop", os::kCsidlDesktopDirectory},
    {os::RegRoot::kCurrentUser, "Start Menu", os::kCsidlStartMenu},
    {os::RegRoot::kCurrentUser, "Programs", os::kCsidlPrograms},
    {os::RegRoot::kLocalMachine, "Common Desktop", os::kCsidlCommonDesktopDirectory},
    {os::RegRoot::kLocalMachine, "Common Start Menu", os::kCsidlCommonStartMenu},
    {os::RegRoot::kLocalMachine, "Common Programs", os::kCsidlCommonPrograms},
};

// The registry values the product reads name the folders the shell knows,
// and the folders are there.
void ExpectShellFoldersAgree() {
  for (const FolderCase& c : kFolders) {
    std::string shell;
    ASSERT_TRUE(os::GetSpecialFolderPath(c.csidl, &shell)) << c.value;
    EXPECT_TRUE(os::EqualsNoCase(ShellFolderValue(c.root, c.value), shell)) << c.value;
    EXPECT_TRUE(os::DirectoryExists(shell)) << shell;
  }
  std::string menu, programs;
  ASSERT_TRUE(os::GetSpecialFolderPath(os::kCsidlCommonStartMenu, &menu));
  ASSERT_TRUE(os::GetSpecialFolderPath(os::kCsidlCommonPrograms, &programs));
  EXPECT_TRUE(os::EqualsNoCase(programs, menu + "\\Programs"));
}

TEST(ShellFolders, TheRegistryValuesNameTheShellsFolders) {
  if (vtest::IsHost()) vtest::ResetMachine();
  ExpectShellFoldersAgree();
  std::string profile, variable;
  ASSERT_TRUE(os::GetSpecialFolderPath(os::kCsidlProfile, &profile));
  ASSERT_TRUE(os::GetEnvironment("USERPROFILE", &variable));
  EXPECT_TRUE(os::EqualsNoCase(profile, variable));
  if (!vtest::IsHost()) {
    // A fresh prefix is a machine of the Vista form.
    EXPECT_TRUE(EndsWith(ShellFolderValue(os::RegRoot::kCurrentUser, "Start Menu"),
                         "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"));
  }
}

struct FormCase {
  const char* machine;
  const char* desktop;
  const char* programs;
  const char* commonDesktop;
  const char* commonPrograms;
};

TEST(ShellFolders, TheXpAndTheVistaFormsAndThe9xLine) {
  VTEST_REQUIRE_HOST();
  const FormCase cases[] = {
      {"", "C:\\Documents and Settings\\user\\Desktop",
       "C:\\Documents and Settings\\user\\Start Menu\\Programs",
       "C:\\Documents and Settings\\All Users\\Desktop",
       "C:\\Documents and Settings\\All Users\\Start Menu\\Programs"},
      {"[Windows]\nVersion=6.0.6002\n", "C:\\Users\\user\\Desktop",
       "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
       "C:\\Users\\Public\\Desktop", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {"[Windows]\nVersion=4.10.2222\nPlatform=9x\n", "C:\\WINDOWS\\Profiles\\user\\Desktop",
       "C:\\WINDOWS\\Profiles\\user\\Start Menu\\Programs", "", ""},
  };
  for (const FormCase& c : cases) {
    vtest::ConfigureMachine(c.machine);
    EXPECT_EQ(ShellFolderValue(os::RegRoot::kCurrentUser, "Desktop"), c.desktop) << c.machine;
    EXPECT_EQ(ShellFolderValue(os::RegRoot::kCurrentUser, "Programs"), c.programs);
    EXPECT_EQ(ShellFolderValue(os::RegRoot::kLocalMachine, "Common Desktop"), c.commonDesktop);
    EXPECT_EQ(ShellFolderValue(os::RegRoot::kLocalMachine, "Common Programs"), c.commonPrograms);
    EXPECT_TRUE(os::DirectoryExists(c.programs));
    std::string profile;
    // The 9x shell knows no profile folder, nor folders of all users.
    EXPECT_EQ(os::GetSpecialFolderPath(os::kCsidlProfile, &profile), *c.commonDesktop != '\0');
    if (*c.commonDesktop) ExpectShellFoldersAgree();
  }
  vtest::ResetMachine();
}

// A drive letter the machine does not have.
char MissingDrive() {
  const std::uint32_t drives = os::GetLogicalDrives();
  for (char letter = 'Y'; letter > 'C'; --letter)
    if (!(drives & (1u << (letter - 'A')))) return letter;
  return 0;
}

TEST(Drives, TypesOfTheDrives) {
  if (vtest::IsHost()) vtest::ConfigureMachine("[Drives]\nD=removable\nE=cdrom\nF=remote\n");
  EXPECT_EQ(os::GetDriveType("C:\\"), os::kDriveFixed);
  EXPECT_TRUE(os::GetLogicalDrives() & (1u << 2));
  // The test prefix's D: is a removable drive (Wine's drive settings).
  EXPECT_EQ(os::GetDriveType("D:\\"), os::kDriveRemovable);
  EXPECT_TRUE(os::GetLogicalDrives() & (1u << 3));
  const char missing = MissingDrive();
  ASSERT_NE(missing, 0);
  EXPECT_EQ(os::GetDriveType(std::string(1, missing) + ":\\"), os::kDriveNoRootDir);
  EXPECT_FALSE(os::GetLogicalDrives() & (1u << (missing - 'A')));
  if (vtest::IsHost()) {
    EXPECT_EQ(os::GetDriveType("E:\\"), os::kDriveCdrom);
    EXPECT_EQ(os::GetDriveType("F:\\"), os::kDriveRemote);
#ifndef _WIN32
    ASSERT_EQ(::mkdir((vtest::MachineRoot() + "/unc").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((vtest::MachineRoot() + "/unc/server").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((vtest::MachineRoot() + "/unc/server/share").c_str(), 0755), 0);
#endif
    EXPECT_EQ(os::GetDriveType("\\\\server\\share\\"), os::kDriveRemote);
    EXPECT_EQ(os::GetDriveType("\\\\server\\other\\"), os::kDriveNoRootDir);
    // Only a root names a drive.
    EXPECT_EQ(os::GetDriveType("C:\\WINDOWS\\"), os::kDriveNoRootDir);
    vtest::ResetMachine();
  }
}

TEST(Drives, ADriveAndItsVolumeNameAreOneDevice) {
  std::u16string c, volume, missing;
  ASSERT_EQ(os::QueryDosDevice(u"C:", &c), os::kOk);
  EXPECT_EQ(c.rfind(u"\\Device\\", 0), 0u);
  ASSERT_EQ(os::QueryDosDevice(u"Volume{00000000-0000-0000-0000-000000000043}", &volume), os::kOk);
  EXPECT_EQ(volume, c);
  std::u16string d;
  ASSERT_EQ(os::QueryDosDevice(u"D:", &d), os::kOk);
  EXPECT_NE(d, c);
  const char letter = MissingDrive();
  EXPECT_EQ(os::QueryDosDevice(os::ToUtf16(std::string(1, letter) + ":"), &missing),
            os::kErrorFileNotFound);
}

class ReparsePointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    ASSERT_EQ(os::CreateDirectory(m_dir + "\\target"), os::kOk);
  }
  std::string m_dir;
};

TEST_F(ReparsePointTest, AFolderIsNoneAndAMissingPathIsNotFound) {
  os::ReparsePoint point;
  EXPECT_EQ(os::ReadReparsePoint(os::ToUtf16(m_dir + "\\target"), &point),
            os::kErrorNotAReparsePoint);
  EXPECT_EQ(os::ReadReparsePoint(os::ToUtf16(m_dir + "\\none"), &point), os::kErrorFileNotFound);
}

TEST_F(ReparsePointTest, AJunctionNamesItsTarget) {
  ASSERT_TRUE(vtest::MakeLink(m_dir + "\\junction", m_dir + "\\target"));
  os::ReparsePoint point;
  const os::Error error =
      os::ReadReparsePoint(os::ToUtf16("\\\\?\\" + m_dir + "\\junction"), &point);
  if (!vtest::IsHost()) {
    // Wine shows a host link as a reparse point whose data it cannot give.
    EXPECT_EQ(error, os::kErrorNotAReparsePoint);
    return;
  }
  ASSERT_EQ(error, os::kOk);
  EXPECT_EQ(point.tag, os::kReparseTagMountPoint);
  EXPECT_EQ(os::FromUtf16(point.substituteName), "\\??\\" + m_dir + "\\target");
  EXPECT_EQ(os::FromUtf16(point.printName), m_dir + "\\target");
}

TEST_F(ReparsePointTest, MountPointsNameTheirVolume) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Drives]\nD=fixed\n");
  os::ReparsePoint point;
  ASSERT_TRUE(vtest::MakeLink(m_dir + "\\mounted", "D:\\"));
  ASSERT_EQ(os::ReadReparsePoint(os::ToUtf16(m_dir + "\\mounted"), &point), os::kOk);
  EXPECT_EQ(point.tag, os::kReparseTagMountPoint);
  EXPECT_EQ(os::FromUtf16(point.substituteName),
            "\\??\\Volume{00000000-0000-0000-0000-000000000044}\\");
#ifndef _WIN32
  // A volume without a drive letter.
  const std::string guid = "{5b1c2e3a-0000-4000-8000-00000000a11e}";
  ASSERT_EQ(::mkdir((vtest::MachineRoot() + "/volumes").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((vtest::MachineRoot() + "/volumes/" + guid).c_str(), 0755), 0);
  ASSERT_EQ(os::CreateDirectory("\\\\?\\Volume" + guid + "\\Vorda"), os::kOk);
  ASSERT_TRUE(vtest::MakeLink(m_dir + "\\letterless", "\\\\?\\Volume" + guid + "\\"));
  ASSERT_EQ(os::ReadReparsePoint(os::ToUtf16(m_dir + "\\letterless"), &point), os::kOk);
  EXPECT_EQ(os::FromUtf16(point.substituteName), "\\??\\Volume" + guid + "\\");
  EXPECT_TRUE(os::DirectoryExists(m_dir + "\\letterless\\Vorda"));
  std::u16string device, c, d;
  ASSERT_EQ(os::QueryDosDevice(os::ToUtf16("Volume" + guid), &device), os::kOk);
  ASSERT_EQ(os::QueryDosDevice(u"C:", &c), os::kOk);
  ASSERT_EQ(os::QueryDosDevice(u"D:", &d), os::kOk);
  EXPECT_NE(device, c);
  EXPECT_NE(device, d);
#endif
  vtest::ResetMachine();
}

TEST(ReparsePoints, VistaReachesTheOldProfilesThroughAJunction) {
  VTEST_REQUIRE_HOST();
  const std::string legacy = "C:\\Documents and Settings";
  // The folder an XP machine of the same root made.
  vtest::RemoveFolderTree(legacy);
  vtest::ConfigureMachine("[Windows]\nVersion=6.0.6002\n");
  EXPECT_EQ(os::GetFileAttributes(legacy) & (os::kAttrReparsePoint | os::kAttrDirectory),
            os::kAttrReparsePoint | os::kAttrDirectory);
  os::ReparsePoint point;
  ASSERT_EQ(os::ReadReparsePoint(os::ToUtf16(legacy), &point), os::kOk);
  EXPECT_EQ(os::FromUtf16(point.substituteName), "\\??\\C:\\Users");
  EXPECT_TRUE(os::DirectoryExists(legacy + "\\user\\Desktop"));
  vtest::ResetMachine();
}

class ShellNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    m_module = m_dir + "\\names.dll";
    ASSERT_EQ(os::WriteWholeFile(m_module, vtest::BuildStringTableImage(
                                               {{100, u"Programme"}, {117, u"Benutzer"}})),
              os::kOk);
  }
  std::string m_dir, m_module;
};

TEST_F(ShellNamesTest, StringsOfAModuleLoadedAsData) {
  std::u16string text;
  ASSERT_EQ(os::LoadStringFromModule(os::ToUtf16(m_module), 100, &text), os::kOk);
  EXPECT_EQ(text, u"Programme");
  ASSERT_EQ(os::LoadStringFromModule(os::ToUtf16(m_module), 117, &text), os::kOk);
  EXPECT_EQ(text, u"Benutzer");
  EXPECT_NE(os::LoadStringFromModule(os::ToUtf16(m_module), 101, &text), os::kOk);
  EXPECT_NE(os::LoadStringFromModule(os::ToUtf16(m_dir + "\\none.dll"), 100, &text), os::kOk);
}

TEST_F(ShellNamesTest, AFolderWithoutLocalizationShowsItsName) {
  ASSERT_EQ(os::CreateDirectory(m_dir + "\\Plain Folder"), os::kOk);
  os::ShellNames names;
  ASSERT_TRUE(names.HasDisplayName());
  std::u16string name;
  ASSERT_EQ(names.DisplayName(os::ToUtf16(m_dir + "\\plain folder"), &name), 0u);
  EXPECT_EQ(name, u"Plain Folder");
  EXPECT_NE(names.DisplayName(os::ToUtf16(m_dir + "\\none"), &name), 0u);
}

TEST_F(ShellNamesTest, VistaShowsTheNameADesktopIniNames) {
  VTEST_REQUIRE_HOST();
  const std::string folder = m_dir + "\\Program Files";
  ASSERT_EQ(os::CreateDirectory(folder), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(folder + "\\desktop.ini",
                               "[.ShellClassInfo]\r\nLocalizedResourceName=@%TESTNAMES%,-100\r\n"),
            os::kOk);
  vtest::ConfigureMachine("[Windows]\nVersion=6.0.6002\n[Environment]\nTESTNAMES=" + m_module +
                          "\n");
  {
    os::ShellNames names;
    ASSERT_TRUE(names.HasLocalizedName());
    std::u16string module, name;
    int id = 0;
    ASSERT_EQ(names.LocalizedName(os::ToUtf16(folder), &module, &id), 0u);
    EXPECT_EQ(module, u"%TESTNAMES%");
    EXPECT_EQ(id, 100);
    EXPECT_NE(names.LocalizedName(os::ToUtf16(m_dir), &module, &id), 0u);
    ASSERT_EQ(names.DisplayName(os::ToUtf16(folder), &name), 0u);
    EXPECT_EQ(name, u"Programme");
  }
  // Windows XP knows no localized names.
  vtest::ConfigureMachine("[Environment]\nTESTNAMES=" + m_module + "\n");
  os::ShellNames names;
  EXPECT_FALSE(names.HasLocalizedName());
  std::u16string name;
  ASSERT_EQ(names.DisplayName(os::ToUtf16(folder), &name), 0u);
  EXPECT_EQ(name, u"Program Files");
  vtest::ResetMachine();
}

TEST(FolderBrowser, TheUserChoosesTheFolderOfTheMachinesScript) {
  VTEST_REQUIRE_HOST();
  const std::string dir = vtest::ScratchFolder();
  vtest::ConfigureMachine("[Machine]\nFolderBrowserAnswer=" + dir + "\n");
  os::FolderBrowserRequest request{0, "Choose Folder", "Select the folder", "C:\\Program Files",
                                   true};
  std::string chosen;
  ASSERT_TRUE(os::BrowseForFolder(request, &chosen));
  EXPECT_EQ(chosen, dir);
  // A folder that is not there is no item of the browser: nothing is chosen.
  vtest::ConfigureMachine("[Machine]\nFolderBrowserAnswer=" + dir + "\\none\n");
  request.networkRoot = false;
  EXPECT_FALSE(os::BrowseForFolder(request, &chosen));
  std::vector<os::RecordedFolderBrowser> browsers;
  ASSERT_EQ(os::ReadFolderBrowsers(&browsers), os::kOk);
  ASSERT_EQ(browsers.size(), 1u);  // the machine database is new with each description
  EXPECT_EQ(browsers[0].caption, "Choose Folder");
  EXPECT_EQ(browsers[0].title, "Select the folder");
  EXPECT_EQ(browsers[0].initial, "C:\\Program Files");
  EXPECT_FALSE(browsers[0].networkRoot);
  EXPECT_EQ(browsers[0].chosen, "");
  vtest::ResetMachine();
}

class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    m_link.path = m_dir + "\\Program Folder\\zohVorda.exe";
    m_link.arguments = "/tray \"x y\"";
    m_link.workingDirectory = m_dir + "\\Program Folder";
    m_link.iconPath = m_dir + "\\Program Folder\\zohVorda.exe";
    m_link.description = "vorda! Antivirus";
  }
  static void ExpectSame(const os::ShellLink& a, const os::ShellLink& b) {
    EXPECT_TRUE(os::EqualsNoCase(a.path, b.path)) << a.path << " / " << b.path;
    EXPECT_EQ(a.arguments, b.arguments);
    EXPECT_TRUE(os::EqualsNoCase(a.workingDirectory, b.workingDirectory));
    EXPECT_TRUE(os::EqualsNoCase(a.iconPath, b.iconPath));
    EXPECT_EQ(a.iconIndex, b.iconIndex);
    EXPECT_EQ(a.description, b.description);
  }
  std::string m_dir;
  os::ShellLink m_link;
};

TEST_F(ShellLinkTest, ALinkSavedByTheShellLoadsAndReadsTheSame) {
  const std::string path = m_dir + "\\vorda! Antivirus.lnk";
  ASSERT_EQ(os::SaveShellLink(m_link, true, path), 0u);
  os::ShellLink loaded, parsed;
  ASSERT_EQ(os::LoadShellLink(path, &loaded), 0u);
  ExpectSame(loaded, m_link);
  // The file is a shell link that the one reader reads on both platforms.
  std::string bytes;
  ASSERT_TRUE(os::ReadWholeFile(path, &bytes));
  ASSERT_TRUE(os::ParseShellLink(bytes, &parsed));
  ExpectSame(parsed, m_link);
}

TEST_F(ShellLinkTest, TheDescriptionOnlyWhenOneIsGiven) {
  const std::string path = m_dir + "\\plain.lnk";
  m_link.arguments.clear();
  ASSERT_EQ(os::SaveShellLink(m_link, false, path), 0u);
  os::ShellLink loaded;
  ASSERT_EQ(os::LoadShellLink(path, &loaded), 0u);
  EXPECT_EQ(loaded.description, "");
  EXPECT_EQ(loaded.arguments, "");
  m_link.description.clear();
  ExpectSame(loaded, m_link);
}

TEST_F(ShellLinkTest, TheShellLoadsTheBinaryFormOfTheHost) {
  // What the emulated machine writes is what the shell's link object reads.
  const std::string path = m_dir + "\\formatted.lnk";
  ASSERT_EQ(os::WriteWholeFile(path, os::FormatShellLink(m_link, os::kDriveFixed)), os::kOk);
  os::ShellLink loaded;
  ASSERT_EQ(os::LoadShellLink(path, &loaded), 0u);
  ExpectSame(loaded, m_link);
  os::ShellLink share = m_link;
  share.path = "\\\\server\\share\\vorda\\zohVorda.exe";
  ASSERT_TRUE(os::ParseShellLink(os::FormatShellLink(share, os::kDriveRemote), &loaded));
  EXPECT_EQ(loaded.path, share.path);
}

TEST_F(ShellLinkTest, ALinkInAMissingFolderOrUnderATooLongNameIsNotSaved) {
  EXPECT_NE(os::SaveShellLink(m_link, false, m_dir + "\\none\\x.lnk"), 0u);
  EXPECT_EQ(os::SaveShellLink(m_link, false, m_dir + "\\" + std::string(260, 'x') + ".lnk"),
            0x800700CEu);
  EXPECT_FALSE(os::ParseShellLink("L\0\0\0", &m_link));
  std::string bytes = os::FormatShellLink(m_link, os::kDriveFixed);
  EXPECT_FALSE(os::ParseShellLink(bytes.substr(0, bytes.size() - 12), &m_link));
}

TEST(PathNames, LongAndFullPathNames) {
  const std::string dir = vtest::ScratchFolder();
  ASSERT_EQ(os::CreateDirectory(dir + "\\Long Folder Name"), os::kOk);
  const std::string shortName = os::GetShortPathName(dir + "\\Long Folder Name");
  ASSERT_FALSE(shortName.empty());
  os::Error error = 1;
  EXPECT_TRUE(os::EqualsNoCase(os::GetLongPathName(shortName, &error), dir + "\\Long Folder Name"));
  EXPECT_EQ(error, os::kOk);
  EXPECT_EQ(os::GetLongPathName(dir + "\\none\\deeper", &error), "");
  EXPECT_NE(error, os::kOk);
  EXPECT_EQ(os::GetFullPathName("C:\\a\\..\\b\\.\\c"), "C:\\b\\c");
  EXPECT_EQ(os::GetFullPathName("C:\\a\\b\\..\\..\\..\\c\\"), "C:\\c\\");
  EXPECT_EQ(os::GetFullPathName("C:\\a\\\\b"), "C:\\a\\b");
}

}  // namespace
