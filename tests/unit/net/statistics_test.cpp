// The statistics report's text and when a run sends it; the compressed log
// tail that follows a run with much traffic.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "build_info/build_info.h"
#include "net/log_tail.h"
#include "net/product_library.h"
#include "net/statistics_report.h"
#include "os/file.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"

namespace {

// Checks the text built from a run's facts, the conditions that let a report go out, and the
// reading, packing and gating of the log tail. The facts filled in here serve the first two tests:
// one compares the entire text, the other changes some fields and looks for the lines these add or
// alter. The log tests go the whole way round: a log is written, its tail read, packed into a body
// and inflated again for comparison. The functions under test are called directly, without a
// server.
StatisticsFacts VpsUpdate() {
  StatisticsFacts f;
  f.hostName = "VORDA-PC";
  f.hostIp = "192.168.1.20";
  f.program = {1100, 1290, false, false};
  f.setup = {SETUP_BUILD, 1290, false, false};
  f.news = {3, 3, false, false};
  f.vps = {0x8111501, 0x8121501, true, false};
  f.osMajor = 5;
  f.osMinor = 1;
  f.osPlatform = 2;
  f.osBuild = 2600;
  f.osServicePack = 3;
  f.language = 0x409;
  f.serverName = "upd1";
  f.filesOk = 4;
  f.bytesOk = 70000;
  f.millisecondsOk = 2999;
  f.files = 5;
  f.bytes = 71000;
  f.milliseconds = 3001;
  f.retriesTotal = 2;
  f.retriedFiles = 1;
  f.triedServers = 2;
  f.updatingTime = 1500;
  f.status = 0x20000000;
  return f;
}

// Several values change form on their way into the text. Part versions come out in decimal
// (0x8111501 is 135337217), the language as four hex digits and the status as eight. Milliseconds
// are cut, not rounded, to whole seconds: 2999 gives tspanOK=2, 3001 gives tspan=3 and 1500 gives
// UpdatingTime=1. An empty architecture ends the os line with 32.
TEST(StatisticsReport, AVirusDatabaseUpdate) {
  std::string expected =
      "statver=2.10\n"
      "lan_addr=VORDA-PC\nlan_ip=192.168.1.20\n"
      "product=ed_std\nversion=" +
      std::to_string(SETUP_BUILD) +
      "\n"
      "type=home\n"
      "part.program=1100,1290,0,0\n"
      "part.setup=" +
      std::to_string(SETUP_BUILD) +
      ",1290,0,0\n"
      "part.news=3,3,0,0\n"
      "part.vps=135337217,135402753,1,0\n"
      "os=win,5,1,2,2600,3,32\n"
      "lang=0409\n"
      "server=upd1\n"
      "filesOK=4\nbytesOK=70000\ntspanOK=2\n"
      "files=5\nbytes=71000\ntspan=3\n"
      "RetriesTotal=2\nRetriedFiles=1\nTriedServers=2\n"
      "PostFilesOK=0\nPostBytesOK=0\nPostTspanOK=0\n"
      "PostFiles=0\nPostBytes=0\nPostTspan=0\n"
      "SubmitRejected=0\n"
      "SubmitTime=0\n"
      "UpdatingTime=1\n"
      "status=20000000\n";
  // Comparing the whole text also fixes the order of the lines and proves that the optional ones
  // are left out when their facts are unset.
  EXPECT_EQ(BuildStatisticsReport(VpsUpdate()), expected);
}

TEST(StatisticsReport, OptionalLinesInTheirPlaces) {
  StatisticsFacts f = VpsUpdate();
  f.pro = true;
  f.firstInstall = true;
  f.arCookie = -7;
  f.guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  f.suitableForArPot = 1;
  f.architecture = "AMD64";
  f.serverEdition = true;
  f.oem = "acme";
  f.postFiles = 3;
  f.postBytes = 4000;
  f.postMilliseconds = 2500;
  f.postFilesOk = 2;
  f.postBytesOk = 3000;
  f.postMillisecondsOk = 1999;
  f.submitRejected = 1;
  // The submit time is written in milliseconds as it stands, SubmitTime=2750, while the post times
  // next to it are cut to seconds: 2500 gives 2 and 1999 gives 1.
  f.submitTime = 2750;
  f.status = 0x2000000B;
  std::string text = BuildStatisticsReport(f);
  EXPECT_NE(text.find("type=pro\n"), std::string::npos);
  // A single search for the joined lines proves their order and that nothing stands between them;
  // separate searches would not. The architecture with the suffix srv takes the place of the 32.
  EXPECT_NE(text.find("part.vps=135337217,135402753,1,0\n"
                      "firstInstall=1\n"
                      "ARCookie=-7\n"
                      "guid={0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\n"
                      "SuitableForArPot=1\n"
                      "os=win,5,1,2,2600,3,AMD64srv\n"
                      "lang=0409\n"
                      "oem=acme\n"
                      "server=upd1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("PostFilesOK=2\nPostBytesOK=3000\nPostTspanOK=1\n"
                      "PostFiles=3\nPostBytes=4000\nPostTspan=2\n"
                      "SubmitRejected=1\nSubmitTime=2750\n"),
            std::string::npos);
  // The last line is 16 characters long: 7 for "status=", 8 hex digits in lower case and the
  // newline.
  EXPECT_EQ(text.substr(text.size() - 16), "status=2000000b\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST(StatisticsReport, WhenARunReports) {
  // These conditions qualify for a report. Each case below changes them in one respect, so a wrong
  // answer points to the condition it names.
  auto base = [] {
    StatisticsConditions c;
    c.result = 0x20000000;
    c.updatedParts = 0x02;
    c.serverKind = 1;
    c.serverName = "upd1";
    c.downloadSource = DLDSRC_INET;
    c.httpFiles = 4;
    c.operation = INST_OP_UPDATE_GET_PACKAGES;
    return c;
  };
  // The changes are lambdas without captures, which convert to plain function pointers.
  struct Case {
    const char* what;
    void (*change)(StatisticsConditions&);
    bool sent;
  } cases[] = {
      {"a part updated", [](StatisticsConditions&) {}, true},
      {"a failure after transfers", [](StatisticsConditions& c) { c.result = 0x20000004; }, true},
      {"a new setup", [](StatisticsConditions& c) { c.result = 0x20000010, c.updatedParts = 0; },
       true},
      {"only the component set changed", [](StatisticsConditions& c) { c.updatedParts = 0; },
       false},
      {"a part mask bit beyond the parts", [](StatisticsConditions& c) { c.updatedParts = 0x20; },
       false},
      {"nothing done", [](StatisticsConditions& c) { c.result = 0x20000001; }, false},
      {"servers in maintenance", [](StatisticsConditions& c) { c.result = 0x2000001B; }, false},
      {"cancelled", [](StatisticsConditions& c) { c.result = 1223; }, false},
      {"local source", [](StatisticsConditions& c) { c.downloadSource = DLDSRC_SFX; }, false},
      {"nothing fetched over HTTP", [](StatisticsConditions& c) { c.httpFiles = 0; }, false},
      {"no current server", [](StatisticsConditions& c) { c.serverKind = 0; }, false},
      {"a server without a name", [](StatisticsConditions& c) { c.serverName.clear(); }, false},
      {"uninstall", [](StatisticsConditions& c) { c.operation = INST_OP_UNINSTALL; }, false},
      {"update check", [](StatisticsConditions& c) { c.operation = INST_OP_CHECK_UPDATE; }, false},
  };
  for (const Case& c : cases) {
    // Every case starts from a new copy, so no change carries over into the next.
    StatisticsConditions run = base();
    c.change(run);
    EXPECT_EQ(ShouldSendStatistics(run), c.sent) << c.what;
  }
}

// A library built beside the test programs.
std::string BuiltLibrary(const std::string& name) {
  // The path of a test program is cut at its last backslash to get the folder in which the
  // libraries lie too.
  std::string program = vtest::TestProgram("os_test_child");
  return program.substr(0, program.find_last_of('\\')) + "\\" + name +
         (vtest::IsHost() ? ".so" : ".dll");
}

TEST(StatisticsReport, TheProductLibraryTellsWhetherTheSystemSuitsTheArPot) {
  // A folder each: a loaded library's file is not overwritten.
  std::string folder = vtest::ScratchFolder();
  // The three folders stand for no library, a library without the function and a library with it.
  // The first two must both give -1, the last the library's own answer, 1.
  for (const char* sub : {"\\none", "\\other", "\\product"})
    ASSERT_EQ(os::CreateDirectory(folder + sub), os::kOk);
  EXPECT_EQ(SystemSuitableForArPot(folder + "\\none"), -1);
  ASSERT_EQ(os::CopyFile(BuiltLibrary("os_test_library"), folder + "\\other\\mrkCmnS.dll", false),
            os::kOk);
  EXPECT_EQ(SystemSuitableForArPot(folder + "\\other"), -1);  // no such function
  ASSERT_EQ(
      os::CopyFile(BuiltLibrary("net_product_library"), folder + "\\product\\mrkCmnS.dll", false),
      os::kOk);
  EXPECT_EQ(SystemSuitableForArPot(folder + "\\product"), 1);
}

std::string Inflate(const std::string& body) {
  std::uint32_t length = 0;
  // Each byte goes through uint8_t first; a negative char would otherwise be sign-extended and set
  // all the higher bits of the length.
  for (int i = 0; i < 4; ++i)
    length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[i])) << (8 * i);
  std::string out(length, '\0');
  // zlib takes the room in the buffer from this variable and puts the unpacked size back into it,
  // which must match the length in the first four bytes.
  uLongf size = length;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(body.data() + 4), body.size() - 4),
            Z_OK);
  EXPECT_EQ(size, length);
  return out;
}

// Numbered lines make a tail cut at the wrong place differ from the expected one. The final resize
// cuts the last line to hit the size exactly.
std::string LogText(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "12:00:00 nrm/pkg  GetFileWithRetry: line " + std::to_string(line) + "\r\n";
  text.resize(size);
  return text;
}

TEST(LogTail, ShortLogWholeLongLogItsEnd) {
  std::string folder = vtest::ScratchFolder();
  // The sizes sit on both sides of the limit: at the limit the whole log is kept, one byte more
  // drops just the first byte.
  for (std::size_t size : {std::size_t{0}, std::size_t{5000}, std::size_t{kLogTailLimit},
                           std::size_t{kLogTailLimit + 1}, std::size_t{700000}}) {
    std::string log = LogText(size);
    ASSERT_EQ(os::WriteWholeFile(folder + "\\setup.log", log), os::kOk);
    std::string tail, body;
    ASSERT_TRUE(ReadLogTail(folder + "\\setup.log", &tail));
    std::string expected = size > kLogTailLimit ? log.substr(size - kLogTailLimit) : log;
    EXPECT_EQ(tail, expected) << size;
    // An empty tail must give a body as well, one with length 0.
    ASSERT_TRUE(BuildLogTailBody(tail, &body));
    EXPECT_EQ(Inflate(body), expected) << size;
  }
  std::string tail;
  EXPECT_FALSE(ReadLogTail(folder + "\\missing.log", &tail));
}

TEST(LogTail, ATailThatDoesNotShrinkIsNotSent) {
  // The fixed seed gives the same noise in each run. Random bytes do not compress, so the body
  // must be refused and the output left as it was.
  std::mt19937 random(7);
  std::string noise(kLogTailLimit, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string body = "untouched";
  EXPECT_FALSE(BuildLogTailBody(noise, &body));
  EXPECT_EQ(body, "untouched");
}

TEST(LogTail, OnlyAfterMoreThanNineMebibytes) {
  // Nine mebibytes are 9 * 1024 * 1024 = 9437184 bytes, and exactly that much is not enough.
  // Without a URL no amount of traffic suffices.
  EXPECT_FALSE(ShouldUploadLogTail("http://stats.test/logs", 9437184));
  EXPECT_TRUE(ShouldUploadLogTail("http://stats.test/logs", 9437185));
  EXPECT_FALSE(ShouldUploadLogTail("", 0xFFFFFFFF));
}

}  // namespace
