#include <gtest/gtest.h>

#include "build_info/build_info.h"
#include "os/text.h"
#include "settings/messages.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"

namespace {

class MessagesTest : public ::testing::Test {
 protected:
  // TheSettings() is one record for the whole process, so the source, counters and folder left by
  // an earlier test are overwritten here.
  void SetUp() override {
    SGW32P& sg = TheSettings();
    sg.m_dwDldSrc = DLDSRC_SFX;
    sg.m_counters = TransferCounters{};
    sg.m_strInstallFolder = "C:\\Program Files\\Merak Software\\Vorda4";
    SetServerFactsSource(nullptr);
  }
};

TEST_F(MessagesTest, ProgramCodesAndTheirTexts) {
  EXPECT_EQ(ErrorText(0x2000000B, 1033), "Invalid file signature. Setup will terminate.");
  EXPECT_EQ(ErrorText(0x20000011, 1033), "The package is broken.");
  EXPECT_EQ(ErrorText(0x2000000A, 1033),
            "Another instance of setup is already running. Please wait until it finishes and then "
            "try to run it again.");
  // No text of its own, past the table, and the "done" code itself.
  EXPECT_EQ(ErrorText(0x20000019, 1033), "Unknown error");
  EXPECT_EQ(ErrorText(0x200000C7, 1033), "Unknown error");
  EXPECT_EQ(ErrorText(0x20000000, 1033), "Unknown error");
  // A language without its own table falls back to English.
  EXPECT_EQ(ErrorText(0x20000001, 1031), "Nothing done.");
  // Connection settings that need the system HTTP library have a text of
  // their own, not the system's for a call it does not implement.
  EXPECT_EQ(ErrorText(0x20000020, 1033),
            "This setup cannot connect through the Internet Explorer settings or through a proxy "
            "that asks for Windows (NTLM) or another authentication than Basic.");
}

TEST_F(MessagesTest, SystemCodesGiveTheSystemTextWithoutLineBreak) {
  // Code 2 is the Windows error for a file that was not found. System messages end in a line
  // break, which has to be gone so the text can stand inside a sentence or an ini value.
  std::string text = ErrorText(2, 1033);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text, "Unknown error");
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(os::FindNoCase(text, "file"), std::string::npos);
}

TEST_F(MessagesTest, Hints) {
  EXPECT_EQ(HintText(0x20000001, 1033), "");
  EXPECT_EQ(HintText(0x2000000B, 1033),
            " - the file has probably been corrupted during the transfer. Try to download it again.");
  EXPECT_EQ(HintText(2, 1033), "");
  EXPECT_EQ(HintText(0x2000001F, 1033), "Check your Internet connection and try to update again.");
  EXPECT_EQ(
      HintText(0x20000020, 1033),
      " - choose a direct connection, an HTTP proxy with Basic authentication or a SOCKS proxy "
      "in the proxy settings.\n - ask your network administrator for such a proxy.");
}

TEST_F(MessagesTest, MacrosOfTheRun) {
  SGW32P& sg = TheSettings();
  sg.m_nOldVersion = 1100;
  // 3725000 ms are 3725 s. %DLD_TIME_MS% gives these whole seconds, while %DLD_TIME% shows the
  // minutes within the hour and the seconds, 2:05.
  sg.m_counters.millisecondsOk = 3725000;
  sg.m_counters.bytesOk = 1234567;
  sg.m_counters.filesOk = 7;
  EXPECT_EQ(ExpandMessageMacros("v%SETUP_VER% old %SETUP_VER_OLD%"),
            "v" + std::to_string(SETUP_BUILD) + " old 1100");
  EXPECT_EQ(ExpandMessageMacros("%DLD_TIME%|%DLD_TIME_MS%|%DLD_FILES%|%DLD_BYTES%"),
            "2:05|3725|7|1234567");
  // 1234567 bytes are about 1205.6 KB; just the leading digit is compared, which leaves the
  // separators of the number format open.
  EXPECT_EQ(ExpandMessageMacros("%DLD_KBYTES%").find("1"), 0u);
  sg.m_counters.millisecondsOk = 45000;
  EXPECT_EQ(ExpandMessageMacros("%DLD_TIME%"), "45 s");
  EXPECT_EQ(ExpandMessageMacros("%ROPATH%\\x %ROPATH%"),
            "C:\\Program Files\\Merak Software\\Vorda4\\x C:\\Program Files\\Merak Software\\Vorda4");
  // The time itself cannot be predicted, so the test checks only that the macro was replaced.
  EXPECT_NE(ExpandMessageMacros("%TIME_NOW%"), "%TIME_NOW%");
}

TEST_F(MessagesTest, ServerMacrosWithALocalSourceAreUnknown) {
  // The facts are host, port, path, HTTP status and number of servers. With a local source the
  // name and address are withheld, but the port and the count of 3 still reach the texts.
  SetServerFactsSource([] { return ServerFacts{"127.0.0.1", 8080, "iupd4x/x.vpu", 404, 3}; });
  EXPECT_EQ(ExpandMessageMacros("%CURR_SERV_NAME% %CURR_SERV_IP%:%CURR_SERV_PORT%"),
            "unknown unknown:8080");
  EXPECT_EQ(ErrorText(0x2000000C, 1033), "Can't select any server for downloading (from 3).");
}

TEST_F(MessagesTest, ServerMacrosWithTheInternetAsSource) {
  TheSettings().m_dwDldSrc = DLDSRC_INET;
  SetServerFactsSource([] { return ServerFacts{"127.0.0.1", 8080, "iupd4x/x.vpu", 404, 3}; });
  EXPECT_EQ(ErrorText(0x20000006, 1033),
            "Other HTTP error (404), while trying 127.0.0.1:8080/iupd4x/x.vpu");
  // A host given by address is named by the reverse lookup.
  std::string text = ErrorText(0x20000004, 1033);
  // The looked-up name depends on the machine, so only the text around it is compared.
  EXPECT_EQ(text.find("Cannot connect to "), 0u);
  EXPECT_NE(text.find(" (127.0.0.1:8080)."), std::string::npos) << text;
  // A percent sign left over would be a macro that was not expanded.
  EXPECT_EQ(text.find("%"), std::string::npos);
}

// 1223 is the Windows code for a cancelled operation. It counts as an error here, although
// WriteSummary does not store it as the last error. Not every error is worth another try: 2 is, 3
// is not.
TEST(ResultCodes, ErrorsAndRetryable) {
  for (std::uint32_t ok : {0u, 145u, 0x20000000u, 0x20000001u, 0x20000010u, 0x20000012u})
    EXPECT_FALSE(IsError(ok)) << ok;
  for (std::uint32_t bad : {2u, 1223u, 0x2000000Au, 0x20000011u, 0x20000019u}) EXPECT_TRUE(IsError(bad));
  for (std::uint32_t retry : {2u, 1460u, 0x20000002u, 0x20000006u}) EXPECT_TRUE(IsRetryable(retry));
  for (std::uint32_t no : {3u, 0x20000001u, 0x20000007u, 0x2000000Bu}) EXPECT_FALSE(IsRetryable(no));
}

}  // namespace
