// Delayed moves: MoveFileEx with the delay flag writes the system's pending
// operations, and the next start carries them out in order. The restart is
// the emulated one on the host and "wineboot -r" under Wine.
#include <gtest/gtest.h>

#include "os/file.h"
#include "os/registry.h"
#include "os/text.h"
#include "support/machine_actions.h"
#include "support/test_machine.h"

namespace {

constexpr const char* kSessionManager = "System\\CurrentControlSet\\Control\\Session Manager";

// The pending list belongs to the whole machine, not to a folder, so it is cleared before and
// after each test. A leftover entry would otherwise be carried out by the restart of a later test.
class PendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearPending();
    m_dir = vtest::ScratchFolder();
  }
  void TearDown() override { ClearPending(); }
  std::string Path(const std::string& name) const { return m_dir + "\\" + name; }

  // Only this test's operations: others of the machine stay out of the way.
  std::vector<os::PendingFileOperation> Mine() const {
    std::vector<os::PendingFileOperation> all, mine;
    EXPECT_EQ(os::ReadPendingFileOperations(&all), os::kOk);
    // Matches on the source only, by exact case, and keeps the list's order, which the tests rely
    // on.
    for (const auto& operation : all)
      if (operation.source.find(m_dir) != std::string::npos) mine.push_back(operation);
    return mine;
  }
  static void ClearPending() {
    os::RegKey key;
    // A key that cannot be opened and a value that is not there are both ignored, since then there
    // is nothing to clear.
    if (os::RegKey::Open(os::RegRoot::kLocalMachine, kSessionManager, os::kKeySetValue, &key) ==
        os::kOk)
      key.DeleteValue("PendingFileRenameOperations");
  }
  // The result of the read is dropped: a missing file shows up as content that differs from the
  // expected text.
  static std::string Read(const std::string& path) {
    std::string content;
    os::ReadWholeFile(path, &content);
    return content;
  }
  std::string m_dir;
};

TEST_F(PendingTest, DelayedMovesAreListedInOrderAndChangeNothingNow) {
  ASSERT_EQ(os::WriteWholeFile(Path("new.dll"), "new"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(Path("old.dll"), "old"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(Path("gone.txt"), "x"), os::kOk);
  const std::uint32_t delay = os::kMoveDelayUntilReboot;
  // An empty destination asks for deletion at the restart.
  ASSERT_EQ(os::MoveFileEx(Path("gone.txt"), "", delay | os::kMoveReplaceExisting), os::kOk);
  ASSERT_EQ(os::MoveFileEx(Path("new.dll"), Path("old.dll"), delay | os::kMoveReplaceExisting),
            os::kOk);
  ASSERT_EQ(os::MoveFileEx(Path("a.txt"), Path("b.txt"), delay), os::kOk);  // need not exist yet

  std::vector<os::PendingFileOperation> mine = Mine();
  // Three calls give three entries in call order: the deletion, the replacing move, the plain
  // move.
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_TRUE(os::EqualsNoCase(mine[0].source, Path("gone.txt")));
  EXPECT_EQ(mine[0].destination, "");
  EXPECT_TRUE(os::EqualsNoCase(mine[1].source, Path("new.dll")));
  EXPECT_TRUE(os::EqualsNoCase(mine[1].destination, Path("old.dll")));
  EXPECT_TRUE(mine[1].replaceExisting);
  EXPECT_FALSE(mine[2].replaceExisting);
  // Delayed calls only record. The target still has its old bytes and the file to be deleted is
  // still there.
  EXPECT_EQ(Read(Path("old.dll")), "old");
  EXPECT_TRUE(os::PathExists(Path("gone.txt")));
}

TEST_F(PendingTest, TheValueIsAMultiStringWithNtPrefixes) {
  ASSERT_EQ(os::WriteWholeFile(Path("x.txt"), "x"), os::kOk);
  // One deletion and one replacing move of the same file put both entry forms side by side in the
  // value.
  ASSERT_EQ(os::MoveFileEx(Path("x.txt"), "", os::kMoveDelayUntilReboot), os::kOk);
  ASSERT_EQ(os::MoveFileEx(Path("x.txt"), Path("y.txt"),
                           os::kMoveDelayUntilReboot | os::kMoveReplaceExisting),
            os::kOk);
  os::RegKey key;
  ASSERT_EQ(os::RegKey::Open(os::RegRoot::kLocalMachine, kSessionManager, os::kKeyRead, &key),
            os::kOk);
  std::uint32_t type = 0, size = 0;
  // With no buffer the query only reports the size, which the second call needs to fill the
  // string.
  ASSERT_EQ(key.QueryValue("PendingFileRenameOperations", &type, nullptr, &size), os::kOk);
  EXPECT_EQ(type, os::kRegMultiSz);
  std::string data(size, '\0');
  ASSERT_EQ(key.QueryValue("PendingFileRenameOperations", &type, data.data(), &size), os::kOk);
  std::string full = os::GetFullPathName(Path("x.txt"));
  // Each operation is a pair of strings. A deletion has an empty second string, hence two zeros in
  // a row, and "!" before the destination stands for the replace flag. The last two zeros end the
  // final string and the list. The zeros are added as single characters because a literal appended
  // as a C string would stop at the first one.
  std::string expected = "\\??\\" + full + '\0' + '\0' + "\\??\\" + full + '\0' + "!\\??\\" +
                         os::GetFullPathName(Path("y.txt")) + '\0' + '\0';
  // Searches instead of comparing whole values, so entries ahead of these two do no harm, and
  // ignores case.
  EXPECT_NE(os::FindNoCase(data, expected), std::string::npos);
}

TEST_F(PendingTest, TheRestartCarriesThemOutInOrderAndClearsThem) {
  ASSERT_EQ(os::WriteWholeFile(Path("victim.dll"), "old"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(Path("staged.tmp"), "new"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(Path("obsolete.txt"), "x"), os::kOk);
  ASSERT_EQ(os::CreateDirectory(Path("empty")), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(Path("kept.txt"), "kept"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(Path("mover.txt"), "mover"), os::kOk);
  const std::uint32_t delay = os::kMoveDelayUntilReboot | os::kMoveReplaceExisting;
  // Deletions first, then the renames: the way setup hands them over.
  ASSERT_EQ(os::MoveFileEx(Path("obsolete.txt"), "", delay), os::kOk);
  // The deletion form works for a folder too; this one is empty.
  ASSERT_EQ(os::MoveFileEx(Path("empty"), "", delay), os::kOk);
  ASSERT_EQ(os::MoveFileEx(Path("staged.tmp"), Path("victim.dll"), delay), os::kOk);
  // Without the replace flag an existing target stays.
  ASSERT_EQ(os::MoveFileEx(Path("mover.txt"), Path("kept.txt"), os::kMoveDelayUntilReboot),
            os::kOk);

  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_EQ(Read(Path("victim.dll")), "new");
  EXPECT_FALSE(os::PathExists(Path("staged.tmp")));
  EXPECT_FALSE(os::PathExists(Path("obsolete.txt")));
  EXPECT_FALSE(os::PathExists(Path("empty")));
  // The refused move loses nothing: the target keeps its text and the source stays where it was.
  EXPECT_EQ(Read(Path("kept.txt")), "kept");
  EXPECT_TRUE(os::PathExists(Path("mover.txt")));
  std::vector<os::PendingFileOperation> all;
  ASSERT_EQ(os::ReadPendingFileOperations(&all), os::kOk);
  // Looks at the whole list rather than at Mine(), because the restart must leave no entry of any
  // origin.
  EXPECT_TRUE(all.empty());
}

TEST_F(PendingTest, HostRestartReplacesAFileThatWasInUse) {
  VTEST_REQUIRE_HOST();
  ASSERT_EQ(os::WriteWholeFile(Path("busy.dll"), "old"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(Path("busy.tmp"), "new"), os::kOk);
  vtest::FileHolder holder;
  ASSERT_TRUE(holder.Start(Path("busy.dll"), "none"));
  // While the file is held an immediate replacement fails, which is the case the delayed move
  // exists for. The same move with the delay flag is then accepted, as it touches neither file
  // yet.
  ASSERT_EQ(os::MoveFileEx(Path("busy.tmp"), Path("busy.dll"), os::kMoveReplaceExisting),
            os::kErrorAccessDenied);
  ASSERT_EQ(os::MoveFileEx(Path("busy.tmp"), Path("busy.dll"),
                           os::kMoveReplaceExisting | os::kMoveDelayUntilReboot),
            os::kOk);
  // The emulated restart comes while the holder still runs: no program holds
  // anything at boot time.
  ASSERT_EQ(os::RestartEmulatedMachine(), os::kOk);
  EXPECT_EQ(Read(Path("busy.dll")), "new");
}

TEST_F(PendingTest, HostOnlyAdministratorsAndTheNtLineDelayMoves) {
  VTEST_REQUIRE_HOST();
  ASSERT_EQ(os::WriteWholeFile(Path("a.txt"), "a"), os::kOk);
  // Two different refusals: on the NT line the caller lacks the rights, while the 9x line does not
  // have the delay flag at all.
  vtest::ConfigureMachine("[Machine]\nAdministrator=0\n");
  EXPECT_EQ(os::MoveFileEx(Path("a.txt"), "", os::kMoveDelayUntilReboot), os::kErrorAccessDenied);
  vtest::ConfigureMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  EXPECT_EQ(os::MoveFileEx(Path("a.txt"), "", os::kMoveDelayUntilReboot),
            os::kErrorCallNotImplemented);
  // The configuration outlives the test body, so it is put back before TearDown and later tests
  // run.
  vtest::ResetMachine();
}

TEST_F(PendingTest, HostRestartOfThe9xLineRunsWininit) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  // The folder is requested after the switch to the 9x line, so this test uses its own paths and
  // not Path().
  std::string dir = vtest::ScratchFolder();
  ASSERT_EQ(os::WriteWholeFile(dir + "\\target.dll", "old"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(dir + "\\source.tmp", "new"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(dir + "\\obsolete.txt", "x"), os::kOk);
  std::string windows = os::WindowsDirectory();
  // The result is ignored because the folder may already exist.
  os::CreateDirectory(windows);
  // In [rename] the destination stands left of "=" and the source right, the reverse of
  // MoveFileEx. The name "nul" as destination deletes the source.
  std::string wininit = "[rename]\r\nnul=" + dir + "\\obsolete.txt\r\n" + dir +
                        "\\target.dll=" + dir + "\\source.tmp\r\n";
  ASSERT_EQ(os::WriteWholeFile(windows + "\\WININIT.INI", wininit), os::kOk);
  ASSERT_EQ(os::RestartEmulatedMachine(), os::kOk);
  EXPECT_EQ(Read(dir + "\\target.dll"), "new");
  EXPECT_FALSE(os::PathExists(dir + "\\source.tmp"));
  EXPECT_FALSE(os::PathExists(dir + "\\obsolete.txt"));
  // The instructions must not run twice: the file is gone from its name and its unchanged text is
  // found in WININIT.BAK.
  EXPECT_FALSE(os::PathExists(windows + "\\WININIT.INI"));
  EXPECT_EQ(Read(windows + "\\WININIT.BAK"), wininit);
  vtest::ResetMachine();
}

}  // namespace
