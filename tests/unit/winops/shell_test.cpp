// Shortcuts and the product's shell integration on both platforms: links
// through the shell's link object into the folders the "Shell Folders"
// values name, Internet shortcuts, the context-menu handler and the tray
// program's start value, their removal, the screen saver in the native
// system folder. The links go into the machine's own folders of all users:
// under Wine this program has a prefix of its own.
#include "os/shell.h"

#include <gtest/gtest.h>

#include <string>

#include "os/file.h"
#include "os/ini.h"
#include "os/registry.h"
#include "os/security.h"
#include "os/text.h"
#include "product/configuration_tables.h"
#include "product/product.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/product_steps.h"
#include "winops/shortcuts.h"
#include "winops_fixture.h"

namespace {

// Runs the shell operations for real and reads links, registry values and files back through the
// os layer. ShortcutTest resets the settings record, fills an install folder and looks up the
// shell folders; ScreenSaverTest adds a selected component and the paths of two screen saver
// copies. The settings, the product selection and the deferred lists are shared objects, so a test
// that switches machines and needs the install folder calls Prepare again after UseMachine. Links
// and values land outside the scratch folder, so TearDown and the tests themselves take them away
// again.
constexpr const char* kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string ShellFolder(os::RegRoot root, const char* value) {
  std::string folder;
  (void)GetRegString(root, kShellFolders, value, &folder, 260, false);
  return folder;
}

// A registry value as the shell reads it, empty when missing.
std::string Value(os::RegRoot root, const std::string& key, const char* name,
                  RegView view = RegView::kDefault) {
  std::string text;
  (void)GetRegString(root, key, name, &text, 1024, false, view);
  return text;
}

class ShortcutTest : public wtest::WinopsTest {
 protected:
  // The base goes first: it replaces the settings record and makes the scratch folder, and Prepare
  // writes into both.
  void SetUp() override {
    WinopsTest::SetUp();
    Prepare();
  }
  // The program folder with the files the links and values name, and the
  // machine's shell folders.
  void Prepare() {
    SGW32P& sg = TheSettings();
    sg.m_strInstallFolder = Path("Program Folder");
    // A failed ASSERT leaves only Prepare. Called from SetUp it keeps the test body from running;
    // called from a test body it lets the test go on.
    ASSERT_EQ(CreateDirectoryTree(sg.m_strInstallFolder), os::kOk);
    // RegisterShellIntegration enters one of the two libraries per registry view, so both have to
    // be named here.
    for (const char* file : {"zohVorda.exe", "zohDisp.exe", "zohShell.dll", "zohShA64.dll"})
      Write(JoinPath(sg.m_strInstallFolder, file), "MZ");
    m_programs = ShellFolder(os::RegRoot::kLocalMachine, "Common Programs");
    m_desktop = ShellFolder(os::RegRoot::kLocalMachine, "Common Desktop");
    m_userDesktop = ShellFolder(os::RegRoot::kCurrentUser, "Desktop");
    // With an empty name, m_programs + "\\vorda!" would become "\\vorda!", a folder at the root of
    // the current drive.
    ASSERT_FALSE(m_programs.empty());
    ASSERT_FALSE(m_desktop.empty());
  }
  // Runs after a failed test too, so that links in the machine's folders and the start value do
  // not reach the next test. The results are dropped because a test may already have removed them.
  void TearDown() override {
    (void)RemoveShellIntegration();
    (void)RemoveEarlierShortcuts();
    WinopsTest::TearDown();
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed load the
  // test goes on with whatever the link object holds.
  static os::ShellLink Load(const std::string& path) {
    os::ShellLink link;
    EXPECT_EQ(os::LoadShellLink(path, &link), 0u) << path;
    return link;
  }
  std::string m_programs, m_desktop, m_userDesktop;
};

TEST_F(ShortcutTest, ALinkInAGroupThatIsNotThereYet) {
  const std::string link = Path("Group\\Sub\\program.lnk");
  // The arguments are the program's folder, its file name, its parameters, the working folder, the
  // link file, the icon file and the description. Neither Group nor Sub exists yet, so the call
  // has to make both.
  EXPECT_EQ(CreateShortcut(Path("Program Folder"), "zohVorda.exe", "/tray", Path("Program Folder"),
                           link, Path("Program Folder\\zohVorda.exe"), nullptr),
            os::kOk);
  const os::ShellLink loaded = Load(link);
  EXPECT_TRUE(os::EqualsNoCase(loaded.path, Path("Program Folder\\zohVorda.exe")));
  EXPECT_EQ(loaded.arguments, "/tray");
  EXPECT_TRUE(os::EqualsNoCase(loaded.workingDirectory, Path("Program Folder")));
  EXPECT_TRUE(os::EqualsNoCase(loaded.iconPath, Path("Program Folder\\zohVorda.exe")));
  EXPECT_EQ(loaded.iconIndex, 0);
  EXPECT_EQ(loaded.description, "");
  EXPECT_TRUE(
      Logged(kLogVrb, kLogFile, "Shortcut for zohVorda.exe installed in " + Path("Group\\Sub")));
  // The description goes in only when one is given.
  EXPECT_EQ(CreateShortcut(Path("Program Folder"), "zohVorda.exe", "", "", link, "", "Antivirus"),
            os::kOk);
  // The second call used the same link path, so this also shows that an existing link is
  // rewritten.
  EXPECT_EQ(Load(link).description, "Antivirus");
}

TEST_F(ShortcutTest, ALinkWhoseFolderCannotBeMadeIsLoggedAndItsFolderErrorReturned) {
  // A file stands where a folder is needed, so "blocker\\sub" cannot be made.
  Write(Path("blocker"), "a file");
  EXPECT_EQ(CreateShortcut(Path("Program Folder"), "zohVorda.exe", "", "",
                           Path("blocker\\sub\\program.lnk"), "", nullptr),
            os::kErrorPathNotFound);
  bool logged = false;
  // Logged compares whole lines, so it does not fit here. rfind from position 0 checks only the
  // beginning and leaves the last four digits open; 0x8007 opens an HRESULT that wraps a Win32
  // error.
  for (const std::string& text : LogTexts())
    logged = logged || text.rfind("Shortcut for zohVorda.exe NOT installed in " +
                                      Path("blocker\\sub") + ", error code: 0x8007",
                                  0) == 0;
  EXPECT_TRUE(logged);
  // A folder that is there (even as a file) is no failure of the folder.
  EXPECT_EQ(CreateShortcut(Path("Program Folder"), "zohVorda.exe", "", "",
                           Path("blocker\\program.lnk"), "", nullptr),
            os::kOk);
}

TEST_F(ShortcutTest, TheFoldersOfAllUsersAndOfTheUser) {
  std::string folder;
  EXPECT_EQ(GetDesktopFolder(&folder, 260, true), os::kOk);
  EXPECT_EQ(folder, m_desktop);
  EXPECT_EQ(GetDesktopFolder(&folder, 260, false), os::kOk);
  EXPECT_EQ(folder, m_userDesktop);
  // Both flags on give the Programs folder of all users; both off give the user's Start Menu
  // folder itself.
  EXPECT_EQ(GetStartMenuFolder(&folder, 260, true, true), os::kOk);
  EXPECT_EQ(folder, m_programs);
  EXPECT_EQ(GetStartMenuFolder(&folder, 260, false, false), os::kOk);
  EXPECT_EQ(folder, ShellFolder(os::RegRoot::kCurrentUser, "Start Menu"));
}

TEST_F(ShortcutTest, The9xLineGivesTheUsersFoldersForAllUsers) {
  VTEST_REQUIRE_HOST();
  // Only the host can pose as a 9x machine; a Wine prefix keeps the Windows it has.
  UseMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  std::string folder;
  // All users are asked for, yet the answer is the folder in the user's own profile.
  EXPECT_EQ(GetDesktopFolder(&folder, 260, true), os::kOk);
  EXPECT_EQ(folder, "C:\\WINDOWS\\Profiles\\user\\Desktop");
  EXPECT_EQ(GetStartMenuFolder(&folder, 260, true, true), os::kOk);
  EXPECT_EQ(folder, "C:\\WINDOWS\\Profiles\\user\\Start Menu\\Programs");
}

TEST_F(ShortcutTest, AnUnknownShellFolderTakesNoLinkAndEmptiesNoGroup) {
  // A folder of that name in the current folder, where a missing value would
  // put the links and take the group away.
  os::RegKey key;
  ASSERT_EQ(os::RegKey::Open(os::RegRoot::kCurrentUser, kShellFolders, os::kKeyAllAccess, &key),
            os::kOk);
  // Both values are kept for putting back at the end; m_userDesktop was read in Prepare, before
  // the change.
  const std::string programs = ShellFolder(os::RegRoot::kCurrentUser, "Programs");
  const std::string desktop = m_userDesktop;
  // Two ways for a folder to be unknown: the Programs value is missing, and the Desktop value is
  // there but relative. Neither may be used as a folder.
  ASSERT_EQ(key.DeleteValue("Programs"), os::kOk);
  ASSERT_EQ(key.SetString("Desktop", "Desktop"), os::kOk);  // not a full path
  // An empty programs folder joined with the group name gives a relative path, which resolves to
  // exactly this folder.
  const std::string current = os::GetFullPathName("vorda! Antivirus");
  (void)os::CreateDirectory(current);
  Write(current + "\\keep.txt", "the user's");

  // An unknown folder counts as nothing to do: the call returns kOk and leaves only a log line.
  EXPECT_EQ(RemoveProgramGroup("vorda! Antivirus", false, true), os::kOk);
  EXPECT_EQ(CreateStartMenuShortcut("vorda! Antivirus", Path("Program Folder"), "zohVorda.exe", "",
                                    "", "x.lnk", "", "", false, true),
            os::kOk);
  EXPECT_EQ(
      CreateDesktopShortcut(Path("Program Folder"), "zohVorda.exe", "", "", "x.lnk", "", "", false),
      os::kOk);
  EXPECT_FALSE(DeleteDesktopShortcut("keep.txt", false));
  EXPECT_EQ(Read(current + "\\keep.txt"), "the user's");
  EXPECT_FALSE(os::PathExists(current + "\\x.lnk"));
  EXPECT_FALSE(os::PathExists(os::GetFullPathName("x.lnk")));
  EXPECT_TRUE(
      Logged(kLogMin, kLogFile, "RemoveProgramGroup: the user's programs folder is unknown"));
  EXPECT_TRUE(
      Logged(kLogMin, kLogFile, "CreateDesktopShortcut: the user's desktop folder is unknown"));

  // These values belong to the user's registry, not to the scratch folder. They must be back
  // before TearDown removes links and before the next Prepare reads them.
  EXPECT_EQ(key.SetString("Programs", programs), os::kOk);
  EXPECT_EQ(key.SetString("Desktop", desktop), os::kOk);
  vtest::RemoveFolderTree(current);
}

TEST_F(ShortcutTest, AnInternetShortcutReplacesTheFileThatWasThere) {
  const std::string path = Path("site.url");
  // IconIndex is an entry the new shortcut does not write. If the old file were merely updated,
  // the 3 would still be there at the end.
  Write(path, "[InternetShortcut]\r\nURL=http://old\r\nIconIndex=3\r\n");
  // The read-only mark must not stop the replacement.
  ASSERT_EQ(os::SetFileAttributes(path, os::kAttrReadOnly), os::kOk);
  // The first address goes to BASEURL, the second to URL; they differ here so that a swap would
  // show.
  EXPECT_EQ(CreateInternetShortcut(path, "http://www.merak.com", "http://www.merak.com/x"),
            os::kOk);
  EXPECT_EQ(os::GetProfileString(path, "DEFAULT", "BASEURL", ""), "http://www.merak.com");
  EXPECT_EQ(os::GetProfileString(path, "InternetShortcut", "URL", ""), "http://www.merak.com/x");
  EXPECT_EQ(os::GetProfileString(path, "InternetShortcut", "IconIndex", ""), "");
}

TEST_F(ShortcutTest, TheProductsLinksForAllUsersAndTheirRemoval) {
  SGW32P& sg = TheSettings();
  sg.m_wLanguage = 1033;
  // One call makes the links and also registers the context-menu handler and the tray program,
  // which are checked further down without a call to RegisterShellIntegration.
  ASSERT_EQ(InstallShortcutsAndHelp(), 0u);
  const std::string install = sg.m_strInstallFolder;
  const std::string group = m_programs + "\\vorda! Antivirus";
  os::ShellLink program = Load(group + "\\vorda! Antivirus.lnk");
  EXPECT_TRUE(os::EqualsNoCase(program.path, install + "\\zohVorda.exe"));
  EXPECT_TRUE(os::EqualsNoCase(program.workingDirectory, install));
  EXPECT_TRUE(os::EqualsNoCase(program.iconPath, install + "\\zohVorda.exe"));
  EXPECT_EQ(program.arguments, "");
  EXPECT_EQ(program.description, "");
  const os::ShellLink help = Load(group + "\\Help.lnk");
  EXPECT_TRUE(os::EqualsNoCase(help.path, install + "\\English\\Help\\help.chm"));
  EXPECT_TRUE(os::EqualsNoCase(help.workingDirectory, install + "\\English\\help"));
  EXPECT_TRUE(os::EqualsNoCase(help.iconPath, install + "\\English\\Help\\help.chm"));
  const std::string site = group + "\\vorda! Web Site.url";
  EXPECT_EQ(os::GetProfileString(site, "InternetShortcut", "URL", ""),
            TheAddresses().m_pszWebInternational);
  EXPECT_EQ(os::GetProfileString(site, "DEFAULT", "BASEURL", ""),
            TheAddresses().m_pszWebInternational);
  const os::ShellLink desktop = Load(m_desktop + "\\vorda! Antivirus.lnk");
  EXPECT_TRUE(os::EqualsNoCase(desktop.path, install + "\\zohVorda.exe"));
  EXPECT_FALSE(os::PathExists(m_userDesktop + "\\vorda! Antivirus.lnk"));

  // The handler for files and folders, the tray program at logon.
  EXPECT_EQ(Value(os::RegRoot::kClassesRoot, "*\\shellex\\ContextMenuHandlers\\vorda", nullptr,
                  RegView::k64),
            kShellExtensionClassId);
  EXPECT_EQ(Value(os::RegRoot::kClassesRoot, "Folder\\shellex\\ContextMenuHandlers\\vorda", nullptr,
                  RegView::k64),
            kShellExtensionClassId);
  EXPECT_NE(Value(os::RegRoot::kLocalMachine, kRun, "vorda!"), "");

  // Undoes the whole installation above: group, desktop link, handler and start value.
  RemoveShellIntegration();
  EXPECT_FALSE(os::PathExists(group));
  EXPECT_FALSE(os::PathExists(m_desktop + "\\vorda! Antivirus.lnk"));
  EXPECT_FALSE(RegValueExists(os::RegRoot::kLocalMachine, kRun, "vorda!"));
  os::RegKey key;
  // Opening has to fail, since the keys themselves must go and not just their values. The view is
  // the 64-bit one, in which the handler was found above.
  EXPECT_NE(
      os::RegKey::Open(os::RegRoot::kClassesRoot, std::string("CLSID\\") + kShellExtensionClassId,
                       os::kKeyRead | ViewFlags(RegView::k64), &key),
      os::kOk);
  EXPECT_NE(os::RegKey::Open(os::RegRoot::kClassesRoot, "vorda",
                             os::kKeyRead | ViewFlags(RegView::k64), &key),
            os::kOk);
}

TEST_F(ShortcutTest, TheCzechAndSlovakWebSite) {
  SGW32P& sg = TheSettings();
  // Slovak, German and Czech, with the German one in the middle on purpose: the address goes from
  // Czech to international and back, so each pass has to rewrite the file the pass before it left.
  for (std::uint16_t language : {1051, 1031, 1029}) {
    sg.m_wLanguage = language;
    ASSERT_EQ(InstallShortcutsAndHelp(), 0u);
    EXPECT_EQ(
        os::GetProfileString(m_programs + "\\vorda! Antivirus\\vorda! Web Site.url",
                             "InternetShortcut", "URL", ""),
        language == 1031 ? TheAddresses().m_pszWebInternational : TheAddresses().m_pszWebCzech)
        << language;
  }
}

TEST_F(ShortcutTest, WithoutTheContextMenuTheTrayProgramStillStarts) {
  SGW32P& sg = TheSettings();
  // The folder of the setup ini has to exist before the file can be written into it.
  ASSERT_EQ(CreateDirectoryTree(sg.ExpandPath("%SETUPPATH%")), os::kOk);
  Write(sg.SetupIniPath(), "[Common]\r\nUseCtxMenu=0\r\n");
  ASSERT_EQ(RegisterShellIntegration(), 0u);
  EXPECT_EQ(Value(os::RegRoot::kClassesRoot, "*\\shellex\\ContextMenuHandlers\\vorda", nullptr,
                  RegView::k64),
            "");
  EXPECT_NE(Value(os::RegRoot::kLocalMachine, kRun, "vorda!"), "");
}

struct HandlerCase {
  const char* machine;
  bool x64;
};

// 64-bit Windows keeps separate CLSID entries for 32-bit and 64-bit programs. There the 64-bit
// view must name zohShA64.dll and the 32-bit view zohShell.dll; on 32-bit Windows both reads must
// give zohShell.dll.
TEST_F(ShortcutTest, The64BitWorldGetsItsOwnLibrary) {
  const HandlerCase cases[] = {{"[Windows]\nArchitecture=amd64\n", true}, {"", false}};
  for (const HandlerCase& c : cases) {
    if (vtest::IsHost()) {
      UseMachine(c.machine);
      // UseMachine has replaced the settings record, so the install folder must be set again
      // before registering.
      Prepare();
    } else if (!c.x64) {
      continue;  // the prefix is 64-bit Windows
    }
    SGW32P& sg = TheSettings();
    const std::string server = std::string("CLSID\\") + kShellExtensionClassId + "\\InProcServer32";
    ASSERT_EQ(RegisterShellIntegration(), 0u);
    EXPECT_TRUE(
        os::EqualsNoCase(Value(os::RegRoot::kClassesRoot, server, nullptr, RegView::k64),
                         sg.m_strInstallFolder + (c.x64 ? "\\zohShA64.dll" : "\\zohShell.dll")));
    EXPECT_TRUE(os::EqualsNoCase(Value(os::RegRoot::kClassesRoot, server, nullptr, RegView::k32),
                                 sg.m_strInstallFolder + "\\zohShell.dll"));
    EXPECT_EQ(Value(os::RegRoot::kClassesRoot, server, "ThreadingModel", RegView::k64),
              "Apartment");
    // Otherwise the next case could pass on values left by this one.
    RemoveShellIntegration();
  }
}

TEST_F(ShortcutTest, TheRefreshOnlyForOldBuildsOn64BitWindows) {
  struct Case {
    const char* machine;
    std::int32_t oldVersion;
    bool registers;
  };
  // The limit lies between 730 and 731: 730 on 64-bit Windows registers again, 731 does not. The
  // 700 is old enough, but on 32-bit Windows nothing is registered.
  const Case cases[] = {{"[Windows]\nArchitecture=amd64\n", 730, true},
                        {"[Windows]\nArchitecture=amd64\n", 731, false},
                        {"", 700, false}};
  for (const Case& c : cases) {
    if (vtest::IsHost()) {
      UseMachine(c.machine);
      Prepare();
    } else if (*c.machine == '\0') {
      continue;
    }
    TheSettings().m_nOldVersion = c.oldVersion;
    EXPECT_EQ(RefreshShellIntegration(), 0u);
    // The start value serves as the sign that registration ran; the return value is 0 either way.
    EXPECT_EQ(RegValueExists(os::RegRoot::kLocalMachine, kRun, "vorda!"), c.registers)
        << c.machine << c.oldVersion;
    // The value registered for 730 would otherwise still be there and fail the case for 731.
    RemoveShellIntegration();
  }
}

TEST_F(ShortcutTest, TheLinksOfEarlierVersionsGo) {
  // The second name is also the group InstallShortcutsAndHelp fills, so calling
  // RemoveEarlierShortcuts after it would take the new group away.
  for (const std::string& group : {m_programs + "\\vorda!", m_programs + "\\vorda! Antivirus"}) {
    ASSERT_EQ(CreateDirectoryTree(group), os::kOk);
    Write(group + "\\old.lnk", "old");
  }
  Write(m_desktop + "\\vorda!.lnk", "old");
  Write(m_userDesktop + "\\vorda!.lnk", "old");
  // A link with a foreign name on the same desktop has to survive.
  Write(m_desktop + "\\other.lnk", "kept");
  EXPECT_EQ(RemoveEarlierShortcuts(), 0u);
  EXPECT_FALSE(os::PathExists(m_programs + "\\vorda!"));
  EXPECT_FALSE(os::PathExists(m_programs + "\\vorda! Antivirus"));
  EXPECT_FALSE(os::PathExists(m_desktop + "\\vorda!.lnk"));
  EXPECT_FALSE(os::PathExists(m_userDesktop + "\\vorda!.lnk"));
  EXPECT_EQ(Read(m_desktop + "\\other.lnk"), "kept");
  (void)os::DeleteFile(m_desktop + "\\other.lnk");
}

class ScreenSaverTest : public ShortcutTest {
 protected:
  void SetUp() override {
    // Calls the base of ShortcutTest directly: the machine must be 64-bit before Prepare runs, as
    // a later UseMachine would drop the install folder again.
    WinopsTest::SetUp();
    if (vtest::IsHost()) UseMachine("[Windows]\nArchitecture=amd64\n");
    Prepare();
    SGW32P& sg = TheSettings();
    sg.m_dwRequestedParts = 0x3F;
    Product& product = TheProduct();
    // UseMachine does not reset the product, so a selection from an earlier test could still be
    // there.
    product.m_selection.ClearAll();
    const int component = FindComponent("ed_std_scrsaver");
    // The index is cast to unsigned below, so a negative result has to stop here.
    ASSERT_GE(component, 0);
    product.m_selection.Set(static_cast<std::uint32_t>(component));
    m_installed = sg.ExpandPath("%SYS%", "VordaSS.scr");
    m_native = sg.ExpandPath("%SYS64%", "VordaSS.scr");
    // With equal paths the source would already be the target and the copy tests would prove
    // nothing.
    ASSERT_FALSE(os::EqualsNoCase(m_installed, m_native));
    Write(m_installed, "screen saver 2");
  }
  void TearDown() override {
    (void)DeleteFileNative(m_native);
    (void)os::DeleteFile(m_installed);
    TheProduct().m_selection.ClearAll();
    ShortcutTest::TearDown();
  }
  std::string Native() {
    // A 32-bit program's access to the system folder is redirected on 64-bit Windows; this object
    // lasts until the read is done. A missing file reads as an empty string, which the tests take
    // as "not copied".
    os::FsRedirectionOff native;
    return Read(m_native);
  }
  std::string m_installed, m_native;
};

TEST_F(ScreenSaverTest, CopiedIntoTheNativeSystemFolderAfterTheRegistration) {
  // A nonzero argument holds the copy back, yet the call still returns 0.
  EXPECT_EQ(CopyScreenSaver(5), 0u);
  EXPECT_EQ(Native(), "");
  // 0x02 leaves out bits that 0x3F has, and without them nothing is copied even though the
  // component is selected.
  TheSettings().m_dwRequestedParts = 0x02;
  EXPECT_EQ(CopyScreenSaver(0), 0u);
  EXPECT_EQ(Native(), "");
  TheSettings().m_dwRequestedParts = 0x3F;
  EXPECT_EQ(CopyScreenSaver(0), 0u);
  EXPECT_EQ(Native(), "screen saver 2");
  EXPECT_TRUE(Logged(kLogVrb, kLogSystem, "File copied: " + m_native));
}

TEST_F(ScreenSaverTest, ANewFileWaitingForTheRestartIsTheOneCopied) {
  // The program files of an update replace a running screen saver at the
  // restart; the native system folder gets the new one.
  Write(m_installed + ".new", "screen saver 3");
  // Enters the .new file as the replacement for m_installed; CopyScreenSaver has to find it there
  // and take it as its source.
  ScheduleOnReboot(m_installed + ".new", m_installed.c_str());
  EXPECT_EQ(CopyScreenSaver(0), 0u);
  EXPECT_EQ(Native(), "screen saver 3");
  // The installed file itself stays as it was, since its replacement is only scheduled.
  EXPECT_EQ(Read(m_installed), "screen saver 2");
  (void)os::DeleteFile(m_installed + ".new");
}

TEST_F(ScreenSaverTest, TheAccessListGoesOnTheNativeScreenSaver) {
  VTEST_REQUIRE_HOST();  // Wine keeps no access lists
  ASSERT_EQ(CopyScreenSaver(0), 0u);
  os::SecurityLibrary library;
  ASSERT_EQ(library.Load(os::kSecNamedInfo | os::kSecAclEdit), os::kOk);
  auto explicitEntries = [&](const std::string& path) {
    os::Acl acl;
    EXPECT_EQ(library.GetNamedDacl(path, os::SecurityObject::kFile, &acl), os::kOk) << path;
    std::size_t count = 0;
    // Adds 1 for an entry set on the file itself and 0 for an inherited one: two inherited entries
    // and one of its own give 1.
    for (const os::Ace& ace : acl.Aces()) count += !(ace.flags & os::kInheritedAce);
    return count;
  };
  ASSERT_EQ(RestrictScreenSaverAccess(), 0u);
  {
    // Redirection is off only inside this block; m_installed below must be looked up the usual
    // way, or the path could lead to another file.
    os::FsRedirectionOff native;
    EXPECT_GT(explicitEntries(m_native), 0u);
  }
  EXPECT_EQ(explicitEntries(m_installed), 0u);
}

TEST_F(ScreenSaverTest, On32BitWindowsTheSystemFolderIsTheNativeOne) {
  VTEST_REQUIRE_HOST();
  UseMachine("");
  Prepare();
  Product& product = TheProduct();
  product.m_selection.Set(static_cast<std::uint32_t>(FindComponent("ed_std_scrsaver")));
  // Worked out anew, because m_installed was expanded for the 64-bit machine of SetUp.
  const std::string installed = TheSettings().ExpandPath("%SYS%", "VordaSS.scr");
  Write(installed, "screen saver");
  EXPECT_EQ(CopyScreenSaver(0), 0u);
  EXPECT_EQ(Read(installed), "screen saver");
  // Source and target are one file here. Copying it onto itself would end in 0x20, the Windows
  // sharing violation, so that line must not appear.
  EXPECT_FALSE(Logged(kLogMin, kLogSystem, "Error copying file " + installed + " (0x00000020)"));
  (void)os::DeleteFile(installed);
}

}  // namespace
