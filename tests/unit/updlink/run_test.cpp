// The exports that start setup, with the stand-in setup in the setup folder:
// the command lines, the reruns after a self-update, the private copies, the
// verified setup program, the exit code of a run that ends with 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/dialog.h"
#include "os/file.h"
#include "os/ini.h"
#include "pkg_fixture.h"
#include "settings/base/password_form.h"
#include "support/machine_actions.h"
#include "support/test_machine.h"
#include "updlink/launch.h"
#include "updlink/updlink.h"
#include "updlink_fixture.h"

namespace {

using vtest::UpdlinkTest;

// The Windows file time of the first second of 1970: file times count steps of 100 nanoseconds
// from the start of 1601, so this offset joins the two calendars.
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ULL;

// Turns seconds into file time steps, 10000000 to the second. For 6 hours it takes 21600 seconds
// off the present time before scaling and adding the offset. The arithmetic is unsigned, so hours
// must not be negative.
std::uint64_t FileTimeHoursAgo(int hours) {
  return kFileTimeOf1970 + (std::uint64_t{os::TimeNow()} - hours * 3600ULL) * 10000000ULL;
}

// Call this after the file's content is written, since a later write would move the write time
// again. A failed ASSERT leaves only this helper, and the calling test goes on.
void SetTimes(const std::string& path, const std::uint64_t* creation, const std::uint64_t* write) {
  os::Error error;
  os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kOpenExisting,
                                 os::kShareAll, &error);
  ASSERT_TRUE(file.IsOpen()) << path << ": " << error;
  ASSERT_EQ(file.SetTimes(creation, nullptr, write), os::kOk);
}

class RunTest : public UpdlinkTest {
 protected:
  // The override takes the place of the fixture's own SetUp, so that one has to be called by hand.
  void SetUp() override {
    UpdlinkTest::SetUp();
    InstallStandin();
  }
  // Deleting the log does two things: the next Runs() counts only what follows, and the script
  // starts again at its first line. A test that wants to go on counting calls Script alone.
  void Fresh(const std::string& script) {
    os::DeleteFile(SetupFile("standin-runs.txt"));
    Script(script);
  }
  std::string OemSwitch() const { return "/oem \"" + m_oem + "\""; }
};

// The answer 0x20000010 makes the export start setup again with the same command line. A third
// such answer ends the attempts with result 4.
TEST_F(RunTest, UpdatePackagesRunsAgainAfterASelfUpdateThreeTimesAtMost) {
  struct Case {
    const char* script;
    uint32_t result, exitCode;
    std::size_t runs;
  };
  // In the second case the rerun answers 0x20000001, yet the caller gets 0x20000000, because the
  // first run had already updated setup itself. The third case gives the same answer without a
  // rerun, and there it is passed on as it is. The last two codes end the call with 5 after a
  // single run.
  const Case cases[] = {
      {"0x20000010\n0x20000010\n0x20000010\n", 4, 0x20000010, 3},
      {"0x20000010\n0x20000001\n", 0, 0x20000000, 2},
      {"0x20000001\n", 0, 0x20000001, 1},
      {"0x20000000\n", 0, 0x20000000, 1},
      {"0x2000000C\n", 5, 0x2000000C, 1},
      {"0x1F\n", 5, 0x1F, 1},
  };
  for (const Case& c : cases) {
    Fresh(c.script);
    // Cleared for each case, so that a code left by the case before cannot satisfy the check.
    uint32_t exitCode = 0;
    EXPECT_EQ(updlinkUpdatePackages(Oem(), "/lang cze", 1, 1, &exitCode), c.result) << c.script;
    EXPECT_EQ(exitCode, c.exitCode) << c.script;
    std::vector<std::string> runs = Runs();
    ASSERT_EQ(runs.size(), c.runs) << c.script;
    // The lines are compared to the last blank: the caller's own switches are followed by one, and
    // a rerun must not add or lose any.
    for (const std::string& run : runs)
      EXPECT_EQ(run, "vorda.setup\t/downloadpkgs /noreboot " + OemSwitch() +
                         " /updatevps /silent /lang cze ");
  }
}

// Pins the exact text for each operation, double blanks included. A silence level of 1 becomes
// /silent and 2 becomes /verysilent, while the update check and the statistics close without
// summary take no level and are /verysilent here.
TEST_F(RunTest, CommandLinesOfTheOperations) {
  Fresh("0x20000001\n");
  struct Case {
    std::string tail;
    // The exports differ in their parameters, so each call is wrapped to the same shape. The
    // lambdas hold references to the local code variable, which must outlive the table.
    std::function<uint32_t()> call;
  };
  uint32_t code = 0;
  const std::string oem = OemSwitch();
  const Case cases[] = {
      {"vorda.setup\t/refresh /noreboot " + oem + " /verysilent",
       [&] { return updlinkUpdateFiles(Oem(), nullptr, 2, &code); }},
      {"vorda.setup\t/refresh /noreboot " + oem + " /updatenews x ",
       [&] { return updlinkUpdateFilesEx(Oem(), "x", 2, 0, &code); }},
      {"vorda.setup\t/checkupdate " + oem + " /verysilent",
       [&] { return updlinkCheckUpdate(Oem(), nullptr, &code); }},
      {"vorda.setup\t/uninstall /cleanall " + oem + " /silent",
       [&] { return updlinkUninstallProgram(Oem(), nullptr, 1, &code); }},
      {"setup.ovr\t/setproxy " + oem, [&] { return updlinkSetProxyDialog(Oem(), nullptr); }},
      {"setup.ovr\t/showsummary /silent /noreboot  " + oem,
       [&] { return updlinkShowSummary(Oem()); }},
      {"setup.ovr\t/isrunning", [&] { return updlinkIsSetupRunning(Oem()); }},
      {"vorda.setup\t/stopstat /verysilent /noreboot  " + oem,
       [&] { return updlinkStopStatNoSummary(Oem(), 5); }},
  };
  for (const Case& c : cases) {
    os::DeleteFile(SetupFile("standin-runs.txt"));
    EXPECT_EQ(c.call(), 0u) << c.tail;
    std::vector<std::string> runs = Runs();
    ASSERT_EQ(runs.size(), 1u) << c.tail;
    EXPECT_EQ(runs[0], c.tail);
  }
  // An empty or null argument gets 7, the result the other exports here give for a bad argument.
  EXPECT_EQ(updlinkCopySfx("", &code), 7u);
  EXPECT_EQ(updlinkCopySfx(nullptr, &code), 7u);
}

TEST_F(RunTest, SetupRunningOnlyForSomethingDone) {
  for (const char* script : {"0x20000000\n", "0x20000001\n", "0x2000000A\n"}) {
    Fresh(script);
    // The script is wrapped in a std::string because comparing two char pointers would compare
    // addresses, not text. Only 0x20000000 counts as running.
    EXPECT_EQ(updlinkIsSetupRunning(Oem()), std::string(script) == "0x20000000\n" ? 1u : 0u);
  }
  // An OEM name with no program folder gives 0, the same as setup not running, so the caller
  // cannot tell the two apart.
  EXPECT_EQ(updlinkIsSetupRunning("NoSuchOem"), 0u);
}

// Three runs are expected: the change answers 0x20000010, the rerun becomes an /update and answers
// 0x20000000, and a last start from setup.ovr updates the library. The caller gets the code of the
// second run; the 0x20000001 of the third does not replace it.
TEST_F(RunTest, ChangeFinishesAsAnUpdateWithTheSwitchesOfTheFirstRun) {
  Fresh("0x20000010\n0x20000000\n0x20000001\n");
  uint32_t code = 0;
  EXPECT_EQ(updlinkChangePackages(Oem(), "/x", 2, &code), 0u);
  EXPECT_EQ(code, 0x20000000u);
  // The library's start may be logged after the export has returned, so the test waits for it.
  // Waiting also keeps that late line out of the log that the next Fresh begins.
  std::vector<std::string> runs = WaitForRuns(3);
  ASSERT_EQ(runs.size(), 3u);
  // The switches carried over to the later runs. The text begins with a blank of its own, which is
  // why two blanks follow /update in the second run.
  const std::string kept = " /noreboot " + OemSwitch() + " /verysilent";
  EXPECT_EQ(runs[0], "vorda.setup\t/change /noreboot " + OemSwitch() + " /verysilent /x ");
  EXPECT_EQ(runs[1], "vorda.setup\t/x  /update " + kept);
  EXPECT_EQ(runs[2], "setup.ovr\t/updateupdlink" + kept);

  // The single line answers each run with 0x20000010. Three attempts and the closing start make
  // four runs, and the result is 4 as for the package update.
  Fresh("0x20000010\n");
  EXPECT_EQ(updlinkChangePackages(Oem(), nullptr, 0, &code), 4u);
  EXPECT_EQ(WaitForRuns(4).size(), 4u);
  // The package update returns 5 for this same code; the change returns 0 and leaves the judgement
  // to the caller through the exit code.
  Fresh("0x2000000C\n");
  EXPECT_EQ(updlinkChangePackages(Oem(), nullptr, 0, &code),
            0u);  // setup's answer is the exit code
  EXPECT_EQ(code, 0x2000000Cu);
}

// Whatever code setup ends with here, the wizard entries return 0 once it has been started. The
// caller's line goes first, unchanged, and the wizard's own switch is added at the end.
TEST_F(RunTest, WizardEntriesReturnTheLaunchResult) {
  // (The system installer's "/msi" names no OEM: the scenario tests show it
  // on a machine of their own.)
  const std::string line = OemSwitch();
  Fresh("1223\n");
  EXPECT_EQ(updlinkRunARP(nullptr, nullptr, line.c_str(), 1), 0u);
  // The log still holds the first run, so the next run takes the second line. The first line only
  // keeps that place.
  Script("1223\n0x2000000B\n");
  uint32_t code = 0;
  EXPECT_EQ(updlinkRunSfx(nullptr, nullptr, line.c_str(), 1, &code), 0u);
  EXPECT_EQ(code, 0x2000000Bu);
  std::vector<std::string> runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], "vorda.setup\t" + line + " /uninstwiz");
  EXPECT_EQ(runs[1], "vorda.setup\t" + line + " /sfxwiz");
}

// After a self-update the wizard first has setup.ovr run /updatevordasetup, then starts again with
// /update in place of /sfxwiz. The code returned is the third answer, 0x20000000, from that second
// wizard run.
TEST_F(RunTest, WizardFollowsASelfUpdateKeepingItsSwitches) {
  const std::string line = OemSwitch() + " /silent /noreboot";
  // The wizard's run, the copy of the new setup, the wizard again, the library's turn.
  Fresh("0x20000010\n0x20000001\n0x20000000\n0x20000001\n");
  uint32_t code = 0;
  EXPECT_EQ(updlinkRunSfx(nullptr, nullptr, line.c_str(), 1, &code), 0u);
  EXPECT_EQ(code, 0x20000000u);
  std::vector<std::string> runs = WaitForRuns(4);
  ASSERT_EQ(runs.size(), 4u);
  // Here the switches come in a fixed order, /noreboot before the OEM and /silent last, although
  // the caller gave them otherwise. They are picked out of the line and built anew, while the
  // wizard's reruns repeat the line as given.
  const std::string kept = " /noreboot " + OemSwitch() + " /silent";
  EXPECT_EQ(runs[0], "vorda.setup\t" + line + " /sfxwiz");
  EXPECT_EQ(runs[1], "setup.ovr\t/updatevordasetup" + kept);
  EXPECT_EQ(runs[2], "vorda.setup\t" + line + "  /update ");
  EXPECT_EQ(runs[3], "setup.ovr\t/updateupdlink" + kept);
}

TEST_F(RunTest, WizardTellsTheUserWhatFailed) {
  std::vector<os::RecordedMessageBox> boxes;
  bool recorded = os::ReadMessageBoxes(&boxes) == os::kOk;  // Windows shows them
  // Boxes recorded earlier are counted first, so the checks below look only at the two this test
  // causes.
  std::size_t before = boxes.size();
  // Three self-updates, each followed by the copy of the new setup.
  Fresh("0x20000010\n0x20000001\n0x20000010\n0x20000001\n0x20000010\n0x20000001\n");
  EXPECT_EQ(updlinkRunARP(nullptr, nullptr, OemSwitch().c_str(), 1), 4u);
  // Three wizard runs, three copies and the closing start make seven. The wait must come before
  // setup.ovr is deleted, since the closing start runs that very file.
  EXPECT_EQ(WaitForRuns(7).size(), 7u);
  // No setup program to be had.
  os::DeleteFile(SetupFile("setup.ovr"));
  EXPECT_EQ(updlinkRunARP(nullptr, nullptr, OemSwitch().c_str(), 1), 0x20000011u);
  // The results above are checked on both kinds of system; only the text of the boxes depends on
  // their being recorded.
  if (!recorded) return;
  ASSERT_EQ(os::ReadMessageBoxes(&boxes), os::kOk);
  ASSERT_EQ(boxes.size(), before + 2);
  EXPECT_EQ(boxes[before].caption, "Error");
  EXPECT_EQ(boxes[before].type, os::kMbOk | os::kMbIconError);
  EXPECT_EQ(
      boxes[before].text,
      "vorda!\nA updlink error has occurred: 4\nTry to reinstall or contact support, please.");
  // The code appears in decimal: 0x20000011 is 536870912 + 17, or 536870929.
  EXPECT_EQ(boxes[before + 1].text,
            "vorda!\nA updlink error has occurred: 536870929\nTry to reinstall or contact "
            "support, please.");
}

TEST_F(RunTest, ExitCodeOneIsReplacedOnlyByWhatThisRunLeft) {
  uint32_t code = 0;
  // A run killed midway leaves the previous run's result behind.
  ASSERT_TRUE(os::WriteProfileString(Ini(), "UpdateSummary", "LastError", "0"));
  Fresh("1\n");
  EXPECT_EQ(updlinkUpdateFiles(Oem(), nullptr, 0, &code), 5u);
  EXPECT_EQ(code, 1u);
  Fresh("1 lasterror=536870924\n");
  EXPECT_EQ(updlinkUpdateFiles(Oem(), nullptr, 0, &code), 5u);
  EXPECT_EQ(code, 0x2000000Cu);
  // A setup.ini this user may not write (without administrator rights
  // under the program folder it is the rule): the previous run's value
  // cannot be removed, so it is not this run's. Here it is read-only, and
  // held by a reader that shares no writing (Wine lets a program of root
  // write a read-only file).
  ASSERT_EQ(os::SetFileAttributes(Ini(), os::kAttrReadOnly), os::kOk);
  {
    vtest::FileHolder reader;
    ASSERT_TRUE(reader.Start(Ini(), "read"));
    Fresh("1\n");
    EXPECT_EQ(updlinkUpdateFiles(Oem(), nullptr, 0, &code), 5u);
    EXPECT_EQ(code, 1u);
  }
  ASSERT_EQ(os::SetFileAttributes(Ini(), os::kAttrNormal), os::kOk);
  // The statistics close hands its last error to setup in that key.
  Fresh("0x20000001\n");
  EXPECT_EQ(updlinkStopStat(Oem(), 0x20000004), 0u);
  EXPECT_EQ(os::GetProfileString(Ini(), "UpdateSummary", "LastError", ""), "536870916");
}

TEST_F(RunTest, PrivateCopiesAndTheirClearance) {
  Fresh("0x20000001\n");
  uint32_t code = 0;
  // The first copy is the shared one and stays, for the next start.
  ASSERT_EQ(updlinkUpdateFiles(Oem(), nullptr, 0, &code), 0u);
  EXPECT_TRUE(os::PathExists(SetupFile("vorda.setup")));
  ASSERT_EQ(updlinkUpdateFiles(Oem(), nullptr, 0, &code), 0u);
  std::vector<std::string> runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  // The text before the tab is the name of the program that ran. The second start uses the copy
  // already there instead of making vorda01.setup.
  EXPECT_EQ(runs[1].substr(0, runs[1].find('\t')), "vorda.setup");

  // A shared copy of another build: a copy of its own, removed after the run.
  vtest::WriteBytes(SetupFile("vorda.setup"), SignedStandinBuild(2));
  // Stale copies go, by the time they were made, not by the time their
  // bytes were written.
  std::uint64_t old = FileTimeHoursAgo(6), now = FileTimeHoursAgo(0);
  ASSERT_EQ(os::WriteWholeFile(SetupFile("vorda05.setup"), "left over"), os::kOk);
  SetTimes(SetupFile("vorda05.setup"), &old, &old);
  ASSERT_EQ(os::WriteWholeFile(SetupFile("vorda06.setup"), "copied an hour ago"), os::kOk);
  SetTimes(SetupFile("vorda06.setup"), &now, &old);
  Fresh("0x20000001\n");
  ASSERT_EQ(updlinkUpdateFiles(Oem(), nullptr, 0, &code), 0u);
  runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The shared name is taken by a different build, so this run gets the next number. Its copy is
  // gone afterwards, and the other build's file is still in place.
  EXPECT_EQ(runs[0].substr(0, runs[0].find('\t')), "vorda01.setup");
  EXPECT_FALSE(os::PathExists(SetupFile("vorda01.setup")));
  EXPECT_TRUE(os::PathExists(SetupFile("vorda.setup")));
  EXPECT_FALSE(os::PathExists(SetupFile("vorda05.setup")));
  // Wine keeps no creation time of its own: it reports the write time.
  if (vtest::IsHost()) {
    EXPECT_TRUE(os::PathExists(SetupFile("vorda06.setup")));
  }
}

// Finding a name and making the file are one step: the second call skips vorda.setup because the
// first has just created it. Two starts at the same moment therefore cannot end up with one name.
TEST_F(RunTest, FreeCopyNamesAreMadeExclusively) {
  std::string first, second;
  os::File a, b;
  ASSERT_TRUE(updlink::FindFreeSetupCopyName(m_setup, false, &first, &a));
  ASSERT_TRUE(updlink::FindFreeSetupCopyName(m_setup, false, &second, &b));
  EXPECT_EQ(first, SetupFile("vorda.setup"));
  EXPECT_EQ(second, SetupFile("vorda01.setup"));
  // Only a look: the next free name, nothing made.
  std::string look;
  os::File none;
  ASSERT_TRUE(updlink::FindFreeSetupCopyName(m_setup, true, &look, &none));
  EXPECT_EQ(look, SetupFile("vorda02.setup"));
  EXPECT_FALSE(os::PathExists(look));
  a.Close();
  b.Close();
  // With the two files made above, which stay after their handles are closed, this fills every
  // name up to vorda99.setup. The search then fails instead of going on to three digits.
  for (int i = 2; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "vorda%02d.setup", i);
    ASSERT_EQ(os::WriteWholeFile(SetupFile(name), ""), os::kOk);
  }
  EXPECT_FALSE(updlink::FindFreeSetupCopyName(m_setup, false, &look, &none));
  Fresh("0x20000001\n");
  uint32_t code = 0;
  os::DeleteFile(SetupFile("vorda.setup"));
  // The shared copy no longer matches setup, so the run needs a name of its own and finds none
  // free. The files are too new for the clearance to remove, and the export gives up with 2
  // without starting anything.
  ASSERT_EQ(os::WriteWholeFile(SetupFile("vorda.setup"), "another program"), os::kOk);
  EXPECT_EQ(updlinkUpdateFiles(Oem(), nullptr, 0, &code), 2u);
  EXPECT_EQ(code, 0xFFFFFFFEu);
  EXPECT_TRUE(Runs().empty());
}

// The request is put between quotes on setup's command line, so a quote, blank or tab inside it
// could end the argument early. Such text is refused with 7 before any start.
TEST_F(RunTest, PushRequestReachesSetupOnlyAsOneQuotedRequest) {
  const std::string signature(80, 'A');
  struct Case {
    std::string request;
    uint32_t result, partKind;
  };
  const Case cases[] = {
      {"vps-8111701-" + signature, 0, 1},
      {"npd-1a-" + signature, 0, 4},
      {"prg_ed_std.x-50a-" + signature, 0, 0},
      // A request that would add switches, quotes or blanks of its own.
      {"vps-1 /uninstall", 7, 99},
      {"vps-1 /stopstat C:\\x", 7, 99},
      {"vps-1\" /sfxstorage \"C:\\f", 7, 99},
      {"vps-1\t-" + signature, 7, 99},
      {std::string(513, 'a'), 7, 99},
      {"", 7, 99},
  };
  for (const Case& c : cases) {
    Fresh("0x20000001\n");
    // 99 is no part kind. Finding it again after a refusal shows that the output was not touched.
    uint32_t kind = 99, code = 0;
    EXPECT_EQ(updlinkCheckPushReq(Oem(), c.request.c_str(), &kind, &code), c.result) << c.request;
    EXPECT_EQ(kind, c.partKind) << c.request;
    std::vector<std::string> runs = Runs();
    if (c.result == 0) {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0], "setup.ovr\t/checkpushreq \"" + c.request + "\" " + OemSwitch());
    } else {
      EXPECT_TRUE(runs.empty()) << c.request;
    }
  }
  // 512 characters is the longest request accepted, one less than the refused case above. Both
  // output pointers may be null.
  std::string longest(512, 'a');
  EXPECT_EQ(updlinkCheckPushReq(Oem(), longest.c_str(), nullptr, nullptr), 0u);
  EXPECT_EQ(updlinkCheckPushReq(Oem(), nullptr, nullptr, nullptr), 7u);
}

// The exchange files setup gets on its command line: made for the call under
// a name of its own, gone after it.
std::string ExchangeFileOf(const std::string& run, const std::string& switchName) {
  // Looks for the switch, a blank and an opening quote together, so a switch without a quoted file
  // gives an empty string. The two added to its length skip that blank and quote: for /setproxy
  // the name starts 9 + 2 characters on.
  std::size_t at = run.find(switchName + " \"");
  if (at == std::string::npos) return {};
  at += switchName.size() + 2;
  return run.substr(at, run.find('"', at) - at);
}

TEST_F(RunTest, ProxySettingsTravelInAnExchangeFile) {
  Fresh("1223 copyfile\n");
  int32_t access = 3;
  uint32_t port = 8080, ntlm = 1;
  char host[256] = "proxy.lan", user[256] = "joe", password[256] = "pw";
  EXPECT_EQ(updlinkProxySettings2(Oem(), "/lang cze", &access, host, &port, user, password, &ntlm),
            0u);
  std::vector<std::string> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  std::string file = ExchangeFileOf(runs[0], "/setproxy");
  ASSERT_FALSE(file.empty()) << runs[0];
  EXPECT_EQ(file.substr(0, os::TempDirectory().size()), os::TempDirectory());
  EXPECT_NE(file.find("mrkpxycf"), std::string::npos);
  EXPECT_EQ(runs[0],
            "setup.ovr\t/setproxy \"" + file + "\"  " + OemSwitch() + " /nolog /lang cze ");
  EXPECT_FALSE(os::PathExists(file));
  // What setup found there: the values in the forms it reads.
  std::string seen = SetupFile("standin-file.txt");
  EXPECT_EQ(os::GetProfileString(seen, "Common", "NetAcc", ""), "3");
  EXPECT_EQ(os::GetProfileString(seen, "Common", "NetIP", ""), "proxy.lan");
  EXPECT_EQ(os::GetProfileString(seen, "Common", "NetPort", ""), "8080");
  EXPECT_EQ(os::GetProfileString(seen, "Common", "NetUser", ""), "joe");
  EXPECT_EQ(os::GetProfileString(seen, "Common", "UseNTLM", ""), "1");
  // The password travels in the protected form marked by its first two characters, so the file
  // never shows it as typed. Decoding it must give the caller's text back.
  std::string stored = os::GetProfileString(seen, "Common", "NetPwd", "");
  EXPECT_EQ(stored.substr(0, 2), "d?");
  EXPECT_EQ(DecodeStoredPassword(stored), "pw");
  // Read back as written: setup cancelled its page.
  EXPECT_EQ(access, 3);
  EXPECT_EQ(port, 8080u);
  EXPECT_EQ(ntlm, 1u);
  EXPECT_EQ(std::string(host), "proxy.lan");
  EXPECT_EQ(std::string(user), "joe");
  EXPECT_EQ(std::string(password), "pw");
}

TEST_F(RunTest, StatisticsCloseWithTheRecordInAnExchangeFile) {
  Fresh("0x20000001 copyfile\n");
  // In order: the switch that turns the record on, start time, setup, program and database
  // versions, last error. The -1 stands for a version that is not known and must arrive as -1, not
  // as a large unsigned number.
  UpdateStatRecord record{1, 1000, 1290, 1300, -1, 0x2000000C};
  EXPECT_EQ(updlinkStopStat2(Oem(), &record), 0u);
  std::vector<std::string> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  std::string file = ExchangeFileOf(runs[0], "/stopstat");
  ASSERT_FALSE(file.empty()) << runs[0];
  EXPECT_NE(file.find("mrkUpdSum"), std::string::npos);
  EXPECT_EQ(runs[0], "vorda.setup\t/silent /noreboot  /stopstat \"" + file + "\"  " + OemSwitch());
  EXPECT_FALSE(os::PathExists(file));
  std::string seen = SetupFile("standin-file.txt");
  // The first pair fixes the element type, which lets the others be written as plain braces.
  // LastError is 0x2000000C in decimal.
  for (auto [key, value] : {std::pair{"UpdateStartTime", "1000"},
                            {"SetupOld", "1290"},
                            {"PrgOld", "1300"},
                            {"VPSOld", "-1"},
                            {"LastError", "536870924"}})
    EXPECT_EQ(os::GetProfileString(seen, "UpdateSummary", key, ""), value) << key;
  EXPECT_EQ(updlinkStopStatNoSummary2(Oem(), nullptr), 7u);
}

}  // namespace
