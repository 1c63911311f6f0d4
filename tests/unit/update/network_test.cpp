// The engine's fetching over real HTTP: nginx serves the mirror of versions
// 1 to 3, the run's retrieval code (a Downloader) fetches through it. The
// definitions by their stamps, the part descriptions, the diffs of an update
// with the bytes on the wire, a diff the server does not have, and a local
// source.
#include <algorithm>

#include "engine_fixture.h"
#include "maker.h"
#include "net/downloader.h"
#include "net/server_settings.h"
#include "net/test_servers.h"
#include "net/zuzaza.h"
#include "os/file.h"
#include "os/text.h"
#include "pkg/signature.h"
#include "settings/progress.h"
#include "support/test_machine.h"
#include "update/update_source.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"

namespace {

using etest::Bytes;
using etest::EngineTest;

class NetworkTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    m_tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_downloader = std::make_unique<Downloader>(TheProgressSink());
    m_downloader->Http().SetRetryPause(0);
    m_downloader->Http().SetProxy(kAccessDirect, "", 0);
    m_downloader->SetPause([](std::uint32_t) {});
    m_network = SourceOverDownloader(*m_downloader);
    Engine().SetSource(m_network.get());
    ServeFolder(Mirror(), "");
    ServerRecord record;
    record.url = vtest::ServerUrl("NGINX", "/" + m_tag);
    record.name = "nginx";
    m_downloader->Servers().AddServer(kServerMain, record);
    ASSERT_TRUE(m_downloader->Servers().SelectNext(false, kUrlDownload));
  }
  void ServeFolder(const std::string& folder, const std::string& relative) {
    std::vector<os::FindData> entries;
    ASSERT_EQ(os::FindFiles(JoinPath(folder, "*"), &entries), os::kOk);
    for (const os::FindData& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string name = relative.empty() ? entry.name : relative + "/" + entry.name;
      if (entry.attributes & os::kAttrDirectory) {
        ServeFolder(JoinPath(folder, entry.name), name);
        continue;
      }
      vtest::WriteServedFile(m_tag + "/" + name, Read(JoinPath(folder, entry.name)));
    }
  }
  std::uint32_t BytesOk() const { return m_downloader->Counters().bytesOk; }

  std::string m_tag;
  std::unique_ptr<Downloader> m_downloader;
  std::unique_ptr<UpdateSource> m_network;
};

TEST_F(NetworkTest, FromVersionOneOnlyTheDiffsComeOverTheWire) {
  LoadVersion(1);
  for (const char* component : {"ed_std_core", "ed_std_docs", "ed_std_skins"}) Select(component);
  const BitSet selection = Model().m_selection;
  CopyAllCurrentPackages();
  LoadVersion(3);
  const std::uint64_t need = Engine().BytesToDownload(true, kBytesPackages, kAllParts, selection);
  std::uint64_t full = 0;
  for (std::uint32_t p = 0; p < kPackageCount; ++p)
    if (Engine().m_downloadSet.Test(p)) full += Model().Info(p)->m_versions[0].m_dwSize;
  ASSERT_EQ(Engine().DownloadPackages(kAllParts, selection), 0u) << LogText();
  // Exactly what the plan needed came, and much less than the full packages.
  EXPECT_EQ(BytesOk(), need);
  EXPECT_LT(need * 2, full);
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    if (Engine().m_downloadSet.Test(p)) {
      EXPECT_EQ(Read(Setup(FullName(p))), Read(Mirror(FullName(p)))) << p;
    }
  }
  EXPECT_EQ(Engine().m_dwFullDownloadParts, 0u);
}

TEST_F(NetworkTest, ADiffTheServerDoesNotHaveBringsTheFullPackage) {
  LoadVersion(1);
  CopyCurrentPackages({2});
  LoadVersion(3);
  vtest::RemoveServedFile(m_tag + "/" + DiffPackageName("ed_std_core", 0x51E, 0x514));
  PackageInfo& info = *Model().Info(2);
  Engine().SetDownloadBits(info, true);
  ASSERT_EQ(info.m_versions[2].m_btDownload, 1);
  bool downloaded = false, fullDownloaded = false;
  ASSERT_EQ(Engine().UpdatePackage(info, 2, &downloaded, &fullDownloaded), 0u) << LogText();
  EXPECT_TRUE(downloaded && fullDownloaded);
  EXPECT_NE(LogText().find("Server returned 404 on file ed_std_core-51e-514.vpu"),
            std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find(
                "Setting full vpu download ( ed_std_core, 514, 51e ) because of error 0x20000006"),
            std::string::npos);
  EXPECT_EQ(Read(Setup(FullName(2))), Read(Mirror(FullName(2))));
  EXPECT_FALSE(FileExists(Setup(FullPackageName("ed_std_core", 0x50A))));
}

// The first steps of an update against the server: the definitions by their
// stamps (the server list the mirror's own, naming this server), the product
// description, the part descriptions that changed, and once more with
// nothing new but the stamps.
TEST_F(NetworkTest, TheDefinitionsAndTheDescriptionsByTheirStamps) {
  Bytes list =
      vtest::ToBytes("[servers]\r\ncount=1\r\nmaintenance=0\r\n[server0]\r\nname=nginx\r\nurl=" +
                     vtest::ServerUrl("NGINX", "/" + m_tag) + "\r\nproducts=ed_std\r\n");
  std::string error;
  ASSERT_TRUE(vpumake::AppendSignature(&list, vpumake::BlockKind::kText, &vtest::TestKey(), nullptr,
                                       &error));
  Bytes package;
  ASSERT_TRUE(vpumake::MakeFullPackage(list, vtest::TestKey(), &package, &error));
  vtest::WriteServedFile(m_tag + "/servers.def", std::string(list.begin(), list.end()));
  vtest::WriteServedFile(m_tag + "/servers.def.vpu", std::string(package.begin(), package.end()));
  LoadVersion(1);
  ASSERT_EQ(Engine().DownloadPartVpus(), pkg::ERR_BAD_PACKAGE);  // no product description yet
  std::uint32_t result = 0;
  {
    // DownloadDefinitions selects among the run's servers: those of the
    // run-wide downloader.
    ServerDefinitions& servers = TheDownloader().Servers();
    ConfigureServerDefinitions(servers, Sg(), Setup());
    ServerRecord record;
    record.url = vtest::ServerUrl("NGINX", "/" + m_tag);
    record.name = "nginx";
    servers.AddServer(kServerMain, record);
    ASSERT_TRUE(servers.SelectNext(false, kUrlDownload));
    TheDownloader().Http().SetRetryPause(0);
    TheDownloader().Http().SetProxy(kAccessDirect, "", 0);
    TheDownloader().SetPause([](std::uint32_t) {});
    Engine().SetSource(&DownloaderSource());
    result = Engine().DownloadDefinitions();
  }
  ASSERT_EQ(result, 0u) << LogText();
  EXPECT_EQ(Read(Setup("servers.def")), std::string(list.begin(), list.end()));
  EXPECT_EQ(Read(Setup(ProductDescriptionName())), Read(Mirror(ProductDescriptionName())));
  EXPECT_EQ(TheDownloader().Servers().CurrentServer().name, "nginx");
  ASSERT_EQ(Model().LoadProductVpu({}, Engine().Context()), 0u);
  ASSERT_EQ(Engine().DownloadPartVpus(), 0u) << LogText();
  EXPECT_EQ(Model().Part(PART_NEWS)->m_nInstalledVersion, 3);
  ASSERT_EQ(Model().LoadAllPartsVpus(Engine().Context()), 0u);
  EXPECT_EQ(Model().Info(2)->m_versions[0].m_dwVersion, 0x51Eu);

  // Nothing changed on the server: only the stamps are asked for.
  const std::uint32_t files = TheDownloader().Counters().filesOk;
  ASSERT_EQ(Engine().DownloadDefinitions(), 0u);
  ASSERT_EQ(Engine().DownloadPartVpus(), 0u);
  EXPECT_EQ(TheDownloader().Counters().filesOk - files, 2u);  // the two stamps
}

// A local source: the files of a folder, fetched whole.
TEST_F(NetworkTest, ALocalSourceGivesTheFullPackages) {
  Downloader local(TheProgressSink());
  ServerRecord folder;
  folder.url = Mirror();
  folder.name = "tmp sfx storage";
  local.Servers().SetPriorities("sfx");
  local.Servers().AddServer(kServerSfx, folder);
  ASSERT_TRUE(local.Servers().SelectNext(false, kUrlDownload));
  std::unique_ptr<UpdateSource> source = SourceOverDownloader(local);
  Engine().SetSource(source.get());
  Sg().m_dwDldSrc = DLDSRC_SFX;
  LoadVersion(1);
  CopyCurrentPackages({2});
  LoadVersion(3);
  ASSERT_EQ(Engine().DownloadPackages(kPartBitNews | kPartBitProgram, Model().m_selection), 0u)
      << LogText();
  EXPECT_EQ(Read(Setup(FullName(Engine().NewsPackage()))),
            Read(Mirror(FullName(Engine().NewsPackage()))));
  EXPECT_EQ(Engine().m_dwFullDownloadParts, kPartBitNews);
}

}  // namespace
