// Download planning on the mirror of product versions 1 to 3: which files
// are current, which packages the parts need, full package or chain of
// diffs, the space check, and a whole download from version 1 to 3.
#include <algorithm>

#include "build_info/build_info.h"
#include "engine_fixture.h"
#include "os/file.h"
#include "os/text.h"
#include "pkg/full_package.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "support/pe_image.h"
#include "support/test_machine.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"

namespace {

using etest::EngineTest;

// The index also fits the version list that LoadVersion(3) gives this package, newest first, so
// entry 0 is 51e, entry 1 is 514 and entry 2 is 50a. The expected flags below are written in that
// order.
constexpr std::uint32_t kCore = 2;  // ed_std_core: versions 51e, 514, 50a

// Gives the download flags in the order of m_versions. A flag on entry 0 asks for the full current
// package; a flag on a later entry asks for the diff from that version to the next newer one. {0,
// 1, 1} is thus the chain 50a to 514 to 51e.
std::vector<std::uint8_t> Flags(const PackageInfo& info) {
  std::vector<std::uint8_t> flags;
  for (const VersionEntry& entry : info.m_versions) flags.push_back(entry.m_btDownload);
  return flags;
}

// Flips a byte in the middle: the file keeps its size, its signature fails.
void Damage(const std::string& path) {
  // The ASSERT macros return from the function on failure, so this helper has to return void.
  std::string content;
  ASSERT_TRUE(os::ReadWholeFile(path, &content));
  content[content.size() / 2] ^= 0x55;
  ASSERT_EQ(os::WriteWholeFile(path, content), os::kOk);
}

// Lists full packages and diffs alike, since both names start with the package name and a dash.
// The dash keeps out packages whose names only begin with the same letters. Lower case and sorting
// make the result independent of how the folder is enumerated; no match gives an empty list.
std::vector<std::string> PackageFiles(const std::string& folder, const std::string& name) {
  std::vector<os::FindData> entries;
  std::vector<std::string> names;
  os::FindFiles(JoinPath(folder, name + "-*.vpu"), &entries);
  for (const os::FindData& entry : entries) names.push_back(os::ToLower(entry.name));
  std::sort(names.begin(), names.end());
  return names;
}

class PlanningTest : public EngineTest {
 protected:
  // The tests start from product version 3, where 51e is the current core package. A test that
  // needs an installation of version 1 calls LoadVersion again.
  void SetUp() override {
    EngineTest::SetUp();
    LoadVersion(3);
  }
  std::string CoreFull(std::uint32_t version) { return FullPackageName("ed_std_core", version); }
};

// Each case puts a set of full packages in the setup folder, damages some of them and compares the
// flags that SetDownloadBits leaves. The expected choice is nothing for a good current package,
// otherwise diffs from the newest usable older one, otherwise the full package.
TEST_F(PlanningTest, FullPackageOrChainFromTheNewestValidOlderFull) {
  struct Case {
    const char* what;
    // Every damaged version must be listed as present too, because Damage reads the file it
    // changes.
    std::vector<std::uint32_t> present, damaged;
    std::uint32_t source;
    bool verify;
    std::vector<std::uint8_t> flags;
    const char* logged;  // with %s for the path of the damaged file
  };
  // With 514 damaged and 50a good, verification rejects 514, the search goes on to 50a and two
  // diffs are flagged. Without verification the damaged 514 counts as a base and one diff is
  // enough. A local source gets the full package even though 50a could serve as a base.
  const Case cases[] = {
      {"a valid current full package", {0x51E}, {}, DLDSRC_INET, true, {0, 0, 0}, nullptr},
      {"only the oldest full package",
       {0x50A},
       {},
       DLDSRC_INET,
       true,
       {0, 1, 1},
       "SetDownloadBits: ed_std_core setting 2 diffs to process"},
      {"a broken middle one and a valid oldest",
       {0x514, 0x50A},
       {0x514},
       DLDSRC_INET,
       true,
       {0, 1, 1},
       "SetDownloadBits: %s exists, but is invalid! DSA_FileVerify error code 0x2000000B"},
      {"the same without verification",
       {0x514, 0x50A},
       {0x514},
       DLDSRC_INET,
       false,
       {0, 1, 0},
       "SetDownloadBits: ed_std_core setting 1 diffs to process"},
      {"a local source", {0x50A}, {}, DLDSRC_SFX, true, {1, 0, 0}, nullptr},
      {"nothing at all",
       {},
       {},
       DLDSRC_INET,
       true,
       {1, 0, 0},
       "SetFullAsMarked: Package ed_std_core set to 1"},
      {"a damaged current one and nothing older",
       {0x51E},
       {0x51E},
       DLDSRC_INET,
       true,
       {1, 0, 0},
       "IsFullOkay: %s - not okay (DSA_FileVerify failed 0x2000000B)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one folder, so what an earlier case left has to go first. The results are
    // ignored because some of these files may not exist.
    for (std::uint32_t version : {0x50Au, 0x514u, 0x51Eu}) os::DeleteFile(Setup(CoreFull(version)));
    // Without this, a line logged by an earlier case could satisfy the check at the end of this
    // one.
    TheLog().ClearEntries();
    for (std::uint32_t version : c.present) FromMirror(CoreFull(version));
    std::string damaged;
    // The path is kept while it is passed on, to fill the %s of the expected log line.
    for (std::uint32_t version : c.damaged) Damage(damaged = Setup(CoreFull(version)));
    Sg().m_dwDldSrc = c.source;
    Sg().m_bVerifyPackages = c.verify;
    PackageInfo& info = *Model().Info(kCore);
    Engine().SetDownloadBits(info, c.source == DLDSRC_INET);
    EXPECT_EQ(Flags(info), c.flags);
    if (c.logged) {
      char line[512];
      // Some expected lines have no %s; printf formatting then ignores the extra argument.
      std::snprintf(line, sizeof line, c.logged, damaged.c_str());
      EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
    }
  }
}

// The file is an intact, signed package of 514 under the name of 51e. Its own signature verifies,
// so only the comparison with the signature expected for 51e can reject it. With verification off
// the same file is accepted.
TEST_F(PlanningTest, AFullPackageOfAnotherSignatureIsNotTheCurrentOne) {
  ASSERT_EQ(os::CopyFile(Mirror(CoreFull(0x514)), Setup(CoreFull(0x51E)), false), os::kOk);
  PackageInfo& info = *Model().Info(kCore);
  EXPECT_FALSE(Engine().IsFullOkay(info));
  EXPECT_TRUE(Logged("IsFullOkay: " + Setup(CoreFull(0x51E)) + " - not okay (compare sig failed)"));
  Sg().m_bVerifyPackages = false;
  EXPECT_TRUE(Engine().IsFullOkay(info));
  // A package of a single version is always fetched whole.
  const int single = FindPackage("ed_std_hlp_1025");
  // The sign is checked before the cast, which would turn a negative index into a huge one.
  ASSERT_GE(single, 0);
  PackageInfo& one = *Model().Info(static_cast<std::uint32_t>(single));
  ASSERT_EQ(one.m_versions.size(), 1u);
  // Diffs are allowed here, but with one version there is no older entry to start from, so entry 0
  // is flagged.
  Engine().SetDownloadBits(one, true);
  EXPECT_EQ(Flags(one), std::vector<std::uint8_t>{1});
}

TEST_F(PlanningTest, TheDownloadSetFollowsThePartsTheSelectionAndTheLanguage) {
  Select("ed_std_docs");
  const BitSet& selection = Model().m_selection;
  struct Case {
    std::uint32_t parts;
    std::uint16_t language;
    std::vector<std::uint32_t> in, out;
  };
  const int core = FindPackage("ed_std_core");  // holds the files of ed_std_docs
  // The language decides only between the news packages in these cases: 1033 is hexadecimal 409
  // and takes that package, while 1051 is 41b and takes the one of 405. The core package follows
  // the program part and stays out when only the database and setup are asked for.
  const Case cases[] = {
      {kPartBitNews, 1051, {kPackageNews405}, {kPackageNews409, kPackageVps}},
      {kPartBitNews, 1033, {kPackageNews409}, {kPackageNews405}},
      {kPartBitVps | kPartBitSetup,
       1033,
       {kPackageVps, kPackageVpsm, kPackageSetup, kPackageUpdlink},
       {kPackageNews409, static_cast<std::uint32_t>(core)}},
      {kPartBitProgram, 1033, {static_cast<std::uint32_t>(core)}, {kPackageSetup, kPackageVps}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parts);
    Sg().m_wLanguage = c.language;
    Engine().ComputeDownloadSet(c.parts, selection);
    for (std::uint32_t p : c.in) EXPECT_TRUE(Engine().m_downloadSet.Test(p)) << p;
    for (std::uint32_t p : c.out) EXPECT_FALSE(Engine().m_downloadSet.Test(p)) << p;
    // Nothing is there: every package of the set is flagged, no other.
    for (std::uint32_t p = 0; p < kPackageCount; ++p)
      if (const PackageInfo* info = Model().Info(p)) {
        // A package may be flagged on entry 0 or on a later one, so any nonzero flag counts.
        // Comparing both ways also catches flags left over from the previous case.
        bool flagged = std::any_of(info->m_versions.begin(), info->m_versions.end(),
                                   [](const VersionEntry& e) { return e.m_btDownload != 0; });
        EXPECT_EQ(flagged, Engine().m_downloadSet.Test(p)) << p;
      }
  }
  // Program files that are current already need no package.
  LoadVersion(1);
  BitSet files = Product::FilesOfComponents(selection);
  // Marking every file of the selected components as current leaves the program part with nothing
  // to unpack, so both the set and the byte count must come out empty.
  Engine().m_currentFiles = files;
  Engine().ComputeDownloadSet(kPartBitProgram, selection);
  EXPECT_FALSE(Engine().m_downloadSet.Any());
  EXPECT_EQ(Engine().BytesToDownload(false, kBytesPackages | kBytesProgramFiles, kPartBitProgram,
                                     selection),
            0u);
}

TEST_F(PlanningTest, ExistingFilesSelectTheirComponentAndCountAsCurrentByTheirKind) {
  LoadVersion(1);
  Sg().m_dwRequestedParts = kPartBitVps;
  // A bit set beforehand shows that the call clears the old map even when it has no files to
  // examine.
  Engine().m_currentFiles.Set(0);
  Engine().SetExistingFilesBitmap();
  EXPECT_FALSE(Engine().m_currentFiles.Any());  // neither program nor setup requested
  Sg().m_dwRequestedParts = kAllParts;

  // One file of each kind, each in a component nobody selected.
  auto find = [](std::uint32_t flags, bool withVersion) {
    // Takes the first entry whose flags are equal to the given ones, not merely containing them,
    // so each file found stands for one rule alone. Files under %SYS% are passed over. kFileCount
    // means that none was found.
    for (std::uint32_t f = 0; f < kFileCount; ++f)
      if (FileTable()[f].m_dwFlags == flags &&
          (FileTable()[f].m_dwVersionHigh != 0) == withVersion &&
          std::string(FileTable()[f].m_pszFolder).rfind("%SYS%", 0) != 0)
        return f;
    return kFileCount;
  };
  const std::uint32_t plain = find(0x00, false), always = find(kFileAlwaysCurrent, false);
  const std::uint32_t byVersion = find(kFileNotOlder, true), changed = find(0x01, false);
  // One comparison of the largest index proves that all four searches succeeded.
  ASSERT_LT(std::max({plain, always, byVersion, changed}), kFileCount);
  pkg::PackageContent core;
  auto contentOf = [&](std::uint32_t f) {
    for (std::uint32_t p = 0; p < kPackageCount; ++p) {
      const PackageEntry& e = PackageTable()[p];
      // A package holds a contiguous run of the file table, from m_dwFirstFile up to but not
      // including m_dwFirstFile + m_dwFileCount. The file's bytes lie at its own offset in the
      // unpacked content.
      if (f < e.m_dwFirstFile || f >= e.m_dwFirstFile + e.m_dwFileCount) continue;
      EXPECT_EQ(
          pkg::LoadFullPackage(Mirror(FullPackageName(e.m_pszName, e.m_dwVersion)), &core, nullptr),
          0u);
      return std::string(reinterpret_cast<const char*>(core.Data()) + FileTable()[f].m_dwOffset,
                         FileTable()[f].m_dwSize);
    }
    return std::string();
  };
  ASSERT_EQ(CreateDirectoryTree(FolderOf(Installed(plain))), os::kOk);
  Write(Installed(plain), contentOf(plain));  // the table's bytes
  ASSERT_EQ(CreateDirectoryTree(FolderOf(Installed(always))), os::kOk);
  Write(Installed(always), "anything at all");  // always current
  vtest::PeVersion newer;
  // The table packs four 16-bit version numbers into two 32-bit values. Raising the third makes
  // the image newer whatever the fourth was: high 0x00040007 and low 0x04330000 mean 4.7.1075.0,
  // and the image gets 4.7.1076.0.
  newer.file[0] = static_cast<std::uint16_t>(FileTable()[byVersion].m_dwVersionHigh >> 16);
  newer.file[1] = static_cast<std::uint16_t>(FileTable()[byVersion].m_dwVersionHigh);
  newer.file[2] = static_cast<std::uint16_t>((FileTable()[byVersion].m_dwVersionLow >> 16) + 1);
  newer.file[3] = 0;
  ASSERT_EQ(CreateDirectoryTree(FolderOf(Installed(byVersion))), os::kOk);
  Write(Installed(byVersion), vtest::BuildPeImage(newer));  // newer than the table
  ASSERT_EQ(CreateDirectoryTree(FolderOf(Installed(changed))), os::kOk);
  Write(Installed(changed), "an older edition of the file");  // differs from the table
  // With nothing selected beforehand, a component found selected later was selected because of its
  // existing files.
  Model().m_selection.ClearAll();

  Engine().SetExistingFilesBitmap();
  for (std::uint32_t f : {plain, always, byVersion})
    EXPECT_TRUE(Engine().m_currentFiles.Test(f)) << f;
  EXPECT_FALSE(Engine().m_currentFiles.Test(changed));
  EXPECT_EQ(Engine().m_currentFiles.Count(), 3u);
  // A file that two components list is examined twice.
  auto listed = [&](std::initializer_list<std::uint32_t> which) {
    // Counts places in the component lists, not distinct files: a file listed by two allowed
    // components adds 2. Components that are not allowed are skipped, as they add nothing to the
    // logged figure.
    int count = 0;
    for (std::uint32_t c = 0; c < kComponentCount; ++c) {
      if (!Model().IsComponentAllowed(c, false, true, true, Engine().Context())) continue;
      const ComponentEntry& e = ComponentTable()[c];
      for (std::uint32_t k = e.m_wFirstFile; k < std::uint32_t{e.m_wFirstFile} + e.m_wFileCount;
           ++k)
        count += std::count(which.begin(), which.end(), ComponentFileList()[k]) > 0;
    }
    return std::to_string(count);
  };
  EXPECT_TRUE(Logged("SetExistingFilesBitmap: 1054->" +
                     listed({plain, always, byVersion, changed}) + "->3"))
      << LogText();
  // The outdated file is included: it is not current, but its presence is enough to select a
  // component.
  for (std::uint32_t f : {plain, always, byVersion, changed}) {
    // Every component that lists one of the files is selected now.
    bool selected = false;
    for (std::uint32_t c = 0; c < kComponentCount; ++c) {
      const ComponentEntry& e = ComponentTable()[c];
      for (std::uint32_t k = e.m_wFirstFile; k < std::uint32_t{e.m_wFirstFile} + e.m_wFileCount;
           ++k)
        if (ComponentFileList()[k] == f && Model().m_selection.Test(c)) selected = true;
    }
    EXPECT_TRUE(selected) << FileTable()[f].m_pszName;
  }
  EXPECT_NE(LogText().find("SetExistingFilesBitmap: Setting group "), std::string::npos);

  // A file whose replacement waits for the restart counts as absent.
  ScheduleOnReboot(Installed(plain) + ".new", Installed(plain).c_str());
  // The file is still on the disk with the right bytes; only the pending replacement makes the
  // difference. It drops out of both logged figures, so the number of current files falls from 3
  // to 2.
  Engine().SetExistingFilesBitmap();
  EXPECT_FALSE(Engine().m_currentFiles.Test(plain));
  EXPECT_TRUE(
      Logged("SetExistingFilesBitmap: 1054->" + listed({always, byVersion, changed}) + "->2"));
}

TEST_F(PlanningTest, TooLittleSpaceNamesBothFiguresAndFetchesNothing) {
  VTEST_REQUIRE_HOST();
  UseMachine("[Volumes]\nC=1000\n");
  LoadVersion(3);
  const std::uint64_t need =
      Engine().BytesToDownload(true, kBytesPackages, kPartBitNews, Model().m_selection);
  // The simulated volume has 1000 free bytes, so the test means something only if the plan needs
  // more.
  ASSERT_GT(need, 1000u);
  // 112 is the Windows code ERROR_DISK_FULL. The space is checked before the first request, so the
  // source must not have been asked for anything.
  EXPECT_EQ(Engine().DownloadPackages(kPartBitNews, Model().m_selection), 112u);
  EXPECT_TRUE(
      Logged("ERROR DownloadPackages: Not enough space (1000 < " + std::to_string(need) + ")"))
      << LogText();
  EXPECT_TRUE(m_source.m_requests.empty());
}

// The update of every part from the packages of version 1 to version 3:
// diffs wherever a base is there, nothing else.
TEST_F(PlanningTest, FromVersionOneOnlyTheDiffsAreFetched) {
  LoadVersion(1);
  for (const char* component : {"ed_std_core", "ed_std_docs", "ed_std_skins"}) Select(component);
  // A copy, not a reference, so the selection made under version 1 is kept when version 3 is
  // loaded.
  BitSet selection = Model().m_selection;
  // This has to run while version 1 is loaded: its packages become the bases from which the diffs
  // to version 3 start.
  CopyAllCurrentPackages();
  LoadVersion(3);
  Sg().m_bOperationDidSomething = false;
  // Taken before the download, because afterwards the same call gives 0, as the end of this test
  // checks.
  const std::uint64_t need = Engine().BytesToDownload(true, kBytesPackages, kAllParts, selection);
  ASSERT_EQ(Engine().DownloadPackages(kAllParts, selection), 0u) << LogText();
  EXPECT_EQ(m_source.m_qwBytes, need);
  // Guards the loop below, which would pass without checking anything if no request had been made.
  EXPECT_GE(m_source.m_requests.size(), 10u);
  for (const auto& request : m_source.m_requests) {
    // A diff is named by package, new version and old version, as in ed_std_core-51e-514.vpu,
    // which makes two dashes; a full package name has one.
    std::size_t dashes = std::count(request.name.begin(), request.name.end(), '-');
    // The increment of the database is always a full package.
    EXPECT_TRUE(dashes == 2 || request.name.rfind("vpsm-", 0) == 0) << request.name;
  }
  EXPECT_TRUE(Sg().m_bOperationDidSomething);
  EXPECT_EQ(Engine().m_dwUpdatedParts,
            kPartBitProgram | kPartBitVps | kPartBitNews | kPartBitSetup);
  EXPECT_EQ(Engine().m_dwFullDownloadParts, 0u);  // only "vpsm" came whole, which does not count
  // Every package of the set is its current version now, alone in the folder,
  // the mirror's bytes exactly.
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    if (!Engine().m_downloadSet.Test(p)) continue;
    const std::string name = PackageTable()[p].m_pszName;
    // The pattern finds diffs and older full packages too, so a single name proves that both were
    // removed once the new package had been built.
    EXPECT_EQ(PackageFiles(Setup(), name), std::vector<std::string>{FullName(p)}) << name;
    EXPECT_EQ(Read(Setup(FullName(p))), Read(Mirror(FullName(p)))) << name;
  }
  // A second run has nothing to do.
  m_source.m_requests.clear();
  // The plan is made again from the files now in the folder and finds every package current.
  EXPECT_EQ(Engine().BytesToDownload(true, kBytesPackages, kAllParts, selection), 0u);
  EXPECT_EQ(Engine().DownloadPackages(kAllParts, selection), 0u);
  EXPECT_TRUE(m_source.m_requests.empty());
}

}  // namespace
