/*
 * Checks how a command line becomes settings: it is split into arguments, then a first pass takes
 * the operation switches out of the list and a second pass reads the options from what is left.
 * Parsed runs this chain on a new record and keeps the list as it stood between the passes, and
 * each table entry pairs a line with the checks on the outcome. Logged lines are read from the
 * shared log, which is why it is emptied for each Parsed. Two plain tests at the end cover the
 * names of codes and the conversion of language codes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "driver/cmdline.h"
#include "log/setup_log.h"
#include "settings/settings_record.h"

namespace {

// Runs both passes over a command line on a fresh record.
struct Parsed {
  explicit Parsed(const char* line) {
    // The log belongs to the process, so Lines() speaks of this command line only until the next
    // Parsed is built.
    TheLog().ClearEntries();
    // The folder and the language get known values so that a case can tell an untouched setting
    // from a changed one: /destpath without a value leaves C:\Before, and /lang xyz leaves 1033.
    sg.m_strInstallFolder = "C:\\Before";
    sg.m_wLanguage = 1033;
    std::vector<std::string> args = SplitCommandLine(line);
    ParseOperationSwitches(sg, args);
    // Copied between the passes, because it has to show what pass 1 left over before pass 2 works
    // on the same list.
    left = args;
    ParseOptionSwitches(sg, args);
  }
  // Returns the texts of the entries that begin with the prefix, in logging order, so a case can
  // check order and repetition too.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const LogEntry& entry : TheLog().Entries())
      if (entry.text.rfind(prefix, 0) == 0) lines.push_back(entry.text);
    return lines;
  }
  SGW32P sg;
  std::vector<std::string> left;
};

// The check is a function and not an expected record, so a case names just the fields it is about.
struct ParseCase {
  const char* line;
  std::function<void(const Parsed&)> check;
};

class ParseCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCases, BothPasses) {
  Parsed parsed(GetParam().line);
  // Adds the command line to each failure reported below, since the checks themselves do not print
  // it.
  SCOPED_TRACE(GetParam().line);
  GetParam().check(parsed);
}

using Ops = std::vector<std::string>;

// The order of switches matters in many of these cases. A later /silent does not weaken
// /verysilent, for example, while a later /gui does bring the pages back.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCases,
    ::testing::Values(
        ParseCase{"-SILENT",
                  [](const Parsed& p) {
                    EXPECT_EQ(p.sg.m_dwUiMode, UI_SILENT);
                    EXPECT_FALSE(p.sg.m_bRebootAllowed);
                  }},
        // The switch name ignores case; the language code does not.
        ParseCase{"/LANG cze", [](const Parsed& p) { EXPECT_EQ(p.sg.m_wLanguage, 1029); }},
        ParseCase{"/lang CZE", [](const Parsed& p) { EXPECT_EQ(p.sg.m_wLanguage, 1033); }},
        ParseCase{"/lang 405", [](const Parsed& p) { EXPECT_EQ(p.sg.m_wLanguage, 1029); }},
        ParseCase{"/lang 40a", [](const Parsed& p) { EXPECT_EQ(p.sg.m_wLanguage, 3082); }},
        ParseCase{"/lang chs", [](const Parsed& p) { EXPECT_EQ(p.sg.m_wLanguage, 2052); }},
        ParseCase{"/lang xyz", [](const Parsed& p) { EXPECT_EQ(p.sg.m_wLanguage, 1033); }},
        ParseCase{"/silent /verysilent /silent", [](const Parsed& p) { EXPECT_EQ(p.sg.m_dwUiMode, UI_VERYSILENT); }},
        ParseCase{"/verysilent /gui", [](const Parsed& p) { EXPECT_EQ(p.sg.m_dwUiMode, UI_GUI); }},
        ParseCase{"/progress", [](const Parsed& p) { EXPECT_EQ(p.sg.m_dwUiMode, UI_GUI); }},
        ParseCase{"/silent /progress",
                  [](const Parsed& p) {
                    // Alone /progress leaves UI_GUI, as the case before shows; after /silent it
                    // gives UI_PROGRESS, and the ban on reboots that came with /silent stays.
                    EXPECT_EQ(p.sg.m_dwUiMode, UI_PROGRESS);
                    EXPECT_TRUE(p.sg.m_bRebootAllowed == false);
                  }},
        // The last operation wins; each is logged.
        ParseCase{"/update /uninstall",
                  [](const Parsed& p) {
                    EXPECT_EQ(p.sg.m_dwOperation, INST_OP_UNINSTALL);
                    EXPECT_EQ(p.Lines("Operation set to "),
                              (Ops{"Operation set to INST_OP_UPDATE", "Operation set to INST_OP_UNINSTALL"}));
                    // There is one source line for two operations: /update chose inet, and
                    // /uninstall chose no source.
                    EXPECT_EQ(p.Lines("DldSrc set to "), Ops{"DldSrc set to inet"});
                  }},
        ParseCase{"/destpath", [](const Parsed& p) { EXPECT_EQ(p.sg.m_strInstallFolder, "C:\\Before"); }},
        ParseCase{"/destpath %ROPATH%\\x",
                  [](const Parsed& p) { EXPECT_EQ(p.sg.m_strInstallFolder, "%ROPATH%\\x"); }},
        // A value is the next argument whatever it looks like.
        ParseCase{"/oem /silent",
                  [](const Parsed& p) {
                    // /oem must have a value, so /silent is used up as text and the mode stays
                    // UI_GUI.
                    EXPECT_EQ(p.sg.m_strOemId, "/silent");
                    EXPECT_EQ(p.sg.m_dwUiMode, UI_GUI);
                  }},
        ParseCase{"/limitcpu 0",
                  [](const Parsed& p) {
                    EXPECT_TRUE(p.sg.m_bCpuLimitRequested);
                    // The limit is kept within 1 to 100: 0 becomes 1, and 250 in the next case
                    // becomes 100.
                    EXPECT_EQ(p.sg.m_dwCpuLimit, 1u);
                  }},
        ParseCase{"/limitcpu 250", [](const Parsed& p) { EXPECT_EQ(p.sg.m_dwCpuLimit, 100u); }},
        ParseCase{"/limitcpu",
                  [](const Parsed& p) {
                    EXPECT_TRUE(p.sg.m_bCpuLimitRequested);
                    // Without a number the limit is 30, and the request flag still tells that the
                    // switch was given.
                    EXPECT_EQ(p.sg.m_dwCpuLimit, 30u);
                  }},
        // An optional value never swallows the next switch.
        ParseCase{"/limitcpu /silent",
                  [](const Parsed& p) {
                    EXPECT_EQ(p.sg.m_dwCpuLimit, 30u);
                    EXPECT_EQ(p.sg.m_dwUiMode, UI_SILENT);
                  }},
        ParseCase{"/setproxy /oem acme",
                  [](const Parsed& p) {
                    EXPECT_EQ(p.sg.m_dwOperation, INST_OP_PROXYDLG);
                    // The file name is optional here, so /oem is left alone and read as a switch
                    // with its own value.
                    EXPECT_EQ(p.sg.m_strProxySettingsFile, "");
                    EXPECT_EQ(p.sg.m_strOemId, "acme");
                    EXPECT_TRUE(p.sg.m_bNoLog);
                  }},
        ParseCase{"/stopstat C:\\sum.ini",
                  [](const Parsed& p) {
                    EXPECT_EQ(p.sg.m_dwOperation, INST_OP_STOP_STAT);
                    EXPECT_EQ(p.sg.m_strSummaryDataFile, "C:\\sum.ini");
                  }},
        ParseCase{"/foo stray -bar",
                  [](const Parsed& p) {
                    // Unknown switches are logged with a slash whichever sign they came with, so
                    // -bar appears as /bar. An argument without a sign, such as stray, is passed
                    // over without a line.
                    EXPECT_EQ(p.Lines("Ignoring"),
                              (Ops{"Ignoring cmdline switch: /foo", "Ignoring cmdline switch: /bar"}));
                    EXPECT_EQ(p.left, (Ops{"/foo", "stray", "-bar"}));
                  }},
        ParseCase{"/uninstall /cleanall",
                  [](const Parsed& p) {
                    EXPECT_EQ(p.sg.m_dwOperation, INST_OP_UNINSTALL);
                    // /cleanall is unknown even next to /uninstall: it is reported and does not
                    // change the operation.
                    EXPECT_EQ(p.Lines("Ignoring"), Ops{"Ignoring cmdline switch: /cleanall"});
                  }},
        ParseCase{"/checkpushreq prg-50a-ABC",
                  [](const Parsed& p) {
                    EXPECT_EQ(p.sg.m_dwOperation, INST_OP_CHECK_PUSH_REQUEST);
                    EXPECT_EQ(p.sg.m_strPushRequest, "prg-50a-ABC");
                    // The request brings its own mode and turns the log off without /verysilent or
                    // /nolog on the line.
                    EXPECT_EQ(p.sg.m_dwUiMode, UI_VERYSILENT);
                    EXPECT_TRUE(p.sg.m_bNoLog);
                    // Pass 1 took out the switch and its value, so the value cannot reach pass 2
                    // as a stray argument.
                    EXPECT_TRUE(p.left.empty());
                  }},
        ParseCase{"/sfx /update",
                  [](const Parsed& p) {
                    // A source named by /sfx stays: /update would choose inet by itself, but does
                    // not replace it.
                    EXPECT_EQ(p.sg.m_dwDldSrc, DLDSRC_SFX);
                    EXPECT_EQ(p.sg.m_dwOperation, INST_OP_UPDATE);
                  }},
        ParseCase{"/update /repair",
                  [](const Parsed& p) {
                    // With no source switch each operation sets its own, so /repair turns the inet
                    // of /update into sfx.
                    EXPECT_EQ(p.sg.m_dwDldSrc, DLDSRC_SFX);
                    EXPECT_EQ(p.Lines("DldSrc"), (Ops{"DldSrc set to inet", "DldSrc set to sfx"}));
                  }},
        ParseCase{"/waitfordelete -1 /hwnd 4294967298",
                  [](const Parsed& p) {
                    // Numbers are kept as unsigned 32-bit values: -1 becomes 0xFFFFFFFF, and
                    // 4294967298, which is 2^32 + 2, keeps its low 32 bits, 2.
                    EXPECT_EQ(p.sg.m_dwWaitHandle, 0xFFFFFFFFu);
                    EXPECT_EQ(p.sg.m_dwParentWindow, 2u);
                    EXPECT_TRUE(p.sg.m_bNoLog);
                  }},
        ParseCase{"/updatevps /updatenews", [](const Parsed& p) { EXPECT_EQ(p.sg.m_dwRequestedParts, 0x04u); }},
        ParseCase{"/sfxwiz /change",
                  [](const Parsed& p) {
                    // 0x78 is the four bits 0x08, 0x10, 0x20 and 0x40 together. The /change that
                    // follows sets the operation and leaves these page settings as they are.
                    EXPECT_EQ(p.sg.m_dwOfferedOperations, 0x78u);
                    EXPECT_EQ(p.sg.m_dwNextPageHeading, 3601u);
                    EXPECT_FALSE(p.sg.m_bAskBeforeQuitting);
                    EXPECT_EQ(p.sg.m_dwOperation, INST_OP_CHANGE);
                  }},
        ParseCase{"/isrunning /v /version",
                  [](const Parsed& p) {
                    EXPECT_EQ(p.sg.m_dwOperation, INST_OP_VERSION);
                    // /v and /version both give code 1, and a repeated operation is logged again.
                    // Codes without a name appear as a number in brackets.
                    EXPECT_EQ(p.Lines("Operation set to "),
                              (Ops{"Operation set to INST_OP_[25]", "Operation set to INST_OP_[1]",
                                   "Operation set to INST_OP_[1]"}));
                  }},
        // Pass 1 leaves what it does not know to pass 2, in order.
        ParseCase{"/nolog /downloadpkgs /noreboot /updsvcpwd secret /zerofootprint",
                  [](const Parsed& p) {
                    // Only /downloadpkgs was taken out. The value secret must stay right behind
                    // /updsvcpwd, or pass 2 would take /zerofootprint for the password.
                    EXPECT_EQ(p.left, (Ops{"/nolog", "/noreboot", "/updsvcpwd", "secret", "/zerofootprint"}));
                    EXPECT_TRUE(p.sg.m_bNoLog);
                    EXPECT_FALSE(p.sg.m_bRebootAllowed);
                    EXPECT_EQ(p.sg.m_strUpdSvcPassword, "secret");
                    EXPECT_TRUE(p.sg.m_bZeroFootprint);
                    EXPECT_EQ(p.sg.m_dwDldSrc, DLDSRC_INET);
                  }},
        ParseCase{"/sfxstorage %ROPATH%\\tmp\\",
                  [](const Parsed& p) {
                    // Here %ROPATH% is replaced by the install folder, C:\Before, and the closing
                    // backslash is dropped; /destpath above keeps the same marker as plain text.
                    EXPECT_EQ(p.sg.m_strTempFolder, "C:\\Before\\tmp");
                    EXPECT_EQ(p.sg.m_dwDldSrc, DLDSRC_INET);
                  }},
        ParseCase{"/submit C:\\spool\\a.dat /msi /tray /ignoredrivetype /oembundle B /srcpath D:\\src",
                  [](const Parsed& p) {
                    // One line with switches that take a value and switches that do not, to show
                    // that each value goes to its own switch.
                    EXPECT_EQ(p.sg.m_dwOperation, INST_OP_SUBMIT);
                    EXPECT_EQ(p.sg.m_strSubmitFile, "C:\\spool\\a.dat");
                    EXPECT_TRUE(p.sg.m_bSystemInstaller && p.sg.m_bTray && p.sg.m_bIgnoreDriveType);
                    EXPECT_EQ(p.sg.m_strOemBundle, "B");
                    EXPECT_EQ(p.sg.m_strSourceFolder, "D:\\src");
                  }}));

TEST(OperationName, NamedAndUnnamedCodes) {
  EXPECT_STREQ(OperationName(8), "INST_OP_UPDATE_INSTALL_PACKAGES");
  EXPECT_STREQ(OperationName(20), "INST_OP_CREATE_ADMIN");
  EXPECT_STREQ(OperationName(17), "INST_OP_[17]");
  EXPECT_STREQ(OperationName(26), "INST_OP_[26]");
  EXPECT_STREQ(DldSrcName(2), "inet");
  EXPECT_STREQ(DldSrcName(7), "???");
}

// Any other code is a hexadecimal number converted as the 32-bit Windows C
// library converts it, on every platform; its low 16 bits are the id.
TEST(LanguageFromCode, NumbersAsTheWindowsRuntimeReadsThem) {
  struct Case {
    const char* code;
    std::uint16_t id;
  };
  // A leading blank and 0x are accepted, and 12345 keeps 0x2345. A minus sign negates in 32 bits:
  // -405 is 0xFFFFFBFB, so the id is 0xFBFB. Text without a usable digit gives 0, as do 0x and
  // --5.
  const Case cases[] = {
      {"405", 0x0405},       {"0x405", 0x0405},  {" 40A", 0x040A}, {"12345", 0x2345},
      {"ffffffff", 0xFFFF},  {"100000405", 0xFFFF},  // beyond 32 bits: 0xFFFFFFFF
      {"fffffffffffffffffffff", 0xFFFF},            {"-1", 0xFFFF},  {"-405", 0xFBFB},
      {"xyz", 0},            {"", 0},            {"0x", 0},         {"--5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageFromCode(c.code), c.id) << c.code;
}

}  // namespace
