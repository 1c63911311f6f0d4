// The update summary across the runs of one update: what each run adds to
// setup.ini, the text the closing run writes, and the exchange file.
#include "settings/update_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "os/file.h"
#include "os/ini.h"
#include "os/text.h"
#include "product/bit_set.h"
#include "product/product.h"
#include "settings/bit_set_text.h"
#include "settings/messages.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"

namespace {

// Each 32-bit word is written as four bytes, lowest first, with two hex digits per byte. Bits 1
// and 4 make 0x12, hence "12000000". Forty bits need a second word: bit 31 is the 80 that ends the
// first, and bits 32 and 39 make the 81 that starts the second.
TEST(BitSetText, WordsAsBytesFromTheLowest) {
  struct Case {
    std::uint32_t bits;
    std::vector<std::uint32_t> set;
    std::string text;
  } cases[] = {
      {6, {0, 1}, "03000000"},
      {6, {1, 4}, "12000000"},
      {6, {}, "00000000"},
      {40,
       {0, 8, 16, 31, 32, 39},
       "01010180"
       "81000000"},
  };
  for (const Case& c : cases) {
    BitSet set(c.bits);
    for (std::uint32_t bit : c.set) set.Set(bit);
    EXPECT_EQ(BitSetToText(set), c.text);
    BitSet back(c.bits);
    BitSetFromText(c.text, &back);
    EXPECT_EQ(back, set) << c.text;
  }
}

TEST(BitSetText, ReadingShortLongAndBadTexts) {
  struct Case {
    const char* text;
    std::uint32_t word;
  } cases[] = {
      {"", 0},
      {"02", 0x02},          // shorter: the rest clear
      {"0300000001", 0x03},  // longer than the set's one word
      {"1f", 0x1F},          // lower case read too
      {"01zz01", 0x01},      // stops at the first bad pair
      {"FF000000", 0x3F},    // bits past the set's size are never set
      {"0", 0},              // half a byte is no byte
  };
  for (const Case& c : cases) {
    BitSet set(6);
    // Bit 5 is set beforehand to show that reading replaces the old content: with an empty text
    // the word must be 0, not 0x20.
    set.Set(5);
    BitSetFromText(c.text, &set);
    EXPECT_EQ(set.Words()[0], c.word) << c.text;
  }
}

// Hours are not split into days: 90061 s are 25 h, 1 min and 1 s. The hour appears from 3600 s on,
// and minutes are then padded to two digits.
TEST(SummaryDuration, MinutesWithinAnHourAndHoursBeyond) {
  struct Case {
    std::uint32_t seconds;
    const char* text;
  } cases[] = {{0, "0 s"},      {59, "59 s"},      {60, "1:00"},      {100, "1:40"},
               {3599, "59:59"}, {3600, "1:00:00"}, {3700, "1:01:40"}, {90061, "25:01:01"}};
  for (const Case& c : cases) EXPECT_EQ(FormatSummaryDuration(c.seconds), c.text) << c.seconds;
}

// Each test gets a scratch install folder with an empty summary. WriteSummary adds the facts of
// one run to the UpdateSummary section of setup.ini, and CloseSummary turns that section into
// Setup\summary.txt and removes it. Settings, server facts and installed part versions are shared
// by the process, so SetUp sets them and TearDown restores the versions and clears the source.
class UpdateSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = vtest::ScratchFolder();
    os::CreateDirectory(m_folder + "\\Setup");
    SGW32P& sg = TheSettings();
    sg.m_strInstallFolder = m_folder;
    sg.m_dwDldSrc = DLDSRC_INET;
    sg.m_strSummaryDataFile.clear();
    sg.m_wLanguage = 1033;
    // Must follow the install folder, from which SetupIniPath is derived.
    m_ini = sg.SetupIniPath();
    SetServerFactsSource([] { return ServerFacts{"localhost", 8080, "iupd4x/x.vpu", 200, 2}; });
    // Kept in the order program, VPS, setup; TearDown relies on these positions.
    m_saved = {Version(PART_PROGRAM), Version(PART_VPS), Version(PART_SETUP)};
  }
  void TearDown() override {
    SetServerFactsSource(nullptr);
    TheSettings().m_strSummaryDataFile.clear();
    TheProduct().Part(PART_PROGRAM)->m_nInstalledVersion = m_saved[0];
    TheProduct().Part(PART_VPS)->m_nInstalledVersion = m_saved[1];
    TheProduct().Part(PART_SETUP)->m_nInstalledVersion = m_saved[2];
  }

  static std::int32_t Version(int type) { return TheProduct().Part(type)->m_nInstalledVersion; }
  static void SetVersion(int type, std::int32_t version) {
    TheProduct().Part(type)->m_nInstalledVersion = version;
  }
  std::string Key(const char* key) const {
    return os::GetProfileString(m_ini, "UpdateSummary", key, "<none>");
  }
  void Put(const char* key, const std::string& value) const {
    ASSERT_TRUE(os::WriteProfileString(m_ini, "UpdateSummary", key, value));
  }
  std::string Summary() const {
    std::string text;
    // An EXPECT, because ASSERT cannot be used in a function that returns a value; a missing file
    // gives an empty text.
    EXPECT_TRUE(os::ReadWholeFile(m_folder + "\\Setup\\summary.txt", &text));
    return text;
  }
  // Facts of a run that had servers to choose from. Tests change single fields afterwards, such as
  // the server count or the proxy access.
  static SummaryRunFacts Download(std::uint32_t parts, std::uint32_t files, std::uint32_t bytes,
                                  std::uint32_t milliseconds) {
    SummaryRunFacts facts;
    facts.requestedParts = parts;
    facts.serverCount = 3;
    facts.filesOk = files;
    facts.bytesOk = bytes;
    facts.millisecondsOk = milliseconds;
    facts.proxyAccess = 0;
    return facts;
  }

  std::string m_folder, m_ini;
  std::vector<std::int32_t> m_saved;
};

TEST_F(UpdateSummaryTest, SuccessfulDownloadRunsAddUp) {
  WriteSummary(0, Download(0x02, 3, 1000, 1500));
  // Counters add up and parts are joined: 3 + 5 files, 1500 + 500 ms, and 0x02 with 0x01 gives
  // 0x03, stored as "03000000".
  WriteSummary(0, Download(0x01, 5, 2000, 500));
  EXPECT_EQ(Key("DldFiles"), "8");
  EXPECT_EQ(Key("DldBytes"), "3000");
  EXPECT_EQ(Key("DldTime"), "2000");
  EXPECT_EQ(Key("PartsWanted"), "03000000");
  EXPECT_EQ(Key("Server"), "localhost");
  // The host is given by name, so the stored address is the resolved one.
  EXPECT_EQ(Key("IP"), "127.0.0.1:8080");
  EXPECT_EQ(Key("LastErrorMsg"), "<none>");
}

// A mirror hides the address whatever the access is. Otherwise access 1 leaves out the port, while
// access 2 keeps it, as 0 does in the test above.
TEST_F(UpdateSummaryTest, ServerAddressByKindAndAccess) {
  struct Case {
    bool mirror;
    std::int32_t access;
    const char* address;
  } cases[] = {{true, 0, "Mirror"},
               {true, 1, "Mirror"},
               {false, 1, "127.0.0.1"},
               {false, 2, "127.0.0.1:8080"}};
  for (const Case& c : cases) {
    SummaryRunFacts facts = Download(0x02, 1, 1, 1);
    facts.mirrorServer = c.mirror;
    facts.proxyAccess = c.access;
    WriteSummary(0, facts);
    EXPECT_EQ(Key("IP"), c.address);
  }
}

// A local source and an empty server list each keep the counters and the server out. The parts
// still gather: 0x08 from before, then 0x02 and 0x01, give 0x0B.
TEST_F(UpdateSummaryTest, WithoutInternetServersOnlyThePartsAreKept) {
  Put("PartsWanted", "08000000");
  TheSettings().m_dwDldSrc = DLDSRC_SFX;
  WriteSummary(0, Download(0x02, 3, 1000, 1500));
  TheSettings().m_dwDldSrc = DLDSRC_INET;
  SummaryRunFacts noServers = Download(0x01, 3, 1000, 1500);
  noServers.serverCount = 0;
  WriteSummary(0, noServers);
  EXPECT_EQ(Key("PartsWanted"), "0B000000");
  for (const char* key : {"DldFiles", "DldBytes", "DldTime", "Server", "IP"})
    EXPECT_EQ(Key(key), "<none>") << key;
}

TEST_F(UpdateSummaryTest, AFailureStoresItsTextOnOneLineAndNothingElse) {
  Put("DldFiles", "3");
  WriteSummary(0x20000004, Download(0x02, 5, 1000, 1000));
  EXPECT_EQ(Key("LastErrorMsg"), "Cannot connect to localhost (127.0.0.1:8080).");
  // Still the 3 from before and not 8, as a failed run adds no counters.
  EXPECT_EQ(Key("DldFiles"), "3");
  EXPECT_EQ(Key("PartsWanted"), "<none>");
  for (std::uint32_t failure : {2u, 0x2000000Au, 0x20000011u, 0x20000019u}) {
    // The planted text makes a missing write visible, because the codes after the first would
    // otherwise find the message of the one before.
    Put("LastErrorMsg", "earlier");
    WriteSummary(failure, Download(0x02, 5, 1000, 1000));
    std::string text = Key("LastErrorMsg");
    EXPECT_NE(text, "earlier") << failure;
    // An ini value ends with its line, so a break inside the message would cut it short.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << failure;
  }
}

TEST_F(UpdateSummaryTest, CancelRestartAndOtherNonErrorsLeaveTheLastError) {
  Put("LastErrorMsg", "earlier");
  // The last, a run that staged a new setup, counts its downloads (below).
  for (std::uint32_t result : {1223u, 0x20000012u, 0x20000000u, 0x20000001u, 145u, 0x20000010u}) {
    WriteSummary(result, Download(0x02, 5, 1000, 1000));
    EXPECT_EQ(Key("LastErrorMsg"), "earlier") << result;
    EXPECT_EQ(Key("DldFiles"), result == 0x20000010u ? "5" : "<none>") << result;
  }
}

// The run that fetches and stages a new setup ends with 0x20000010 before the
// new setup goes on: its downloads count for the update as the next run's
// do; what was wanted is told by the runs that finish.
TEST_F(UpdateSummaryTest, TheSelfUpdateRunsDownloadsCount) {
  SummaryRunFacts selfUpdate = Download(0x09, 10, 700000, 4000);
  selfUpdate.mirrorServer = true;
  WriteSummary(0x20000010, selfUpdate);
  EXPECT_EQ(Key("DldFiles"), "10");
  EXPECT_EQ(Key("IP"), "Mirror");
  EXPECT_EQ(Key("PartsWanted"), "<none>");
  WriteSummary(0, Download(0x02, 3, 1000, 1500));
  EXPECT_EQ(Key("DldFiles"), "13");
  EXPECT_EQ(Key("DldBytes"), "701000");
  EXPECT_EQ(Key("DldTime"), "5500");
  EXPECT_EQ(Key("PartsWanted"), "02000000");
  EXPECT_EQ(Key("IP"), "127.0.0.1:8080");
  EXPECT_EQ(Key("LastErrorMsg"), "<none>");
}

TEST_F(UpdateSummaryTest, ClosingTextOfAWholeUpdate) {
  SetVersion(PART_PROGRAM, 1290);
  // A VPS version keeps its release in the low byte: 0x1F403 is 0x1F4 and 3, printed as 0001f4-3.
  // The old value is the same, so the part is reported as up to date.
  SetVersion(PART_VPS, 0x1F403);
  SetVersion(PART_SETUP, 1290);
  Put("UpdateStartTime", "5000");
  Put("PrgOld", "1100");
  Put("VPSOld", std::to_string(0x1F403));
  Put("SetupOld", "1100");
  Put("LastErrorMsg", "Host unreachable.");
  Put("PartsWanted", "0B000000");
  Put("Server", "upd1");
  Put("IP", "10.0.0.1:80");
  Put("DldFiles", "8");
  Put("DldBytes", "3072");
  // 99.5 s are rounded up to 100 s, which the summary shows as 1:40.
  Put("DldTime", "99500");
  // The total time drops the fraction instead: 3700 s and 999 ms after the start mark still give
  // 1:01:40.
  CloseSummary(5000 + 3700 * 1000 + 999);
  EXPECT_EQ(Summary(),
            "Information about current update:\r\n"
            "Last encountered error: Host unreachable.\r\n\r\n"
            "Total time: 1:01:40\r\n\r\n"
            "- Program: Updated\r\n"
            "  (previous version: 4.7.1100, updated version: 4.8.1290)\r\n"
            "- Vps: Already up to date\r\n"
            "  (current version 0001f4-3)\r\n"
            "- Setup: Updated\r\n"
            "  (previous version: 4.7.1100, updated version: 4.8.1290)\r\n"
            "\r\n"
            "Server: upd1 (10.0.0.1:80)\r\n"
            "Downloaded files: 8 (" +
                os::FormatNumber(3.0, 2) +
                " KB)\r\n"
                "Download time: 1:40\r\n");
  // The section is gone after closing, so the next update starts counting from nothing.
  EXPECT_TRUE(os::GetProfileKeys(m_ini, "UpdateSummary").empty());
}

TEST_F(UpdateSummaryTest, VersionLinesAndWhatIsLeftOut) {
  SetVersion(PART_PROGRAM, 1290);
  SetVersion(PART_SETUP, 1290);
  // No start mark: no total time, the program measured against 0; the setup
  // part unchanged has no line; without an address no server block.
  Put("PartsWanted", "09000000");
  Put("SetupOld", "1290");
  Put("Server", "upd1");
  // With an old version of 0 there is no previous version to name, so the line shows just the
  // current one.
  CloseSummary(123456);
  EXPECT_EQ(Summary(),
            "Information about current update:\r\n"
            "- Program: Updated\r\n"
            "  (current version 4.8.1290)\r\n");
}

TEST_F(UpdateSummaryTest, StartValuesFromTheExchangeFile) {
  SetVersion(PART_VPS, 0x200);
  // These values must lose against the exchange file: a start of 1 would give a longer total time,
  // and an old version of 1 would print as 000000-1.
  Put("UpdateStartTime", "1");
  Put("VPSOld", "1");
  Put("PartsWanted", "02000000");
  // As the interface library writes it.
  std::string exchange = m_folder + "\\mrkUpdSum-1f-2e.ini";
  for (auto [key, value] :
       {std::pair{"UpdateStartTime", "10000"}, std::pair{"SetupOld", "-1"},
        std::pair{"PrgOld", "-1"}, std::pair{"VPSOld", "256"}, std::pair{"LastError", "0"}})
    ASSERT_TRUE(os::WriteProfileString(exchange, "UpdateSummary", key, value));
  TheSettings().m_strSummaryDataFile = exchange;
  // 100 s after the start in the exchange file, hence 1:40. Its VPSOld of 256 is 0x100, printed as
  // 000001-0.
  CloseSummary(10000 + 100 * 1000);
  EXPECT_EQ(Summary(),
            "Information about current update:\r\n"
            "Total time: 1:40\r\n\r\n"
            "- Vps: Updated\r\n"
            "  (previous version: 000001-0, updated version: 000002-0)\r\n");
  // The exchange file serves one closing run and is deleted once its values are taken.
  EXPECT_FALSE(os::PathExists(exchange));
}

TEST_F(UpdateSummaryTest, OnlyAnExchangeFileIsDeleted) {
  std::string other = m_folder + "\\notes.txt";
  // Neither the name nor the section matches an exchange file, so the test does not show which of
  // the two protects it.
  ASSERT_EQ(os::WriteWholeFile(other, "[Other]\r\nkey=1\r\n"), os::kOk);
  TheSettings().m_strSummaryDataFile = other;
  CloseSummary(1);
  EXPECT_TRUE(os::PathExists(other));
}

TEST_F(UpdateSummaryTest, ASummaryThatCannotBeWrittenChangesNothingAndTheSectionGoes) {
  // A folder in the way of "summary.txt".
  ASSERT_EQ(os::CreateDirectory(m_folder + "\\Setup\\summary.txt"), os::kOk);
  Put("PartsWanted", "02000000");
  CloseSummary(1);
  EXPECT_TRUE(os::DirectoryExists(m_folder + "\\Setup\\summary.txt"));
  // The section is removed even though no text was written.
  EXPECT_TRUE(os::GetProfileKeys(m_ini, "UpdateSummary").empty());
  std::vector<os::FindData> left;
  ASSERT_EQ(os::FindFiles(m_folder + "\\Setup\\*", &left), os::kOk);
  // Looks for leftovers, such as a temporary file from the failed write: besides the folder
  // entries, just the blocking folder and setup.ini may be there.
  for (const os::FindData& entry : left)
    EXPECT_TRUE(entry.name == "." || entry.name == ".." || entry.name == "summary.txt" ||
                entry.name == "setup.ini")
        << entry.name;
}

}  // namespace
