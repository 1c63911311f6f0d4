// The part descriptions an update fetches, and the additional files for
// administrators with the checks their list needs: every line tried, the
// first failure reported, fetched when the digest differs, what was fetched
// checked, no name leading out of the administrator folder.
#include <algorithm>

#include "engine_fixture.h"
#include "os/file.h"
#include "os/ini.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "support/test_machine.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"

namespace {

using etest::EngineTest;

const char* const kAddFiles[] = {"Tasks.xml", "mrkResp.dat", "adminhlp.htm"};

class PartDownloadsTest : public EngineTest {
 protected:
  std::vector<std::string> Requested() const {
    std::vector<std::string> names;
    for (const auto& request : m_source.m_requests) names.push_back(request.name);
    return names;
  }
  std::string Admin(const std::string& name) const {
    return TheSettings().ExpandPath("%ADMINPATH%", name);
  }
  // A server of our own: a copy of the mirror's additional files.
  std::string CopyOfTheServer() {
    const std::string server = m_dir + "\\server";
    EXPECT_EQ(CreateDirectoryTree(server + "\\admin"), os::kOk);
    for (const char* name : kAddFiles)
      EXPECT_EQ(
          os::CopyFile(Mirror(std::string("admin\\") + name), server + "\\admin\\" + name, false),
          os::kOk);
    return server;
  }
};

TEST_F(PartDownloadsTest, TheAdditionalFilesAreFetchedCheckedAndStampedOnce) {
  EXPECT_EQ(Engine().DownloadAdditionalFiles(), 0u);  // no list: nothing to do
  FromMirror("addfiles_ed_std.def");
  ASSERT_EQ(Engine().DownloadAdditionalFiles(), 0u) << LogText();
  EXPECT_EQ(m_source.m_requests.size(), 3u);
  for (const char* name : kAddFiles) {
    EXPECT_EQ(Read(Admin(name)), Read(Mirror(std::string("admin\\") + name))) << name;
    std::uint32_t local = 0, listed = 0;
    ASSERT_EQ(os::GetFileWriteTime(Admin(name), &local), os::kOk);
    ASSERT_EQ(os::GetFileWriteTime(Mirror(std::string("admin\\") + name), &listed), os::kOk);
    EXPECT_EQ(local, listed) << name;
  }
  m_source.m_requests.clear();
  ASSERT_EQ(Engine().DownloadAdditionalFiles(), 0u);
  EXPECT_TRUE(m_source.m_requests.empty());

  // The same size and time but other bytes: the listed digest decides.
  std::string content = Read(Admin("Tasks.xml"));
  std::uint32_t time = 0;
  os::GetFileWriteTime(Admin("Tasks.xml"), &time);
  content[0] ^= 1;
  Write(Admin("Tasks.xml"), content);
  {
    os::Error error = os::kOk;
    os::File file = os::File::Open(Admin("Tasks.xml"), os::FileAccess::kWrite,
                                   os::FileDisposition::kOpenExisting, os::kShareRead, &error);
    const std::uint64_t stamp = 116444736000000000ull + std::uint64_t{time} * 10000000ull;
    ASSERT_EQ(file.SetTimes(nullptr, &stamp, &stamp), os::kOk);
  }
  ASSERT_EQ(Engine().DownloadAdditionalFiles(), 0u);
  EXPECT_EQ(Requested(), std::vector<std::string>{"admin\\Tasks.xml"});
  EXPECT_EQ(Read(Admin("Tasks.xml")), Read(Mirror("admin\\Tasks.xml")));
}

TEST_F(PartDownloadsTest, EveryLineIsTriedAndTheFirstFailureIsTheResult) {
  FromMirror("addfiles_ed_std.def");
  const std::string server = CopyOfTheServer();
  m_source.SetFolder(server);
  // The first file is missing on the server, the second has other bytes
  // than the list names; the third is fine.
  ASSERT_EQ(os::DeleteFile(server + "\\admin\\Tasks.xml"), os::kOk);
  std::string changed = Read(server + "\\admin\\mrkResp.dat");
  changed[5] ^= 1;
  Write(server + "\\admin\\mrkResp.dat", changed);
  ASSERT_EQ(CreateDirectoryTree(Admin("")), os::kOk);
  Write(Admin("mrkResp.dat"), "the administrator's earlier file");
  EXPECT_EQ(Engine().DownloadAdditionalFiles(), etest::kErrorDownload);
  EXPECT_EQ(Requested().size(), 3u);
  EXPECT_FALSE(FileExists(Admin("Tasks.xml")));
  EXPECT_EQ(Read(Admin("mrkResp.dat")), "the administrator's earlier file");
  EXPECT_TRUE(Logged("ERROR: additional file admin\\mrkResp.dat does not match its digest"))
      << LogText();
  EXPECT_EQ(Read(Admin("adminhlp.htm")), Read(Mirror("admin\\adminhlp.htm")));
  EXPECT_FALSE(FileExists(Sg().ExpandPath("%TEMP%", "addfile.tmp")));
}

TEST_F(PartDownloadsTest, AListThatNamesAPathOutsideIsRejected) {
  const struct {
    const char* line;
  } cases[] = {{"admin,..\\..\\evil.txt,10,0123456789abcdef0123456789abcdef,0"},
               {"admin,C:\\evil.txt,10,0123456789abcdef0123456789abcdef,0"},
               {"..\\..,evil.txt,10,0123456789abcdef0123456789abcdef,0"},
               {"admin,evil.txt,10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string list = Setup("addfiles_ed_std.def");
    Write(list, std::string("[files]\r\ncount=2\r\nfile0=") + c.line +
                    "\r\nfile1=admin,Tasks.xml,1,0123456789abcdef0123456789abcdef,0\r\n");
    m_source.m_requests.clear();
    EXPECT_EQ(Engine().DownloadAdditionalFiles(), pkg::ERR_BAD_PACKAGE);
    EXPECT_TRUE(m_source.m_requests.empty());
    EXPECT_FALSE(FileExists(Sg().ExpandPath("%ROPATH%", "evil.txt")));
  }
}

TEST_F(PartDownloadsTest, ThePartDescriptionsOfChangedPartsAreFetched) {
  EXPECT_EQ(Engine().DownloadPartVpus(), pkg::ERR_BAD_PACKAGE);  // no product description
  LoadVersion(1);
  FromMirror(ProductDescriptionName());
  ASSERT_EQ(Model().LoadProductVpu({}, Engine().Context()), 0u);
  ASSERT_EQ(Engine().DownloadPartVpus(), 0u) << LogText();
  const std::vector<std::string> expected = {"part-prg_ed_std-51e.vpu",
                                             "part-vps_ed_std-9011502.vpu",
                                             "part-news_ed_std-3.vpu", "part-setup_ed_std-51e.vpu"};
  EXPECT_EQ(Requested(), expected);
  for (const std::string& name : expected) EXPECT_EQ(Read(Setup(name)), Read(Mirror(name))) << name;
  EXPECT_EQ(Model().Part(PART_PROGRAM)->m_nInstalledVersion, 0x51E);
  EXPECT_FALSE(FileExists(Setup("part-prg_ed_std-50a.vpu")));  // the older one is gone
  EXPECT_EQ(Model().LoadAllPartsVpus(Engine().Context()), 0u);

  // A second run: nothing has changed.
  m_source.m_requests.clear();
  ASSERT_EQ(Engine().DownloadPartVpus(), 0u);
  EXPECT_TRUE(m_source.m_requests.empty());
}

TEST_F(PartDownloadsTest, OnlyTheRequestedPartsAndThoseWithoutAValidDescription) {
  LoadVersion(3);
  FromMirror(ProductDescriptionName());
  ASSERT_EQ(Model().LoadProductVpu({}, Engine().Context()), 0u);
  Sg().m_dwRequestedParts = kPartBitNews;
  // The installed description of the database went missing.
  ASSERT_EQ(os::DeleteFile(Setup("part-vps_ed_std-9011502.vpu")), os::kOk);
  m_source.m_failures["part-news_ed_std-3.vpu"] = 0x20000004;
  EXPECT_EQ(Engine().DownloadPartVpus(), 0u);  // news is present and current: not fetched
  EXPECT_EQ(Requested(), std::vector<std::string>{"part-vps_ed_std-9011502.vpu"});
  EXPECT_EQ(Sg().m_dwRequestedParts, kPartBitNews | kPartBitVps);
  // A failing fetch ends the loop with its error.
  ASSERT_EQ(os::DeleteFile(Setup("part-news_ed_std-3.vpu")), os::kOk);
  m_source.m_requests.clear();
  EXPECT_EQ(Engine().DownloadPartVpus(), 0x20000004u);
  EXPECT_EQ(Requested().back(), "part-news_ed_std-3.vpu");
}

}  // namespace
