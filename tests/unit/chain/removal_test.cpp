// Removing the product's files: by what the product put there, the product's
// own folders with their content, and a folder only once it is empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "os/file.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/product_removal.h"

namespace {

class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheDeferredDeleteList().clear();
    TheDeferredRenameList().clear();
  }
  void TearDown() override {
    TheDeferredDeleteList().clear();
    TheDeferredRenameList().clear();
    TheSettings().m_bNeedReboot = false;
    if (m_usedInstallFolder) {
      TheSettings().m_strInstallFolder = m_savedInstallFolder;
      DeleteRegKeyTree(os::RegRoot::kLocalMachine, TheSettings().m_strProductKey);
    }
  }
  void Write(const std::string& path) {
    ASSERT_EQ(CreateDirectoryTree(path.substr(0, path.rfind('\\'))), os::kOk);
    ASSERT_EQ(os::WriteWholeFile(path, "x"), os::kOk);
  }
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<os::FindData> entries;
    std::vector<std::string> names;
    os::FindFiles(JoinPath(folder, "*"), &entries);
    for (const auto& entry : entries)
      if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The product installed in a folder of the test's own, with nothing
  // recorded of an installation.
  std::string UseInstallFolder(const std::string& name) {
    SGW32P& sg = TheSettings();
    m_savedInstallFolder = sg.m_strInstallFolder;
    sg.m_strInstallFolder = JoinPath(m_dir, name);
    sg.m_nOldVersion = -1;
    sg.m_bZeroFootprint = false;
    sg.m_dwOperation = INST_OP_INSTALL;
    sg.m_dwRequestedParts = 0x3F;
    DeleteRegKeyTree(os::RegRoot::kLocalMachine, sg.m_strProductKey);
    m_usedInstallFolder = true;
    return sg.m_strInstallFolder;
  }
  std::string m_dir = vtest::ScratchFolder();
  std::string m_savedInstallFolder;
  bool m_usedInstallFolder = false;
};

TEST_F(RemovalTest, KnownFilesAndOwnFoldersGoAndTheFolderOnlyWhenEmpty) {
  const std::string folder = JoinPath(m_dir, "Old Product");
  for (const char* name : {"main.exe", "eng.dll", "Bases\\daily.dat", "Log\\run.log", "notes.txt",
                           "Bases\\mine.txt", "Bases\\daily.data"})
    Write(JoinPath(folder, name));
  ASSERT_EQ(CreateDirectoryTree(JoinPath(folder, "eng.dll.d")), os::kOk);
  EXPECT_EQ(RemoveKnownFiles(folder, {"main.exe", "eng.dll", "gone.exe", "Bases\\*.dat",
                                      "Log\\*.log", "Skins\\*.skn"}),
            0u);
  // What the user put there stays, in its folder, and so does the folder.
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"Bases", "eng.dll.d", "notes.txt"}));
  EXPECT_EQ(Names(JoinPath(folder, "Bases")), (std::vector<std::string>{"daily.data", "mine.txt"}));
  ASSERT_EQ(os::DeleteFile(JoinPath(folder, "notes.txt")), os::kOk);
  ASSERT_EQ(os::DeleteFile(JoinPath(folder, "Bases\\mine.txt")), os::kOk);
  ASSERT_EQ(os::DeleteFile(JoinPath(folder, "Bases\\daily.data")), os::kOk);
  ASSERT_EQ(os::RemoveDirectory(JoinPath(folder, "eng.dll.d")), os::kOk);
  EXPECT_EQ(RemoveKnownFiles(folder, {"main.exe", "Bases\\*.dat"}), 0u);
  EXPECT_FALSE(IsDirectory(folder));
}

TEST_F(RemovalTest, AFolderThatEmptiesOnlyAtTheRestartIsScheduled) {
  const std::string folder = JoinPath(m_dir, "late");
  Write(JoinPath(folder, "held.dll"));
  EXPECT_FALSE(RemoveFolderIfEmpty(folder));  // a file that is not scheduled
  // With no target name the entry stands for a deletion at the restart.
  ScheduleOnReboot(JoinPath(folder, "held.dll"), nullptr);
  // The folder still holds held.dll, but its one entry is scheduled, so the folder is put on the
  // list as well and the call reports success.
  EXPECT_TRUE(RemoveFolderIfEmpty(folder));
  EXPECT_TRUE(IsPending(folder, false));
  // A folder that does not exist counts as removed.
  EXPECT_TRUE(RemoveFolderIfEmpty(JoinPath(m_dir, "never there")));
}

// An installation into a folder that already held the user's files, in the
// install folder and in the setup and data folders: what the product made
// goes, by name, the user's files and their folders stay.
TEST_F(RemovalTest, TheInstalledProductGoesAndWhatElseTheFolderHeldStays) {
  const std::string install = UseInstallFolder("Tools");
  const char* const product[] = {"Lumen4h.dll",
                                 "Plugins\\resscr11.mpl",
                                 "Lum1A2B.tmp",
                                 "Setup\\setup.ini",
                                 "Setup\\setup.log",
                                 "Setup\\ed_std_core-50a.vpu",
                                 "Setup\\servers.def",
                                 "Setup\\servers.def.lkg",
                                 "Setup\\vorda.setup",
                                 "Setup\\vorda01.setup",
                                 "Setup\\setup.ovr",
                                 "Setup\\updlink.dll",
                                 "Setup\\updlink.dll.new",
                                 "Setup\\Sfx\\vorda.setup",
                                 "Setup\\admin\\Tasks.xml",
                                 "DATA\\400.vps",
                                 "DATA\\400.vps.bak",
                                 "DATA\\400.vps.0F3A5B21.tmp",
                                 "DATA\\Bulletin.htm.new",
                                 "DATA\\Bulletin.htm",
                                 "DATA\\vorda4.ini",
                                 "DATA\\Log\\Setup.log",
                                 "DATA\\spool\\suspic\\a1",
                                 "DATA\\core011.dat",
                                 "DATA\\Skin\\skin00.bmp"};
  for (const char* name : product) Write(JoinPath(install, name));
  const char* const users[] = {"tool.exe", "Setup\\notes.txt", "Setup\\notes.vpubak",
                               "DATA\\mine.txt", "DATA\\Log\\mine.log"};
  for (const char* name : users) Write(JoinPath(install, name));
  // A folder of a product file's name is not the product's.
  ASSERT_EQ(CreateDirectoryTree(JoinPath(install, "zohServ.exe")), os::kOk);
  EXPECT_EQ(RemoveInstalledProduct(), 0u);
  EXPECT_EQ(Names(install), (std::vector<std::string>{"DATA", "Setup", "tool.exe", "zohServ.exe"}));
  EXPECT_EQ(Names(JoinPath(install, "Setup")),
            (std::vector<std::string>{"notes.txt", "notes.vpubak"}));
  EXPECT_EQ(Names(JoinPath(install, "DATA")), (std::vector<std::string>{"Log", "mine.txt"}));
  EXPECT_EQ(Names(JoinPath(install, "DATA\\Log")), (std::vector<std::string>{"mine.log"}));

  for (const char* name : users) ASSERT_EQ(os::DeleteFile(JoinPath(install, name)), os::kOk);
  ASSERT_EQ(os::RemoveDirectory(JoinPath(install, "zohServ.exe")), os::kOk);
  Write(JoinPath(install, "Lumen4h.dll"));
  EXPECT_EQ(RemoveInstalledProduct(), 0u);
  EXPECT_FALSE(IsDirectory(install));
}

// The folders an installation found stay at its uninstallation, even empty;
// those it made go. A second installation after a failed one keeps what the
// first found.
TEST_F(RemovalTest, TheFoldersTheInstallationFoundStay) {
  const std::string install = UseInstallFolder("Found");
  ASSERT_EQ(CreateDirectoryTree(JoinPath(install, "Setup")), os::kOk);
  SGW32P& sg = TheSettings();
  sg.RecordInstallation();
  EXPECT_EQ(sg.FoldersBeforeInstall(), kInstallFolderBefore | kSetupFolderBefore);
  // The installed state is there before anything is placed.
  std::string folder;
  EXPECT_EQ(GetRegString(os::RegRoot::kLocalMachine, sg.m_strProductKey, "Vorda4ProgramFolder",
                         &folder, 260, false),
            os::kOk);
  EXPECT_EQ(folder, install);
  EXPECT_TRUE(RegValueExists(os::RegRoot::kLocalMachine, sg.m_strProductKey, "SetupVersion"));
  for (const char* name : {"Lumen4h.dll", "Setup\\setup.ini", "DATA\\400.vps"})
    Write(JoinPath(install, name));
  // A second attempt into the same folder finds the folders the first made.
  sg.RecordInstallation();
  EXPECT_EQ(sg.FoldersBeforeInstall(), kInstallFolderBefore | kSetupFolderBefore);
  EXPECT_EQ(RemoveInstalledProduct(), 0u);
  EXPECT_EQ(Names(install), (std::vector<std::string>{"Setup"}));
  EXPECT_EQ(Names(JoinPath(install, "Setup")), std::vector<std::string>{});

  // Nothing recorded (an installation of an earlier build): the empty
  // folders go, also after an installation over it.
  DeleteRegKeyTree(os::RegRoot::kLocalMachine, sg.m_strProductKey);
  EXPECT_EQ(sg.FoldersBeforeInstall(), 0u);
  ASSERT_EQ(SetRegString(os::RegRoot::kLocalMachine, sg.m_strProductKey, "Vorda4ProgramFolder",
                         install, false),
            os::kOk);
  sg.m_nOldVersion = 1280;
  sg.RecordInstallation();
  EXPECT_EQ(sg.FoldersBeforeInstall(), 0u);
  Write(JoinPath(install, "Lumen4h.dll"));
  EXPECT_EQ(RemoveInstalledProduct(), 0u);
  EXPECT_FALSE(IsDirectory(install));
}

// Links in the product's folders, as any user can make them in the data
// folder: nothing is removed through one, and what they point to stays.
TEST_F(RemovalTest, NothingIsRemovedThroughALink) {
  const std::string install = UseInstallFolder("Linked");
  const std::string elsewhere = JoinPath(m_dir, "elsewhere");
  for (const char* name : {"mine.txt", "Setup.log", "resscr11.mpl", "400.vps"})
    Write(JoinPath(elsewhere, name));
  for (const char* name : {"Lumen4h.dll", "DATA\\400.vps", "Setup\\setup.ini"})
    Write(JoinPath(install, name));
  for (const char* link : {"DATA\\evil", "DATA\\Log", "Plugins"})
    ASSERT_TRUE(vtest::MakeLink(JoinPath(install, link), elsewhere)) << link;
  EXPECT_EQ(RemoveInstalledProduct(), 0u);
  EXPECT_EQ(Names(elsewhere),
            (std::vector<std::string>{"400.vps", "Setup.log", "mine.txt", "resscr11.mpl"}));
  // The links are not the product's: they stay, and so do their folders.
  EXPECT_EQ(Names(install), (std::vector<std::string>{"DATA", "Plugins"}));
  EXPECT_EQ(Names(JoinPath(install, "DATA")), (std::vector<std::string>{"Log", "evil"}));
}

}  // namespace
