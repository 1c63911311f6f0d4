// Setup's private temporary folder: made with its creator's rights, kept
// whole while its setup runs, cleared with what earlier runs left, and the
// program folder's leftover temporary files removed unless a restart waits
// for them.
#include "net/setup_temp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "log/setup_log.h"
#include "os/file.h"
#include "os/security.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"

namespace {

class SetupTempTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    m_temp = m_dir + "\\Temp";
    ASSERT_EQ(os::CreateDirectory(m_temp), os::kOk);
    // A temporary folder of the test's own, so that no other program's
    // folders are in sight.
#ifdef _WIN32
    _putenv_s("TEMP", m_temp.c_str());
#else
    vtest::ConfigureMachine("[Environment]\nTEMP=" + m_temp + "\n");
#endif
    TheSettings() = SGW32P();
    TheSettings().m_strInstallFolder = m_dir + "\\Program";
    TheDeferredRenameList().clear();
    TheDeferredDeleteList().clear();
  }
  void TearDown() override {
    RemoveSetupTemp();
    TheSettings().m_strTempFolder.clear();
    TheDeferredRenameList().clear();
    TheDeferredDeleteList().clear();
  }

  static void Write(const std::string& path, const std::string& content = "x") {
    ASSERT_EQ(CreateDirectoryTree(path.substr(0, path.rfind('\\'))), os::kOk) << path;
    ASSERT_EQ(os::WriteWholeFile(path, content), os::kOk) << path;
  }

  std::string m_dir, m_temp;
};

TEST_F(SetupTempTest, TheRunsFolderIsLockedAndNotOpenedToEveryone) {
  ASSERT_EQ(CreateSetupTemp(), 0u);
  std::string folder = TheSettings().m_strTempFolder;
  ASSERT_EQ(folder.rfind(m_temp + "\\_ed_stdI.tm~", 0), 0u) << folder;
  EXPECT_EQ(folder.size(), m_temp.size() + 1 + 18);
  EXPECT_TRUE(os::PathExists(folder + "\\setup.lok"));
  // The lock keeps other processes from deleting it.
  EXPECT_EQ(os::DeleteFile(folder + "\\setup.lok"), os::kErrorSharingViolation);
  // A second call keeps the folder.
  ASSERT_EQ(CreateSetupTemp(), 0u);
  EXPECT_EQ(TheSettings().m_strTempFolder, folder);

  if (vtest::IsHost()) {
    // Wine keeps no access lists: what the folder got is seen on the host.
    os::SecurityLibrary library;
    ASSERT_EQ(library.Load(os::kSecNamedInfo), os::kOk);
    os::Acl acl;
    ASSERT_EQ(library.GetNamedDacl(folder, os::SecurityObject::kFile, &acl), os::kOk);
    for (const os::Ace& ace : acl.Aces())
      EXPECT_FALSE(ace.sid == os::WorldSid() && !(ace.flags & os::kInheritedAce))
          << "an entry of its own for Everyone";
  }

  RemoveSetupTemp();
  EXPECT_FALSE(os::PathExists(folder));
}

TEST_F(SetupTempTest, AFolderARunningSetupHoldsIsLeftWhole) {
  std::string busy = m_temp + "\\_ed_stdI.tm~b12345";
  std::string stale = m_temp + "\\_ed_stdI.tm~c12345";
  Write(busy + "\\onefile", "downloaded");
  Write(busy + "\\stamp.tmp");
  Write(stale + "\\onefile");
  Write(stale + "\\sub\\dld1.tmp");
  Write(stale + "\\setup.lok", "");
  os::Error error = os::kOk;
  os::File held =
      os::File::Open(busy + "\\setup.lok", os::FileAccess::kReadWrite,
                     os::FileDisposition::kCreateAlways, os::kShareRead | os::kShareWrite, &error);
  ASSERT_TRUE(held.IsOpen()) << error;
  Write(m_temp + "\\unrelated.txt");

  ASSERT_EQ(CreateSetupTemp(), 0u);
  // Before the run holds the instance lock nothing of the others is touched.
  EXPECT_TRUE(os::PathExists(stale + "\\onefile"));
  RemoveStaleSetupTemps();
  EXPECT_FALSE(os::PathExists(stale));
  EXPECT_TRUE(os::PathExists(busy + "\\onefile"));
  EXPECT_TRUE(os::PathExists(busy + "\\stamp.tmp"));
  EXPECT_TRUE(os::PathExists(TheSettings().m_strTempFolder + "\\setup.lok"));

  // The end of the run leaves the busy folder too, and nothing else it does not own.
  RemoveSetupTemp();
  EXPECT_TRUE(os::PathExists(busy + "\\onefile"));
  EXPECT_TRUE(os::PathExists(m_temp + "\\unrelated.txt"));
  held.Close();
}

// Any user can make entries in the system's temporary folder: one of a
// setup folder's name that is a link goes as a link (Wine removes no link
// itself: there it stays), and the walk for leftover temporary files does
// not follow a link out of the program folder.
TEST_F(SetupTempTest, LinksLeaveWhatTheyPointToWhole) {
  const std::string precious = m_dir + "\\precious";
  const std::string program = TheSettings().m_strInstallFolder;
  Write(precious + "\\kept.txt", "kept");
  Write(precious + "\\old.tmp", "kept");
  Write(program + "\\notes.txt");
  ASSERT_TRUE(vtest::MakeLink(m_temp + "\\_ed_stdI.tm~zz", precious));
  ASSERT_TRUE(vtest::MakeLink(program + "\\elsewhere", precious));
  ASSERT_EQ(CreateSetupTemp(), 0u);
  RemoveStaleSetupTemps();
  RemoveSetupTemp();
  EXPECT_TRUE(os::PathExists(precious + "\\kept.txt"));
  EXPECT_TRUE(os::PathExists(precious + "\\old.tmp"));
  EXPECT_FALSE(IsPending(m_temp + "\\_ed_stdI.tm~zz", false));
  if (vtest::IsHost()) {
    EXPECT_FALSE(os::PathExists(m_temp + "\\_ed_stdI.tm~zz"));
  }
}

TEST_F(SetupTempTest, LeftoverTemporaryFilesGoUnlessARestartWaitsForThem) {
  std::string program = TheSettings().m_strInstallFolder;
  Write(program + "\\core.dll.tmp1");     // parked by this run for the restart
  Write(program + "\\drivers\\old.tmp");  // nothing waits for it
  Write(program + "\\sub\\x.tmp5");
  Write(program + "\\upper.TMP");       // the extension is compared exactly
  Write(program + "\\DATA\\keep.tmp");  // the data folder is not cleaned
  Write(program + "\\notes.txt");
  ScheduleOnReboot(program + "\\core.dll.tmp1", (program + "\\core.dll").c_str());
  ASSERT_EQ(CreateSetupTemp(), 0u);
  RemoveSetupTemp();
  EXPECT_TRUE(os::PathExists(program + "\\core.dll.tmp1"));
  EXPECT_FALSE(os::PathExists(program + "\\drivers\\old.tmp"));
  EXPECT_FALSE(os::PathExists(program + "\\sub\\x.tmp5"));
  EXPECT_TRUE(os::PathExists(program + "\\upper.TMP"));
  EXPECT_TRUE(os::PathExists(program + "\\DATA\\keep.tmp"));
  EXPECT_TRUE(os::PathExists(program + "\\notes.txt"));
}

TEST_F(SetupTempTest, AFileAnEarlierRunParkedInTheSystemsListStays) {
  // Wine carries out the prefix's pending operations at its next start, the
  // other test programs' included: shown on the emulated machine.
  VTEST_REQUIRE_HOST();
  std::string program = TheSettings().m_strInstallFolder;
  Write(program + "\\engine.dll.tmp3");
  ASSERT_EQ(os::MoveFileEx(program + "\\engine.dll.tmp3", program + "\\engine.dll",
                           os::kMoveDelayUntilReboot | os::kMoveReplaceExisting),
            os::kOk);
  ASSERT_EQ(CreateSetupTemp(), 0u);
  RemoveSetupTemp();
  EXPECT_TRUE(os::PathExists(program + "\\engine.dll.tmp3"));
}

}  // namespace
