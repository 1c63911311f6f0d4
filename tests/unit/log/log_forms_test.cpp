#include <gtest/gtest.h>

#include "log/setup_log.h"

namespace {

// 1700000000 is 14.11.2023 22:13:20 UTC; the tests run with TZ=UTC.
LogEntry Entry(std::uint32_t level, std::uint32_t category, std::string text) {
  // 12345 is the tick count, which is printed in brackets when a text line asks for it.
  return LogEntry{1700000000u, 12345u, category, level, std::move(text)};
}

struct FormCase {
  std::uint32_t level, category, form;
  bool ticks;
  const char* expected;
};

class LogLineForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(LogLineForms, ByteForByte) {
  const FormCase& c = GetParam();
  EXPECT_EQ(FormatLogLine(Entry(c.level, c.category, "text \\ here"), c.form, c.ticks), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LogLineForms,
    ::testing::Values(
        FormCase{1, 2, kLogFormText, false, "22:13:20 nrm/reg  text \\ here\r\n"},
        FormCase{0, 0, kLogFormText, true, "22:13:20 min/gen  (12345) text \\ here\r\n"},
        FormCase{3, 6, kLogFormText, false, "22:13:20 dbg/int  text \\ here\r\n"},
        FormCase{4, 7, kLogFormText, false, "22:13:20 ?\?\?/?\?\?  text \\ here\r\n"},
        FormCase{2, 5, kLogFormTable, false,
                 "14.11.2023\t22:13:20.000\t1700000000\tpackage\ttext \\ here\r\n"},
        FormCase{2, 9, kLogFormTable, true,
                 "14.11.2023\t22:13:20.000\t1700000000\t???\ttext \\ here\r\n"},
        FormCase{2, 1, 2, false, ""}));

// A message body with line breaks (a message box's text and details, a
// helper's output): each of its lines is a line of the file with the
// entry's time stamp, whatever the break; a break at the very end adds no
// line.
struct BreakCase {
  const char* text;
  std::uint32_t form;
  bool ticks;
  const char* expected;
};

class LogLineBreaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(LogLineBreaks, EveryLineCarriesTheTimeStamp) {
  const BreakCase& c = GetParam();
  EXPECT_EQ(FormatLogLine(Entry(2, 0, c.text), c.form, c.ticks), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, LogLineBreaks,
    ::testing::Values(
        BreakCase{"Message not shown (c): a\r\nb, answered 7", kLogFormText, false,
                  "22:13:20 vrb/gen  Message not shown (c): a\r\n"
                  "22:13:20 vrb/gen  b, answered 7\r\n"},
        BreakCase{"text\r\n\r\ndetails\nlast", kLogFormText, true,
                  "22:13:20 vrb/gen  (12345) text\r\n"
                  "22:13:20 vrb/gen  (12345) \r\n"
                  "22:13:20 vrb/gen  (12345) details\r\n"
                  "22:13:20 vrb/gen  (12345) last\r\n"},
        BreakCase{"one\rtwo\r\n", kLogFormText, false,
                  "22:13:20 vrb/gen  one\r\n22:13:20 vrb/gen  two\r\n"},
        BreakCase{"", kLogFormText, false, "22:13:20 vrb/gen  \r\n"},
        BreakCase{"a\r\nb\nc", kLogFormTable, false,
                  "14.11.2023\t22:13:20.000\t1700000000\tgeneral\ta\r\n"
                  "14.11.2023\t22:13:20.000\t1700000000\tgeneral\tb\r\n"
                  "14.11.2023\t22:13:20.000\t1700000000\tgeneral\tc\r\n"},
        BreakCase{"a\nb", 2, false, ""}));

// The viewer's document: every line of a body is a paragraph with the
// entry's head, and nothing of a text (a backslash, a brace, a line break)
// can end the document or open a group in it.
TEST(LogRtf, LinesOfABodyAndBracesStayText) {
  SetupLog log;
  log.LogText(1, kLogRegistry, "key {E4DC62CE}\r\nvalue }{\nC:\\x");
  std::string rtf = log.RenderRtf(3, 0);
  const std::string head = " registry: \\b\\cf2 ";
  std::size_t first = rtf.find(head);
  ASSERT_NE(first, std::string::npos);
  std::string lines = rtf.substr(rtf.rfind("\\cf1 ", first));
  const std::string stamp = lines.substr(0, lines.find(head) + head.size());
  EXPECT_EQ(lines, stamp + "key \\{E4DC62CE\\}\\b0\\par" + stamp + "value \\}\\{\\b0\\par" + stamp +
                       "C:\\\\x\\b0\\par}");
  EXPECT_EQ(rtf.find_first_of("\r\n"), std::string::npos);
  // The groups of the document balance, and only its last brace closes it.
  int depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
      continue;
    }
    if (rtf[i] == '{') ++depth;
    if (rtf[i] == '}' && --depth == 0) {
      EXPECT_EQ(i, rtf.size() - 1);
    }
  }
  EXPECT_EQ(depth, 0);
}

TEST(LogNames, LevelsAndCategories) {
  EXPECT_STREQ(LogLevelName(2), "vrb");
  EXPECT_STREQ(LogCategoryName(3), "ini");
  EXPECT_STREQ(LogCategoryShortName(1), "fil");
  EXPECT_STREQ(LogCategoryShortName(4), "sys");
}

TEST(LogRtf, DocumentWithDoubledBackslashesAndFilters) {
  SetupLog log;
  log.LogText(1, kLogFile, "C:\\dir\\file");
  log.LogText(3, kLogGeneral, "debug only");
  log.LogText(2, kLogRegistry, "excluded");
  log.LogText(0, kLogSystem, "minimal");
  // The first argument is the highest level to show, the second a mask of categories to leave out.
  // Level 3 drops the debug entry, and the registry entry is dropped by the mask although its
  // level 2 would pass.
  std::string rtf = log.RenderRtf(2, 1u << kLogRegistry);
  EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Courier New;}}"
                      "{\\colortbl ;\\red0\\green0\\blue0;\\red0\\green0\\blue128;"
                      "\\red0\\green128\\blue0;\\red128\\green0\\blue0;}\\viewkind4\\f0\\fs20\\cf1 ",
                      0),
            0u);
  // A backslash starts a control word in RTF, so those of the path are doubled. The colour follows
  // the level: cf2 for this normal entry, cf1 for the minimal one below.
  EXPECT_NE(rtf.find(" file: \\b\\cf2 C:\\\\dir\\\\file\\b0\\par"), std::string::npos);
  EXPECT_NE(rtf.find(" system: \\b\\cf1 minimal\\b0\\par}"), std::string::npos);
  EXPECT_EQ(rtf.find("debug only"), std::string::npos);
  EXPECT_EQ(rtf.find("excluded"), std::string::npos);
  EXPECT_EQ(rtf.back(), '}');
}

TEST(LogText, StartedClearsAndMessagesFormatBounded) {
  SetupLog& log = TheLog();
  log.LogStarted();
  // One entry, whatever other tests logged before: the start empties the list and then adds its
  // own line.
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].text.rfind("Started: ", 0), 0u);
  EXPECT_EQ(log.Entries()[0].level, kLogMin);
  LogMessage(kLogVrb, kLogFile, "Direct move of file: %s (0x%08X)", "C:\\a", 5u);
  EXPECT_EQ(log.Entries().back().text, "Direct move of file: C:\\a (0x00000005)");
  EXPECT_EQ(log.Entries().back().category, kLogFile);
  std::string huge(40000, 'x');
  LogMessage(kLogMin, kLogGeneral, "%s", huge.c_str());
  // A message longer than 32767 characters is cut to that length and still logged, so 40000 become
  // 32767.
  EXPECT_EQ(log.Entries().back().text.size(), 32767u);
  LogConcat(kLogMin, kLogGeneral, "Executing:", "x.exe");
  // The two parts are joined as they are, without a blank between them.
  EXPECT_EQ(log.Entries().back().text, "Executing:x.exe");
  log.LogStopped();
  EXPECT_EQ(log.Entries().back().text.rfind("Stopped: ", 0), 0u);
}

// A secret is hidden in the command lines that are logged, wherever it
// stands in them; texts that merely hold the same letters stay whole.
TEST(LogText, SecretsAreMaskedInCommandLinesOnly) {
  SetupLog log;
  log.AddSecret("s3cr3t!");
  log.AddSecret("Settings");
  // Each occurrence is replaced, here by as many asterisks as the secret has characters, 7.
  EXPECT_EQ(log.MaskSecrets("zohUpdSv.exe -p s3cr3t! -again s3cr3t!"),
            "zohUpdSv.exe -p ******* -again *******");
  // LogText stores the text as given even though Settings is registered, so a command line has to
  // go through MaskSecrets before it is logged.
  log.LogText(0, 0, "Installed in: C:\\Documents and Settings\\user");
  EXPECT_EQ(log.Entries()[0].text, "Installed in: C:\\Documents and Settings\\user");
}

}  // namespace
