// Removing the product's files: by what the product put there, the product's
// own folders with their content, and a folder only once it is empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "os/file.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/product_removal.h"

namespace {

// The deferred lists are shared by the whole process, so they are emptied on both sides of a test;
// an entry left behind could make a folder look as if it were about to become empty.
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
  }
  void Write(const std::string& path) {
    // The part before the last backslash is created as a folder first. A failed ASSERT here ends
    // only this helper, not the test that called it.
    ASSERT_EQ(CreateDirectoryTree(path.substr(0, path.rfind('\\'))), os::kOk);
    ASSERT_EQ(os::WriteWholeFile(path, "x"), os::kOk);
  }
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<os::FindData> entries;
    std::vector<std::string> names;
    os::FindFiles(JoinPath(folder, "*"), &entries);
    for (const auto& entry : entries)
      if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
    // Sorted, so that the expected lists do not depend on the order of the directory search.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string m_dir = vtest::ScratchFolder();
};

TEST_F(RemovalTest, KnownFilesAndOwnFoldersGoAndTheFolderOnlyWhenEmpty) {
  const std::string folder = JoinPath(m_dir, "Old Product");
  for (const char* name : {"main.exe", "eng.dll", "Bases\\daily.dat", "Log\\run.log", "notes.txt"})
    Write(JoinPath(folder, name));
  // A folder whose name merely starts with that of a known file must survive, and even empty it
  // keeps its parent from being removed.
  ASSERT_EQ(CreateDirectoryTree(JoinPath(folder, "eng.dll.d")), os::kOk);
  // gone.exe does not exist and still the result is 0. Bases and Log go with their content,
  // although daily.dat and run.log are in no list.
  EXPECT_EQ(RemoveKnownFiles(folder, {"main.exe", "eng.dll", "gone.exe"}, {"Bases", "Log"}), 0u);
  // What the user put there stays, and so does the folder.
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"eng.dll.d", "notes.txt"}));
  ASSERT_EQ(os::DeleteFile(JoinPath(folder, "notes.txt")), os::kOk);
  ASSERT_EQ(os::RemoveDirectory(JoinPath(folder, "eng.dll.d")), os::kOk);
  // main.exe is already gone, but the call still removes the folder, which is empty by now.
  EXPECT_EQ(RemoveKnownFiles(folder, {"main.exe"}, {}), 0u);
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

TEST_F(RemovalTest, TheInstalledProductGoesAndWhatElseTheFolderHeldStays) {
  SGW32P& sg = TheSettings();
  // The removal takes its folder from the shared record, so the old value is kept and put back at
  // the end.
  const std::string saved = sg.m_strInstallFolder;
  sg.m_strInstallFolder = JoinPath(m_dir, "Tools");
  const std::string install = sg.m_strInstallFolder;
  Write(JoinPath(install, "Lumen4h.dll"));
  Write(JoinPath(install, "Plugins\\resscr11.mpl"));
  Write(JoinPath(install, "Setup\\setup.ini"));
  Write(JoinPath(install, "DATA\\Log\\Setup.log"));
  Write(JoinPath(install, "tool.exe"));  // the user's
  // A folder of a product file's name is not the product's.
  ASSERT_EQ(CreateDirectoryTree(JoinPath(install, "zohServ.exe")), os::kOk);
  EXPECT_EQ(RemoveInstalledProduct(), 0u);
  // Plugins, Setup and DATA are gone with their files; only the two names that are not product
  // files remain.
  EXPECT_EQ(Names(install), (std::vector<std::string>{"tool.exe", "zohServ.exe"}));
  ASSERT_EQ(os::DeleteFile(JoinPath(install, "tool.exe")), os::kOk);
  ASSERT_EQ(os::RemoveDirectory(JoinPath(install, "zohServ.exe")), os::kOk);
  // One product file is put back so that the second removal has work to do and this time leaves
  // the folder empty.
  Write(JoinPath(install, "Lumen4h.dll"));
  EXPECT_EQ(RemoveInstalledProduct(), 0u);
  EXPECT_FALSE(IsDirectory(install));
  sg.m_strInstallFolder = saved;
}

}  // namespace
