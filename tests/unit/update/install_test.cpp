// Program installation from the full packages of version 1 (the version this
// setup's file table describes): what is installed, skipped, kept, removed
// and deferred, and every check that stops an installation.
#include <algorithm>

#include "build_info/build_info.h"
#include "engine_fixture.h"
#include "os/file.h"
#include "pkg/full_package.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "support/machine_actions.h"
#include "support/test_machine.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"

namespace {

using etest::Bytes;
using etest::EngineTest;

// FILETIME counts 100-nanosecond steps from 1601; this is the start of 1970 on that scale,
// 11644473600 seconds times 10000000.
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ull;

// A component owns a run of ComponentFileList, whose entries are the file rows. With m_wFirstFile
// 10 and m_wFileCount 3, list entries 10, 11 and 12 are returned. The name must exist, since
// FindComponent's result becomes an index unchecked.
std::vector<std::uint32_t> FilesOf(const char* component) {
  const ComponentEntry& entry =
      ComponentTable()[static_cast<std::uint32_t>(FindComponent(component))];
  std::vector<std::uint32_t> files;
  for (std::uint32_t k = entry.m_wFirstFile;
       k < std::uint32_t{entry.m_wFirstFile} + entry.m_wFileCount; ++k)
    files.push_back(ComponentFileList()[k]);
  return files;
}

// A package covers a contiguous range of file rows, its end excluded: first row 20 and count 5
// take in rows 20 to 24. A result of kPackageCount means that no package has the row, and is no
// valid index.
std::uint32_t PackageOf(std::uint32_t file) {
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    const PackageEntry& e = PackageTable()[p];
    if (file >= e.m_dwFirstFile && file < e.m_dwFirstFile + e.m_dwFileCount) return p;
  }
  return kPackageCount;
}

std::string Md5Hex(const std::string& content) {
  std::uint8_t digest[pkg::kMd5Size];
  pkg::ComputeBufferMD5(digest, content.data(), content.size());
  // Two digits a byte make 32, and the extra zeroed character ends the string.
  char text[2 * pkg::kMd5Size + 1] = {};
  pkg::HexEncode(text, 2 * pkg::kMd5Size, digest);
  return text;
}

std::uint64_t WriteTime(const std::string& path) {
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kRead, os::FileDisposition::kOpenExisting,
                                 os::kShareAll, &error);
  std::uint64_t creation = 0, access = 0, write = 0;
  file.GetTimes(&creation, &access, &write);
  return write;
}

class InstallTest : public EngineTest {
 protected:
  // CopyAllCurrentPackages takes its names from the descriptions, so LoadVersion has to come
  // first.
  void SetUp() override {
    EngineTest::SetUp();
    LoadVersion(1);
    CopyAllCurrentPackages();
    Sg().m_dwRequestedParts = kPartBitProgram;
  }
  // The bytes the file table describes for a file row.
  std::string TableContent(std::uint32_t file) {
    pkg::PackageContent content;
    EXPECT_EQ(pkg::LoadFullPackage(Setup(FullName(PackageOf(file))), &content, nullptr), 0u);
    // The row's offset and size count within the unpacked package, so the package in the setup
    // folder must still be the unchanged one.
    return std::string(reinterpret_cast<const char*>(content.Data()) + FileTable()[file].m_dwOffset,
                       FileTable()[file].m_dwSize);
  }
  bool IsTableContent(std::uint32_t file) { return Read(Installed(file)) == TableContent(file); }
  // Flag and log are cleared so that no trace of an earlier run can satisfy a check. Selection and
  // installed files carry over, which tests with a second run rely on.
  std::uint32_t Install() {
    Sg().m_bOperationDidSomething = false;
    TheLog().ClearEntries();
    return Engine().InstallProgram();
  }
  // The first file of a component without and with the keep flag.
  std::uint32_t FileOf(const char* component, bool keep) {
    // Gives kFileCount when the component has no such file. Callers use the result as a row at
    // once, so they must name a component that has one.
    for (std::uint32_t f : FilesOf(component))
      if (((FileTable()[f].m_dwFlags & kFileKeep) != 0) == keep) return f;
    return kFileCount;
  }
  // The digest is that of the content passed in, not of the file on disk, so a test can write a
  // properly signed note that names other bytes.
  void WritePatchNote(std::uint32_t file, const std::string& content, int build,
                      const char* product, bool sign) {
    Bytes note = vtest::ToBytes("[PermaPatch]\r\nBuild=" + std::to_string(build) +
                                "\r\nMD5=" + Md5Hex(content) + "\r\nProduct=" + product + "\r\n");
    std::string error;
    if (sign) {
      ASSERT_TRUE(vpumake::AppendSignature(&note, vpumake::BlockKind::kText, &vtest::TestKey(),
                                           nullptr, &error));
    }
    vtest::WriteBytes(Installed(file) + ".sum", note);
  }
};

TEST_F(InstallTest, TheSelectionIsInstalledWithTheTableTimesAndCurrentFilesAreSkipped) {
  Select("ed_std_docs");
  ASSERT_EQ(Install(), 0u) << LogText();
  std::uint64_t bytes = 0;
  for (std::uint32_t f : FilesOf("ed_std_docs")) {
    EXPECT_TRUE(IsTableContent(f)) << Installed(f);
    // The table's seconds are widened to 64 bits before scaling; in 32 bits the product would
    // overflow from 430 seconds on.
    EXPECT_EQ(WriteTime(Installed(f)),
              kFileTimeOf1970 + std::uint64_t{FileTable()[f].m_dwTime} * 10000000ull)
        << Installed(f);
    EXPECT_TRUE(Logged("Installed file:" + Installed(f)));
    bytes += FileTable()[f].m_dwSize;
  }
  // The byte total follows the table but the 21 is fixed, so a change to the component's file list
  // has to be made here too.
  EXPECT_TRUE(
      Logged("program: installed 21 files (" + std::to_string(bytes) + " bytes), removed 0 files"))
      << LogText();
  EXPECT_TRUE(Sg().m_bOperationDidSomething);
  EXPECT_FALSE(os::PathExists(Sg().ExpandPath("%TEMP%", "onefile")));

  // A second run finds everything current and writes nothing.
  const std::uint32_t marked = FilesOf("ed_std_docs")[0];
  // The second day of 1970, 86400 seconds in. The content stays right while the time is wrong, so
  // a needless rewrite would show by bringing the table time back.
  const std::uint64_t marker = kFileTimeOf1970 + 86400ull * 10000000ull;
  {
    // The inner scope closes this handle before the next Install, which would otherwise meet a
    // file still open for writing.
    os::Error error = os::kOk;
    os::File file = os::File::Open(Installed(marked), os::FileAccess::kWrite,
                                   os::FileDisposition::kOpenExisting, os::kShareRead, &error);
    ASSERT_EQ(file.SetTimes(nullptr, nullptr, &marker), os::kOk);
  }
  ASSERT_EQ(Install(), 0u);
  EXPECT_TRUE(Logged("program: installed 0 files (0 bytes), removed 0 files")) << LogText();
  EXPECT_EQ(WriteTime(Installed(marked)), marker);
  EXPECT_FALSE(Sg().m_bOperationDidSomething);
  // Handed a copy of a current file, the installation skips it.
  const std::string copy = m_dir + "\\copy";
  Write(copy, TableContent(marked));
  EXPECT_EQ(Engine().InstallFile(marked, copy), 0u);
  EXPECT_TRUE(Logged("Skip file:" + Installed(marked)));
  EXPECT_EQ(WriteTime(Installed(marked)), marker);
}

// A note protects a replaced file only if signature, build, edition and digest all hold, and each
// rejected case breaks just one of them. A rejection has two effects: the table's content returns
// and the note is deleted.
TEST_F(InstallTest, APatchNoteCountsOnlyWhenSignedForThisBuildAndEdition) {
  struct Case {
    const char* what;
    int build;
    const char* product;
    bool sign;
    bool honoured;
  };
  const Case cases[] = {{"this build", SETUP_BUILD, "ed_std", true, true},
                        {"any case of the edition", SETUP_BUILD, "ED_STD", true, true},
                        {"the build before", SETUP_BUILD - 1, "ed_std", true, false},
                        {"another edition", SETUP_BUILD, "ed_pro", true, false},
                        {"no signature", SETUP_BUILD, "ed_std", false, false}};
  Select("ed_std_docs");
  ASSERT_EQ(Install(), 0u);
  const std::uint32_t file = FileOf("ed_std_docs", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string patched = "the maker's replacement of this file";
    // Written anew for each case, because a rejected one has put the table's bytes back and
    // removed the note.
    Write(Installed(file), patched);
    WritePatchNote(file, patched, c.build, c.product, c.sign);
    ASSERT_EQ(Install(), 0u);
    EXPECT_EQ(Read(Installed(file)) == patched, c.honoured);
    EXPECT_EQ(os::PathExists(Installed(file) + ".sum"), c.honoured);
    if (!c.honoured) {
      EXPECT_TRUE(IsTableContent(file));
    }
  }
  // A signed note for this build whose digest is not the file's is no note.
  Write(Installed(file), "something else again");
  WritePatchNote(file, "the content the note names", SETUP_BUILD, "ed_std", true);
  ASSERT_EQ(Install(), 0u);
  EXPECT_TRUE(IsTableContent(file));
  EXPECT_FALSE(os::PathExists(Installed(file) + ".sum"));
}

// The second component shows that dropping one leaves the other alone. Deselecting changes only
// the model; the files go with the next Install.
TEST_F(InstallTest, ADeselectedComponentLosesItsFilesButTheKeptOnes) {
  Select("ed_std_docs");
  Select("ed_std_cfg");
  ASSERT_EQ(Install(), 0u);
  Model().DeselectComponent(Model().m_selection,
                            static_cast<std::uint32_t>(FindComponent("ed_std_docs")),
                            Engine().Context());
  ASSERT_EQ(Install(), 0u);
  // Counted from the keep flags, so the expected log line follows the file table.
  int removed = 0;
  for (std::uint32_t f : FilesOf("ed_std_docs")) {
    const bool keep = FileTable()[f].m_dwFlags & kFileKeep;
    EXPECT_EQ(FileExists(Installed(f)), keep) << Installed(f);
    if (!keep) {
      EXPECT_TRUE(Logged("Removing obsolete program file: " + Installed(f)));
      ++removed;
    }
  }
  EXPECT_TRUE(
      Logged("program: installed 0 files (0 bytes), removed " + std::to_string(removed) + " files"))
      << LogText();
  for (std::uint32_t f : FilesOf("ed_std_cfg")) EXPECT_TRUE(FileExists(Installed(f)));
  // Uninstalling takes the rest of the selection, again but the kept files.
  EXPECT_EQ(Engine().RemoveProgramFiles(), 0u);
  for (std::uint32_t f : FilesOf("ed_std_cfg"))
    EXPECT_EQ(FileExists(Installed(f)), (FileTable()[f].m_dwFlags & kFileKeep) != 0)
        << Installed(f);
}

// A held destination does not fail the run: the old bytes stay, the replacement is queued and
// m_bNeedReboot is set. With m_bOverwrite set the same situation is an error, as
// ChecksBeforeAnythingIsExtracted shows.
TEST_F(InstallTest, AHeldFileIsReplacedByTheRestart) {
  Select("ed_std_docs");
  const std::uint32_t file = FileOf("ed_std_docs", false);
  ASSERT_EQ(CreateDirectoryTree(FolderOf(Installed(file))), os::kOk);
  Write(Installed(file), "the version before");
  vtest::FileHolder holder;
  ASSERT_TRUE(holder.Start(Installed(file), "read"));
  ASSERT_EQ(Install(), 0u) << LogText();
  EXPECT_EQ(Read(Installed(file)), "the version before");
  EXPECT_TRUE(Sg().m_bNeedReboot);
  EXPECT_TRUE(IsPending(Installed(file), false));
  // The other files went in at once.
  for (std::uint32_t f : FilesOf("ed_std_docs"))
    if (f != file) {
      EXPECT_TRUE(IsTableContent(f)) << Installed(f);
    }
  // The order counts: the queue is committed, the holder lets go, and only then does the restart
  // carry out the replacement.
  ASSERT_EQ(CommitDeferred({}), os::kOk);
  holder.Stop();
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  EXPECT_TRUE(IsTableContent(file));
}

// The altered package is signed again, so its signature is good and only the check of the single
// member against the file table can refuse it.
TEST_F(InstallTest, AMemberThatIsNotTheTablesFileStopsTheInstallation) {
  Select("ed_std_docs");
  const std::uint32_t file = FilesOf("ed_std_docs").back();
  const std::uint32_t package = PackageOf(file);
  ASSERT_EQ(CreateDirectoryTree(FolderOf(Installed(file))), os::kOk);
  Write(Installed(file), "the version before");
  pkg::PackageContent content;
  ASSERT_EQ(pkg::LoadFullPackage(Setup(FullName(package)), &content, nullptr), 0u);
  Bytes changed(content.Data(), content.Data() + content.Length());
  // The member must be longer than seven bytes for this to fall inside it. XOR with a nonzero
  // value is sure to change the byte.
  changed[FileTable()[file].m_dwOffset + 7] ^= 0x11;
  Bytes full;
  std::string error;
  ASSERT_TRUE(vpumake::MakeFullPackage(changed, vtest::TestKey(), &full, &error));
  vtest::WriteBytes(Setup(FullName(package)), full);
  EXPECT_EQ(Install(), pkg::ERR_BAD_PACKAGE);
  EXPECT_TRUE(Logged(std::string("Extract: tried to extract '") + FileTable()[file].m_pszName +
                     "' from pkg '" + PackageTable()[package].m_pszName +
                     "' but failed miserably. Error code 0x20000011"))
      << LogText();
  EXPECT_EQ(Read(Installed(file)), "the version before");
}

TEST_F(InstallTest, ChecksBeforeAnythingIsExtracted) {
  Select("ed_std_docs");
  const std::uint32_t file = FileOf("ed_std_docs", false);
  // A package without its description: files would be missing.
  Model().DeletePackageInfos();
  EXPECT_EQ(Install(), pkg::ERR_BAD_PACKAGE);
  EXPECT_TRUE(Logged("ERROR InstallProgram: No pInfo loaded for ed_std_core")) << LogText();
  EXPECT_FALSE(FileExists(Installed(file)));
  // Brings the descriptions back for the second half; the selection made above still holds.
  LoadVersion(1);

  // Overwriting was asked for, and a destination is held.
  ASSERT_EQ(CreateDirectoryTree(FolderOf(Installed(file))), os::kOk);
  Write(Installed(file), "the version before");
  // A held destination now stops the run instead of waiting for a restart. Destinations are
  // checked before extraction, so none of the other files may appear either.
  Sg().m_bOverwrite = true;
  {
    vtest::FileHolder holder;
    ASSERT_TRUE(holder.Start(Installed(file), "read"));
    EXPECT_EQ(Install(), 0x20000017u);
  }
  EXPECT_TRUE(Logged("Locked file, can't overwrite: '" + Installed(file) + "'")) << LogText();
  for (std::uint32_t f : FilesOf("ed_std_docs"))
    if (f != file) {
      EXPECT_FALSE(FileExists(Installed(f)));
    }
}

TEST_F(InstallTest, TooLittleSpaceExtractsNothing) {
  VTEST_REQUIRE_HOST();
  // The new machine comes with a new product and settings record, so loading and selecting are
  // done again. Its 1000 bytes are the figure the log line must quote, and the component has to
  // need more.
  UseMachine("[Volumes]\nC=1000\n");
  LoadVersion(1);
  CopyAllCurrentPackages();
  Select("ed_std_docs");
  std::uint64_t need = 0;
  for (std::uint32_t f : FilesOf("ed_std_docs")) need += FileTable()[f].m_dwSize;
  EXPECT_EQ(Install(), 112u);
  EXPECT_TRUE(
      Logged("ERROR InstallProgram: Not enough space (1000 < " + std::to_string(need) + ")"))
      << LogText();
  for (std::uint32_t f : FilesOf("ed_std_docs")) EXPECT_FALSE(FileExists(Installed(f)));
}

TEST_F(InstallTest, ASystemFileReplacesItsCopyInTheSystemsCacheToo) {
  int index = -1;
  // Comparing the whole string leaves out subfolders of the system folder. The loop runs on after
  // a hit, so the last matching row is used, and -1 means there is none.
  for (std::uint32_t f = 0; f < kFileCount; ++f)
    if (std::string(FileTable()[f].m_pszFolder) == "%SYS%\\") index = static_cast<int>(f);
  ASSERT_GE(index, 0);
  const auto file = static_cast<std::uint32_t>(index);
  const std::string cache =
      JoinPath(Sg().ExpandPath("%SYS%", "dllcache"), FileTable()[file].m_pszName);
  ASSERT_EQ(CreateDirectoryTree(FolderOf(cache)), os::kOk);
  Write(cache, "the cached old copy");
  // Read-only on purpose: the replacement has to get past the attribute.
  ASSERT_EQ(os::SetFileAttributes(cache, os::kAttrReadOnly), os::kOk);
  const std::string source = Sg().ExpandPath("%TEMP%", "onefile");
  Write(source, "the new system file");
  // InstallFile accepts these bytes although they are not the table's; members are compared with
  // the table earlier, during extraction.
  ASSERT_EQ(Engine().InstallFile(file, source), 0u) << LogText();
  EXPECT_EQ(Read(Installed(file)), "the new system file");
  EXPECT_EQ(Read(cache), "the new system file");
  // TearDown goes by the rows of the file table, not by the cache, so the test removes this copy
  // itself.
  os::SetFileAttributes(cache, os::kAttrNormal);
  os::DeleteFile(cache);
}

}  // namespace
