// Package reconstruction: chains of diffs applied in memory and saved once,
// and every way a chain can break turning into the full package.
#include <zlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "delta_encoder.h"
#include "engine_fixture.h"
#include "os/file.h"
#include "os/text.h"
#include "pkg/diff_package.h"
#include "pkg/full_package.h"
#include "pkg/signature.h"
#include "product/product_tables.h"
#include "records.h"
#include "support/test_machine.h"
#include "update/pkg_diff_storage.h"
#include "update/save_queue.h"
#include "winops/base/path.h"

namespace {

using etest::Bytes;
using etest::Chain;
using etest::EngineTest;

// Index into PackageTable() and for Model().Info(). Several tests spell the same package as
// Name(2), so a change here has to reach those literals too.
constexpr std::uint32_t kProgramPackage = 2;  // ed_std_core

// A diff from `oldContent` to `newContent` that carries `signature` as the
// signature of the package it rebuilds, whatever that package really is.
Bytes DiffCarrying(const Bytes& oldContent, const Bytes& newContent, const Bytes& signature) {
  // The delta is a true one: applied to oldContent it yields newContent without an error. What is
  // wrong shows up when the rebuilt package is held against the signature it carries.
  Bytes commands = vpumake::EncodeDelta(oldContent, newContent);
  // zlib takes length as the capacity of the buffer and gives back the number of bytes written.
  // compressBound is its upper limit for this input, so compress2 cannot run out of room. The
  // resize afterwards drops the unused tail, which would otherwise go into the diff.
  uLongf length = compressBound(static_cast<uLong>(commands.size()));
  Bytes compressed(length);
  EXPECT_EQ(compress2(compressed.data(), &length, commands.data(),
                      static_cast<uLong>(commands.size()), 9),
            Z_OK);
  compressed.resize(length);
  // The order of the fields is the format: magic, old size, new size, signature of the rebuilt
  // package, length of the plain commands, length of the compressed ones, then the compressed
  // bytes.
  Bytes diff(pkg::kDiffPackageMagic, pkg::kDiffPackageMagic + pkg::kMagicSize);
  vpumake::AppendU32(&diff, static_cast<std::uint32_t>(oldContent.size()));
  vpumake::AppendU32(&diff, static_cast<std::uint32_t>(newContent.size()));
  diff.insert(diff.end(), signature.begin(), signature.end());
  vpumake::AppendU32(&diff, static_cast<std::uint32_t>(commands.size()));
  vpumake::AppendU32(&diff, static_cast<std::uint32_t>(compressed.size()));
  diff.insert(diff.end(), compressed.begin(), compressed.end());
  std::string error;
  // The diff as a file gets a block of its own, signed with the test key. It is separate from the
  // signature inserted above, which belongs to the package to be rebuilt; so the diff can be sound
  // while its result is not.
  EXPECT_TRUE(
      vpumake::AppendSignature(&diff, vpumake::BlockKind::kBin, &vtest::TestKey(), nullptr, &error))
      << error;
  return diff;
}

class ReconstructionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // This folder plays the server: MakeChain writes into it and m_source serves from it, so it
    // has to exist before a test makes its chain.
    m_server = m_dir + "\\server";
    ASSERT_EQ(os::CreateDirectory(m_server), os::kOk);
    m_source.SetFolder(m_server);
  }
  // The chain's oldest full package in the setup folder, the flags planned.
  PackageInfo& Plan(std::uint32_t package, const Chain& chain) {
    const std::string name = PackageTable()[package].m_pszName;
    EXPECT_EQ(os::CopyFile(JoinPath(m_server, FullPackageName(name, chain.versions[0])),
                           Setup(FullPackageName(name, chain.versions[0])), false),
              os::kOk);
    // The base is copied before the bits are planned, for the plan depends on it: without a base
    // the newest entry is marked for a full download, as WithoutABaseOnlyTheFullPackageIsFetched
    // shows. The reference points into the model, so a test sees what the engine later does to the
    // marks.
    PackageInfo& info = *Model().Info(package);
    Engine().SetDownloadBits(info, true);
    return info;
  }
  std::uint32_t Update(std::uint32_t package) {
    // The engine answers through these two flags. Both start at false, so a run cannot inherit the
    // answers of the one before.
    m_downloaded = m_full = false;
    return Engine().UpdatePackage(*Model().Info(package), package, &m_downloaded, &m_full);
  }
  std::vector<std::string> Requested() const {
    // The names stand in the order asked, and a request that failed counts as well: a diff missing
    // on the server is still in the list.
    std::vector<std::string> names;
    for (const auto& request : m_source.m_requests) names.push_back(request.name);
    return names;
  }
  std::vector<std::string> PackageFiles(std::uint32_t package) const {
    std::vector<os::FindData> entries;
    std::vector<std::string> names;
    // The pattern takes in the .vpu files of every version of the package, so a leftover makes a
    // comparison with a one-name list fail. The names are lowered before they are compared.
    os::FindFiles(Setup(std::string(PackageTable()[package].m_pszName) + "-*.vpu"), &entries);
    for (const os::FindData& entry : entries) names.push_back(os::ToLower(entry.name));
    return names;
  }
  // The setup folder holds exactly the newest full package of the chain,
  // byte for byte the server's.
  void ExpectOnlyNewest(std::uint32_t package, const Chain& chain) {
    // chain.versions runs from oldest to newest, so back() is the newest. The byte comparison
    // holds the header and signature of a rebuilt package to the same standard as its content.
    const std::string newest =
        FullPackageName(PackageTable()[package].m_pszName, chain.versions.back());
    EXPECT_EQ(PackageFiles(package), std::vector<std::string>{newest});
    EXPECT_EQ(Read(Setup(newest)), Read(JoinPath(m_server, newest)));
  }
  std::string Name(std::uint32_t package) const { return PackageTable()[package].m_pszName; }

  std::string m_server;
  bool m_downloaded = false, m_full = false;
};

// Three diffs join four versions, 0x100 to 0x103, and the base in the folder is 0x100. The
// requests therefore go from 100 to 101, 101 to 102 and 102 to 103, each diff starting from what
// the one before it made.
TEST_F(ReconstructionTest, AChainIsAppliedOldestFirstAndSavedOnce) {
  Chain chain = MakeChain(kProgramPackage, 3, m_server);
  PackageInfo& info = Plan(kProgramPackage, chain);
  ASSERT_EQ(info.m_versions.size(), 4u);
  ASSERT_EQ(Update(kProgramPackage), 0u) << LogText();
  EXPECT_TRUE(m_downloaded);
  EXPECT_FALSE(m_full);
  EXPECT_EQ(Requested(), (std::vector<std::string>{DiffPackageName(Name(2), 0x101, 0x100),
                                                   DiffPackageName(Name(2), 0x102, 0x101),
                                                   DiffPackageName(Name(2), 0x103, 0x102)}));
  // A diff is asked for with ten tries; the full package in the tests below gets three.
  for (const auto& request : m_source.m_requests) EXPECT_EQ(request.maxTries, 10u);
  // A finished update leaves no mark behind, neither on the base nor on the versions passed on the
  // way.
  for (const VersionEntry& entry : info.m_versions) EXPECT_EQ(entry.m_btDownload, 0);
  ExpectOnlyNewest(kProgramPackage, chain);
  EXPECT_EQ(std::count_if(TheLog().Entries().begin(), TheLog().Entries().end(),
                          [](const LogEntry& e) { return e.text == "PerformDiff: Ok"; }),
            3);
  EXPECT_TRUE(Logged("DeleteObsoletePackages: Removed " + FullPackageName(Name(2), 0x100)));
}

TEST_F(ReconstructionTest, AMissingMiddleDiffTurnsIntoTheFullPackage) {
  // The first diff arrives and is applied, the second is missing, and the third is not even asked
  // for, since the package it starts from cannot be made. The next request is the full package of
  // the newest version, 0x103.
  Chain chain = MakeChain(kProgramPackage, 3, m_server);
  ASSERT_EQ(os::DeleteFile(JoinPath(m_server, DiffPackageName(Name(2), 0x102, 0x101))), os::kOk);
  Plan(kProgramPackage, chain);
  ASSERT_EQ(Update(kProgramPackage), 0u) << LogText();
  EXPECT_TRUE(m_downloaded);
  EXPECT_TRUE(m_full);
  EXPECT_EQ(Requested(), (std::vector<std::string>{DiffPackageName(Name(2), 0x101, 0x100),
                                                   DiffPackageName(Name(2), 0x102, 0x101),
                                                   FullPackageName(Name(2), 0x103)}));
  EXPECT_EQ(m_source.m_requests.back().maxTries, 3u);
  EXPECT_TRUE(Logged("PerformDiff: Ok"));  // the first one was applied
  // The message names the two versions of the step that broke, in hexadecimal without a prefix.
  EXPECT_NE(LogText().find(
                "Setting full vpu download ( ed_std_core, 101, 102 ) because of error 0x20000006"),
            std::string::npos)
      << LogText();
  ExpectOnlyNewest(kProgramPackage, chain);
}

// The diffs all apply, but what they make is not the package the maker
// signed: the rebuilt file goes, the full package comes, for a program
// package as for the setup program's.
TEST_F(ReconstructionTest, ARebuiltPackageThatIsNotTheMakersTurnsIntoTheFullPackage) {
  struct Case {
    const char* what;
    std::uint32_t package;
    bool signatureOfAnother;  // else: a signature that does not fit the content
  };
  const Case cases[] = {
      {"program package, signature that does not fit", kProgramPackage, false},
      {"setup package, signature that does not fit", kPackageSetup, false},
      {"program package, a valid package of other content", kProgramPackage, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, and the first and third use the same package. Without this
    // clearing the third would find the newest package of the first in the setup folder, and old
    // requests and log lines would count as its own.
    vtest::RemoveFolderTree(m_server);
    ASSERT_EQ(os::CreateDirectory(m_server), os::kOk);
    for (const std::string& name : PackageFiles(c.package)) os::DeleteFile(Setup(name));
    m_source.m_requests.clear();
    TheLog().ClearEntries();
    Chain chain = MakeChain(c.package, 2, m_server);
    // One flipped bit leaves the length alone, so the new size in the diff's header is that of the
    // true package and the difference lies in the content.
    Bytes wrong = chain.contents[2];
    wrong[wrong.size() / 3] ^= 0x20;
    Bytes signature = chain.signatures[2];
    // Here the signature does belong to the altered content. It is cut from the end of a full
    // package made of that content: from kBinBlockSize before the end up to the last kMarkSize
    // bytes, which are left out.
    if (c.signatureOfAnother) {
      Bytes other;
      std::string error;
      ASSERT_TRUE(vpumake::MakeFullPackage(wrong, vtest::TestKey(), &other, &error));
      signature.assign(other.end() - pkg::kBinBlockSize, other.end() - pkg::kMarkSize);
    }
    // The diff from 0x100 to 0x101 stays good, so the chain breaks at its final step.
    vtest::WriteBytes(JoinPath(m_server, DiffPackageName(Name(c.package), 0x102, 0x101)),
                      DiffCarrying(chain.contents[1], wrong, signature));
    Plan(c.package, chain);
    ASSERT_EQ(Update(c.package), 0u) << LogText();
    EXPECT_TRUE(m_full);
    EXPECT_EQ(Requested().back(), FullPackageName(Name(c.package), 0x102));
    ExpectOnlyNewest(c.package, chain);
    const std::string verifyFailed = "ERROR PerformPkgDiff: DSA_FileVerify(" +
                                     Setup(FullPackageName(Name(c.package), 0x102)) +
                                     ") failed, error 0x2000000B";
    // A signature that fits its content passes DSA_FileVerify, so the third case has to be turned
    // down by another check and must not leave this line. The other two must.
    EXPECT_EQ(Logged(verifyFailed), !c.signatureOfAnother) << LogText();
  }
}

TEST_F(ReconstructionTest, NothingOlderGoesUntilTheCurrentPackageIsThere) {
  Chain chain = MakeChain(kProgramPackage, 2, m_server);
  // Both ways to the new version are closed: the last diff rebuilds a package its signature does
  // not fit, and the full package that would replace it is taken off the server.
  Bytes wrong = chain.contents[2];
  wrong[10] ^= 1;
  vtest::WriteBytes(JoinPath(m_server, DiffPackageName(Name(2), 0x102, 0x101)),
                    DiffCarrying(chain.contents[1], wrong, chain.signatures[2]));
  ASSERT_EQ(os::DeleteFile(JoinPath(m_server, FullPackageName(Name(2), 0x102))), os::kOk);
  Plan(kProgramPackage, chain);
  EXPECT_EQ(Update(kProgramPackage), etest::kErrorDownload);
  // The base stays for the next run's chain; neither the rebuilt file nor a
  // diff is left.
  EXPECT_EQ(PackageFiles(kProgramPackage),
            std::vector<std::string>{FullPackageName(Name(2), 0x100)});
}

// What the installation reads of a package this run rebuilt comes from
// memory, unless the file is no longer the one the run saved.
TEST_F(ReconstructionTest, TheRebuiltContentServesTheInstallationWhileItsFileStays) {
  Sg().m_wLanguage = 1033;
  const std::uint32_t news = kPackageNews409;
  const std::string page = TheSettings().ExpandPath("%RWPATH%", "Bulletin.htm");
  const std::string saved = Setup(FullPackageName(Name(news), 0x102));
  const std::string fromMemory = saved + ": the content this run rebuilt";
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "the file replaced" : "the file as saved");
    Chain chain = MakeChain(news, 2, m_server);
    Plan(news, chain);
    ASSERT_EQ(Update(news), 0u) << LogText();
    if (replaced) {
      // Another package of the same name, as a copy from elsewhere would be.
      ASSERT_EQ(os::CopyFile(JoinPath(m_server, FullPackageName(Name(news), 0x100)), saved, false),
                os::kOk);
    }
    TheLog().ClearEntries();
    ASSERT_EQ(Engine().UpdateNews(), 0u) << LogText();
    const Bytes& expected = replaced ? chain.contents[0] : chain.contents[2];
    EXPECT_EQ(Read(page), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(Logged(fromMemory), !replaced) << LogText();
    ASSERT_EQ(os::DeleteFile(saved), os::kOk);
  }
}

TEST_F(ReconstructionTest, AChainOfMoreThanAHundredAndFiftyDiffs) {
  Chain chain = MakeChain(kProgramPackage, 160, m_server);
  Plan(kProgramPackage, chain);
  ASSERT_EQ(Update(kProgramPackage), 0u) << LogText();
  // A long chain alone is no reason to give way to the full package: all 160 diffs are fetched.
  EXPECT_FALSE(m_full);
  EXPECT_EQ(m_source.m_requests.size(), 160u);
  ExpectOnlyNewest(kProgramPackage, chain);
}

TEST_F(ReconstructionTest, WithoutABaseOnlyTheFullPackageIsFetched) {
  Chain chain = MakeChain(kProgramPackage, 2, m_server);
  // Plan is not used here, as it would put the base into the setup folder.
  PackageInfo& info = *Model().Info(kProgramPackage);
  Engine().SetDownloadBits(info, true);
  // m_versions runs newest first, the reverse of chain.versions, so entry 0 is version 0x102. Its
  // mark asks for the full package, there being nothing for a diff to start from.
  ASSERT_EQ(info.m_versions[0].m_btDownload, 1);
  ASSERT_EQ(Update(kProgramPackage), 0u);
  EXPECT_EQ(Requested(), std::vector<std::string>{FullPackageName(Name(2), 0x102)});
  EXPECT_EQ(m_source.m_requests[0].maxTries, 3u);
  EXPECT_TRUE(m_downloaded && m_full);
  ExpectOnlyNewest(kProgramPackage, chain);
}

TEST_F(ReconstructionTest, TransportErrorsOtherThanAMissingFileStopTheUpdate) {
  Chain chain = MakeChain(kProgramPackage, 2, m_server);
  Plan(kProgramPackage, chain);
  // The diff is on the server, but the source answers its request with this error. UpdatePackage
  // hands the number back unchanged, where a missing file would have led to the full package.
  m_source.m_failures[DiffPackageName(Name(2), 0x102, 0x101)] = 10060;
  EXPECT_EQ(Update(kProgramPackage), 10060u);
  EXPECT_EQ(Requested().size(), 2u);  // no full package after the second diff
  // The first diff had arrived by then, yet the folder shows no trace of it: the base is left as
  // it was.
  EXPECT_EQ(PackageFiles(kProgramPackage),
            std::vector<std::string>{FullPackageName(Name(2), 0x100)});
}

TEST_F(ReconstructionTest, AVersionListThatMakesNoChainEnds) {
  // Versions 102, 101, 101: the diff 101 → 101 would be found again and again.
  Chain chain = MakeChain(kProgramPackage, 2, m_server);
  Bytes diff;
  std::string error;
  // A true diff from 0x101 to itself applies without an error, so a failing step cannot be what
  // ends the chain.
  ASSERT_TRUE(vpumake::MakeDiffPackage(chain.contents[1], chain.contents[1], vtest::TestKey(),
                                       &diff, nullptr, nullptr, &error));
  vtest::WriteBytes(JoinPath(m_server, DiffPackageName(Name(2), 0x101, 0x101)), diff);
  Bytes full;
  ASSERT_TRUE(vpumake::MakeFullPackage(chain.contents[1], vtest::TestKey(), &full, &error));
  vtest::WriteBytes(Setup(FullPackageName(Name(2), 0x101)), full);
  vpumake::RecordWriter record;
  // VERS has two numbers for each version, the version itself first, and goes from newest to
  // oldest. SIGF holds the signature of package 0x102.
  record.AddText("NAME", Name(2))
      .Add("SIGF", chain.signatures[2])
      .AddU32List("VERS", {0x102, 100, 0x101, 100, 0x101, 100});
  ASSERT_EQ(Model().LoadPackageInfo(record.Data().data(),
                                    static_cast<std::uint32_t>(record.Data().size())),
            0u);
  PackageInfo& info = *Model().Info(kProgramPackage);
  // The mark is set by hand on the oldest entry, in place of SetDownloadBits, so the update sets
  // out from the 0x101 package in the folder and meets the repeated version.
  info.m_versions[2].m_btDownload = 1;
  ASSERT_EQ(Update(kProgramPackage), 0u) << LogText();
  EXPECT_TRUE(m_full);
  EXPECT_TRUE(Logged("ERROR UpdatePackage: the versions of ed_std_core do not make a chain"))
      << LogText();
  ExpectOnlyNewest(kProgramPackage, chain);
}

// The whole update of version 1 to 3, with its packages rebuilt side by side:
// one whose chain rebuilds content that is not the maker's still turns into
// its full package, and the saves follow the packages' order.
class SideBySideTest : public ReconstructionTest {
 protected:
  void SetUp() override {
    ReconstructionTest::SetUp();
    std::vector<os::FindData> packages;
    ASSERT_EQ(os::FindFiles(Mirror("*.vpu"), &packages), os::kOk);
    for (const os::FindData& entry : packages)
      ASSERT_EQ(os::CopyFile(Mirror(entry.name), JoinPath(m_server, entry.name), false), os::kOk);
    LoadVersion(1);
    for (const char* component : {"ed_std_core", "ed_std_docs", "ed_std_skins", "ed_std_engine",
                                  "ed_std_drv_sp", "ed_std_res_mai"})
      Select(component);
    m_selection = Model().m_selection;
    CopyAllCurrentPackages();
    for (std::uint32_t p = 0; p < kPackageCount; ++p)
      if (Model().Info(p)) m_versionOne[p] = os::ToLower(FullName(p));
    LoadVersion(3);
  }
  static Bytes Content(const std::string& package) {
    pkg::PackageContent content;
    EXPECT_EQ(pkg::LoadFullPackage(package, &content, nullptr), 0u) << package;
    return Bytes(content.Data(), content.Data() + content.Length());
  }
  // The rebuilt packages in the order their saves tidied the setup folder.
  std::vector<std::string> SaveOrder() const {
    std::vector<std::string> removed;
    const std::string marker = "DeleteObsoletePackages: Removed ";
    for (const LogEntry& entry : TheLog().Entries())
      if (entry.text.rfind(marker, 0) == 0) removed.push_back(entry.text.substr(marker.size()));
    return removed;
  }
  BitSet m_selection{kComponentCount};
  std::map<std::uint32_t, std::string> m_versionOne;  // the full packages of version 1
};

TEST_F(SideBySideTest, ABrokenChainAmongOthersTurnsIntoItsFullPackage) {
  constexpr std::uint32_t kEngine = 3;
  const std::string engine = Name(kEngine);
  const std::string full = Mirror(FullPackageName(engine, 0x51E));
  std::string file;
  ASSERT_TRUE(os::ReadWholeFile(full, &file));
  const Bytes signature(file.end() - pkg::kBinBlockSize, file.end() - pkg::kMarkSize);
  Bytes wrong = Content(full);
  wrong[wrong.size() / 2] ^= 0x20;
  vtest::WriteBytes(JoinPath(m_server, DiffPackageName(engine, 0x51E, 0x514)),
                    DiffCarrying(Content(Mirror(FullPackageName(engine, 0x514))), wrong, signature));
  ASSERT_EQ(Engine().DownloadPackages(kAllParts, m_selection), 0u) << LogText();
  const std::vector<std::string> asked = Requested();
  EXPECT_NE(std::find(asked.begin(), asked.end(), FullPackageName(engine, 0x51E)), asked.end());
  EXPECT_TRUE(Engine().m_dwFullDownloadParts & kPartBitProgram);
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    if (!Engine().m_downloadSet.Test(p)) continue;
    EXPECT_EQ(Read(Setup(FullName(p))), Read(Mirror(FullName(p)))) << Name(p);
    EXPECT_EQ(PackageFiles(p), std::vector<std::string>{os::ToLower(FullName(p))}) << Name(p);
  }
  // The chains' saves, the broken one's full download among them, come in
  // the packages' order (a package that only ever comes whole does not wait
  // for them).
  auto packageOf = [](const std::string& fileName) {
    for (std::uint32_t p = 0; p < kPackageCount; ++p)
      if (os::StartsWithNoCase(fileName, std::string(PackageTable()[p].m_pszName) + "-")) return p;
    return kPackageCount;
  };
  std::set<std::uint32_t> chained;
  for (const std::string& name : asked)
    if (std::count(name.begin(), name.end(), '-') == 2) chained.insert(packageOf(name));
  std::vector<std::uint32_t> saves;
  for (const std::string& removed : SaveOrder())
    if (chained.count(packageOf(removed))) saves.push_back(packageOf(removed));
  EXPECT_GE(saves.size(), 6u) << LogText();
  EXPECT_TRUE(std::is_sorted(saves.begin(), saves.end())) << LogText();
  EXPECT_TRUE(chained.count(kEngine));
}

// A failure stops the packages after it; those rebuilt before it are saved,
// and the failing one keeps its base for the next run.
TEST_F(SideBySideTest, AFailureStopsTheLaterPackagesButNotTheSavesBeforeIt) {
  constexpr std::uint32_t kMail = 5;
  m_source.m_failures[DiffPackageName(Name(kMail), 0x51E, 0x514)] = 10060;
  EXPECT_EQ(Engine().DownloadPackages(kAllParts, m_selection), 10060u);
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    if (!Engine().m_downloadSet.Test(p)) continue;
    const std::vector<std::string> files = PackageFiles(p);
    if (p < kMail) {
      EXPECT_EQ(files, std::vector<std::string>{os::ToLower(FullName(p))}) << Name(p);
    } else {
      // The base of version 1 stays, and nothing of a later package was asked for.
      EXPECT_EQ(files, std::vector<std::string>{m_versionOne[p]}) << Name(p);
      if (p > kMail) {
        for (const std::string& name : Requested())
          EXPECT_FALSE(os::StartsWithNoCase(name, Name(p) + "-")) << name;
      }
    }
  }
}

// The work given to run meanwhile runs once, while the last rebuilt package
// still compresses: before any package of the set is saved after it; with
// no processor to spare, once everything is saved.
TEST_F(SideBySideTest, TheWorkMeanwhileRunsBeforeTheLastSave) {
  std::uint32_t last = kPackageCount;
  int calls = 0;
  bool lastSaved = true;
  ASSERT_EQ(Engine().DownloadPackages(kAllParts, m_selection,
                                      [&] {
                                        ++calls;
                                        for (std::uint32_t p = 0; p < kPackageCount; ++p)
                                          if (Engine().m_downloadSet.Test(p)) last = p;
                                        lastSaved = os::PathExists(Setup(FullName(last)));
                                      }),
            0u)
      << LogText();
  EXPECT_EQ(calls, 1);
  ASSERT_LT(last, kPackageCount);
  EXPECT_EQ(lastSaved, SaveQueue::WorkersFor(false) == 0) << Name(last);
  EXPECT_EQ(Read(Setup(FullName(last))), Read(Mirror(FullName(last))));
}

PkgDiffStorage Rebuilt(std::uint32_t length, std::uint8_t fill) {
  PkgDiffStorage storage;
  storage.m_dwBaseVersion = 0x101;
  EXPECT_TRUE(storage.m_base.Allocate(length));
  std::fill_n(storage.m_base.m_pbtData.get(), length, fill);
  return storage;
}

// The queue holds no more compressions than it has workers, nor more content
// than it allows beside the first, and hands them back oldest first with
// the stream SaveFullPackage would write.
TEST(SaveQueueTest, AsManyAsItsWorkersWithinTheMemoryAllowed) {
  SaveQueue queue(2);
  EXPECT_TRUE(queue.Fits(0xFFFFFFFF));  // an empty queue takes anything
  queue.Push(7, true, Rebuilt(5000, 'a'), false);
  EXPECT_FALSE(queue.Fits(static_cast<std::uint32_t>(SaveQueue::kHeldBytes)));
  EXPECT_TRUE(queue.Fits(5000));
  queue.Push(9, false, Rebuilt(3000, 'b'), true);
  EXPECT_FALSE(queue.Fits(1));
  for (auto [package, downloaded, length, fill] :
       {std::tuple{7u, true, 5000u, 'a'}, std::tuple{9u, false, 3000u, 'b'}}) {
    SaveQueue::Job job = queue.Pop();
    EXPECT_EQ(job.package, package);
    EXPECT_EQ(job.downloaded, downloaded);
    const pkg::CompressedContent compressed = job.compressed.get();
    ASSERT_EQ(compressed.result, 0u);
    EXPECT_EQ(compressed.contentLength, length);
    Bytes inflated(length);
    uLongf inflatedLength = length;
    ASSERT_EQ(uncompress(inflated.data(), &inflatedLength, compressed.data.get(), compressed.length),
              Z_OK);
    EXPECT_EQ(inflated, Bytes(length, static_cast<std::uint8_t>(fill)));
  }
  EXPECT_TRUE(queue.Empty());
  // A limited processor share keeps every compression on the engine's thread.
  EXPECT_EQ(SaveQueue::WorkersFor(true), 0u);
  EXPECT_FALSE(SaveQueue(SaveQueue::WorkersFor(true)).Enabled());
}

}  // namespace
