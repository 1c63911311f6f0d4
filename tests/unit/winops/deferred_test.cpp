// Replacing and removing files held by running programs: deferred to the
// next restart, committed once at the end of the run, carried out by the
// restart (the emulated one on the host, "wineboot -r" under Wine).
#include "winops/deferred.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/file.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/text.h"
#include "support/machine_actions.h"
#include "winops/base/registry_ops.h"
#include "winops/file_ops.h"
#include "winops_fixture.h"

namespace {

constexpr const char* kSessionManager = "System\\CurrentControlSet\\Control\\Session Manager";

class DeferredTest : public wtest::WinopsTest {
 protected:
  void SetUp() override {
    ClearPending();
    WinopsTest::SetUp();
    TheSettings().m_bNoLog = true;
  }
  void TearDown() override {
    ClearPending();
    WinopsTest::TearDown();
  }
  static void ClearPending() {
    os::RegKey key;
    if (os::RegKey::Open(os::RegRoot::kLocalMachine, kSessionManager, os::kKeySetValue, &key) ==
        os::kOk)
      key.DeleteValue("PendingFileRenameOperations");
  }
  // The system's pending operations of this test's folder.
  std::vector<os::PendingFileOperation> Pending() const {
    std::vector<os::PendingFileOperation> all, mine;
    os::ReadPendingFileOperations(&all);
    std::string shortDir = os::GetShortPathName(m_dir);
    for (const auto& operation : all)
      if (os::FindNoCase(operation.source, shortDir) != std::string::npos ||
          os::FindNoCase(operation.source, m_dir) != std::string::npos)
        mine.push_back(operation);
    return mine;
  }
  // The next run on the same machine starts with empty lists.
  static void NextRun() {
    TheDeferredRenameList().clear();
    TheDeferredDeleteList().clear();
    TheSettings().m_bNeedReboot = false;
  }
  static std::size_t Renames() { return TheDeferredRenameList().size(); }
  static std::size_t Deletions() { return TheDeferredDeleteList().size(); }
  // The files of the folder, for what a deferred move leaves beside its target.
  std::vector<std::string> Names() const {
    std::vector<os::FindData> entries;
    std::vector<std::string> names;
    os::FindFiles(Path("*.*"), &entries);
    for (const auto& entry : entries)
      if (entry.name != "." && entry.name != ".." && entry.name.find(".held") == std::string::npos)
        names.push_back(os::ToLower(entry.name));
    std::sort(names.begin(), names.end());
    return names;
  }
};

// What it all comes to: a program holds two installed files; the update's
// replacement of one and the removal of the other wait for the restart.
TEST_F(DeferredTest, HeldFilesAreReplacedAndRemovedByTheRestart) {
  Write(Path("vorda.dll"), "old");
  Write(Path("obsolete.dll"), "obsolete");
  ASSERT_EQ(os::CreateDirectory(Path("staged")), os::kOk);
  Write(Path("staged\\vorda.dll"), "new");
  Write(Path("staged\\vorda2.dll"), "newer");
  vtest::FileHolder program, helper;
  ASSERT_TRUE(program.Start(Path("vorda.dll"), "none"));
  ASSERT_TRUE(helper.Start(Path("obsolete.dll"), "none"));
  std::string target = Path("vorda.dll");

  EXPECT_EQ(MoveFileOrDefer(Path("staged\\vorda.dll"), target.c_str(), true, false, true), os::kOk);
  EXPECT_EQ(RemoveFile(Path("obsolete.dll"), true, true, false), os::kOk);
  EXPECT_TRUE(TheSettings().m_bNeedReboot);
  EXPECT_FALSE(TheSettings().m_bNoLog);  // a restart is worth a log
  EXPECT_TRUE(Logged(kLogDbg, kLogFile, "filRenameOnReboot:!bSuccess"));
  EXPECT_TRUE(Logged(kLogDbg, kLogFile, "filRenameOnReboot:bOnReboot"));
  EXPECT_FALSE(FileExists(Path("staged\\vorda.dll")));
  ASSERT_EQ(Renames(), 1u);
  ASSERT_EQ(Deletions(), 1u);
  std::string temporary = TheDeferredRenameList()[0].m_szSource.c_str();
  EXPECT_EQ(Read(temporary), "new");  // waiting beside the target under a free name
  EXPECT_TRUE(Logged(kLogVrb, kLogSystem,
                     "Rename on reboot(" + temporary + "," +
                         std::string(TheDeferredRenameList()[0].m_szDestination.c_str()) + ")"));
  EXPECT_TRUE(Logged(kLogVrb, kLogSystem,
                     "Delete on reboot(" + ShortPathOrPath(Path("obsolete.dll")) + ")"));

  // Scheduled once: a second replacement and a second removal add nothing.
  EXPECT_TRUE(IsPending(target, false));
  EXPECT_TRUE(IsPending(Path("obsolete.dll"), false));
  EXPECT_FALSE(IsPending(Path("staged\\vorda2.dll"), false));
  EXPECT_EQ(MoveFileOrDefer(Path("staged\\vorda2.dll"), target.c_str(), true, false, true),
            os::kOk);
  EXPECT_EQ(RemoveFile(Path("obsolete.dll"), true, true, false), os::kOk);
  EXPECT_EQ(Renames(), 1u);
  EXPECT_EQ(Deletions(), 1u);

  // The end of the run hands both lists over, once.
  EXPECT_FALSE(IsPending(Path("obsolete.dll"), true));
  ASSERT_EQ(CommitDeferred({}), os::kOk);
  EXPECT_TRUE(Logged(kLogVrb, kLogFile,
                     "MoveFileEx(" + std::string(TheDeferredDeleteList()[0].c_str()) + ", NULL)"));
  EXPECT_TRUE(Logged(kLogVrb, kLogFile,
                     "MoveFileEx(" + temporary + ", " +
                         std::string(TheDeferredRenameList()[0].m_szDestination.c_str()) + ")"));
  std::vector<os::PendingFileOperation> pending = Pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].destination, "");  // the deletion stands first
  EXPECT_TRUE(pending[1].replaceExisting);
  // A later run sees the pending deletion.
  EXPECT_TRUE(IsPending(Path("obsolete.dll"), true));
  EXPECT_TRUE(IsPending(ShortPathOrPath(Path("obsolete.dll")), true));
  EXPECT_FALSE(IsPending(Path("staged"), true));

  program.Stop();
  helper.Stop();
  EXPECT_EQ(Read(target), "old");  // nothing changes before the restart
  EXPECT_TRUE(FileExists(Path("obsolete.dll")));
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_EQ(Read(target), "new");
  EXPECT_FALSE(FileExists(Path("obsolete.dll")));
  EXPECT_FALSE(FileExists(temporary));
  EXPECT_TRUE(Pending().empty());
  EXPECT_FALSE(IsPending(Path("obsolete.dll"), true));
}

// The database's replacement: in one step now, or at the restart while a
// scanner holds the old one, which stays usable until then.
TEST_F(DeferredTest, AHeldTargetIsReplacedInOneStepByTheRestart) {
  Write(Path("400.vps"), "old");
  Write(Path("400.vps.bak"), "new");
  bool deferred = true;
  vtest::FileHolder scanner;
  ASSERT_TRUE(scanner.Start(Path("400.vps"), "read"));
  ASSERT_EQ(ReplaceFileOrDefer(Path("400.vps.bak"), Path("400.vps"), &deferred), os::kOk);
  EXPECT_TRUE(deferred);
  EXPECT_TRUE(TheSettings().m_bNeedReboot);
  EXPECT_EQ(Read(Path("400.vps")), "old");
  EXPECT_EQ(Read(Path("400.vps.bak")), "new");
  EXPECT_EQ(Renames(), 1u);
  // Once scheduled, a second replacement in the same run adds nothing.
  ASSERT_EQ(ReplaceFileOrDefer(Path("400.vps.bak"), Path("400.vps"), &deferred), os::kOk);
  EXPECT_EQ(Renames(), 1u);
  ASSERT_EQ(CommitDeferred({}), os::kOk);
  scanner.Stop();
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_EQ(Read(Path("400.vps")), "new");
  EXPECT_FALSE(FileExists(Path("400.vps.bak")));

  Write(Path("400.vps.bak"), "newer");
  ASSERT_EQ(ReplaceFileOrDefer(Path("400.vps.bak"), Path("400.vps"), &deferred), os::kOk);
  EXPECT_FALSE(deferred);
  EXPECT_EQ(Read(Path("400.vps")), "newer");
  EXPECT_EQ(ReplaceFileOrDefer(Path("400.vps.bak"), Path("400.vps"), &deferred),
            os::kErrorFileNotFound);
}

// Replacements through a staging name across runs before one restart: the
// staging file is only ever replaced whole, a held target waits for the
// restart once, and a direct replacement in between takes the staging file
// along, so that the restart cannot put an older content back.
TEST_F(DeferredTest, AReplacementThroughItsStagingNameNeverLetsAnOlderContentFollow) {
  const std::string target = Path("page.htm"), staging = target + ".new", fresh = target + ".tmp";
  Write(target, "old");
  Placement placement = Placement::kReplaced;
  {
    vtest::FileHolder reader;
    ASSERT_TRUE(reader.Start(target, "read"));
    Write(fresh, "second");
    ASSERT_EQ(ReplaceThroughStaging(fresh, staging, target, true, nullptr, &placement), os::kOk);
    EXPECT_EQ(placement, Placement::kDeferred);
    EXPECT_TRUE(TheSettings().m_bNeedReboot);
    EXPECT_EQ(Read(staging), "second");
    ASSERT_EQ(CommitDeferred({}), os::kOk);
    NextRun();
    // Without deferral a held target is the failure, the staging file whole
    // (the rename of the first run still takes it).
    Write(fresh, "third");
    EXPECT_NE(ReplaceThroughStaging(fresh, staging, target, false, nullptr, &placement), os::kOk);
    EXPECT_EQ(Read(staging), "third");
    EXPECT_EQ(Read(target), "old");
    // One that no rename waits for goes.
    const std::string other = Path("other.htm");
    Write(other, "old");
    Write(fresh, "never waits");
    {
      vtest::FileHolder second;
      ASSERT_TRUE(second.Start(other, "read"));
      EXPECT_NE(ReplaceThroughStaging(fresh, other + ".new", other, false, nullptr, &placement),
                os::kOk);
    }
    EXPECT_FALSE(FileExists(other + ".new"));
    EXPECT_EQ(Read(other), "old");
    // Written in place when the caller can: nothing waits any more.
    Write(fresh, "in place");
    ASSERT_EQ(ReplaceThroughStaging(
                  fresh, staging, target, true,
                  [&] { return os::WriteWholeFile(target + ".side", "in place") == os::kOk; },
                  &placement),
              os::kOk);
    EXPECT_EQ(placement, Placement::kWrittenInPlace);
    EXPECT_FALSE(FileExists(staging));
    EXPECT_FALSE(TheSettings().m_bNeedReboot);
  }
  // Free again: replaced at once, the rename an earlier run scheduled has
  // nothing left to move.
  Write(fresh, "fourth");
  ASSERT_EQ(ReplaceThroughStaging(fresh, staging, target, true, nullptr, &placement), os::kOk);
  EXPECT_EQ(placement, Placement::kReplaced);
  EXPECT_EQ(Read(target), "fourth");
  EXPECT_FALSE(FileExists(staging));
  EXPECT_FALSE(FileExists(fresh));
  EXPECT_EQ(Pending().size(), 1u);
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_EQ(Read(target), "fourth");
}

// A freshly extracted file that a scanner holds open: the installed file
// must survive every outcome, and whatever was scheduled must end with the
// new file in place after the restart.
TEST_F(DeferredTest, AHeldSourceNeverCostsTheOldFile) {
  struct Case {
    const char* share;  // how the other program holds the source
    bool allowDefer;
    bool deferOnly;
    os::Error result;
  };
  const Case cases[] = {
      {"read", true, false, os::kOk},  // its copy waits for the restart
      {"read", true, true, os::kOk},
      {"read", false, false, os::kErrorSharingViolation},
      {"none", true, true, os::kErrorSharingViolation},  // not even readable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.share) + (c.allowDefer ? " defer" : "") +
                 (c.deferOnly ? " only" : ""));
    std::string target = Path("vorda.dll"), source = Path("extracted.dll");
    Write(target, "old");
    Write(source, "new");
    {
      vtest::FileHolder scanner;
      ASSERT_TRUE(scanner.Start(source, c.share));
      EXPECT_EQ(MoveFileOrDefer(source, target.c_str(), c.allowDefer, c.deferOnly, true), c.result);
      EXPECT_EQ(Read(target), "old");
      EXPECT_EQ(TheSettings().m_bNeedReboot, c.result == os::kOk);
      ASSERT_EQ(CommitDeferred({}), os::kOk);
    }
    ASSERT_EQ(vtest::RestartMachine(), os::kOk);
    EXPECT_EQ(Read(target), c.result == os::kOk ? "new" : "old");
    if (c.result == os::kOk) {
      EXPECT_FALSE(FileExists(source));
      EXPECT_EQ(Names(), std::vector<std::string>{"vorda.dll"});
    } else {
      EXPECT_EQ(Read(source), "new");
      EXPECT_EQ(Renames() + Deletions(), 0u);
    }
    os::DeleteFile(source);
    NextRun();
  }
}

// The same file asked to go and then to be replaced in one run (an
// obsolete file that a later package brings back): the later request wins,
// whether the replacement waits for the restart or happens at once.
TEST_F(DeferredTest, AReplacementAfterAPendingDeletionLeavesTheNewFile) {
  for (bool holderStays : {true, false}) {
    SCOPED_TRACE(holderStays ? "replaced at the restart" : "replaced at once");
    std::string target = Path("vorda.dll");
    Write(target, "old");
    Write(Path("new.dll"), "new");
    {
      vtest::FileHolder program;
      ASSERT_TRUE(program.Start(target, "none"));
      ASSERT_EQ(RemoveFile(target, true, true, false), os::kOk);
      ASSERT_TRUE(IsPending(target, false));
      if (!holderStays) program.Stop();
      ASSERT_EQ(MoveFileOrDefer(Path("new.dll"), target.c_str(), true, false, true), os::kOk);
      EXPECT_EQ(Renames(), holderStays ? 1u : 0u);
      EXPECT_EQ(Deletions(), 0u);
      ASSERT_EQ(CommitDeferred({}), os::kOk);
    }
    ASSERT_EQ(vtest::RestartMachine(), os::kOk);
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"vorda.dll"});  // no orphaned temporary file
    NextRun();
  }
}

// Two runs before one restart (two updates, or an update and then the
// uninstall): the restart carries out their requests in the order they
// were made, on both lines.
TEST_F(DeferredTest, RequestsOfTwoRunsBeforeOneRestartKeepTheirOrder) {
  struct Case {
    const char* machine;
    bool secondRemoves;  // else the second run replaces the file again
  };
  const Case cases[] = {
      {"", false},
      {"", true},
      {"[Windows]\nVersion=4.10.2222\nPlatform=9x\n", false},
      {"[Windows]\nVersion=4.10.2222\nPlatform=9x\n", true},
  };
  for (const Case& c : cases) {
    if (*c.machine && !vtest::IsHost()) continue;  // the prefix is of the NT line
    SCOPED_TRACE(std::string(*c.machine ? "9x" : "NT") + (c.secondRemoves ? " remove" : " update"));
    UseMachine(c.machine);
    std::string dir = vtest::ScratchFolder(), target = dir + "\\vorda.dll";
    if (*c.machine) os::CreateDirectory(os::WindowsDirectory());
    Write(target, "old");
    Write(dir + "\\one.dll", "one");
    Write(dir + "\\two.dll", "two");
    ASSERT_EQ(MoveFileOrDefer(dir + "\\one.dll", target.c_str(), true, true, true), os::kOk);
    ASSERT_EQ(CommitDeferred({}), os::kOk);
    NextRun();
    if (c.secondRemoves)
      ASSERT_EQ(RemoveFile(target, true, true, true), os::kOk);
    else
      ASSERT_EQ(MoveFileOrDefer(dir + "\\two.dll", target.c_str(), true, true, true), os::kOk);
    ASSERT_EQ(CommitDeferred({}), os::kOk);
    ASSERT_EQ(vtest::RestartMachine(), os::kOk);
    if (c.secondRemoves)
      EXPECT_FALSE(FileExists(target));
    else
      EXPECT_EQ(Read(target), "two");
    std::vector<os::FindData> left;
    os::FindFiles(dir + "\\*.tmp", &left);
    EXPECT_TRUE(left.empty());
  }
}

TEST_F(DeferredTest, DeferOnlyMakesNoDirectAttempt) {
  Write(Path("vorda.exe"), "old");
  Write(Path("extracted.exe"), "new");
  std::string target = Path("vorda.exe");
  ASSERT_EQ(MoveFileOrDefer(Path("extracted.exe"), target.c_str(), true, true, true), os::kOk);
  EXPECT_TRUE(TheSettings().m_bNeedReboot);
  EXPECT_EQ(Read(target), "old");
  EXPECT_FALSE(FileExists(Path("extracted.exe")));
  ASSERT_EQ(Renames(), 1u);
  EXPECT_EQ(Read(TheDeferredRenameList()[0].m_szSource.c_str()), "new");
  for (const std::string& text : LogTexts())
    EXPECT_EQ(text.find("Direct"), std::string::npos) << text;
}

TEST_F(DeferredTest, DirectWhenNothingHoldsTheFile) {
  Write(Path("vorda.exe"), "old");
  Write(Path("new.exe"), "new");
  ASSERT_EQ(os::SetFileAttributes(Path("vorda.exe"), os::kAttrReadOnly), os::kOk);
  std::string target = Path("sub\\folder\\vorda.exe");
  ASSERT_EQ(MoveFileOrDefer(Path("new.exe"), target.c_str(), true, false, true), os::kOk);
  EXPECT_EQ(Read(target), "new");  // the missing folders were made
  EXPECT_TRUE(Logged(kLogNrm, kLogFile, "Direct move of file: " + target));
  std::string plain = Path("vorda.exe");
  Write(Path("new.exe"), "newer");
  ASSERT_EQ(MoveFileOrDefer(Path("new.exe"), plain.c_str(), false, false, true), os::kOk);
  EXPECT_EQ(Read(plain), "newer");
  ASSERT_EQ(DeleteFileOrDefer(plain, true, false), os::kOk);
  EXPECT_TRUE(Logged(kLogNrm, kLogFile, "Direct delete of file: " + plain));
  EXPECT_FALSE(FileExists(plain));
  EXPECT_FALSE(TheSettings().m_bNeedReboot);
  EXPECT_EQ(Renames() + Deletions(), 0u);
}

TEST_F(DeferredTest, WithoutDeferralAHeldFileStaysAndTheErrorComesBack) {
  Write(Path("vorda.dll"), "old");
  Write(Path("new.dll"), "new");
  vtest::FileHolder holder;
  ASSERT_TRUE(holder.Start(Path("vorda.dll"), "none"));
  std::string target = Path("vorda.dll");
  // The system does not replace a file in use; nor does it delete one.
  EXPECT_EQ(MoveFileOrDefer(Path("new.dll"), target.c_str(), false, false, true),
            os::kErrorAccessDenied);
  EXPECT_EQ(DeleteFileOrDefer(target, false, false), os::kErrorSharingViolation);
  EXPECT_EQ(Read(Path("new.dll")), "new");
  EXPECT_FALSE(TheSettings().m_bNeedReboot);
  EXPECT_EQ(Renames() + Deletions(), 0u);
}

TEST_F(DeferredTest, MissingFilesAndSharedFiles) {
  std::string target = Path("t.dll");
  EXPECT_EQ(MoveFileOrDefer(Path("gone.dll"), target.c_str(), true, false, true),
            os::kErrorFileNotFound);
  EXPECT_EQ(DeleteFileOrDefer(Path("gone.dll"), true, false), os::kOk);
  EXPECT_EQ(RemoveFile(Path("gone.dll"), true, true, false), os::kOk);
  EXPECT_TRUE(LogTexts().empty());

  Write(Path("shared.dll"), "shared");
  const char* shared = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  ASSERT_EQ(SetRegDword(os::RegRoot::kLocalMachine, shared, Path("shared.dll").c_str(), 2, false),
            os::kOk);
  EXPECT_EQ(RemoveFile(Path("shared.dll"), true, true, false), os::kOk);
  EXPECT_TRUE(FileExists(Path("shared.dll")));
  EXPECT_TRUE(Logged(kLogVrb, kLogFile, "Ignoring remove shared file:" + Path("shared.dll")));
  DeleteRegValue(os::RegRoot::kLocalMachine, shared, Path("shared.dll").c_str());
  EXPECT_EQ(RemoveFile(Path("shared.dll"), true, true, false), os::kOk);
  EXPECT_FALSE(FileExists(Path("shared.dll")));
}

TEST_F(DeferredTest, DeletingARenameTargetSchedulesNothing) {
  Write(Path("vorda.dll"), "old");
  Write(Path("new.dll"), "new");
  std::string target = Path("vorda.dll");
  ASSERT_EQ(MoveFileOrDefer(Path("new.dll"), target.c_str(), true, true, true), os::kOk);
  TheSettings().m_bNeedReboot = false;
  EXPECT_EQ(RemoveFile(target, true, true, true), os::kOk);
  EXPECT_EQ(Deletions(), 0u);
  EXPECT_FALSE(TheSettings().m_bNeedReboot);
  // A folder goes only with the restart, and only when allowed.
  ASSERT_EQ(os::CreateDirectory(Path("folder")), os::kOk);
  EXPECT_EQ(RemoveFile(Path("folder"), true, false, false), os::kErrorAccessDenied);
  EXPECT_EQ(RemoveFile(Path("folder"), true, true, false), os::kOk);
  EXPECT_TRUE(IsDirectory(Path("folder")));
  EXPECT_TRUE(IsPending(Path("folder"), false));
}

TEST_F(DeferredTest, CommitDropsWhatARenameReplacesAndTheExemptPaths) {
  for (const char* name : {"vorda.dll", "a.dll", "setup.ovr", "updlink.ovr", "new.dll"})
    Write(Path(name), name);
  std::string target = Path("vorda.dll");
  ASSERT_EQ(MoveFileOrDefer(Path("new.dll"), target.c_str(), true, true, true), os::kOk);
  // The lists hold what a run can put there; deletions of the rename's
  // target only come from earlier lists.
  ScheduleOnReboot(target, nullptr);
  ScheduleOnReboot(Path("a.dll"), nullptr);
  ScheduleOnReboot(Path("setup.ovr"), nullptr);
  ScheduleOnReboot(Path("updlink.ovr"), nullptr);
  ASSERT_EQ(CommitDeferred({Path("updlink.ovr"), Path("setup.ovr")}), os::kOk);
  ASSERT_EQ(Deletions(), 1u);
  EXPECT_TRUE(os::EqualsNoCase(TheDeferredDeleteList()[0].View(), ShortPathOrPath(Path("a.dll"))));
  EXPECT_EQ(Renames(), 1u);  // the lists stay as they are
  std::vector<os::PendingFileOperation> pending = Pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_NE(os::FindNoCase(pending[0].source, "a.dll"), std::string::npos);
  EXPECT_EQ(pending[0].destination, "");
  EXPECT_NE(os::FindNoCase(pending[1].destination, "vorda.dll"), std::string::npos);

  // An uninstall exempts nothing: the self-update copies go too.
  ClearPending();
  TheDeferredRenameList().clear();
  TheDeferredDeleteList().clear();
  ScheduleOnReboot(Path("setup.ovr"), nullptr);
  ScheduleOnReboot(Path("updlink.ovr"), nullptr);
  ASSERT_EQ(CommitDeferred({}), os::kOk);
  EXPECT_EQ(Pending().size(), 2u);
  TheDeferredDeleteList().clear();
  EXPECT_EQ(CommitDeferred({}), os::kOk);  // empty lists: nothing to hand over
}

TEST_F(DeferredTest, TreesWithAndWithoutRecursionAndDeferral) {
  auto plant = [&](const std::string& root) {
    ASSERT_EQ(CreateDirectoryTree(root + "\\sub\\deeper"), os::kOk);
    Write(root + "\\a.txt", "a");
    Write(root + "\\sub\\b.txt", "b");
    Write(root + "\\sub\\deeper\\c.txt", "c");
  };
  plant(Path("flat"));
  EXPECT_EQ(RemoveTree(Path("flat"), "*.*", false, false), os::kErrorAccessDenied);
  EXPECT_FALSE(FileExists(Path("flat\\a.txt")));
  EXPECT_TRUE(FileExists(Path("flat\\sub\\b.txt")));  // subfolders stay without recursion

  plant(Path("deep"));
  EXPECT_EQ(RemoveTree(Path("deep"), "*.*", true, false), os::kOk);
  EXPECT_FALSE(FileExists(Path("deep")));
  EXPECT_FALSE(TheSettings().m_bNeedReboot);

  plant(Path("busy"));
  {
    vtest::FileHolder holder;
    ASSERT_TRUE(holder.Start(Path("busy\\sub\\b.txt"), "none"));
    EXPECT_NE(RemoveTree(Path("busy"), "*.*", true, false), os::kOk);
    EXPECT_TRUE(FileExists(Path("busy\\sub\\b.txt")));
    EXPECT_EQ(RemoveTree(Path("busy"), "*.*", true, true), os::kOk);
    EXPECT_TRUE(TheSettings().m_bNeedReboot);
    EXPECT_TRUE(IsPending(Path("busy\\sub\\b.txt"), false));
    EXPECT_TRUE(IsPending(Path("busy\\sub"), false));
    EXPECT_TRUE(IsPending(Path("busy"), false));
    ASSERT_EQ(CommitDeferred({}), os::kOk);
  }
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_FALSE(FileExists(Path("busy")));
}

// Links in a tree and in a tree's place, as any user can make them in a
// shared folder: nothing they point to is entered or deleted, and no link
// waits for the restart (the restart's deletion would go through it). Wine
// removes no link itself, only what it points to: there the links stay.
TEST_F(DeferredTest, TreesLoseTheirLinksAndNothingBehindThem) {
  const std::string elsewhere = Path("elsewhere");
  ASSERT_EQ(CreateDirectoryTree(elsewhere + "\\sub"), os::kOk);
  Write(elsewhere + "\\kept.txt", "kept");
  Write(elsewhere + "\\sub\\deeper.txt", "kept");
  ASSERT_EQ(CreateDirectoryTree(Path("tree\\sub")), os::kOk);
  Write(Path("tree\\a.txt"), "a");
  ASSERT_TRUE(vtest::MakeLink(Path("tree\\sub\\evil"), elsewhere));
  ASSERT_TRUE(vtest::MakeLink(Path("_ed_stdI.tm~zz"), elsewhere));
  (void)RemoveTree(Path("tree"), "*.*", true, true);
  (void)RemoveTree(Path("_ed_stdI.tm~*"), "*.*", true, true);
  (void)RemoveTree(Path("_ed_stdI.tm~zz"), "*.*", true, false);
  EXPECT_EQ(Read(elsewhere + "\\kept.txt"), "kept");
  EXPECT_EQ(Read(elsewhere + "\\sub\\deeper.txt"), "kept");
  EXPECT_FALSE(IsPending(Path("tree\\sub\\evil"), false));
  EXPECT_FALSE(IsPending(Path("_ed_stdI.tm~zz"), false));
  EXPECT_FALSE(IsPending(elsewhere, false));
  if (vtest::IsHost()) {
    EXPECT_FALSE(FileExists(Path("tree")));
    EXPECT_FALSE(FileExists(Path("_ed_stdI.tm~zz")));
  }
}

TEST_F(DeferredTest, HostALinkToAFileGoesAsALink) {
  VTEST_REQUIRE_HOST();  // Wine shows a link to a file as the file
  Write(Path("kept.txt"), "kept");
  ASSERT_EQ(CreateDirectoryTree(Path("tree")), os::kOk);
  ASSERT_TRUE(vtest::MakeLink(Path("tree\\file-link"), Path("kept.txt")));
  ASSERT_TRUE(vtest::MakeLink(Path("lone-link"), Path("kept.txt")));
  EXPECT_EQ(RemoveFile(Path("lone-link"), true, true, true), os::kOk);
  EXPECT_FALSE(FileExists(Path("lone-link")));
  EXPECT_EQ(RemoveTree(Path("tree"), "*.*", true, true), os::kOk);
  EXPECT_FALSE(FileExists(Path("tree")));
  EXPECT_EQ(Read(Path("kept.txt")), "kept");
  EXPECT_EQ(Deletions(), 0u);
  EXPECT_FALSE(TheSettings().m_bNeedReboot);
}

// A run that removes its own folder and writes into it afterwards (the
// reboot signal of an uninstallation) still finds the folder gone.
TEST_F(DeferredTest, AFolderGoesAfterWhatWasScheduledInItLater) {
  ASSERT_EQ(CreateDirectoryTree(Path("late")), os::kOk);
  Write(Path("late\\held.txt"), "held");
  {
    vtest::FileHolder holder;
    ASSERT_TRUE(holder.Start(Path("late\\held.txt"), "none"));
    ASSERT_EQ(RemoveTree(Path("late"), "*.*", true, true), os::kOk);
    Write(Path("late\\signal.txt"), "");
    ASSERT_EQ(RemoveFile(Path("late\\signal.txt"), true, true, true), os::kOk);
    ASSERT_EQ(CommitDeferred({}), os::kOk);
  }
  std::vector<os::PendingFileOperation> pending = Pending();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_NE(os::FindNoCase(pending.back().source, "late"), std::string::npos);
  EXPECT_EQ(os::FindNoCase(pending.back().source, ".txt"), std::string::npos);
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_FALSE(FileExists(Path("late")));
}

// --- the host machine -----------------------------------------------------------

TEST_F(DeferredTest, HostThe9xLineWritesWininit) {
  VTEST_REQUIRE_HOST();
  UseMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  std::string dir = vtest::ScratchFolder();
  os::CreateDirectory(os::WindowsDirectory());
  std::string wininit = os::WindowsDirectory() + "\\WININIT.INI";
  for (const char* name : {"vorda.dll", "new.dll", "gone.dll", "also.dll"})
    Write(dir + "\\" + name, name);
  vtest::FileHolder holder;
  ASSERT_TRUE(holder.Start(dir + "\\vorda.dll", "none"));
  std::string target = dir + "\\vorda.dll";
  ASSERT_EQ(MoveFileOrDefer(dir + "\\new.dll", target.c_str(), true, false, true), os::kOk);
  ASSERT_EQ(RemoveFile(dir + "\\gone.dll", true, true, true), os::kOk);
  ASSERT_EQ(RemoveFile(dir + "\\also.dll", true, true, true), os::kOk);
  ASSERT_EQ(CommitDeferred({}), os::kOk);
  std::string rename = std::string(TheDeferredRenameList()[0].m_szDestination.c_str()) + "=" +
                       TheDeferredRenameList()[0].m_szSource.c_str() + "\r\n";
  std::string first = "nul=" + std::string(TheDeferredDeleteList()[0].c_str()) + "\r\n";
  std::string second = "nul=" + std::string(TheDeferredDeleteList()[1].c_str()) + "\r\n";
  // The deletions, then the renames, in the order they were asked for;
  // each insertion lowers the case of what was there, so only the line
  // inserted last keeps its own.
  EXPECT_EQ(Read(wininit), "\r\n[rename]\r\n" + os::ToLower(first + second) + rename);
  EXPECT_TRUE(Logged(kLogVrb, kLogFile, rename));
  EXPECT_TRUE(Logged(kLogVrb, kLogFile, first));
  // A later run sees what follows an equals sign (sources and deletions),
  // and any path as it is written there.
  EXPECT_TRUE(IsPending(dir + "\\gone.dll", true));
  EXPECT_TRUE(IsPending(ShortPathOrPath(target), true));
  EXPECT_FALSE(IsPending(dir + "\\new.dll", true));
  EXPECT_TRUE(Pending().empty());  // the 9x line keeps no pending-operations value

  holder.Stop();
  ASSERT_EQ(os::RestartEmulatedMachine(), os::kOk);
  EXPECT_EQ(Read(target), "new.dll");
  EXPECT_FALSE(FileExists(dir + "\\gone.dll"));
  EXPECT_FALSE(FileExists(dir + "\\also.dll"));
  EXPECT_FALSE(FileExists(wininit));
}

TEST_F(DeferredTest, HostAnExistingWininitIsLowerCasedAndKeepsItsLines) {
  VTEST_REQUIRE_HOST();
  UseMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  os::CreateDirectory(os::WindowsDirectory());
  std::string wininit = os::WindowsDirectory() + "\\WININIT.INI";
  struct Case {
    const char* before;
    const char* after;  // once "NUL=C:\GONE.DLL" is in
  };
  // What an earlier run asked for stays above the new line.
  const Case cases[] = {
      {"[Other]\r\nKey=Value\r\n[Rename]\r\nC:\\OLD.DLL=C:\\NEW.DLL\r\n",
       "[other]\r\nkey=value\r\n[rename]\r\nc:\\old.dll=c:\\new.dll\r\nNUL=C:\\GONE.DLL\r\n"},
      {"[rename]\r\nA=B\r\n[Other]\r\nKey=Value\r\n",
       "[rename]\r\na=b\r\nNUL=C:\\GONE.DLL\r\n[other]\r\nkey=value\r\n"},
      {"[rename]\r\nA=B", "[rename]\r\na=b\r\nNUL=C:\\GONE.DLL\r\n"},
      {"[rename]\r\nA=B\r\n\x1A", "[rename]\r\na=b\r\nNUL=C:\\GONE.DLL\r\n\x1A"},
      {"[Other]\r\n[rename]", "[other]\r\n[rename]\r\nNUL=C:\\GONE.DLL\r\n"},
      {"[Other]\r\n", "[other]\r\n\r\n[rename]\r\nNUL=C:\\GONE.DLL\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Write(wininit, c.before);
    ASSERT_EQ(InsertAfterSection(wininit, "[rename]", "NUL=C:\\GONE.DLL\r\n"), os::kOk);
    EXPECT_EQ(Read(wininit), c.after);
  }
}

TEST_F(DeferredTest, HostLongNamesAreScheduledOnce) {
  VTEST_REQUIRE_HOST();
  ASSERT_EQ(os::CreateDirectory(Path("Merak Software")), os::kOk);
  std::string target = Path("Merak Software\\Update Service.exe");
  Write(target, "old");
  Write(Path("one.exe"), "one");
  Write(Path("two.exe"), "two");
  ASSERT_EQ(MoveFileOrDefer(Path("one.exe"), target.c_str(), true, true, true), os::kOk);
  // The destination keeps the long name in a short folder.
  std::string destination = TheDeferredRenameList()[0].m_szDestination.c_str();
  EXPECT_EQ(destination, os::GetShortPathName(Path("Merak Software")) + "\\Update Service.exe");
  EXPECT_TRUE(IsPending(target, false));
  ASSERT_EQ(MoveFileOrDefer(Path("two.exe"), target.c_str(), true, true, true), os::kOk);
  EXPECT_EQ(Renames(), 1u);
}

TEST_F(DeferredTest, HostWithoutShortNamesTheListsKeepLongPaths) {
  VTEST_REQUIRE_HOST();
  ASSERT_EQ(
      SetRegDword(os::RegRoot::kLocalMachine, "System\\CurrentControlSet\\Control\\FileSystem",
                  "NtfsDisable8dot3NameCreation", 1, false),
      os::kOk);
  ASSERT_EQ(os::CreateDirectory(Path("Merak Software")), os::kOk);
  Write(Path("Merak Software\\Long Name.dll"), "x");
  ASSERT_EQ(RemoveFile(Path("Merak Software\\Long Name.dll"), true, true, true), os::kOk);
  EXPECT_EQ(std::string(TheDeferredDeleteList()[0].c_str()), Path("Merak Software\\Long Name.dll"));
}

}  // namespace
