// The parts that are one file each: the news page by language, and the
// staged copies of setup and updlink, written whole or not at all, verified
// before they replace a live copy.
#include "engine_fixture.h"
#include "maker.h"
#include "os/file.h"
#include "pkg/signature.h"
#include "support/machine_actions.h"
#include "support/test_machine.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"

namespace {

using etest::Bytes;
using etest::EngineTest;

// File times count units of 100 nanoseconds from 1601. The first number is 1 January 1970 on that
// scale, the second is one day: 86400 seconds of ten million units. A file written during the test
// gets a much later time, so finding the marker again means the file was not rewritten.
constexpr std::uint64_t kMarker = 116444736000000000ull + 86400ull * 10000000ull;  // 2 January 1970

// The function returns void because ASSERT_EQ needs that. A failure ends this helper but not the
// test that called it.
void SetWriteTime(const std::string& path, std::uint64_t time) {
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kOpenExisting,
                                 os::kShareRead, &error);
  ASSERT_EQ(file.SetTimes(nullptr, nullptr, &time), os::kOk) << path;
}

// Opened for reading with full sharing, so the look at the time does not shut out other handles.
std::uint64_t WriteTime(const std::string& path) {
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kRead, os::FileDisposition::kOpenExisting,
                                 os::kShareAll, &error);
  std::uint64_t creation = 0, access = 0, write = 0;
  file.GetTimes(&creation, &access, &write);
  return write;
}

class SingleFileTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The packages are put straight into the setup folder, so these tests begin where a download
    // would have ended.
    LoadVersion(3);
    CopyCurrentPackages({kPackageNews405, kPackageNews409, kPackageSetup, kPackageUpdlink});
  }
  // Unpacks the package with the maker's reader, so what the engine wrote is compared with content
  // that did not pass through the engine.
  std::string ContentOf(std::uint32_t package) {
    Bytes content;
    EXPECT_EQ(vpumake::ReadFullPackage(vtest::ReadBytes(Setup(FullName(package))), &content), 0u);
    return std::string(content.begin(), content.end());
  }
  // The flag and the log are cleared before the step. Tests run the same step twice, and "updated"
  // from the first run must not be taken for an answer of the second.
  std::uint32_t Run(std::uint32_t (UpdateEngine::*step)()) {
    Sg().m_bOperationDidSomething = false;
    TheLog().ClearEntries();
    return (Engine().*step)();
  }
};

TEST_F(SingleFileTest, TheNewsPageOfTheLanguage) {
  // Four languages share two pages: 1051 and 1029 get the 405 package, 1033 and 1031 the 409
  // package.
  const struct {
    std::uint16_t language;
    std::uint32_t package;
  } cases[] = {{1051, kPackageNews405},
               {1029, kPackageNews405},
               {1033, kPackageNews409},
               {1031, kPackageNews409}};
  const std::string page = Data("Bulletin.htm");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Sg().m_wLanguage = c.language;
    // Languages that follow each other here can have the same page. Were the old file kept, 1029
    // after 1051 would log "same as previous" in place of "updated".
    os::DeleteFile(page);
    ASSERT_EQ(Run(&UpdateEngine::UpdateNews), 0u) << LogText();
    EXPECT_EQ(Read(page), ContentOf(c.package));
    EXPECT_TRUE(Logged("news: updated"));
    EXPECT_TRUE(Sg().m_bOperationDidSomething);
  }
  // The page of the last language, 1031, is still there. The second run finds equal content and
  // must leave the file alone, its time included.
  SetWriteTime(page, kMarker);
  ASSERT_EQ(Run(&UpdateEngine::UpdateNews), 0u);
  EXPECT_TRUE(Logged("news: same as previous"));
  EXPECT_FALSE(Sg().m_bOperationDidSomething);
  EXPECT_EQ(WriteTime(page), kMarker);
}

TEST_F(SingleFileTest, TheSelfUpdateCopiesAreStagedVerifiedAndCopied) {
  ASSERT_EQ(Run(&UpdateEngine::UpdateSetupPart), 0u) << LogText();
  EXPECT_EQ(Read(Setup("setup.ovr")), ContentOf(kPackageSetup));
  EXPECT_EQ(Read(Setup("updlink.ovr")), ContentOf(kPackageUpdlink));
  // The signature checked here is the one inside the extracted program, not that of the package it
  // came in.
  for (const char* staged : {"setup.ovr", "updlink.ovr"})
    EXPECT_EQ(pkg::DSA_FileVerify(Setup(staged), pkg::SIGCHECK_DSA, nullptr), 0u) << staged;
  EXPECT_EQ(Read(Setup("vorda.setup")), Read(Setup("setup.ovr")));
  EXPECT_EQ(Read(Setup("updlink.dll")), Read(Setup("updlink.ovr")));
  EXPECT_TRUE(Logged("setup: updated"));
  EXPECT_TRUE(Logged("updl: updated"));
  EXPECT_TRUE(Sg().m_bOperationDidSomething);
  // A new setup is there for any program but itself.
  Write(m_dir + "\\running.exe", "the program that runs now");
  EXPECT_TRUE(Engine().IsNewSetupStaged(m_dir + "\\running.exe"));
  // vorda.setup was just overwritten with the staged copy, so for that program there is nothing
  // new.
  EXPECT_FALSE(Engine().IsNewSetupStaged(Setup("vorda.setup")));

  SetWriteTime(Setup("setup.ovr"), kMarker);
  ASSERT_EQ(Run(&UpdateEngine::UpdateSetupPart), 0u);
  EXPECT_TRUE(Logged("setup: same as previous"));
  EXPECT_TRUE(Logged("updl: same as previous"));
  EXPECT_FALSE(Sg().m_bOperationDidSomething);
  EXPECT_EQ(WriteTime(Setup("setup.ovr")), kMarker);  // not written again
}

TEST_F(SingleFileTest, AStagedCopyThatCannotBeReplacedIsAFailure) {
  Write(Setup("setup.ovr"), "the staged copy before");
  {
    vtest::FileHolder holder;
    // The holder keeps the file open, so it cannot be replaced. It is released at the end of the
    // block, before the run below that has to succeed.
    ASSERT_TRUE(holder.Start(Setup("setup.ovr"), "read"));
    EXPECT_NE(Run(&UpdateEngine::UpdateSetupPart), 0u);
  }
  EXPECT_NE(LogText().find("setup: ExtractSingleFileVpu(" + Setup("setup.ovr") + ") returned 0x"),
            std::string::npos)
      << LogText();
  EXPECT_EQ(Read(Setup("setup.ovr")), "the staged copy before");
  // Setup comes first in this step, and its failure ends the step before updlink is staged.
  EXPECT_FALSE(FileExists(Setup("updlink.ovr")));
  // setup.ovr exists and differs from the running program, but it is plain text without a
  // signature and does not count as a new setup.
  EXPECT_FALSE(Engine().IsNewSetupStaged(m_dir + "\\running.exe"));
  // Held but current (the program that runs is the staged copy): nothing to
  // write, no failure.
  ASSERT_EQ(Run(&UpdateEngine::UpdateSetupPart), 0u);
  // The same hold as before does no harm now: the contents are compared first, and equal ones need
  // no write.
  vtest::FileHolder running;
  ASSERT_TRUE(running.Start(Setup("setup.ovr"), "read"));
  EXPECT_EQ(Run(&UpdateEngine::UpdateSetupPart), 0u) << LogText();
  EXPECT_TRUE(Logged("setup: same as previous"));
}

TEST_F(SingleFileTest, AFailedWriteLeavesTheStagedCopyWhole) {
  Write(Setup("setup.ovr"), "the staged copy before");
  // Where the new content would be written first, a folder is in the way.
  ASSERT_EQ(os::CreateDirectory(Setup("setup.ovr.tmp")), os::kOk);
  EXPECT_NE(Run(&UpdateEngine::UpdateSetupPart), 0u);
  EXPECT_EQ(Read(Setup("setup.ovr")), "the staged copy before");
  os::RemoveDirectory(Setup("setup.ovr.tmp"));
  ASSERT_EQ(Run(&UpdateEngine::UpdateSetupPart), 0u);
  EXPECT_EQ(Read(Setup("setup.ovr")), ContentOf(kPackageSetup));
  EXPECT_FALSE(FileExists(Setup("setup.ovr.tmp")));
}

TEST_F(SingleFileTest, ALiveCopyInUseStaysAndTheStagedOneStartsNextTime) {
  Write(Setup("vorda.setup"), "the program that runs now");
  {
    vtest::FileHolder holder;
    ASSERT_TRUE(holder.Start(Setup("vorda.setup"), "read"));
    EXPECT_EQ(Run(&UpdateEngine::UpdateSetupPart), 0u) << LogText();
  }
  EXPECT_EQ(Read(Setup("vorda.setup")), "the program that runs now");
  EXPECT_FALSE(FileExists(Setup("vorda.setup.new")));  // nothing waits for it
  EXPECT_FALSE(Sg().m_bNeedReboot);
  EXPECT_EQ(Read(Setup("setup.ovr")), ContentOf(kPackageSetup));
  EXPECT_NE(
      LogText().find("ERROR: copying " + Setup("setup.ovr") + " over " + Setup("vorda.setup")),
      std::string::npos)
      << LogText();
  EXPECT_TRUE(Engine().IsNewSetupStaged(Setup("vorda.setup")));
}

TEST_F(SingleFileTest, AStagedCopyWithoutItsSignatureReplacesNothing) {
  Bytes full;
  std::string error;
  // Two signatures are in play. The package is signed and unpacks, but the program inside lacks
  // the block that is checked before a live copy is replaced.
  ASSERT_TRUE(vpumake::MakeFullPackage(vtest::ToBytes("MZ a program without its block"),
                                       vtest::TestKey(), &full, &error));
  vtest::WriteBytes(Setup(FullName(kPackageSetup)), full);
  Write(Setup("vorda.setup"), "the live copy");
  EXPECT_EQ(Run(&UpdateEngine::UpdateSetupPart), pkg::ERR_BAD_SIGNATURE);
  EXPECT_EQ(Read(Setup("vorda.setup")), "the live copy");
  EXPECT_FALSE(FileExists(Setup("updlink.ovr")));
  EXPECT_FALSE(Engine().IsNewSetupStaged(m_dir + "\\running.exe"));
}

// A reader holds the news page open: it gets the new page in place when it
// lets others write, else the page is replaced at the restart; the update
// goes on either way.
TEST_F(SingleFileTest, ANewsPageHeldOpenIsWrittenInPlaceOrReplacedAtTheRestart) {
  const struct {
    const char* share;
    bool deferred;
  } cases[] = {{"readwrite", false}, {"read", true}, {"all", false}};
  const std::string page = Data("Bulletin.htm");
  const std::string wanted = ContentOf(Engine().NewsPackage());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share);
    TheDeferredRenameList().clear();
    Sg().m_bNeedReboot = false;
    Write(page, "the page a reader has open");
    {
      vtest::FileHolder reader;
      ASSERT_TRUE(reader.Start(page, c.share));
      ASSERT_EQ(Run(&UpdateEngine::UpdateNews), 0u) << LogText();
      EXPECT_TRUE(Logged("news: updated"));
      EXPECT_EQ(Read(page), c.deferred ? "the page a reader has open" : wanted);
      EXPECT_EQ(Sg().m_bNeedReboot, c.deferred);
      EXPECT_EQ(IsPending(page, false), c.deferred);
      // With delete sharing too the emulated machine lets the rename
      // replace it, Wine does not (the page is written in place then).
      if (std::string(c.share) != "all") {
        EXPECT_EQ(Logged(page + " is in use, written in place"), !c.deferred);
      }
      EXPECT_FALSE(FileExists(page + ".tmp"));
      if (c.deferred) {
        // A second run before the restart: the page waits as it did.
        ASSERT_EQ(CommitDeferred({}), os::kOk);
        TheDeferredRenameList().clear();
        ASSERT_EQ(Run(&UpdateEngine::UpdateNews), 0u) << LogText();
        EXPECT_EQ(Read(page + ".new"), wanted);
        EXPECT_TRUE(TheDeferredRenameList().empty());  // scheduled once
      } else {
        EXPECT_FALSE(FileExists(page + ".new"));
      }
    }
    if (c.deferred) {
      ASSERT_EQ(vtest::RestartMachine(), os::kOk);
      EXPECT_EQ(Read(page), wanted);
      EXPECT_FALSE(FileExists(page + ".new"));
    }
  }
}

// The parts are installed in their order and the first failure ends it,
// except that the news page is worth less than the database: without its
// package the database is installed still, and the run reports the failure.
TEST_F(SingleFileTest, AFailedNewsPageDoesNotKeepTheDatabaseOld) {
  CopyCurrentPackages({kPackageVps, kPackageVpsm});
  Sg().m_dwRequestedParts = kPartBitNews | kPartBitVps;
  ASSERT_EQ(Engine().InstallParts(), 0u) << LogText();
  EXPECT_TRUE(FileExists(Data("Bulletin.htm")));
  EXPECT_TRUE(FileExists(Data("400.vps")));
  const struct {
    const char* name;
    std::uint32_t missing;  // the package taken away
    bool news, database;    // installed after the failure
  } cases[] = {{"no news package", Engine().NewsPackage(), false, true},
               {"no database increment", kPackageVpsm, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyCurrentPackages({Engine().NewsPackage(), kPackageVps, kPackageVpsm});
    os::DeleteFile(Data("Bulletin.htm"));
    os::DeleteFile(Data("400.vps"));
    os::DeleteFile(Setup(FullName(c.missing)));
    EXPECT_NE(Engine().InstallParts(), 0u);
    EXPECT_EQ(FileExists(Data("Bulletin.htm")), c.news);
    EXPECT_EQ(FileExists(Data("400.vps")), c.database);
  }
}

// The interface library that the product's running components have loaded
// is replaced at the restart (the run needs it); one that is current is not
// touched; a copy that fails for another reason fails the setup part.
TEST_F(SingleFileTest, AnInterfaceLibraryInUseIsReplacedAtTheRestart) {
  Write(Setup("updlink.dll"), "the library the product has loaded");
  {
    vtest::FileHolder product;
    ASSERT_TRUE(product.Start(Setup("updlink.dll"), "read"));
    ASSERT_EQ(Run(&UpdateEngine::UpdateSetupPart), 0u) << LogText();
    EXPECT_TRUE(Logged(Setup("updlink.dll") + " is in use, replaced at the next restart"))
        << LogText();
    EXPECT_TRUE(Sg().m_bNeedReboot);
    EXPECT_TRUE(IsPending(Setup("updlink.dll"), false));
    EXPECT_EQ(Read(Setup("updlink.dll")), "the library the product has loaded");
    ASSERT_EQ(CommitDeferred({}), os::kOk);
  }
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_EQ(Read(Setup("updlink.dll")), ContentOf(kPackageUpdlink));
  EXPECT_FALSE(FileExists(Setup("updlink.dll.new")));

  // Current and held: nothing to wait for.
  TheDeferredRenameList().clear();
  Sg().m_bNeedReboot = false;
  {
    vtest::FileHolder product;
    ASSERT_TRUE(product.Start(Setup("updlink.dll"), "read"));
    ASSERT_EQ(Run(&UpdateEngine::UpdateSetupPart), 0u) << LogText();
    EXPECT_FALSE(Sg().m_bNeedReboot);
  }
  // A copy that cannot be made at all.
  Write(Setup("updlink.dll"), "an older library");
  ASSERT_EQ(os::CreateDirectory(Setup("updlink.dll.tmp")), os::kOk);
  EXPECT_NE(Run(&UpdateEngine::UpdateSetupPart), 0u);
  EXPECT_EQ(Read(Setup("updlink.dll")), "an older library");
  os::RemoveDirectory(Setup("updlink.dll.tmp"));
}

}  // namespace
