// The install folder: separators, the tests a destination passes, the real
// path behind display names, junctions and mount points, the folder browser
// and the check before a run's first step. Under Wine: its own folders and
// the test prefix's removable drive D:; host links read as reparse points
// without data (4390) and there are no localized names, so those are the
// emulated machine's.
#include "winops/install_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/file.h"
#include "os/registry.h"
#include "os/shell.h"
#include "os/system.h"
#include "os/text.h"
#include "support/pe_image.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/file_ops.h"
#include "winops/security_ops.h"
#include "winops_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

std::string Normalized(std::string_view path, std::size_t capacity = kTypedFolderCapacity) {
  return NormalizePathSeparators(path, capacity);
}

TEST(NormalizePathSeparators, SlashesAndRunsOfBackslashes) {
  EXPECT_EQ(Normalized("c:/program files//vorda"), "c:\\program files\\vorda");
  EXPECT_EQ(Normalized("C:\\\\a\\\\\\b\\"), "C:\\a\\b\\");
  // A network path stays one.
  EXPECT_EQ(Normalized("\\\\server\\share"), "\\\\server\\share");
  EXPECT_EQ(Normalized("//server//share/x"), "\\\\server\\share\\x");
  EXPECT_EQ(Normalized("\\\\\\\\server\\share"), "\\\\server\\share");
  EXPECT_EQ(Normalized("C:\\abcdef", 5), "C:\\a");
  EXPECT_EQ(Normalized("C:\\abcdef", 0), "");
  EXPECT_EQ(Normalized("\xc4rger//x"), "\xc4rger\\x");
}

TEST(PathRootLength, TheRootsOfEveryForm) {
  struct Case {
    std::u16string path;
    int prefix;
    std::size_t length;
  };
  const Case cases[] = {
      {u"\\\\?\\UNC\\server\\share\\x", 8, 21},
      {u"\\\\?\\unc\\server\\share", 8, 20},
      {u"\\\\?\\C:\\x", 4, 7},
      {u"\\\\?\\Volume{1}\\x", 4, 14},
      {u"\\\\.\\C:\\x", 4, 7},
      {u"\\\\.\\C:", 4, 6},
      {u"\\\\.\\pipe\\x", 4, 10},
      {u"\\\\server\\share\\x", 0, 15},
      {u"\\\\server\\share", 0, 14},
      {u"C:\\x", 0, 3},
      {u"C:/x", 0, 3},
      {u"C:", 0, 2},
      {u"relative\\x", 0, 9},
      {u"relative", 0, 8},
  };
  for (const Case& c : cases) {
    std::size_t length = 99;
    EXPECT_EQ(PathRootLength(c.path, &length, nullptr), c.prefix) << os::FromUtf16(c.path);
    EXPECT_EQ(length, c.length) << os::FromUtf16(c.path);
  }
  std::size_t length = 99;
  std::uint32_t type = 0;
  EXPECT_EQ(PathRootLength(u"", &length, &type), -1);
  EXPECT_EQ(PathRootLength(u"C:\\Windows", &length, &type), 0);
  EXPECT_EQ(type, os::kDriveFixed);
}

class InstallFolderTest : public wtest::WinopsTest {
 protected:
  void SetUp() override {
    WinopsTest::SetUp();
    // The removable drive D: of the Wine test prefix.
    if (vtest::IsHost()) UseMachine(kMachine);
    // A folder that may take the product: not below the user's profile,
    // where Wine keeps the scratch folders.
    m_base = std::string("C:\\InstallFolderTests\\") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    vtest::RemoveFolderTree(m_base);
    ASSERT_EQ(CreateDirectoryTree(m_base), os::kOk);
  }
  std::string Base(const std::string& name) const { return m_base + "\\" + name; }
  std::string m_base;
  static constexpr const char* kMachine = "[Drives]\nD=removable\n";
  // A Vista machine: the profiles of XP reached through a junction, which
  // goes again with the test, so that the XP machines of later tests have
  // their folder.
  void UseVista(const std::string& more = "") {
    vtest::RemoveFolderTree("C:\\Documents and Settings");
    UseMachine("[Windows]\nVersion=6.0.6002\n" + more);
    m_vista = true;
  }
  void TearDown() override {
    if (m_vista) (void)os::RemoveLink("C:\\Documents and Settings");
    vtest::RemoveFolderTree(m_base);
    WinopsTest::TearDown();
  }
  bool m_vista = false;
  static std::string SystemValue(const char* name, RegView view) {
    std::string value;
    (void)GetRegString(os::RegRoot::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion",
                       name, &value, 260, false, view);
    return value;
  }
  static std::string Profile() {
    std::string profile;
    EXPECT_TRUE(os::GetSpecialFolderPath(os::kCsidlProfile, &profile));
    return profile;
  }
};

TEST_F(InstallFolderTest, FoldersOfTheSystemAndOfTheUsersAreRefused) {
  const std::string windows = os::WindowsDirectory();
  const std::string programs = SystemValue("ProgramFilesDir", RegView::k64);
  const std::string programs32 = SystemValue("ProgramFilesDir", RegView::k32);
  const std::string common = SystemValue("CommonFilesDir", RegView::k32);
  const std::string profile = Profile();
  const std::string shortPrograms = os::GetShortPathName(programs);
  ASSERT_FALSE(shortPrograms.empty());
  const std::vector<std::string> refused = {
      "C:\\",
      "C:",
      "D:\\",
      windows,
      os::ToUpper(windows) + "\\",
      windows + "\\System32",
      windows + "\\..\\" + FileNameOf(windows) + "\\Vorda",
      programs,
      programs + "\\",
      programs32,
      shortPrograms,
      programs + "\\Vorda\\..",
      common,
      profile,
      profile + "\\Vorda",
      FolderOf(profile),
      "D:\\Vorda",  // a removable drive
  };
  for (const std::string& folder : refused) EXPECT_FALSE(IsValidInstallFolder(folder)) << folder;
  const std::vector<std::string> accepted = {
      programs + "\\Merak Software\\Vorda4",
      programs32 + "\\Vorda",
      common + "\\Vorda",
      m_base,
      profile + "data",  // beside the profile, not in it
  };
  for (const std::string& folder : accepted) EXPECT_TRUE(IsValidInstallFolder(folder)) << folder;
  TheSettings().m_bIgnoreDriveType = true;
  EXPECT_TRUE(IsValidInstallFolder("D:\\Vorda"));
}

TEST_F(InstallFolderTest, ThePathIsResolvedBeforeItIsJudged) {
  VTEST_REQUIRE_HOST();
  UseVista(kMachine);
  // "Documents and Settings" is the profiles' folder, reached through a
  // junction; a junction to the Windows folder is that folder.
  EXPECT_FALSE(IsValidInstallFolder("C:\\Documents and Settings"));
  EXPECT_FALSE(IsValidInstallFolder("C:\\Documents and Settings\\user\\Vorda"));
  ASSERT_TRUE(vtest::MakeLink(Path("windows"), os::WindowsDirectory()));
  EXPECT_FALSE(IsValidInstallFolder(Path("windows\\Vorda")));
  ASSERT_TRUE(vtest::MakeLink(Path("removable"), "D:\\"));
  EXPECT_FALSE(IsValidInstallFolder(Path("removable\\Vorda")));
  EXPECT_TRUE(IsValidInstallFolder("C:\\Documents and Settings Vorda"));
}

TEST_F(InstallFolderTest, AJunctionResolvesToItsTarget) {
  ASSERT_EQ(os::CreateDirectory(Path("target")), os::kOk);
  ASSERT_TRUE(vtest::MakeLink(Path("junction"), Path("target")));
  std::string out;
  const os::Error result = DisplayPathOf(Path("junction\\Vorda\\"), &out);
  if (!vtest::IsHost()) {
    // Wine gives no data of a link: the path stays as it is from there on.
    EXPECT_EQ(result, os::kErrorNotAReparsePoint);
    EXPECT_EQ(out, Path("junction\\Vorda\\"));
    return;
  }
  EXPECT_EQ(result, os::kErrorFileNotFound);
  EXPECT_EQ(out, Path("target\\Vorda\\"));
  ASSERT_EQ(os::CreateDirectory(Path("target\\Vorda")), os::kOk);
  EXPECT_EQ(DisplayPathOf(Path("junction\\Vorda\\"), &out), os::kOk);
  EXPECT_EQ(out, Path("target\\Vorda\\"));
}

TEST_F(InstallFolderTest, ANameThatExistsUnderNoNameStaysAsTyped) {
  std::string out;
  EXPECT_EQ(DisplayPathOf(Path("Programme\\Vorda"), &out), os::kErrorFileNotFound);
  EXPECT_EQ(out, Path("Programme\\Vorda"));
  // A drive that is not there (Wine tells 2 where Windows tells 3).
  EXPECT_NE(DisplayPathOf("Q:\\none\\Vorda", &out), os::kOk);
  EXPECT_EQ(out, "Q:\\none\\Vorda");
  // The real path fits the install folder's field, or the path stays.
  const std::string longPath = Path(std::string(250, 'x'));
  EXPECT_EQ(DisplayPathOf(longPath, &out), kErrorFilenameTooLong);
  EXPECT_EQ(out, longPath);
}

TEST_F(InstallFolderTest, VistaResolvesTheNamesItShows) {
  VTEST_REQUIRE_HOST();
  const std::string module = Path("names.dll");
  Write(module, vtest::BuildStringTableImage({{21781, u"Programme"}}, 1031));
  ASSERT_EQ(os::CreateDirectory(Path("Program Files")), os::kOk);
  Write(Path("Program Files\\desktop.ini"),
        "[.ShellClassInfo]\r\nLocalizedResourceName=@%VORDANAMES%,-21781\r\n");
  const std::string environment = "[Environment]\nVORDANAMES=" + module + "\n";
  UseVista("[Machine]\nLanguage=1031\n" + environment);
  std::string out;
  EXPECT_EQ(DisplayPathOf(Path("programme\\Vorda"), &out), os::kErrorFileNotFound);
  EXPECT_EQ(out, Path("Program Files\\Vorda"));
  EXPECT_EQ(DisplayPathOf(Path("Programme\\"), &out), os::kOk);
  EXPECT_EQ(out, Path("Program Files\\"));
  EXPECT_EQ(DisplayPathOf("C:\\Documents and Settings\\user\\Vorda", &out), os::kErrorFileNotFound);
  EXPECT_EQ(out, "C:\\Users\\user\\Vorda");
  // Windows XP shows no localized names; its junctions are followed.
  UseMachine(environment);
  EXPECT_EQ(DisplayPathOf(Path("Programme\\Vorda"), &out), os::kErrorFileNotFound);
  EXPECT_EQ(out, Path("Programme\\Vorda"));
  // Before Windows 2000 nothing is resolved.
  UseMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  EXPECT_EQ(DisplayPathOf(Path("Programme\\..\\x"), &out), os::kOk);
  EXPECT_EQ(out, Path("Programme\\..\\x"));
}

TEST_F(InstallFolderTest, AMountedVolumeIsItsDriveLetterOrStaysTheFolder) {
  VTEST_REQUIRE_HOST();
  UseMachine("[Drives]\nE=fixed\n");
  ASSERT_TRUE(vtest::MakeLink(Path("mounted"), "E:\\"));
  std::string out;
  EXPECT_EQ(DisplayPathOf(Path("mounted\\Vorda"), &out), os::kErrorFileNotFound);
  EXPECT_EQ(out, "E:\\Vorda");
  std::u16string target;
  EXPECT_EQ(ReadJunctionTarget(os::ToUtf16(Path("mounted")), &target, 8192), os::kOk);
  EXPECT_EQ(target, u"E:");
#ifndef _WIN32
  const std::string guid = "{5b1c2e3a-0000-4000-8000-00000000b0b0}";
  ::mkdir((vtest::MachineRoot() + "/volumes").c_str(), 0755);
  ASSERT_EQ(::mkdir((vtest::MachineRoot() + "/volumes/" + guid).c_str(), 0755), 0);
  ASSERT_TRUE(vtest::MakeLink(Path("letterless"), "\\\\?\\Volume" + guid + "\\"));
  EXPECT_EQ(ReadJunctionTarget(os::ToUtf16(Path("letterless")), &target, 8192), 1168u);
  // The folder the volume is mounted on is the real path, never its name.
  EXPECT_EQ(DisplayPathOf(Path("letterless\\Vorda"), &out), os::kErrorFileNotFound);
  EXPECT_EQ(out, Path("letterless\\Vorda"));
  ASSERT_EQ(os::CreateDirectory(Path("letterless\\Vorda")), os::kOk);
  EXPECT_EQ(DisplayPathOf(Path("letterless\\Vorda"), &out), os::kOk);
  EXPECT_EQ(out, Path("letterless\\Vorda"));
#endif
}

TEST_F(InstallFolderTest, TheTargetOfAJunctionAndWhatIsNone) {
  std::u16string target;
  EXPECT_EQ(ReadJunctionTarget(u"", &target, 8192), 160u);
  EXPECT_EQ(ReadJunctionTarget(os::ToUtf16(m_dir), &target, 8192), os::kErrorNotAReparsePoint);
  EXPECT_EQ(ReadJunctionTarget(os::ToUtf16(Path("none")), &target, 8192), os::kErrorFileNotFound);
  if (!vtest::IsHost()) return;
  ASSERT_EQ(os::CreateDirectory(Path("target")), os::kOk);
  ASSERT_TRUE(vtest::MakeLink(Path("junction"), Path("target")));
  EXPECT_EQ(ReadJunctionTarget(os::ToUtf16(Path("sub\\..\\junction")), &target, 8192), os::kOk);
  EXPECT_EQ(os::FromUtf16(target), "\\??\\" + Path("target"));
  EXPECT_EQ(ReadJunctionTarget(os::ToUtf16(Path("junction")), &target, 10), 122u);
  Write(Path("file"), "x");
  ASSERT_TRUE(vtest::MakeLink(Path("file-link"), Path("file")));
  EXPECT_EQ(ReadJunctionTarget(os::ToUtf16(Path("file-link")), &target, 8192), 4393u);
  UseMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  EXPECT_EQ(ReadJunctionTarget(os::ToUtf16(Path("junction")), &target, 8192), 120u);
}

TEST_F(InstallFolderTest, TheBrowserStartsAtTheFolderWithoutItsLastBackslash) {
  VTEST_REQUIRE_HOST();
  UseMachine("[Machine]\nFolderBrowserAnswer=" + m_dir + "\n");
  std::string chosen;
  ASSERT_TRUE(
      BrowseForFolder(0, "Choose", "Destination folder", &chosen, false, "C:\\Program Files\\\\"));
  EXPECT_EQ(chosen, m_dir);
  EXPECT_TRUE(BrowseForFolder(0, "Choose", "Destination folder", &chosen, true, "C:"));
  EXPECT_TRUE(BrowseForFolder(0, "Choose", "Destination folder", &chosen, false, "C:\\"));
  std::vector<os::RecordedFolderBrowser> browsers;
  ASSERT_EQ(os::ReadFolderBrowsers(&browsers), os::kOk);
  ASSERT_EQ(browsers.size(), 3u);
  EXPECT_EQ(browsers[0].initial, "C:\\Program Files");
  EXPECT_EQ(browsers[0].caption, "Choose");
  EXPECT_EQ(browsers[0].title, "Destination folder");
  EXPECT_EQ(browsers[1].initial, "C:\\");
  EXPECT_TRUE(browsers[1].networkRoot);
  EXPECT_EQ(browsers[2].initial, "C:\\");
}

TEST_F(InstallFolderTest, EverySourceOfTheFolderPassesTheSameCheck) {
  SGW32P& sg = TheSettings();
  struct Case {
    std::string folder;
    os::Error result;
    std::uint32_t message;
  };
  Write(Base("a file"), "in the way");
  const std::vector<Case> cases = {
      {"C:\\", os::kErrorDirectory, 2256},
      {os::WindowsDirectory() + "\\Vorda", os::kErrorDirectory, 2256},
      {"D:\\Vorda", os::kErrorDirectory, 2256},
      {Base("a file"), os::kErrorDirectory, 2251},
      {Base(std::string(260, 'y')), kErrorFilenameTooLong, 2251},
  };
  for (const Case& c : cases) {
    sg.m_strInstallFolder = c.folder;
    std::uint32_t message = 0;
    EXPECT_EQ(CheckInstallFolder(sg, &message), c.result) << c.folder;
    EXPECT_EQ(message, c.message) << c.folder;
    EXPECT_EQ(sg.m_strInstallFolder, c.folder);
  }
  // Accepted: its real path, and nothing made for the check is left.
  sg.m_strInstallFolder = m_base + "//new/.//Vorda4\\";
  std::uint32_t message = 99;
  EXPECT_EQ(CheckInstallFolder(sg, &message), os::kOk);
  EXPECT_EQ(message, 0u);
  EXPECT_EQ(sg.m_strInstallFolder, Base("new\\Vorda4"));
  EXPECT_FALSE(os::PathExists(Base("new")));
  sg.m_bIgnoreDriveType = true;
  sg.m_strInstallFolder = "D:\\Vorda";
  EXPECT_EQ(CheckInstallFolder(sg, &message), os::kOk);
  EXPECT_FALSE(os::PathExists("D:\\Vorda"));
}

TEST_F(InstallFolderTest, AFolderTheUserCannotWriteIsRefused) {
  VTEST_REQUIRE_HOST();
  ASSERT_EQ(os::CreateDirectory(Base("locked")), os::kOk);
  ASSERT_EQ(ProtectFolderAccess(Base("locked")), os::kOk);
  SGW32P& sg = TheSettings();
  vtest::AsOrdinaryUser user;
  std::uint32_t message = 0;
  for (const std::string& folder : {Base("locked"), Base("locked\\Vorda4")}) {
    sg.m_strInstallFolder = folder;
    EXPECT_EQ(CheckInstallFolder(sg, &message), os::kErrorAccessDenied) << folder;
    EXPECT_EQ(message, 2251u);
  }
}

}  // namespace
