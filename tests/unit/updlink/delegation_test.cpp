// A user without administrator rights has setup started by the update
// service, over its pipe, while the service runs; the service's contract is
// kept by the stand-in service. The setup folder is closed to all but the
// administrators, as the product's installation leaves it. On the emulated
// machine only: under Wine the user is always an administrator and no file
// keeps an access list (the scenario tests show Wine's real service manager
// with a test build's switch instead).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/security.h"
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

class DelegationTest : public UpdlinkTest {
 protected:
  void SetUp() override {
    VTEST_REQUIRE_HOST();
    UpdlinkTest::SetUp();
    InstallStandin();
    // The shared copy an administrator's earlier run left.
    InstallStandin("vorda.setup");
    ASSERT_TRUE(os::WriteProfileString(Ini(), "Common", "GUID", "installed"));
    ASSERT_EQ(library.Load(os::kSecNamedInfo | os::kSecAclEdit), os::kOk);
    SetList(m_setup, Closed());
    // The stand-in's own files are the test's, open to the user.
    for (const char* name : {"standin-script.txt", "standin-runs.txt", "standin-file.txt"}) {
      ASSERT_EQ(os::WriteWholeFile(SetupFile(name), ""), os::kOk);
      SetList(SetupFile(name), Open(0));
    }
    Script("0x20000001\n");
    BeAdministrator(false);
  }
  void TearDown() override {
    if (!vtest::IsHost()) return;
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
  void BeAdministrator(bool administrator) { vtest::BeAdministrator(administrator); }
  // What an administrator does to the setup folder meanwhile.
  template <typename Work>
  void AsAdministrator(Work&& work) {
    BeAdministrator(true);
    work();
    BeAdministrator(false);
  }

  // The product's setup folder: Administrators and SYSTEM full control,
  // Users read and execute, nothing from above.
  static os::Acl Closed() {
    const std::uint8_t below = os::kObjectInheritAce | os::kContainerInheritAce;
    os::Acl acl;
    acl.AddAce({os::kAccessAllowedAce, below, os::kGenericAll, os::AdministratorsSid(), {}});
    acl.AddAce({os::kAccessAllowedAce, below, os::kGenericAll, os::LocalSystemSid(), {}});
    acl.AddAce(
        {os::kAccessAllowedAce, below, os::kGenericRead | os::kGenericExecute, os::UsersSid(), {}});
    return acl;
  }
  // Everyone may change it (and with `flags`, what is below it).
  static os::Acl Open(std::uint8_t flags) {
    os::Acl acl = Closed();
    acl.AddAce({os::kAccessAllowedAce, flags, os::kGenericAll, os::WorldSid(), {}});
    return acl;
  }
  // The machine's logged-on user.
  static os::Sid TheUser() {
    os::Sid user;
    os::Sid::FromString("S-1-5-21-1004336348-1177238915-682003330-1000", &user);
    return user;
  }
  void SetList(const std::string& path, const os::Acl& acl) {
    ASSERT_EQ(
        library.SetNamedDacl(path, os::SecurityObject::kFile, acl, os::DaclInheritance::kProtected),
        os::kOk)
        << path;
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
  os::SecurityLibrary library;
};

TEST_F(DelegationTest, ThroughTheServiceOnlyWhileItRuns) {
  uint32_t code = 0;
  // No service: setup starts directly, with the user's own rights.
  ASSERT_EQ(updlinkUpdatePackages(Oem(), nullptr, 1, 1, &code), 0u);
  ASSERT_EQ(Runs().size(), 1u);

  StartService();
  // The shared copy is another build: the service makes a copy of its own,
  // and removes it after the run (the user may not).
  AsAdministrator([&] { vtest::WriteBytes(SetupFile("vorda.setup"), SignedStandinBuild(9)); });
  Script("0x20000000\n");
  ASSERT_EQ(updlinkUpdatePackages(Oem(), nullptr, 1, 1, &code), 0u);
  EXPECT_EQ(code, 0x20000000u);
  std::vector<std::string> runs = Runs(), log = ServiceLog();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(Name(runs[1]), "vorda01.setup");
  EXPECT_FALSE(os::PathExists(SetupFile("vorda01.setup")));
  // Very silent: a message box in the service's session would wait for ever.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            LogLine(SetupFile("vorda01.setup"),
                    "/downloadpkgs /noreboot /oem \"" + m_oem + "\" /updatevps /silent /verysilent",
                    0, 0x20000000));

  // Switches the service does not run: a start of the user's own.
  AsAdministrator([&] { InstallStandin("vorda.setup"); });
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

// The statistics close hands the caller's record to the service's run in
// setup.ini, since the service takes no file of the caller's. A user who may
// not write setup.ini (the product's closed setup folder) runs the close
// himself, with the record in an exchange file; the closing run that shows
// the summary page always does.
TEST_F(DelegationTest, StatisticsCloseWithTheRecordOfTheCaller) {
  StartService();
  Script("0x20000001 copyfile\n");
  UpdateStatRecord record{1, 1000, 1290, 1300, -1, 0x2000000C};
  const std::pair<const char*, const char*> values[] = {{"UpdateStartTime", "1000"},
                                                        {"SetupOld", "1290"},
                                                        {"PrgOld", "1300"},
                                                        {"VPSOld", "-1"},
                                                        {"LastError", "536870924"}};
  for (bool summary : {false, true}) {
    SCOPED_TRACE(summary);
    ASSERT_EQ(os::WriteWholeFile(SetupFile("standin-file.txt"), ""), os::kOk);
    ASSERT_EQ(
        summary ? updlinkStopStat2(Oem(), &record) : updlinkStopStatNoSummary2(Oem(), &record), 0u);
    EXPECT_TRUE(ServiceLog().empty());
    std::vector<std::string> runs = Runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_NE(runs.back().find("/stopstat \""), std::string::npos) << runs.back();
    for (auto [key, value] : values)
      EXPECT_EQ(os::GetProfileString(SetupFile("standin-file.txt"), "UpdateSummary", key, ""),
                value)
          << key;
    EXPECT_EQ(os::GetProfileString(Ini(), "UpdateSummary", "UpdateStartTime", ""), "");
  }
  // A setup.ini the user may write: the record goes there and the service
  // is asked, which refuses a setup folder open to others.
  AsAdministrator([&] { SetList(Ini(), Open(0)); });
  EXPECT_EQ(updlinkStopStatNoSummary2(Oem(), &record), 1338u);
  for (auto [key, value] : values)
    EXPECT_EQ(os::GetProfileString(Ini(), "UpdateSummary", key, ""), value) << key;
  std::vector<std::string> log = ServiceLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("\" /stopstat /verysilent /noreboot  /oem \"" + m_oem +
                        "\"\tresult=0x0000053A\texit=0x00000000\treason=" + Ini() +
                        " can be changed by S-1-1-0"),
            std::string::npos)
      << log[0];
}

// The service runs setup only from a setup folder that nobody but the
// administrators can change: the folder (where admin.ini could be made),
// the program, admin.ini and setup.ini, by their owners and their lists.
TEST_F(DelegationTest, TheServiceRunsSetupOnlyFromAClosedSetupFolder) {
  StartService();
  const struct {
    const char* what;
    std::function<void()> open;  // done by an administrator
    std::string reason;          // empty: served
  } cases[] = {
      {"closed", [] {}, ""},
      {"the folder writable by Everyone",
       [&] { SetList(m_setup, Open(os::kObjectInheritAce | os::kContainerInheritAce)); },
       m_setup + " can be changed by S-1-1-0"},
      {"the folder taking what its parent gives",
       [&] {
         ASSERT_EQ(library.SetNamedDacl(m_setup, os::SecurityObject::kFile, Closed(),
                                        os::DaclInheritance::kUnprotected),
                   os::kOk);
       },
       m_setup + " can be changed by S-1-1-0"},
      {"setup.ini writable by Everyone", [&] { SetList(Ini(), Open(0)); },
       Ini() + " can be changed by S-1-1-0"},
      {"the program writable by Everyone", [&] { SetList(SetupFile("setup.ovr"), Open(0)); },
       SetupFile("setup.ovr") + " can be changed by S-1-1-0"},
      {"admin.ini owned by the user",
       [&] {
         ASSERT_TRUE(os::WriteProfileString(SetupFile("admin.ini"), "Admin", "CmdLine", "/x"));
         // As a backup program restoring the user's file would leave it.
         os::AccessToken token;
         ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
         ASSERT_EQ(token.SetPrivilege("SeRestorePrivilege", true), os::kOk);
         EXPECT_EQ(
             library.SetNamedOwner(SetupFile("admin.ini"), os::SecurityObject::kFile, TheUser()),
             os::kOk);
         token.SetPrivilege("SeRestorePrivilege", false);
       },
       SetupFile("admin.ini") + " belongs to S-1-5-21-1004336348-1177238915-682003330-1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AsAdministrator([&] {
      SetList(m_setup, Closed());
      for (const char* name : {"setup.ini", "setup.ovr"}) SetList(SetupFile(name), Closed());
      os::DeleteFile(SetupFile("admin.ini"));
      c.open();
    });
    std::size_t before = ServiceLog().size(), runs = Runs().size();
    uint32_t code = 0;
    updlink::RunRequest request;
    request.oem = m_oem;
    request.command = "/refresh /noreboot /oem \"" + m_oem + "\"";
    request.noService = false;
    EXPECT_EQ(updlink::RunSetupProgram(request, &code), c.reason.empty() ? 0u : 1338u);
    std::vector<std::string> log = ServiceLog();
    ASSERT_EQ(log.size(), before + 1);
    if (c.reason.empty()) {
      EXPECT_EQ(log.back().find("\treason="), std::string::npos) << log.back();
      EXPECT_EQ(Runs().size(), runs + 1);
    } else {
      EXPECT_NE(log.back().find("\tresult=0x0000053A\texit=0x00000000\treason=" + c.reason),
                std::string::npos)
          << log.back();
      EXPECT_EQ(Runs().size(), runs);
    }
  }
}

TEST_F(DelegationTest, TheServiceRunsOnlyTheSetupProgramWithAllowedSwitches) {
  StartService();
  Script("0x20000001\n");
  std::string ovr = SetupFile("setup.ovr"), oem = " /oem \"" + m_oem + "\" /verysilent";
  AsAdministrator([&] {
    vtest::WriteBytes(m_program + "\\other.exe", SignedStandin());
    vtest::WriteBytes(SetupFile("vorda09.setup"),
                      vtest::ReadBytes(vtest::TestProgram("setup_standin")));  // unsigned
  });
  struct Case {
    std::string program, command;
    std::uint32_t session, result, exitCode;
  };
  const Case cases[] = {
      // The session the program runs in comes from the pipe, not from here.
      {ovr, "\"" + ovr + "\" /refresh /noreboot" + oem, 7, 0, 0x20000001},
      {m_program + "\\other.exe", "\"" + m_program + "\\other.exe\" /refresh" + oem, 0, 5, 0},
      {ovr, "\"" + m_program + "\\other.exe\" /refresh" + oem, 0, 5, 0},
      {ovr, "\"" + ovr + "\" /refresh /savelog C:\\x.log" + oem, 0, 5, 0},
      {ovr, "\"" + ovr + "\" /stopstat C:\\x.ini" + oem, 0, 5, 0},
      {ovr, "\"" + ovr + "\" /uninstall" + oem, 0, 5, 0},
      // A run that may show a box or a page: nobody in the service's
      // session would answer.
      {ovr, "\"" + ovr + "\" /refresh /noreboot /silent /oem \"" + m_oem + "\"", 0, 5, 0},
      {ovr, "\"" + ovr + "\" /refresh /oem \"NoSuchOem\" /verysilent", 0, 3, 0},
      {SetupFile("vorda09.setup"), "\"" + SetupFile("vorda09.setup") + "\" /refresh" + oem, 0, 2,
       0x2000000B},
  };
  for (const Case& c : cases) {
    std::string message, reply;
    ASSERT_TRUE(updlink::BuildServiceMessage({c.program, c.command, c.session}, &message));
    ASSERT_EQ(os::CallNamedPipe(updlink::kServicePipe, message, 64, &reply, 10000), os::kOk);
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
  ASSERT_EQ(os::NamedPipeServer::Create(updlink::kServicePipe, 1, &pipe), os::kOk);
  std::thread other([] {
    std::string reply;
    os::CallNamedPipe(updlink::kServicePipe, "other", 64, &reply, 10000);
  });
  ASSERT_EQ(pipe.Connect(), os::kOk);
  std::string message;
  ASSERT_EQ(pipe.Read(300, &message), os::kOk);
  uint32_t code = 0;
  EXPECT_EQ(updlink::RunSetupProgram(request, &code, {300}), 2u);
  EXPECT_EQ(code, os::kErrorSemTimeout);
  pipe.Disconnect();
  other.join();

  // An answer of the wrong length; the copy the service made goes (but for
  // the shared one, which is another build here). This service makes its
  // copy with the user's rights: the folder is open to him.
  AsAdministrator([&] {
    vtest::WriteBytes(SetupFile("vorda.setup"), SignedStandinBuild(9));
    SetList(m_setup, Open(os::kObjectInheritAce | os::kContainerInheritAce));
  });
  std::string copy;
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
  code = 77;
  EXPECT_EQ(updlink::RunSetupProgram(request, &code, {5000}), 1u);
  service.join();
  EXPECT_EQ(code, 77u);
  EXPECT_EQ(copy, SetupFile("vorda01.setup"));
  EXPECT_FALSE(os::PathExists(copy));
  EXPECT_TRUE(Runs().empty());
}

// A copy the user may not delete (the service made it in the closed setup
// folder and left it) is refused at once: no second attempt, no waiting.
TEST_F(DelegationTest, ARefusedDeletionIsNotTriedAgain) {
  std::string copy = SetupFile("vorda01.setup");
  AsAdministrator([&] { InstallStandin("vorda01.setup"); });
  int attempts = 0;
  EXPECT_EQ(updlink::DeleteWithRetry(copy, false, &attempts), os::kErrorAccessDenied);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(os::PathExists(copy));
  AsAdministrator([&] { EXPECT_EQ(updlink::DeleteWithRetry(copy, false, &attempts), os::kOk); });
  EXPECT_FALSE(os::PathExists(copy));
}

}  // namespace
