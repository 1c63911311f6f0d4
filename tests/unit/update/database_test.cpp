// The virus database from the "vps" and "vpsm" packages of version 3:
// written only when it changes, through ".bak", never half-written, never
// rolled back, deferred while a scanner holds it, announced by the named
// event, and closed to other users.
#include <atomic>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "maker.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/security.h"
#include "os/sync.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "support/machine_actions.h"
#include "support/test_machine.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/security_ops.h"

namespace {

using etest::Bytes;
using etest::EngineTest;

// A thread of a scanner that waits for the database event.
class EventWaiter {
 public:
  EventWaiter(const std::string& name, std::uint32_t milliseconds) {
    EXPECT_EQ(os::NamedEvent::Create(name, &m_event, nullptr), os::kOk) << name;
    m_thread = std::thread([this, milliseconds] {
      m_bReady = true;
      m_dwResult = m_event.Wait(milliseconds);
    });
    while (!m_bReady) os::Sleep(1);
    os::Sleep(50);  // well inside its wait
  }
  ~EventWaiter() {
    if (m_thread.joinable()) m_thread.join();
  }
  // Whether the event was pulsed while the thread waited.
  bool Pulsed() {
    m_thread.join();
    return m_dwResult == os::kOk;
  }

 private:
  os::NamedEvent m_event;
  std::thread m_thread;
  std::atomic<bool> m_bReady{false};
  os::Error m_dwResult = 0;
};

constexpr std::uint64_t kMarker = 116444736000000000ull + 86400ull * 10000000ull;  // 2 January 1970

void SetWriteTime(const std::string& path, std::uint64_t time) {
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kOpenExisting,
                                 os::kShareRead, &error);
  ASSERT_EQ(file.SetTimes(nullptr, nullptr, &time), os::kOk) << path;
}

std::uint64_t WriteTime(const std::string& path) {
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kRead, os::FileDisposition::kOpenExisting,
                                 os::kShareAll, &error);
  std::uint64_t creation = 0, access = 0, write = 0;
  file.GetTimes(&creation, &access, &write);
  return write;
}

// A content's digest as setup.ini's record writes it.
std::string Md5Text(const std::string& content) {
  std::uint8_t digest[pkg::kMd5Size];
  pkg::ComputeBufferMD5(digest, content.data(), content.size());
  char text[2 * pkg::kMd5Size];
  pkg::HexEncode(text, sizeof text, digest);
  return std::string(text, sizeof text);
}

// Whether a staged database ("400.vps.XXXXXXXX.tmp") is left beside `path`.
bool StagedLeft(const std::string& path) {
  std::vector<os::FindData> entries;
  return os::FindFiles(path + ".*.tmp", &entries) == os::kOk && !entries.empty();
}

class DatabaseTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    LoadVersion(3);
    CopyCurrentPackages({kPackageVps, kPackageVpsm});
    m_path = Data("400.vps");
  }
  // The database as the maker's own code makes it from the two packages.
  std::string Expected() {
    Bytes base, diff, expanded, database;
    std::string error;
    EXPECT_EQ(vpumake::ReadFullPackage(vtest::ReadBytes(Setup(FullName(kPackageVps))), &base), 0u);
    diff = vtest::ReadBytes(Setup(FullName(kPackageVpsm)));
    EXPECT_EQ(vpumake::ApplyDiffPackage(base, diff, &expanded, &error), 0u) << error;
    EXPECT_EQ(vpumake::CollapseDatabase(expanded, &database), 0u);
    return std::string(database.begin(), database.end());
  }
  std::uint32_t Update(bool checkOnly = false) {
    Sg().m_bOperationDidSomething = false;
    TheLog().ClearEntries();
    return Engine().UpdateVps(checkOnly);
  }
  std::string m_path;
};

TEST_F(DatabaseTest, AChangedDatabaseIsWrittenAndAnnouncedAnUnchangedOneIsLeftAlone) {
  Sg().m_strOemId = "acme";
  const std::string event = "Global\\vpsNew.sigacme";
  Write(m_path, "the database before");
  {
    EventWaiter scanner(event, 20000);
    ASSERT_EQ(Update(), 0u) << LogText();
    EXPECT_TRUE(scanner.Pulsed());
  }
  EXPECT_EQ(Read(m_path), Expected());
  EXPECT_EQ(Read(m_path).rfind("VRDB9011502", 0), 0u);
  EXPECT_TRUE(Logged("vps: updated [9011502]"));
  EXPECT_TRUE(Sg().m_bOperationDidSomething);
  EXPECT_FALSE(FileExists(m_path + ".bak"));
  EXPECT_FALSE(Sg().m_bNeedReboot);

  const std::uint64_t marker = 116444736000000000ull + 86400ull * 10000000ull;  // 2 January 1970
  {
    os::Error error = os::kOk;
    os::File file = os::File::Open(m_path, os::FileAccess::kWrite,
                                   os::FileDisposition::kOpenExisting, os::kShareRead, &error);
    ASSERT_EQ(file.SetTimes(nullptr, nullptr, &marker), os::kOk);
  }
  {
    EventWaiter scanner(event, 300);
    ASSERT_EQ(Update(), 0u);
    EXPECT_FALSE(scanner.Pulsed());
  }
  EXPECT_TRUE(Logged("vps: same as previous [9011502]")) << LogText();
  EXPECT_FALSE(Sg().m_bOperationDidSomething);
  os::Error error = os::kOk;
  os::File file = os::File::Open(m_path, os::FileAccess::kRead, os::FileDisposition::kOpenExisting,
                                 os::kShareAll, &error);
  std::uint64_t creation = 0, access = 0, write = 0;
  ASSERT_EQ(file.GetTimes(&creation, &access, &write), os::kOk);
  EXPECT_EQ(write, marker);  // not written again
}

TEST_F(DatabaseTest, WithoutTheEventTheUpdateStillSucceeds) {
  ASSERT_EQ(Update(), 0u);
  EXPECT_TRUE(Logged("vps: can't open event Global\\vpsNew.sig")) << LogText();
  EXPECT_EQ(Read(m_path), Expected());
}

TEST_F(DatabaseTest, AnInstallationAlwaysWritesAndAnnouncesNothing) {
  ASSERT_EQ(Update(), 0u);
  Sg().m_dwOperation = INST_OP_INSTALL;
  EventWaiter scanner("Global\\vpsNew.sig", 300);
  ASSERT_EQ(Update(), 0u);
  EXPECT_FALSE(scanner.Pulsed());
  EXPECT_TRUE(Logged("vps: updated [9011502]"));
}

TEST_F(DatabaseTest, CheckOnlyReportsAndWritesNothing) {
  Write(m_path, "the database before");
  ASSERT_EQ(Update(true), 0u);
  EXPECT_TRUE(Logged("vps: needs to be updated [9011502]"));
  EXPECT_TRUE(Sg().m_bOperationDidSomething);
  EXPECT_EQ(Read(m_path), "the database before");
  EXPECT_FALSE(FileExists(m_path + ".bak"));
  ASSERT_EQ(Update(), 0u);
  ASSERT_EQ(Update(true), 0u);
  EXPECT_FALSE(Sg().m_bOperationDidSomething);
  EXPECT_TRUE(Logged("vps: same as previous [9011502]"));
}

TEST_F(DatabaseTest, AnIncrementForAnotherBaseIsRejectedAndTheOldDatabaseStays) {
  // The base data of version 1 under the name of version 3's.
  ASSERT_EQ(
      os::CopyFile(Mirror(FullPackageName("vps", 0x08111500)), Setup(FullName(kPackageVps)), false),
      os::kOk);
  Write(m_path, "the database before");
  EXPECT_EQ(Update(), pkg::ERR_BAD_PACKAGE);
  EXPECT_TRUE(Logged("ERROR MakeVps ( dwLen != pdx.m_dwOldLen )")) << LogText();
  EXPECT_EQ(Read(m_path), "the database before");
  EXPECT_FALSE(FileExists(m_path + ".bak"));
}

// The database the run would install is older than the one in place, or
// than one that waits for the restart: only what setup.ini records of the
// databases it put there tells, not the part version, which a download of
// the same update (or a replayed description) may have changed.
TEST_F(DatabaseTest, AnOlderDatabaseThanTheInstalledOrWaitingOneIsNotInstalled) {
  const std::string offered = "9011502";  // version 3's increment
  const struct {
    const char* name;
    const char* installed;   // what 400.vps holds
    const char* waiting;     // what 400.vps.bak holds, or null
    const char* recordedIn;  // "Installed", "Waiting" or null: the record of the one given
    const char* recordFor;   // the file the record names
    const char* version;     // its recorded version
    std::int32_t parts;      // the part version setup.ini records as installed
    bool kept;
  } cases[] = {
      {"recorded newer, the part version a download wrote", "a newer database", nullptr,
       "Installed", "installed", "9020101", 0x9011502, true},
      {"a newer one waits for the restart", "an older database", "a newer one waiting", "Waiting",
       "waiting", "9020101", 0x811170A, true},
      {"never recorded, the part version newer", "a newer database", nullptr, nullptr, nullptr,
       nullptr, 0x9020101, true},
      {"recorded older, the part version raised", "an older database", nullptr, "Installed",
       "installed", "811170a", 0x9020101, false},
      {"nothing known", "a database", nullptr, nullptr, nullptr, nullptr, -1, false},
  };
  PartInfo& part = *Model().Part(PART_VPS);
  const std::string ini = Sg().SetupIniPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os::DeleteFile(ini);
    os::DeleteFile(m_path + ".bak");
    Write(m_path, c.installed);
    if (c.waiting) Write(m_path + ".bak", c.waiting);
    if (c.recordedIn) {
      const std::string content = std::string(c.recordFor) == "waiting" ? c.waiting : c.installed;
      Write(ini, "[Database]\r\n" + std::string(c.recordedIn) + "=" + c.version + "," +
                     Md5Text(content) + "\r\n");
    }
    part.m_nRecordedVersion = c.parts;
    EXPECT_EQ(Update(), 0u) << LogText();
    if (c.kept) {
      EXPECT_TRUE(Logged("vps: " + offered + " is older than the installed 9020101, kept"))
          << LogText();
      EXPECT_EQ(Read(m_path), c.installed);
      if (c.waiting) {
        EXPECT_EQ(Read(m_path + ".bak"), c.waiting);
      }
      EXPECT_EQ(part.m_nRecordedVersion, c.parts);  // what setup.ini will say
    } else {
      EXPECT_EQ(Read(m_path), Expected());
      EXPECT_EQ(part.m_nRecordedVersion, 0x9011502);
      EXPECT_EQ(os::GetProfileString(ini, "Database", "Installed", ""),
                offered + "," + Md5Text(Expected()));
    }
  }
}

// A scanner holds the database through several runs before the restart:
// the new database waits as ".bak", which no run writes into (a kill in such
// a write would leave the restart an empty database to move); a newer one
// replaces it whole, and after the restart nothing older follows.
TEST_F(DatabaseTest, ADatabaseWaitingForTheRestartStaysWholeThroughEveryRun) {
  auto nextRun = [this] {
    ASSERT_EQ(CommitDeferred({}), os::kOk);
    TheDeferredRenameList().clear();
    TheDeferredDeleteList().clear();
    Sg().m_bNeedReboot = false;
  };
  Write(m_path, "the database before");
  vtest::FileHolder scanner;
  ASSERT_TRUE(scanner.Start(m_path, "read"));
  LoadVersion(2);
  CopyCurrentPackages({kPackageVps, kPackageVpsm});
  const std::string second = Expected();
  ASSERT_EQ(Update(), 0u) << LogText();
  EXPECT_EQ(Read(m_path + ".bak"), second);
  EXPECT_TRUE(Sg().m_bNeedReboot);
  nextRun();

  // The same database again: nothing is written, the rename stands.
  SetWriteTime(m_path + ".bak", kMarker);
  ASSERT_EQ(Update(), 0u) << LogText();
  EXPECT_EQ(WriteTime(m_path + ".bak"), kMarker);
  EXPECT_TRUE(Sg().m_bNeedReboot);
  EXPECT_TRUE(TheDeferredRenameList().empty());
  nextRun();

  // A newer database while something holds ".bak" so that only a writer
  // could get in: the waiting one stays as it was.
  LoadVersion(3);
  CopyCurrentPackages({kPackageVps, kPackageVpsm});
  const std::string third = Expected();
  {
    vtest::FileHolder reader;
    ASSERT_TRUE(reader.Start(m_path + ".bak", "readwrite"));
    EXPECT_NE(Update(), 0u);
    EXPECT_NE(LogText().find("vps: can't replace " + m_path), std::string::npos) << LogText();
  }
  EXPECT_EQ(Read(m_path + ".bak"), second);
  EXPECT_EQ(Read(m_path), "the database before");
  EXPECT_FALSE(StagedLeft(m_path));
  nextRun();
  // Free again: the newer one takes the waiting one's place in one step.
  ASSERT_EQ(Update(), 0u) << LogText();
  EXPECT_EQ(Read(m_path + ".bak"), third);
  EXPECT_FALSE(StagedLeft(m_path));
  nextRun();

  scanner.Stop();
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_EQ(Read(m_path), third);
  EXPECT_FALSE(FileExists(m_path + ".bak"));
  // After the restart a replayed older database is not installed: the
  // record knows the one the restart put there.
  LoadVersion(2);
  CopyCurrentPackages({kPackageVps, kPackageVpsm});
  Model().Part(PART_VPS)->m_nRecordedVersion = 0x8121501;
  ASSERT_EQ(Update(), 0u);
  EXPECT_TRUE(Logged("vps: 8121501 is older than the installed 9011502, kept")) << LogText();
  EXPECT_EQ(Read(m_path), third);
}

// A scanner holds the database: it keeps a usable one, the new one waits as
// ".bak" and takes its place at the restart; nothing is announced yet.
TEST_F(DatabaseTest, AHeldDatabaseIsReplacedByTheRestart) {
  Write(m_path, "the database before");
  {
    vtest::FileHolder holder;
    ASSERT_TRUE(holder.Start(m_path, "read"));
    EventWaiter scanner("Global\\vpsNew.sig", 300);
    ASSERT_EQ(Update(), 0u) << LogText();
    EXPECT_FALSE(scanner.Pulsed());
    EXPECT_EQ(Read(m_path), "the database before");
    EXPECT_EQ(Read(m_path + ".bak"), Expected());
    EXPECT_TRUE(Sg().m_bNeedReboot);
    EXPECT_TRUE(IsPending(m_path, false));
    ASSERT_EQ(CommitDeferred({}), os::kOk);
  }
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_EQ(Read(m_path), Expected());
  EXPECT_FALSE(FileExists(m_path + ".bak"));
}

// The data folder is every user's, the database the administrators' only:
// a user who is none makes, writes, renames and deletes files of his own
// there, but cannot write, delete or rename the database or the ".bak" that
// waits to replace it, nor move a file of his over either, nor open the
// folder further. An earlier version had given Everyone full control of the
// folder, which took delete-child with it. The host machine shows it;
// Wine keeps no access lists (the copies test shows that the calls succeed
// there and the folder stays usable).
TEST_F(DatabaseTest, HostOtherUsersCannotReplaceTheDatabase) {
  VTEST_REQUIRE_HOST();
  ASSERT_EQ(GrantEveryoneFullAccess(Data()), os::kOk);
  Engine().EnsureFolders();
  Write(m_path, "the database before");
  {
    vtest::FileHolder scanner;
    ASSERT_TRUE(scanner.Start(m_path, "read"));
    ASSERT_EQ(Update(), 0u) << LogText();
    ASSERT_TRUE(IsPending(m_path, false));
  }
  os::SecurityLibrary library;
  ASSERT_EQ(library.Load(os::kSecNamedInfo), os::kOk);
  os::Acl everything;
  everything.AddAce(os::Ace{os::kAccessAllowedAce, 0, os::kGenericAll, os::WorldSid(), {}});
  {
    vtest::AsOrdinaryUser user;
    for (const std::string& path : {m_path, m_path + ".bak"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(os::WriteWholeFile(path, "forged"), os::kErrorAccessDenied);
      EXPECT_EQ(os::DeleteFile(path), os::kErrorAccessDenied);
      EXPECT_EQ(os::MoveFile(path, Data("renamed")), os::kErrorAccessDenied);
      ASSERT_EQ(os::WriteWholeFile(Data("forged"), "forged"), os::kOk);
      EXPECT_EQ(os::MoveFileEx(Data("forged"), path, os::kMoveReplaceExisting),
                os::kErrorAccessDenied);
      EXPECT_EQ(library.SetNamedDacl(path, os::SecurityObject::kFile, everything,
                                     os::DaclInheritance::kProtected),
                os::kErrorAccessDenied);
    }
    EXPECT_EQ(library.SetNamedDacl(Data(), os::SecurityObject::kFile, everything,
                                   os::DaclInheritance::kProtected),
              os::kErrorAccessDenied);
    // His own files and folders are his to change.
    ASSERT_EQ(os::WriteWholeFile(Data("forged"), "his own, again"), os::kOk);
    EXPECT_EQ(os::MoveFile(Data("forged"), Data("renamed")), os::kOk);
    EXPECT_EQ(os::DeleteFile(Data("renamed")), os::kOk);
    ASSERT_EQ(os::CreateDirectory(Data("Mine")), os::kOk);
    EXPECT_EQ(os::WriteWholeFile(Data("Mine\\notes.txt"), "x"), os::kOk);
  }
  EXPECT_EQ(Read(m_path), "the database before");
  EXPECT_EQ(Read(m_path + ".bak"), Expected());
  ASSERT_EQ(CommitDeferred({}), os::kOk);
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_EQ(Read(m_path), Expected());
}

// Any user may make files in the data folder, also one named as the
// database that waits for the restart, with the very bytes the next update
// makes (the packages are readable): such a file is not taken for setup's
// own, or the user would own the database it becomes. The new database
// is setup's from its first byte.
TEST_F(DatabaseTest, HostADatabaseAUserPreparedIsNotTakenForSetupsOwn) {
  VTEST_REQUIRE_HOST();
  Engine().EnsureFolders();
  Write(m_path, "the database before");
  {
    vtest::AsOrdinaryUser user;
    ASSERT_EQ(os::WriteWholeFile(m_path + ".bak", Expected()), os::kOk);
  }
  vtest::FileHolder scanner;
  ASSERT_TRUE(scanner.Start(m_path, "read"));
  ASSERT_EQ(Update(), 0u) << LogText();
  EXPECT_EQ(Read(m_path + ".bak"), Expected());
  EXPECT_FALSE(StagedLeft(m_path));
  os::SecurityLibrary library;
  ASSERT_EQ(library.Load(os::kSecNamedInfo), os::kOk);
  os::Sid owner;
  ASSERT_EQ(library.GetNamedOwner(m_path + ".bak", os::SecurityObject::kFile, &owner), os::kOk);
  EXPECT_TRUE(owner == os::AdministratorsSid());
  {
    vtest::AsOrdinaryUser user;
    EXPECT_EQ(os::WriteWholeFile(m_path + ".bak", "forged"), os::kErrorAccessDenied);
  }
  scanner.Stop();
}

}  // namespace
