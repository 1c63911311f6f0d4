// File retrieval over the servers, against nginx serving one folder per
// server: failover with its pauses, the 404 limit, verification, and the
// stamped and sized fetches that skip what the machine has already.
#include "net/downloader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/setup_log.h"
#include "net/net_results.h"
#include "os/file.h"
#include "os/ini.h"
#include "pkg/errors.h"
#include "pkg/signature.h"
#include "pkg_fixture.h"
#include "scripted_connection.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "test_servers.h"

namespace {

using vtest::RecordingSink;

// Returns the text with a signature block of the given kind appended, ready to be served and
// compared byte for byte. The MD5 kind takes no key, the others are signed with the test key. A
// signing failure is recorded by the EXPECT but doesn't stop the caller, which then gets back
// whatever the buffer holds.
std::string Signed(const std::string& text, vpumake::BlockKind kind = vpumake::BlockKind::kBin) {
  vpumake::Bytes file = vpumake::ToBytes(text);
  std::string error;
  EXPECT_TRUE(vpumake::AppendSignature(
      &file, kind, kind == vpumake::BlockKind::kMd5 ? nullptr : &vtest::TestKey(), nullptr, &error))
      << error;
  return std::string(file.begin(), file.end());
}

// Gives each test a scratch folder, a folder of its own below nginx's root and a new Downloader
// with an empty server list. Settings, transfer counters and log are process-wide, so SetUp and
// TearDown have to put them back between tests. A test adds its servers, serves files under the
// same names, selects a current server and only then fetches.
class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    SGW32P& sg = TheSettings();
    sg.m_strTempFolder = m_dir + "\\temp";
    ASSERT_EQ(os::CreateDirectory(sg.m_strTempFolder), os::kOk);
    // Downloader::Counters() reports from these shared settings, so a count left by an earlier
    // test would add to the exact numbers expected here.
    sg.m_counters = TransferCounters{};
    sg.m_dwDownloadWait = 0;
    sg.m_dwUiMode = UI_GUI;
    // The test's name alone, without its suite, names the folder on the server. Two tests of the
    // same name in different suites would share their served files.
    m_tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_downloader = std::make_unique<Downloader>(m_sink);
    m_downloader->Http().SetRetryPause(0);
    m_downloader->Http().SetProxy(kAccessDirect, "", 0);
    // Pauses between servers are recorded in milliseconds instead of waited for, which keeps the
    // tests fast and lets them check length and number.
    m_downloader->SetPause([this](std::uint32_t ms) { m_pauses.push_back(ms); });
    // LogHas searches all entries, so lines of an earlier test could satisfy a check by accident.
    TheLog().ClearEntries();
  }
  // The silence limit has to be restored here because SetUp doesn't set it; a limit of 1 would
  // otherwise reach the tests that follow. The download wait needs no such step, since SetUp
  // zeroes it.
  void TearDown() override {
    SGW32P& sg = TheSettings();
    sg.m_strTempFolder.clear();
    sg.m_dwUiMode = UI_GUI;
    sg.m_dwServerSilenceLimit = kDefaultServerSilenceLimit;
  }

  ServerDefinitions& Servers() { return m_downloader->Servers(); }
  // A server whose files are the folder <test>/<name> of nginx's root.
  void AddServer(std::uint32_t kind, const std::string& name) {
    ServerRecord record;
    record.url = vtest::ServerUrl("NGINX", "/" + m_tag + "/" + name);
    record.name = name;
    Servers().AddServer(kind, record);
  }
  void AddServerAt(std::uint32_t kind, const std::string& name, const std::string& url) {
    ServerRecord record;
    record.url = url;
    record.name = name;
    Servers().AddServer(kind, record);
  }
  // The server must be the name given to AddServer, as both build the same <test>/<server> path. A
  // file served under another name is answered with 404.
  void Serve(const std::string& server, const std::string& name, const std::string& content) {
    vtest::WriteServedFile(m_tag + "/" + server + "/" + name, content);
  }
  std::string Path(const std::string& name) const { return m_dir + "\\" + name; }
  // The marker keeps a file that can't be read apart from an empty one, which reads as "".
  std::string Read(const std::string& name) const {
    std::string content;
    return os::ReadWholeFile(Path(name), &content) ? content : "<missing>";
  }
  // The name must have been added for this kind, since at() throws for an unknown key.
  bool Available(std::uint32_t kind, const std::string& name) {
    return Servers().Servers(kind).at(name).available;
  }
  bool LogHas(const std::string& text) const {
    for (const LogEntry& entry : TheLog().Entries())
      if (entry.text.find(text) != std::string::npos) return true;
    return false;
  }
  // A failed query also yields 0, but it fails the EXPECT as well, so a real write time of 0 can
  // still be told from an error.
  std::uint32_t WriteTime(const std::string& name) const {
    std::uint32_t seconds = 0;
    EXPECT_EQ(os::GetFileWriteTime(Path(name), &seconds), os::kOk);
    return seconds;
  }
  // Nothing listens on the port, so a connection is refused at once and the test doesn't wait for
  // a timeout.
  std::string Unreachable() const {
    return "http://127.0.0.1:" + std::to_string(vtest::ClosedPort()) + "/p";
  }

  std::string m_dir, m_tag;
  // Declared before m_downloader, which reports to it: members are destroyed in reverse order, so
  // the sink outlives its user.
  RecordingSink m_sink;
  std::unique_ptr<Downloader> m_downloader;
  std::vector<std::uint32_t> m_pauses;
};

TEST_F(DownloaderTest, AFailingServerGivesWayToTheNextAfterAPause) {
  TheSettings().m_dwDownloadWait = 30;
  AddServerAt(kServerMirror, "down", Unreachable());
  AddServer(kServerMain, "good");
  std::string content = Signed("the definitions");
  Serve("good", "servers.def", content);
  // A fetch needs a current server, so one is selected first. The mirror comes before the main
  // server here although both are available, which puts the unreachable one at the front.
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  ASSERT_EQ(Servers().CurrentServer().name, "down");

  ASSERT_EQ(m_downloader->GetFileWithRetry(Path("servers.def"), "servers.def", 0, true,
                                           pkg::SIGCHECK_DSA, 0),
            0u);
  EXPECT_EQ(Read("servers.def"), content);
  EXPECT_FALSE(Available(kServerMirror, "down"));
  // The wait is set in seconds and the pause is asked for in milliseconds: 30 becomes 30000. One
  // failed server gives one pause.
  EXPECT_EQ(m_pauses, (std::vector<std::uint32_t>{30000}));
  RetrievalCounters counters = m_downloader->Counters();
  EXPECT_EQ(counters.filesOk, 1u);
  // The bytes counted are those of the whole file as served, its signature block included.
  EXPECT_EQ(counters.bytesOk, content.size());
  EXPECT_EQ(counters.retriesTotal, 1u);
  EXPECT_EQ(counters.retriedFiles, 1u);
  EXPECT_TRUE(LogHas("GetFileWithRetry: servers.def downloaded  and verified"));
  EXPECT_TRUE(LogHas("Used server: " + vtest::ServerUrl("NGINX", "/" + m_tag + "/good")));
}

TEST_F(DownloaderTest, ServersRefusingConnectionsArePausedBetweenAndThenExhausted) {
  TheSettings().m_dwDownloadWait = 30;
  for (const char* name : {"a", "b", "c"}) AddServerAt(kServerMain, name, Unreachable());
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  // A last argument of 0 sets no limit on the tries, so the walk ends only when no server is left.
  // The result is that of the failed connections, not kResultNoServer.
  EXPECT_EQ(m_downloader->GetFileWithRetry(Path("f.vpu"), "f.vpu", 0, false, 0, 0),
            kNetCannotConnect);
  // Three servers have two gaps between them: the first pause is the configured 30 seconds, the
  // second is 2 seconds. After the third failure no server is left to wait for, so no third pause
  // follows.
  EXPECT_EQ(m_pauses, (std::vector<std::uint32_t>{30000, 2000}));
  // Each failed server counts as a retry, the last one too, while the file counts once however
  // many servers it went through.
  EXPECT_EQ(m_downloader->Counters().retriesTotal, 3u);
  EXPECT_EQ(m_downloader->Counters().retriedFiles, 1u);
  EXPECT_TRUE(LogHas("tried 3 servers to get file 'f.vpu', but failed (0x20000004)"));
  EXPECT_FALSE(os::PathExists(Path("f.vpu")));
}

TEST_F(DownloaderTest, OneTryOneInvalidation) {
  AddServerAt(kServerMirror, "a", Unreachable());
  AddServer(kServerMain, "b");
  Serve("b", "f.vpu", "there");
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  // The limit of 1 ends the call after the first server, although "b" has the file and would have
  // delivered it.
  EXPECT_EQ(m_downloader->GetFileWithRetry(Path("f.vpu"), "f.vpu", 0, false, 0, 1),
            kNetCannotConnect);
  EXPECT_FALSE(Available(kServerMirror, "a"));
  // The next server is selected for the caller, but not tried.
  EXPECT_EQ(Servers().CurrentServer().name, "b");
  EXPECT_FALSE(os::PathExists(Path("f.vpu")));
  EXPECT_TRUE(LogHas("tried 1 servers to get file 'f.vpu', but failed (0x20000004)"));
  // The pause belongs to a further try; with the limit reached there is none.
  EXPECT_TRUE(m_pauses.empty());
}

TEST_F(DownloaderTest, NotFoundOnEveryServer) {
  // Two servers: both answer 404, both are out, no pause.
  AddServer(kServerMirror, "m1");
  AddServer(kServerMirror, "m2");
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  // A 404 takes a server out like a refused connection does, but the walk goes on without a pause.
  EXPECT_EQ(m_downloader->GetFileWithRetry(Path("x.vpu"), "x.vpu", 0, false, 0, 0), kNetHttpError);
  EXPECT_EQ(m_downloader->Http().LastStatus(), 404u);
  EXPECT_FALSE(Available(kServerMirror, "m1"));
  EXPECT_FALSE(Available(kServerMirror, "m2"));
  EXPECT_TRUE(m_pauses.empty());

  // Five servers: the fourth 404 gives the first kind back and ends the call.
  for (const char* name : {"n1", "n2", "n3", "n4", "n5"}) AddServer(kServerMain, name);
  // From here on the main servers are the ones to be walked; both mirrors are already out.
  Servers().SetPriorities("main");
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  // The two 404s of the first part are still in the shared counters. Without this reset the total
  // below would be 6 instead of 4.
  TheSettings().m_counters = TransferCounters{};
  EXPECT_EQ(m_downloader->GetFileWithRetry(Path("x.vpu"), "x.vpu", 0, false, 0, 0), kNetHttpError);
  // Four of the five servers were asked; the fifth was not, because the fourth 404 ended the call.
  EXPECT_EQ(m_downloader->Counters().retriesTotal, 4u);
  EXPECT_EQ(m_downloader->Counters().retriedFiles, 1u);
  // Adds up the flags, each true counting 1. The four servers taken out during the walk are
  // available again, so the sum is 5 and not 1.
  int available = 0;
  for (const auto& [name, record] : Servers().Servers(kServerMain)) available += record.available;
  EXPECT_EQ(available, 5);
}

TEST_F(DownloaderTest, WhatFailsVerificationNeverStays) {
  AddServer(kServerMirror, "bad");
  AddServer(kServerMain, "good");
  // The transfer itself succeeds, so only the signature check can turn this server down and send
  // the walk on to "good".
  Serve("bad", "p.vpu", "no signature at all");
  std::string content = Signed("package bytes");
  Serve("good", "p.vpu", content);
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  ASSERT_EQ(m_downloader->GetFileWithRetry(Path("p.vpu"), "p.vpu", 0, true, pkg::SIGCHECK_DSA, 0),
            0u);
  EXPECT_EQ(Read("p.vpu"), content);
  // Only the number of pauses is checked: a failed verification pauses before the next server,
  // unlike a 404.
  EXPECT_EQ(m_pauses.size(), 1u);

  // The wrong size: a broken package, and nothing left behind.
  Servers().Revalidate(kServerMain, true);
  ASSERT_TRUE(Servers().SelectCurrent(kServerMain, true, kUrlDownload));
  // Signature checking is off, so the expected size of 5 alone causes the failure; the other calls
  // pass 0 and have no size compared. The local name differs from the served one, so the p.vpu
  // left by the first half can't be mistaken for this result.
  EXPECT_EQ(m_downloader->GetFileWithRetry(Path("q.vpu"), "p.vpu", 5, false, 0, 1),
            pkg::ERR_BAD_PACKAGE);
  EXPECT_FALSE(os::PathExists(Path("q.vpu")));
  EXPECT_TRUE(LogHas("GetFileWithRetry:incorrect size(" + Path("q.vpu") + "), " +
                     std::to_string(content.size()) + "!=5"));
}

TEST_F(DownloaderTest, NoCurrentServerIsAFailure) {
  EXPECT_EQ(m_downloader->GetFileWithRetry(Path("f.vpu"), "f.vpu", 0, false, 0, 0),
            kResultNoServer);
  EXPECT_EQ(m_downloader->GetNewerStampedFile(Path("f.vpu"), "f.vpu", 0, nullptr, 0),
            kResultNoServer);
}

// A server that accepts connections and never answers, in an unattended
// run: one silence takes it out for the whole run, the stamp's included, and
// nothing gives it back.
TEST_F(DownloaderTest, ASilentServerIsAskedOnceInTheRun) {
  SGW32P& sg = TheSettings();
  sg.m_dwUiMode = UI_SILENT;
  sg.m_dwServerSilenceLimit = 1;
  const std::string silentUrl = vtest::ServerUrl("SCRIPTED", "/silent/" + m_tag);
  // Counts the requests to the silent server by their log lines. The prefix stops at the base url,
  // so requests for the stamp and for the file both match. It depends on the log not being cleared
  // during the test.
  auto asked = [&] {
    int count = 0;
    for (const LogEntry& entry : TheLog().Entries())
      count += entry.text.rfind("HttpGetWinsock(" + silentUrl, 0) == 0;
    return count;
  };

  // The stamp falls silent: the file itself comes from the next server.
  AddServerAt(kServerMirror, "silent", silentUrl);
  AddServer(kServerMain, "good");
  std::string content = Signed("[servers]\r\ncount=0\r\n", vpumake::BlockKind::kText);
  Serve("good", "servers.def", content);
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  ASSERT_EQ(Servers().CurrentServer().name, "silent");
  // Ten tries are allowed, yet the silent server gets one request, for the stamp. "good" has no
  // stamp file, so the file is fetched from it without a comparison.
  ASSERT_EQ(m_downloader->GetNewerStampedFile(Path("servers.def"), "servers.def", pkg::SIGCHECK_DSA,
                                              nullptr, 10),
            0u);
  EXPECT_EQ(Read("servers.def"), content);
  EXPECT_EQ(asked(), 1);
  EXPECT_TRUE(LogHas("ExcludeCurrent: server 'silent' from 'mirror' is not asked again"));
  // Nothing the run does to give servers back brings it back.
  EXPECT_TRUE(Servers().RevalidateFirst(true));
  m_downloader->GiveBackServersSince(0);
  AddServerAt(kServerMirror, "silent", silentUrl);
  EXPECT_FALSE(Available(kServerMirror, "silent"));

  // The only server: every later fetch ends at once with the silence's code.
  Downloader alone(m_sink);
  alone.Http().SetProxy(kAccessDirect, "", 0);
  alone.SetPause([this](std::uint32_t ms) { m_pauses.push_back(ms); });
  ServerRecord record;
  record.url = silentUrl;
  record.name = "silent";
  alone.Servers().AddServer(kServerMirror, record);
  ASSERT_TRUE(alone.Servers().SelectNext(true, kUrlDownload));
  EXPECT_EQ(alone.GetFileWithRetry(Path("f.vpu"), "f.vpu", 0, false, 0, 10), kNetCannotConnect);
  EXPECT_EQ(asked(), 2);
  // With its only server excluded, this call and the next return the stored result without a
  // request, so the count stays at 2.
  EXPECT_EQ(alone.GetNewerStampedFile(Path("f.vpu"), "f.vpu", 0, nullptr, 10), kNetCannotConnect);
  EXPECT_EQ(alone.GetFileWithRetry(Path("f.vpu"), "f.vpu", 0, false, 0, 10), kNetCannotConnect);
  EXPECT_EQ(asked(), 2);
  // Both downloaders record into this list, so the failover from "silent" to "good" above is
  // covered too: a silence causes no pause.
  EXPECT_TRUE(m_pauses.empty());
}

// Connection settings that need the system HTTP library fail on every server
// alike on a computer without it: no server is taken out for what this
// computer cannot do. (The emulated machine can lack the library.)
TEST_F(DownloaderTest, TheComputersLimitationTakesOutNoServer) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Machine]\nMissingLibraries=wininet.dll\n");
  // The destructor also runs when an ASSERT leaves the test early, so the missing library can't
  // carry over into later tests.
  struct Reset {
    ~Reset() { vtest::ResetMachine(); }
  } reset;
  AddServer(kServerMirror, "a");
  AddServer(kServerMain, "b");
  Serve("a", "f.vpu", "content");
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  m_downloader->Http().SetProxy(kAccessIeSettings, "", 0);
  // Server "a" has the file and no limit is set on the tries, so neither a missing file nor the
  // limit explains the failure. Taken for a server's fault, it would have sent the walk on to "b".
  EXPECT_EQ(m_downloader->GetFileWithRetry(Path("f.vpu"), "f.vpu", 0, false, 0, 0),
            kNetSystemLibraryNeeded);
  EXPECT_EQ(m_downloader->GetNewerStampedFile(Path("f.vpu"), "f.vpu", 0, nullptr, 10),
            kNetSystemLibraryNeeded);
  EXPECT_TRUE(Available(kServerMirror, "a"));
  EXPECT_TRUE(Available(kServerMain, "b"));
  // The current server has not moved on, so a fetch after a change of the access settings would
  // start at "a" again.
  EXPECT_EQ(Servers().CurrentServer().name, "a");
  EXPECT_EQ(m_downloader->Counters().retriesTotal, 0u);
  EXPECT_FALSE(LogHas("InvalidateCurrent"));
}

// A server url written with a slash at its end: one slash before the name.
TEST_F(DownloaderTest, ABaseWithATrailingSlashGetsNoSecond) {
  AddServerAt(kServerMain, "slash", vtest::ServerUrl("SCRIPTED", "/ok/16/" + m_tag + "/"));
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  // The name is given with a backslash and is requested with a slash. The base ends in "<test>/",
  // so the path becomes "<test>/sub/f.vpu" with no empty segment between.
  ASSERT_EQ(m_downloader->GetFileWithRetry(Path("f.vpu"), "sub\\f.vpu", 0, false, 0, 1), 0u);
  EXPECT_EQ(vtest::RecordedRequest(m_tag).rfind("GET /ok/16/" + m_tag + "/sub/f.vpu HTTP/1.0", 0),
            0u)
      << vtest::RecordedRequest(m_tag);
}

TEST_F(DownloaderTest, ACancelStopsTheWalk) {
  AddServer(kServerMirror, "a");
  AddServer(kServerMain, "b");
  Serve("a", "f.vpu", "content");
  // The sink is handed over at construction, so cancelling needs a downloader of its own beside
  // the fixture's.
  RecordingSink sink;
  sink.CancelAt(kProgressStatusText);
  Downloader downloader(sink);
  downloader.Http().SetProxy(kAccessDirect, "", 0);
  // The fixture's helpers add servers only to m_downloader. Its records, one for each kind, are
  // copied so that both lists name the same urls.
  for (std::uint32_t kind : {kServerMirror, kServerMain}) {
    ServerRecord record = Servers().Servers(kind).begin()->second;
    downloader.Servers().AddServer(kind, record);
  }
  ASSERT_TRUE(downloader.Servers().SelectNext(true, kUrlDownload));
  // The cancel has a result of its own and is not held against the server: "a" stays available,
  // and the walk doesn't go on to "b" to fetch the file after all.
  EXPECT_EQ(downloader.GetFileWithRetry(Path("f.vpu"), "f.vpu", 0, false, 0, 0), 1223u);
  EXPECT_TRUE(downloader.Servers().Servers(kServerMirror).at("a").available);
  EXPECT_FALSE(os::PathExists(Path("f.vpu")));
}

// Adds one main server that has a signed servers.def but no stamp file; a test serves the stamp it
// needs. The stamp is a decimal number of seconds, which is compared with the local file's write
// time and given to the file after a fetch.
class StampedTest : public DownloaderTest {
 protected:
  void SetUp() override {
    // Has to come first: the helpers used below need the test's tag and the downloader that it
    // creates.
    DownloaderTest::SetUp();
    AddServer(kServerMain, "s");
    ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
    m_content = Signed("[servers]\r\ncount=0\r\n", vpumake::BlockKind::kText);
    Serve("s", "servers.def", m_content);
  }
  std::uint32_t Get() {
    return m_downloader->GetNewerStampedFile(Path("servers.def"), "servers.def", pkg::SIGCHECK_DSA,
                                             nullptr, 3);
  }
  std::string m_content;
};

TEST_F(StampedTest, AnUnchangedFileIsNotFetchedAgain) {
  Serve("s", "servers.def.stamp", "1700000000\n");
  ASSERT_EQ(Get(), 0u);
  EXPECT_EQ(Read("servers.def"), m_content);
  // The fetched file takes the stamp as its write time. This is what the next call compares, so no
  // separate record of the stamp is needed; the line break after the digits does no harm.
  EXPECT_EQ(WriteTime("servers.def"), 1700000000u);
  EXPECT_EQ(m_downloader->Counters().filesOk, 2u);  // the stamp and the file

  // The same stamp: only the stamp travels.
  Serve("s", "servers.def", Signed("changed on the server, same stamp"));
  ASSERT_EQ(Get(), 0u);
  EXPECT_EQ(Read("servers.def"), m_content);
  // Two files were counted before, and only the stamp is added: 2 + 1 = 3. The changed content on
  // the server goes unnoticed because its stamp is still 1700000000.
  EXPECT_EQ(m_downloader->Counters().filesOk, 3u);
  EXPECT_FALSE(os::PathExists(TheSettings().m_strTempFolder + "\\stamp.tmp"));

  // A new stamp: fetched.
  Serve("s", "servers.def.stamp", "1700000999");
  std::string newer = Signed("[servers]\r\ncount=1\r\n", vpumake::BlockKind::kText);
  Serve("s", "servers.def", newer);
  ASSERT_EQ(Get(), 0u);
  EXPECT_EQ(Read("servers.def"), newer);
  // The new stamp differs from the local time of 1700000000, so the file was fetched and now
  // carries 1700000999.
  EXPECT_EQ(WriteTime("servers.def"), 1700000999u);
}

TEST_F(StampedTest, AMissingLocalFileIsFetchedWhateverTheStampSays) {
  struct Case {
    const char* stamp;
    bool applied;
  } cases[] = {
      {"0", true},                    // equal to what a missing file would have been
      {"<html>error</html>", false},  // no digits: unknown
      {"", false},
      {nullptr, false},  // no stamp file at all: fetched unconditionally
  };
  // The local file is deleted at the start of each round, otherwise the file and time of the
  // previous case would decide whether anything is fetched.
  for (const Case& c : cases) {
    (void)os::DeleteFile(Path("servers.def"));
    if (c.stamp)
      Serve("s", "servers.def.stamp", c.stamp);
    else
      vtest::RemoveServedFile(m_tag + "/s/servers.def.stamp");
    ASSERT_EQ(Get(), 0u) << (c.stamp ? c.stamp : "none");
    EXPECT_EQ(Read("servers.def"), m_content);
    // A usable stamp, even 0, becomes the write time. Without one the file keeps the time at which
    // it was written, which is far above zero.
    if (c.applied) {
      EXPECT_EQ(WriteTime("servers.def"), 0u);
    } else {
      EXPECT_GT(WriteTime("servers.def"), 1000000000u) << (c.stamp ? c.stamp : "none");
    }
  }
}

TEST_F(StampedTest, AStampAppliesOnlyToTheFileOfTheServerThatGaveIt) {
  // The preferred server has the stamp but not the file; the file comes from
  // the next server, whose own stamp nobody asked for.
  AddServer(kServerMirror, "stale");
  Serve("stale", "servers.def.stamp", "1600000000");
  // SetUp selected "s" when it was the only server. Selecting again puts the mirror "stale" in
  // front.
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  ASSERT_EQ(Servers().CurrentServer().name, "stale");
  ASSERT_EQ(Get(), 0u);
  EXPECT_EQ(Read("servers.def"), m_content);
  // With this time on the file, a later call that got the stamp 1600000000 from "stale" would take
  // the copy from "s" for current and skip the fetch.
  EXPECT_NE(WriteTime("servers.def"), 1600000000u);
}

TEST_F(StampedTest, AnEmptyOrBadFileIsRejected) {
  Serve("s", "servers.def.stamp", "1700000000");
  // The file just written has the present time, not 1700000000, so the stamp calls for a fetch and
  // the rejection is really reached.
  ASSERT_EQ(os::WriteWholeFile(Path("servers.def"), "what was there"), os::kOk);
  Serve("s", "servers.def", "");
  EXPECT_EQ(Get(), 2u);
  Serve("s", "servers.def", "unsigned");
  EXPECT_EQ(Get(), pkg::ERR_BAD_PACKAGE);
  // The existing file is replaced only after the new one has passed its checks, so a rejected
  // download leaves it whole.
  EXPECT_EQ(Read("servers.def"), "what was there");
  EXPECT_FALSE(os::PathExists(TheSettings().m_strTempFolder + "\\onefile"));
}

TEST_F(StampedTest, ALocalSourceComparesTheSourceFilesTime) {
  ASSERT_EQ(os::CreateDirectory(Path("source")), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(Path("source\\servers.def"), m_content), os::kOk);
  ServerRecord storage;
  storage.url = Path("source");
  storage.name = "tmp sfx storage";
  // Limits the choice to the local storage; otherwise the server "s" from SetUp could be selected
  // and the file would come over HTTP.
  Servers().SetPriorities("sfx");
  Servers().AddServer(kServerSfx, storage);
  ASSERT_TRUE(Servers().SelectNext(false, kUrlDownload));
  ASSERT_EQ(Get(), 0u);
  EXPECT_EQ(Read("servers.def"), m_content);
  std::uint32_t source = 0;
  ASSERT_EQ(os::GetFileWriteTime(Path("source\\servers.def"), &source), os::kOk);
  // The folder holds no stamp file. The source file's own write time takes the stamp's place and
  // is carried over to the copy.
  EXPECT_EQ(WriteTime("servers.def"), source);
}

TEST_F(DownloaderTest, ASizedFetchSkipsAFileOfTheRightSizeAndSignature) {
  AddServer(kServerMain, "s");
  ASSERT_TRUE(Servers().SelectNext(true, kUrlDownload));
  std::string content = Signed("a full package");
  Serve("s", "p.vpu", content);
  std::uint8_t signature[40];
  std::string error;
  // The signature is computed from the bare text, without the block that Signed appends, and must
  // match the one inside the served file.
  ASSERT_TRUE(vpumake::SignatureOf(vpumake::ToBytes("a full package"), vtest::TestKey(), signature,
                                   &error));
  // The size is that of the complete signed file, since this is what lies on the disk and is
  // compared.
  auto size = static_cast<std::uint32_t>(content.size());

  ASSERT_EQ(m_downloader->GetNewerSizedFile(Path("p.vpu"), "p.vpu", size, signature,
                                            pkg::SIGCHECK_DSA, 0),
            0u);
  EXPECT_EQ(Read("p.vpu"), content);
  // The sink sees this event once for a fetch that really takes place, so its count tells a
  // download from a skip.
  EXPECT_EQ(m_sink.Count(kProgressTotalStart), 1);
  // There now: nothing fetched.
  vtest::RemoveServedFile(m_tag + "/s/p.vpu");
  // The file is gone from the server, so success is possible only if the local copy was accepted
  // as it is.
  ASSERT_EQ(m_downloader->GetNewerSizedFile(Path("p.vpu"), "p.vpu", size, signature,
                                            pkg::SIGCHECK_DSA, 0),
            0u);
  EXPECT_EQ(m_sink.Count(kProgressTotalStart), 1);

  // The right size but another signature: fetched again.
  std::string other = Signed("a full pack4ge");
  // One letter is replaced by a digit, which keeps the length. The size check therefore passes,
  // and only the signature can show that the local file is the wrong one.
  ASSERT_EQ(other.size(), content.size());
  ASSERT_EQ(os::WriteWholeFile(Path("p.vpu"), other), os::kOk);
  Serve("s", "p.vpu", content);
  ASSERT_EQ(m_downloader->GetNewerSizedFile(Path("p.vpu"), "p.vpu", size, signature,
                                            pkg::SIGCHECK_DSA, 0),
            0u);
  EXPECT_EQ(Read("p.vpu"), content);
  EXPECT_EQ(m_sink.Count(kProgressTotalStart), 2);
}

TEST_F(DownloaderTest, AMirrorReachedDirectlyGivesBackTheProxyOfTheRun) {
  // A proxy entered during the run, never stored anywhere.
  Zuzaza& http = m_downloader->Http();
  http.SetProxy(kAccessHttpProxy, "proxy.lan", 3128);
  http.SetProxyCredentials("joe", "secret");
  AddServer(kServerMirror, "mirror");
  AddServer(kServerMain, "main");
  // Selecting a mirror now switches the connection to direct access. The test only selects servers
  // and sends no request, so the proxy need not exist.
  Servers().SetUseProxyForMirror(false);
  ASSERT_TRUE(Servers().SelectCurrent(kServerMirror, true, kUrlDownload));
  EXPECT_EQ(http.Access(), kAccessDirect);
  std::string user;
  // The credentials are set aside together with the proxy while the mirror is current. A null
  // pointer leaves out the value that isn't wanted.
  http.GetProxyCredentials(&user, nullptr);
  EXPECT_EQ(user, "");
  // Saved now, the settings are the run's, not the mirror's passing switch.
  http.SaveProxySettings("Common", Path("proxy.ini"));
  EXPECT_EQ(os::GetProfileString(Path("proxy.ini"), "Common", "NetAcc", ""), "2");
  EXPECT_EQ(os::GetProfileString(Path("proxy.ini"), "Common", "NetIP", ""), "proxy.lan");

  // Moving to a server of another kind ends the direct access. Address, port and credentials all
  // have to return from memory, as they were set only by the calls above.
  ASSERT_TRUE(Servers().SelectCurrent(kServerMain, true, kUrlDownload));
  std::int32_t access = 0;
  std::string host, password;
  std::uint32_t port = 0;
  http.GetProxy(&access, &host, &port);
  http.GetProxyCredentials(&user, &password);
  EXPECT_EQ(access, kAccessHttpProxy);
  EXPECT_EQ(host, "proxy.lan");
  EXPECT_EQ(port, 3128u);
  EXPECT_EQ(user, "joe");
  EXPECT_EQ(password, "secret");
}

}  // namespace
