// A user without administrator rights has setup started by the update
// service, over its pipe, while the service runs; the service's contract is
// kept by the stand-in service. On the emulated machine only: under Wine the
// user is always an administrator (the scenario tests show Wine's real
// service manager with a test build's switch instead).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/sync.h"
#include "pkg_fixture.h"
#include "support/test_machine.h"
#include "updlink/launch.h"
#include "updlink/service_message.h"
#include "updlink/updlink.h"
#include "updlink_fixture.h"

#ifndef _WIN32
#include "os/host/machine.h"
#endif

namespace {

using vtest::UpdlinkTest;

bool WaitForFile(const std::string& path) {
  // Looks every 20 milliseconds for up to 20 seconds. The unsigned difference stays right when the
  // 32-bit counter wraps: from 0xFFFFFFF0 to 0x10 it is 0x20.
  for (std::uint32_t start = os::TickCount(); os::TickCount() - start < 20000; os::Sleep(20))
    if (os::PathExists(path)) return true;
  return false;
}

// The service and the holder are processes of their own. A test learns what they did from files,
// the service's log and the list of runs, and must wait for them to be ready before it calls.
class DelegationTest : public UpdlinkTest {
 protected:
  void SetUp() override {
    VTEST_REQUIRE_HOST();
    UpdlinkTest::SetUp();
    InstallStandin();
    Script("0x20000001\n");
    BeAdministrator(false);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp has skipped the test. Off the emulated machine
    // nothing was set up, so there is nothing to undo.
    if (!vtest::IsHost()) return;
    // The processes go before the base class cleans up, since a running one could still hold files
    // in the product's folder. Terminate does not wait for the end, hence the Wait. A test may
    // have started neither, one or the other.
    for (os::Process* process : {&m_service, &m_holder}) {
      if (process->IsOpen()) {
        process->Terminate(1);
        process->Wait(20000);
        process->Close();
      }
    }
    BeAdministrator(true);
    UpdlinkTest::TearDown();
  }

  // The machine's user, without a fresh registry (the product stays).
  void BeAdministrator(bool administrator) {
#ifndef _WIN32
    // An empty file means the default user, who is an administrator. The machine has to be
    // reloaded before this process sees the change.
    os::host::WriteMachineIni(vtest::MachineRoot(),
                              administrator ? "" : "[Machine]\nAdministrator=0\n");
    os::host::Machine::Get().Reload();
#else
    (void)administrator;
#endif
  }

  void StartService() {
    m_log = m_program + "\\service.log";
    ASSERT_EQ(
        os::Process::Start("\"" + vtest::TestProgram("update_service") + "\" \"" + m_log + "\"", {},
                           &m_service),
        os::kOk);
    // The process exists before its pipe does. Without waiting for the ready file, the first call
    // could find no service and start setup directly.
    ASSERT_TRUE(WaitForFile(m_log + ".ready"));
  }
  // A service that runs but serves no pipe of its own.
  void StartSilentService() {
    std::string marker = m_program + "\\holder";
    ASSERT_EQ(os::Process::Start("\"" + vtest::TestProgram("os_test_child") + "\" service " +
                                     updlink::kServiceName + " \"" + marker + "\"",
                                 {}, &m_holder),
              os::kOk);
    ASSERT_TRUE(WaitForFile(marker));
  }
  std::vector<std::string> ServiceLog() const {
    std::string text;
    // The result is not checked: if there is no log yet, the text stays empty and so does the
    // list.
    os::ReadWholeFile(m_log, &text);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
  std::string LogLine(const std::string& program, const std::string& switches, std::uint32_t result,
                      std::uint32_t exitCode, std::uint32_t claimed = 0) {
    // The session is fixed at 0 while claimed is the number from the message, so a line shows
    // whether the service believed its caller. The two codes take 34 characters and fit the
    // buffer.
    char codes[64];
    std::snprintf(codes, sizeof codes, "\tresult=0x%08X\texit=0x%08X", result, exitCode);
    return "session=0\tclaimed=" + std::to_string(claimed) + "\tprogram=" + program +
           "\tcommand=\"" + program + "\" " + switches + codes;
  }
  // A run is logged as columns parted by tabs, the program's name first.
  std::string Name(const std::string& run) const { return run.substr(0, run.find('\t')); }

  os::Process m_service, m_holder;
  std::string m_log;
};

TEST_F(DelegationTest, ThroughTheServiceOnlyWhileItRuns) {
  uint32_t code = 0;
  // No service: setup starts directly, with the user's own rights.
  ASSERT_EQ(updlinkUpdatePackages(Oem(), nullptr, 1, 1, &code), 0u);
  // The number of runs is followed through the test: 1 directly, 2 through the service, 3 for the
  // refused switch, 4 for the check and 5 for the administrator. The service's log stays at one
  // line after the second.
  ASSERT_EQ(Runs().size(), 1u);

  StartService();
  // The shared copy is another build: the service makes a copy of its own.
  vtest::WriteBytes(SetupFile("vorda.setup"), SignedStandinBuild(9));
  // Another exit code than the one from SetUp, so the value that comes back must be from this run.
  Script("0x20000000\n");
  ASSERT_EQ(updlinkUpdatePackages(Oem(), nullptr, 1, 1, &code), 0u);
  EXPECT_EQ(code, 0x20000000u);
  std::vector<std::string> runs = Runs(), log = ServiceLog();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(Name(runs[1]), "vorda01.setup");
  EXPECT_FALSE(os::PathExists(SetupFile("vorda01.setup")));  // removed after the answer
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], LogLine(SetupFile("vorda01.setup"),
                            "/downloadpkgs /noreboot /oem \"" + m_oem + "\" /updatevps /silent", 0,
                            0x20000000));

  // Switches the service does not run: a start of the user's own.
  ASSERT_EQ(updlinkUpdateFiles(Oem(), "/savelog C:\\x.log", 0, &code), 0u);
  EXPECT_EQ(Runs().size(), 3u);
  EXPECT_EQ(ServiceLog().size(), 1u);
  // Exports that never use the service.
  ASSERT_EQ(updlinkCheckUpdate(Oem(), nullptr, &code), 0u);
  EXPECT_EQ(ServiceLog().size(), 1u);
  // An administrator starts setup himself.
  BeAdministrator(true);
  ASSERT_EQ(updlinkUpdateFiles(Oem(), nullptr, 0, &code), 0u);
  EXPECT_EQ(Runs().size(), 5u);
  EXPECT_EQ(ServiceLog().size(), 1u);
}

TEST_F(DelegationTest, StatisticsCloseThroughTheServiceTakesNoFile) {
  StartService();
  UpdateStatRecord record{1, 1000, 1290, 1300, -1, 0x2000000C};
  ASSERT_EQ(updlinkStopStat2(Oem(), &record), 0u);
  std::vector<std::string> log = ServiceLog();
  ASSERT_EQ(log.size(), 1u);
  // The command in the log names no file, yet the figures below are found in the ini: they do not
  // travel on the command line.
  EXPECT_NE(
      log[0].find("\" /stopstat /silent /noreboot  /oem \"" + m_oem + "\"\tresult=0x00000000"),
      std::string::npos)
      << log[0];
  // LastError is stored in decimal: 0x2000000C is 536870924. The first pair has its type spelled
  // out so that the bare braces after it can be deduced.
  for (auto [key, value] : {std::pair{"UpdateStartTime", "1000"},
                            {"SetupOld", "1290"},
                            {"PrgOld", "1300"},
                            {"VPSOld", "-1"},
                            {"LastError", "536870924"}})
    EXPECT_EQ(os::GetProfileString(Ini(), "UpdateSummary", key, ""), value) << key;
}

TEST_F(DelegationTest, TheServiceRunsOnlyTheSetupProgramWithAllowedSwitches) {
  StartService();
  Script("0x20000001\n");
  std::string ovr = SetupFile("setup.ovr"), oem = " /oem \"" + m_oem + "\"";
  vtest::WriteBytes(m_program + "\\other.exe", SignedStandin());
  vtest::WriteBytes(SetupFile("vorda09.setup"),
                    vtest::ReadBytes(vtest::TestProgram("setup_standin")));  // unsigned
  struct Case {
    std::string program, command;
    std::uint32_t session, result, exitCode;
  };
  // Result 0 means setup ran and exitCode is its own. 5 refuses the program or the switches, 3 an
  // OEM name that is not installed, and 2 an unsigned program, with the signature error as the
  // code. In the third case the program field is right but the command starts another one; both
  // have to agree.
  const Case cases[] = {
      // The session the program runs in comes from the pipe, not from here.
      {ovr, "\"" + ovr + "\" /refresh /noreboot" + oem, 7, 0, 0x20000001},
      {m_program + "\\other.exe", "\"" + m_program + "\\other.exe\" /refresh" + oem, 0, 5, 0},
      {ovr, "\"" + m_program + "\\other.exe\" /refresh" + oem, 0, 5, 0},
      {ovr, "\"" + ovr + "\" /refresh /savelog C:\\x.log" + oem, 0, 5, 0},
      {ovr, "\"" + ovr + "\" /stopstat C:\\x.ini" + oem, 0, 5, 0},
      {ovr, "\"" + ovr + "\" /uninstall" + oem, 0, 5, 0},
      {ovr, "\"" + ovr + "\" /refresh /oem \"NoSuchOem\"", 0, 3, 0},
      {SetupFile("vorda09.setup"), "\"" + SetupFile("vorda09.setup") + "\" /refresh" + oem, 0, 2,
       0x2000000B},
  };
  for (const Case& c : cases) {
    std::string message, reply;
    ASSERT_TRUE(updlink::BuildServiceMessage({c.program, c.command, c.session}, &message));
    // The message goes straight to the pipe, past the client code that would have kept such
    // commands from the service. The refusals are therefore the service's own.
    ASSERT_EQ(os::CallNamedPipe(updlink::kServicePipe, message, 64, &reply, 10000), os::kOk);
    // 99 is expected by no case, so a value left unwritten would be noticed.
    std::uint32_t result = 99, exitCode = 99;
    ASSERT_TRUE(updlink::ParseServiceReply(reply, &result, &exitCode)) << c.command;
    EXPECT_EQ(result, c.result) << c.command;
    EXPECT_EQ(exitCode, c.exitCode) << c.command;
  }
  std::string reply;
  ASSERT_EQ(
      os::CallNamedPipe(updlink::kServicePipe, std::string("no\0message", 10), 64, &reply, 10000),
      os::kOk);
  std::uint32_t result = 0, exitCode = 0;
  ASSERT_TRUE(updlink::ParseServiceReply(reply, &result, &exitCode));
  EXPECT_EQ(result, 87u);
  // Of all the requests just the first started a program. The malformed one leaves a line in the
  // log too, hence the one more below.
  EXPECT_EQ(Runs().size(), 1u);
  std::vector<std::string> log = ServiceLog();
  ASSERT_EQ(log.size(), std::size(cases) + 1);
  EXPECT_EQ(log[0], LogLine(ovr, "/refresh /noreboot" + oem, 0, 0x20000001, 7));
}

TEST_F(DelegationTest, TheTimeOutBoundsTheConnectionNotTheRun) {
  StartService();
  // Setup runs for 1500 milliseconds, five times the limit of 300 given below. The call must still
  // wait for its end and bring back its exit code.
  Script("0x20000001 sleep=1500\n");
  updlink::RunRequest request;
  request.oem = m_oem;
  request.command = "/refresh /noreboot /oem \"" + m_oem + "\"";
  request.noService = false;
  request.privateCopy = true;
  uint32_t code = 0;
  EXPECT_EQ(updlink::RunSetupProgram(request, &code, {300}), 0u);
  EXPECT_EQ(code, 0x20000001u);
  EXPECT_EQ(ServiceLog().size(), 1u);
}

TEST_F(DelegationTest, AServiceThatDoesNotAnswerOrAnswersWrongly) {
  StartSilentService();
  updlink::RunRequest request;
  request.oem = m_oem;
  request.command = "/refresh /noreboot";
  request.noService = false;
  request.privateCopy = true;
  // The pipe's only instance is busy with another caller.
  os::NamedPipeServer pipe;
  // The holder makes the service count as running, while the test itself owns the pipe and decides
  // what is answered.
  ASSERT_EQ(os::NamedPipeServer::Create(updlink::kServicePipe, 1, &pipe), os::kOk);
  std::thread other([] {
    std::string reply;
    os::CallNamedPipe(updlink::kServicePipe, "other", 64, &reply, 10000);
  });
  // Connect and Read return once the other caller's message is in, so the single instance is
  // certainly taken when the next call tries it.
  ASSERT_EQ(pipe.Connect(), os::kOk);
  std::string message;
  ASSERT_EQ(pipe.Read(300, &message), os::kOk);
  uint32_t code = 0;
  EXPECT_EQ(updlink::RunSetupProgram(request, &code, {300}), 2u);
  EXPECT_EQ(code, os::kErrorSemTimeout);
  // The other caller is still waiting for an answer. Dropping its connection lets its thread end;
  // join would block otherwise.
  pipe.Disconnect();
  other.join();

  // An answer of the wrong length; the copy the service made goes (but for
  // the shared one, which is another build here).
  vtest::WriteBytes(SetupFile("vorda.setup"), SignedStandinBuild(9));
  std::string copy;
  // This thread plays the service: it reads the request, creates the program file named there and
  // answers with 7 bytes in place of 19. It works on the test's own variables, so join has to come
  // before they are read.
  std::thread service([&] {
    if (pipe.Connect() != os::kOk || pipe.Read(300, &message) != os::kOk) return;
    updlink::ServiceRequest parsed;
    if (updlink::ParseServiceMessage(message, &parsed)) {
      copy = parsed.program;
      os::WriteWholeFile(copy, "made by the service");
    }
    pipe.Write("0000000");
    pipe.Disconnect();
  });
  // Without a valid answer there is no exit code, and the caller's variable must keep the value it
  // had.
  code = 77;
  EXPECT_EQ(updlink::RunSetupProgram(request, &code, {5000}), 1u);
  service.join();
  EXPECT_EQ(code, 77u);
  EXPECT_EQ(copy, SetupFile("vorda01.setup"));
  // The caller removes the copy even when the answer was useless.
  EXPECT_FALSE(os::PathExists(copy));
  // Neither failure leads to a direct start. Once the service is running, a timeout or a bad
  // answer is reported, and setup is not run in its place.
  EXPECT_TRUE(Runs().empty());
}

}  // namespace
