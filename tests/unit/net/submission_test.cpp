// The posts that end a run, against the scripted server: the delivery of the
// spooled submissions, the statistics report and the log tail.
#include "net/submission.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "log/setup_log.h"
#include "net/downloader.h"
#include "net/log_tail.h"
#include "net/statistics.h"
#include "os/file.h"
#include "os/ini.h"
#include "product/product.h"
#include "settings/settings_record.h"
#include "spool_bytes.h"
#include "support/test_machine.h"
#include "test_servers.h"

namespace {

using spool::Chunk;
using spool::kMagic;
using spool::U32;

// Drives the deliveries that end a run and checks both sides of them: the requests the scripted
// server recorded, and the files, counters, log entries and ini values left behind. A test puts
// files into the spool folder, adds a server whose URLs spell out the answers it will give, makes
// the call and then looks up the request by its URL. Settings, downloader and log are shared by
// the whole process, so the fixture resets them before each test. The test's name is part of the
// URLs, which keeps the requests of different tests apart.
std::string Hex8(std::size_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// A spool file as the product's components write it, and what the walk
// sends of it.
struct Spool {
  // Ends before the DATA tag. This part alone is sent when the server does not want an automatic
  // submission.
  std::string header;
  std::string bytes;
  std::string hash;  // as the URLs carry it
};
// The SIZE chunk holds the length of the content alone, whereas the URLs carry the size of the
// whole spool file or of its header.
Spool MakeSpool(std::uint32_t kind, const std::string& content, char hashByte = '\x11') {
  Spool spool;
  spool.header = kMagic + Chunk("SIZE", U32(static_cast<std::uint32_t>(content.size()))) +
                 Chunk("NAME", spool::Utf16("sample.exe")) + Chunk("HTYP", "MD5") +
                 Chunk("HASH", std::string(16, hashByte)) + Chunk("STYP", U32(kind));
  spool.bytes = spool.header + "DATA" + content;
  char pair[3];
  // Without the cast a hash byte from 0x80 up would be printed as a negative number widened to
  // eight digits, of which the buffer holds two.
  std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(hashByte));
  for (int i = 0; i < 16; ++i) spool.hash += pair;
  return spool;
}

// The latest request of a method for a path with its query (no blanks: the
// look-up goes in a request line); empty when the latest request naming it
// is not of that method.
std::string Recorded(const std::string& method, const std::string& pathAndQuery) {
  std::string raw = vtest::RecordedRequest(pathAndQuery);
  // The blank after the path ends the match at the end of the URL, so a longer URL with the same
  // beginning is not taken for this one.
  return raw.rfind(method + " " + pathAndQuery + " ", 0) == 0 ? raw : std::string();
}
// Headers and body are parted by the first blank line, whose two line ends make the 4 bytes
// skipped. The body may be binary and may contain further blank lines. Without a blank line the
// result is empty.
std::string BodyOf(const std::string& raw) {
  std::size_t end = raw.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

// Gives each test an install folder with an empty spool, and server, log and counter state of its
// own.
class EndOfRunPostsTest : public ::testing::Test {
 protected:
  // Tests with a table of cases call this again for each case, to start it with a new folder, no
  // servers and zero counters. It also sets the tag back to the test's name, so such a test must
  // set its own tag after this call, not before.
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    m_tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    SGW32P& sg = TheSettings();
    sg.m_strInstallFolder = m_dir;
    sg.m_strTempFolder = m_dir + "\\temp";
    sg.m_dwDldSrc = DLDSRC_INET;
    // The counters live in the shared settings and add up, so the exact counts expected by the
    // tests need a start from zero.
    sg.m_counters = TransferCounters{};
    ASSERT_EQ(os::CreateDirectory(m_dir + "\\temp"), os::kOk);
    ASSERT_EQ(os::CreateDirectory(m_dir + "\\Setup"), os::kOk);
    ASSERT_EQ(os::CreateDirectory(m_dir + "\\DATA"), os::kOk);
    ASSERT_EQ(os::CreateDirectory(m_dir + "\\DATA\\spool"), os::kOk);
    ASSERT_EQ(os::CreateDirectory(SpoolFolder()), os::kOk);
    Downloader& downloader = TheDownloader();
    downloader.Http().SetProxy(kAccessDirect, "", 0);
    // With no pause between tries, the tests of failing servers do not wait.
    downloader.Http().SetRetryPause(0);
    // Only this test's servers; all of them are reached directly.
    downloader.Servers() = ServerDefinitions();
    // Logged searches all entries, and one left by an earlier test could satisfy it.
    TheLog().ClearEntries();
  }
  void TearDown() override { TheSettings().m_strTempFolder.clear(); }

  std::string SpoolFolder() const { return m_dir + "\\DATA\\spool\\suspic"; }
  std::string SpoolPath(const std::string& name) const { return SpoolFolder() + "\\" + name; }
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
  // the failure recorded.
  void PutSpool(const std::string& name, const std::string& bytes) const {
    ASSERT_EQ(os::WriteWholeFile(SpoolPath(name), bytes), os::kOk);
  }
  // A server whose submit URL answers the question with `ask` and uploads with
  // `post`, and whose statistics URL for submissions answers with `statsPost`.
  std::string AddSubmitServer(const std::string& ask, const std::string& post,
                              const std::string& statsPost = "204") {
    ServerRecord record;
    record.name = "upd-" + m_tag;
    record.url = vtest::ServerUrl("SCRIPTED", "/ok/16");
    // The answers are part of the path: with "406" and "204" it ends in /406/204, so the question
    // is refused and an upload would be accepted.
    record.submit = vtest::ServerUrl("SCRIPTED", "/submit/" + m_tag + "/" + ask + "/" + post);
    record.submit_stats =
        vtest::ServerUrl("SCRIPTED", "/submit/" + m_tag + "-stats/204/" + statsPost);
    TheDownloader().Servers().AddServer(kServerMain, record);
    return record.submit;
  }
  std::string RetryCount(const std::string& name) const {
    // The default tells a missing count from one that is there, which is how the tests see that a
    // count was removed or never written.
    return os::GetProfileString(TheSettings().SetupIniPath(), "SubmitRetries", name, "<none>");
  }
  bool Logged(const std::string& text) const {
    for (const LogEntry& entry : TheLog().Entries())
      if (entry.text.find(text) != std::string::npos) return true;
    return false;
  }

  // The install folder, and the name that marks this test's servers and URLs.
  std::string m_dir, m_tag;
};

TEST_F(EndOfRunPostsTest, AnAutomaticSubmissionIsAskedPostedAndDeleted) {
  // The header takes 4 bytes of magic and chunks of 12, 28, 11, 24 and 12, together 91. The DATA
  // tag and the 21 bytes of content bring the file to 116, so the URL carries len=00000074.
  Spool spool = MakeSpool(kSubmitAutomatic, "MZ suspicious content");
  PutSpool("0001.spl", spool.bytes);
  AddSubmitServer("204", "204");
  EXPECT_EQ(SubmitSpooledFiles(), 0u);

  EXPECT_FALSE(os::PathExists(SpoolPath("0001.spl")));
  // The question and the upload share the URL; the upload came last.
  std::string url =
      "/submit/" + m_tag + "/204/204?len=" + Hex8(spool.bytes.size()) + ";id=" + spool.hash;
  std::string upload = Recorded("POST", url);
  EXPECT_NE(upload.find("Content-Type: iupd4/upload\r\n"), std::string::npos) << upload;
  EXPECT_EQ(BodyOf(upload), spool.bytes);
  const TransferCounters& c = TheSettings().m_counters;
  // The question is not counted as a post: one file was posted, and its bytes are those of the
  // whole spool file.
  EXPECT_EQ(c.postFiles, 1u);
  EXPECT_EQ(c.postFilesOk, 1u);
  EXPECT_EQ(c.postBytesOk, spool.bytes.size());
  EXPECT_EQ(c.submissionsRejected, 0u);
  EXPECT_TRUE(Logged("file " + SpoolPath("0001.spl") + " submitted (" + spool.hash + ")"));
  EXPECT_EQ(RetryCount("0001.spl"), "<none>");
}

// Any user may make entries in the spool folder: a link there, or a spool
// folder that is one, must not make setup post and delete what it points to.
TEST_F(EndOfRunPostsTest, NothingIsPostedOrDeletedThroughALink) {
  Spool spool = MakeSpool(kSubmitAutomatic, "MZ a file of somebody else");
  const std::string elsewhere = m_dir + "\\elsewhere";
  ASSERT_EQ(os::CreateDirectory(elsewhere), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(elsewhere + "\\0001.spl", spool.bytes), os::kOk);
  AddSubmitServer("204", "204");
  const std::string url =
      "/submit/" + m_tag + "/204/204?len=" + Hex8(spool.bytes.size()) + ";id=" + spool.hash;

  // The spool folder itself a link to another folder.
  vtest::RemoveFolderTree(SpoolFolder());
  ASSERT_TRUE(vtest::MakeLink(SpoolFolder(), elsewhere));
  EXPECT_EQ(SubmitSpooledFiles(), 0u);
  EXPECT_TRUE(os::PathExists(elsewhere + "\\0001.spl"));
  EXPECT_EQ(Recorded("POST", url), "");

  // A link to a file in a real spool folder (the emulated machine: Wine
  // shows links to files as plain files).
  if (!vtest::IsHost()) return;
  ASSERT_EQ(os::RemoveLink(SpoolFolder()), os::kOk);
  ASSERT_EQ(os::CreateDirectory(SpoolFolder()), os::kOk);
  ASSERT_TRUE(vtest::MakeLink(SpoolPath("0001.spl"), elsewhere + "\\0001.spl"));
  EXPECT_EQ(SubmitSpooledFiles(), 0u);
  EXPECT_TRUE(os::PathExists(elsewhere + "\\0001.spl"));
  EXPECT_EQ(Recorded("POST", url), "");
}

TEST_F(EndOfRunPostsTest, ARefusedAutomaticSubmissionSendsItsHeaderAsAStatisticsRecord) {
  // The question is answered with 406 in all three cases, which counts one rejection; what varies
  // is the answer to the header posted afterwards. On 204 the file is deleted. On 406 it is
  // deleted too, with a second rejection counted. On 500 it stays, with one failed run noted for
  // it.
  struct Case {
    const char* statsPost;
    bool kept;
    std::uint32_t rejected;
  } cases[] = {{"204", false, 1}, {"406", false, 2}, {"500", true, 1}};
  // Kept aside because SetUp overwrites the tag in each round.
  const std::string test = m_tag;
  for (const Case& c : cases) {
    SetUp();
    m_tag = test + "-" + c.statsPost;
    Spool spool = MakeSpool(kSubmitAutomatic, "MZ not wanted");
    PutSpool("0002.spl", spool.bytes);
    AddSubmitServer("406", "204", c.statsPost);
    SubmitSpooledFiles();
    EXPECT_EQ(os::PathExists(SpoolPath("0002.spl")), c.kept) << c.statsPost;
    EXPECT_EQ(TheSettings().m_counters.submissionsRejected, c.rejected) << c.statsPost;
    // The length is that of the header, 91 bytes or 0000005B, since the content is not sent. The
    // id is the same as in the question.
    std::string url = "/submit/" + m_tag + "-stats/204/" + c.statsPost +
                      "?len=" + Hex8(spool.header.size()) + ";id=" + spool.hash + ";type=stat_heur";
    EXPECT_EQ(BodyOf(Recorded("POST", url)), spool.header) << c.statsPost;
    EXPECT_TRUE(Logged("submit GET(" + vtest::ServerUrl("SCRIPTED", url) + ") returned"))
        << c.statsPost;
    // Only the question went to the submit URL.
    std::string question =
        "/submit/" + m_tag + "/406/204?len=" + Hex8(spool.bytes.size()) + ";id=" + spool.hash;
    // Recorded gives a text only if the latest request for the URL has the method asked for. A GET
    // here therefore proves that no upload followed the question.
    EXPECT_FALSE(Recorded("GET", question).empty()) << c.statsPost;
    EXPECT_EQ(RetryCount("0002.spl"), c.kept ? "1" : "<none>");
  }
}

// These kinds are sent without a question. The server would answer one with 500, so a delivery
// that asked first could not end in 0 with the file gone.
TEST_F(EndOfRunPostsTest, EachKindGoesToItsUrl) {
  struct Case {
    std::uint32_t kind;
    const char* path;  // after the server, before the query's type
    const char* type;
  } cases[] = {
      {kSubmitManual, "/submit/%s/500/204", ";type=manual_submit"},
      {kSubmitFalsePositive, "/submit/%s/500/204", ";type=fp"},
      {kSubmitStatistics, "/submit/%s-stats/204/204", ";type=stat"},
  };
  const std::string test = m_tag;
  for (const Case& c : cases) {
    SetUp();
    m_tag = test + "-" + std::to_string(c.kind);
    Spool spool = MakeSpool(c.kind, "content of kind " + std::to_string(c.kind), '\x2A');
    PutSpool("k.spl", spool.bytes);
    AddSubmitServer("500", "204");
    EXPECT_EQ(SubmitSpooledFiles(), 0u) << c.kind;
    char path[200];
    // The path from the table serves as the format, with the tag put in for its %s.
    std::snprintf(path, sizeof path, c.path, m_tag.c_str());
    std::string url =
        std::string(path) + "?len=" + Hex8(spool.bytes.size()) + ";id=" + spool.hash + c.type;
    // The whole file is expected for each of these kinds, also for the one that goes to the
    // statistics URL; only a refused automatic submission is reduced to its header.
    EXPECT_EQ(BodyOf(Recorded("POST", url)), spool.bytes) << url;
    EXPECT_FALSE(os::PathExists(SpoolPath("k.spl"))) << c.kind;
  }
}

// A 406 is final: the file is deleted at once and no retry count is written. The run still returns
// an error, and the post is not among the successful ones.
TEST_F(EndOfRunPostsTest, AnUploadRefusedWith406IsDroppedAndCounted) {
  PutSpool("m.spl", MakeSpool(kSubmitManual, "manual").bytes);
  std::string url = AddSubmitServer("204", "406");
  EXPECT_EQ(SubmitSpooledFiles(), 0x20000006u);
  EXPECT_FALSE(os::PathExists(SpoolPath("m.spl")));
  EXPECT_EQ(TheSettings().m_counters.submissionsRejected, 1u);
  EXPECT_EQ(TheSettings().m_counters.postFilesOk, 0u);
  EXPECT_TRUE(Logged("returned http error 406"));
  EXPECT_EQ(RetryCount("m.spl"), "<none>");
}

TEST_F(EndOfRunPostsTest, AFailingDeliveryIsRetriedByLaterRunsAndGivenUpAfterTen) {
  PutSpool("r.spl", MakeSpool(kSubmitManual, "retried").bytes);
  AddSubmitServer("204", "500");
  // Each call stands for one run. The count is kept in the setup ini under the file's name, so it
  // outlasts the run that wrote it; after ten failures it is 10 and the file is still there.
  for (int run = 1; run <= 10; ++run) {
    EXPECT_NE(SubmitSpooledFiles(), 0u);
    EXPECT_TRUE(os::PathExists(SpoolPath("r.spl"))) << run;
    EXPECT_EQ(RetryCount("r.spl"), std::to_string(run));
  }
  // The eleventh failed run gives the file up, and its count with it.
  SubmitSpooledFiles();
  EXPECT_FALSE(os::PathExists(SpoolPath("r.spl")));
  EXPECT_EQ(RetryCount("r.spl"), "<none>");
}

TEST_F(EndOfRunPostsTest, AFileDeliveredAfterFailuresTakesItsCountAlong) {
  PutSpool("d.spl", MakeSpool(kSubmitManual, "delivered late").bytes);
  // This answer lets two uploads fail and accepts the third. The count of 2 after two runs shows
  // that a failing run uses up just one of those answers.
  AddSubmitServer("204", "204after2");
  SubmitSpooledFiles();
  SubmitSpooledFiles();
  EXPECT_EQ(RetryCount("d.spl"), "2");
  EXPECT_EQ(SubmitSpooledFiles(), 0u);
  EXPECT_FALSE(os::PathExists(SpoolPath("d.spl")));
  EXPECT_EQ(RetryCount("d.spl"), "<none>");
}

TEST_F(EndOfRunPostsTest, MalformedSpoolFilesStayUncounted) {
  // The last byte of the magic is 1 instead of 0; the rest of the file is well-formed.
  std::string badMagic = "\xA1\xA5\x70\x01" + MakeSpool(kSubmitManual, "x").bytes.substr(4);
  // As a signed 32-bit number this length is -8, just the size of the tag and length before it.
  std::string longChunk =
      kMagic + Chunk("STYP", U32(kSubmitManual)) + "XTRA" + U32(0xFFFFFFF8) + "DATA";
  PutSpool("a-magic.spl", badMagic);
  PutSpool("b-chunk.spl", longChunk);
  // Bad files must not keep a good one in the same folder from being delivered, nor turn the run's
  // result into an error.
  PutSpool("c-good.spl", MakeSpool(kSubmitManual, "good").bytes);
  AddSubmitServer("204", "204");
  EXPECT_EQ(SubmitSpooledFiles(), 0u);
  for (const char* name : {"a-magic.spl", "b-chunk.spl"}) {
    EXPECT_TRUE(os::PathExists(SpoolPath(name))) << name;
    EXPECT_TRUE(Logged(std::string("File ") + SpoolPath(name) + " is invalid")) << name;
    // Without a count an invalid file never reaches the limit at which files are given up, so it
    // stays in the folder.
    EXPECT_EQ(RetryCount(name), "<none>") << name;
  }
  EXPECT_FALSE(os::PathExists(SpoolPath("c-good.spl")));
}

TEST_F(EndOfRunPostsTest, AServerThatFailsStopsTheWalk) {
  PutSpool("1.spl", MakeSpool(kSubmitManual, "first").bytes);
  PutSpool("2.spl", MakeSpool(kSubmitManual, "second").bytes);
  AddSubmitServer("204", "500");
  SubmitSpooledFiles();
  EXPECT_TRUE(os::PathExists(SpoolPath("1.spl")));
  EXPECT_TRUE(os::PathExists(SpoolPath("2.spl")));
  // Only the file that was tried counts a failed run.
  EXPECT_EQ((RetryCount("1.spl") == "1") + (RetryCount("2.spl") == "1"), 1);
  // One post in total proves that the second file was not tried after the first one failed. The
  // check above accepts either file as the one tried, so the test does not depend on the order in
  // which the folder is listed.
  EXPECT_EQ(TheSettings().m_counters.postFiles, 1u);
}

TEST_F(EndOfRunPostsTest, WithoutASubmitServerNothingIsSent) {
  PutSpool("n.spl", MakeSpool(kSubmitManual, "nowhere").bytes);
  // This server can be downloaded from but has no submit URL. That is no error and no failed try:
  // the run returns 0, and the file waits without a count.
  ServerRecord record;
  record.name = "download-only";
  record.url = vtest::ServerUrl("SCRIPTED", "/ok/16");
  TheDownloader().Servers().AddServer(kServerMain, record);
  EXPECT_EQ(SubmitSpooledFiles(), 0u);
  EXPECT_TRUE(Logged("Couldn't find submit server"));
  EXPECT_TRUE(os::PathExists(SpoolPath("n.spl")));
  EXPECT_EQ(RetryCount("n.spl"), "<none>");
}

// Adds the choice of a current server to the fixture, and the look-up of the report posted to it.
class StatisticsPostTest : public EndOfRunPostsTest {
 protected:
  // A current server whose statistics and log URLs answer with `status`.
  void SelectReportServer(const std::string& status) {
    ServerRecord record;
    record.name = "stats-" + m_tag;
    record.url = vtest::ServerUrl("SCRIPTED", "/ok/16");
    record.stats = vtest::ServerUrl("SCRIPTED", "/status/" + status + "/stats-" + m_tag);
    record.logs = vtest::ServerUrl("SCRIPTED", "/status/" + status + "/logs-" + m_tag);
    TheDownloader().Servers().AddServer(kServerMain, record);
    // Adding the server is not enough here, since the report and the log tail go to the current
    // one. The submission tests do without this step.
    ASSERT_TRUE(TheDownloader().Servers().SelectCurrent(kServerMain, true, kUrlDownload));
  }
  // The status must be the one given to SelectReportServer, as it is part of the URL; with another
  // one the result is empty.
  std::string ReportRequest(const std::string& status) {
    return Recorded("POST", "/status/" + status + "/stats-" + m_tag);
  }
  std::string Report(const std::string& status) { return BodyOf(ReportRequest(status)); }
};

TEST_F(StatisticsPostTest, AReportReachesTheServerAnd204ClearsTheFirstInstallMark) {
  std::string setupIni = TheSettings().SetupIniPath();
  // The mark and the cookie come from the setup ini, and both must show up as lines of the report.
  ASSERT_TRUE(os::WriteProfileString(setupIni, "Common", "FirstInstall", "1"));
  ASSERT_TRUE(os::WriteProfileString(setupIni, "Common", "ARCookie", "77"));
  // The product library in the program folder has its say.
  std::string program = vtest::TestProgram("os_test_child");
  ASSERT_EQ(os::CopyFile(program.substr(0, program.find_last_of('\\')) + "\\net_product_library" +
                             (vtest::IsHost() ? ".so" : ".dll"),
                         m_dir + "\\mrkCmnS.dll", false),
            os::kOk);
  SelectReportServer("204");
  TransferCounters& c = TheSettings().m_counters;
  c.files = 3;
  c.bytes = 5000;
  c.filesOk = 2;
  c.postFiles = 1;
  c.updatingTime = 4000;
  // The first value is the mask of updated parts. Its bit 0x02 belongs to the vps part, whose line
  // must then end in ",1,0".
  UpdateOutcome vpsOnly{0x02, 0x00};
  SendStatistics(0x20000000, vpsOnly);

  std::string request = ReportRequest("204");
  EXPECT_NE(request.find("Content-Type: iupd4/stats\r\n"), std::string::npos) << request;
  std::string report = BodyOf(request);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.rfind("statver=2.10\nlan_addr=", 0), 0u) << report;
  // Where a value depends on the machine or the build, only the start of its line is looked for.
  // Entries that span two lines also check that these follow each other.
  for (const std::string& line :
       {std::string("type="), std::string("part.program="), std::string("part.setup="),
        std::string("part.news="), std::string("os=win,"), std::string("lang="),
        std::string("server=stats-") + m_tag + "\n", std::string("filesOK=2\n"),
        std::string("files=3\nbytes=5000\n"), std::string("firstInstall=1\nARCookie=77\n"),
        std::string("SuitableForArPot=1\nos=win,"), std::string("PostFiles=1\n"),
        std::string("UpdatingTime=4\n")})
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  std::size_t vps = report.find("part.vps=");
  ASSERT_NE(vps, std::string::npos);
  std::string vpsLine = report.substr(vps, report.find('\n', vps) - vps);
  EXPECT_EQ(vpsLine.substr(vpsLine.size() - 4), ",1,0");
  EXPECT_EQ(report.substr(report.size() - 16), "status=20000000\n");
  EXPECT_TRUE(Logged("Sending stats '" +
                     vtest::ServerUrl("SCRIPTED", "/status/204/stats-" + m_tag) +
                     "': 00000000 204"));
  // The server's 204 removes the key itself.
  EXPECT_EQ(os::GetProfileString(setupIni, "Common", "FirstInstall", "<none>"), "<none>");

  // The next report has no first-install line.
  SendStatistics(0x20000000, vpsOnly);
  // The look-up gives the latest report. Had the second one not been sent, the first would be
  // found again, with its firstInstall line, and the check would fail.
  EXPECT_EQ(Report("204").find("firstInstall"), std::string::npos);
}

TEST_F(StatisticsPostTest, AnyOtherAnswerKeepsTheMarkAndRunsThatDoNotQualifySendNothing) {
  std::string setupIni = TheSettings().SetupIniPath();
  ASSERT_TRUE(os::WriteProfileString(setupIni, "Common", "FirstInstall", "1"));
  // A 200 is a success too, but only 204 clears the mark.
  SelectReportServer("200");
  TheSettings().m_counters.files = 1;
  SendStatistics(0x20000001, UpdateOutcome{});
  SendStatistics(0x20000000, UpdateOutcome{});  // only the component set changed
  // Checked before the next call, because a report sent by that one would hide whether these two
  // had sent anything.
  EXPECT_TRUE(Report("200").empty());
  // With this result a report goes out although no part was updated.
  SendStatistics(0x20000004, UpdateOutcome{});
  EXPECT_NE(Report("200").find("status=20000004\n"), std::string::npos);
  EXPECT_EQ(os::GetProfileString(setupIni, "Common", "FirstInstall", "<none>"), "1");
}

TEST_F(StatisticsPostTest, TheLogTailFollowsOnlyMuchTraffic) {
  std::string log;
  while (log.size() < 300000) log += "12:00:00 nrm/pkg  a line of the setup log\r\n";
  ASSERT_EQ(os::WriteWholeFile(TheSettings().ExpandPath("%SETUPPATH%", "setup.log"), log), os::kOk);
  SelectReportServer("200");
  // Exactly the threshold is not yet enough; one byte more, further down, is.
  TheSettings().m_counters.bytes = kLogTailTraffic;
  UploadLogTail();
  std::string logs = "/status/200/logs-" + m_tag;
  EXPECT_TRUE(vtest::RecordedRequest(logs).empty());

  TheSettings().m_counters.bytes = kLogTailTraffic + 1;
  UploadLogTail();
  std::string body = BodyOf(Recorded("POST", logs));
  // Stops the test here if nothing was posted, since the lines below read the first four bytes and
  // take 4 off the size.
  ASSERT_GT(body.size(), 4u);
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i)
    length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[i])) << (8 * i);
  ASSERT_EQ(length, kLogTailLimit);
  std::string tail(length, '\0');
  uLongf size = length;
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(tail.data()), &size,
                       reinterpret_cast<const Bytef*>(body.data() + 4),
                       static_cast<uLong>(body.size() - 4)),
            Z_OK);
  // The log has to be longer than the limit, or this subtraction would wrap around and substr
  // would throw.
  EXPECT_EQ(tail, log.substr(log.size() - kLogTailLimit));
}

}  // namespace
