// Starting programs, restarting Windows and the machine's description in the
// log.
#include <gtest/gtest.h>

#include "log/setup_log.h"
#include "os/restart.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "winops/system_ops.h"

namespace {

// The log and the settings record are shared by the whole process, so each test starts with no
// entries and gives the machine back afterwards.
class SystemOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { TheLog().ClearEntries(); }
  void TearDown() override {
    if (vtest::IsHost()) {
      // The machine is reset first because the settings record is built from it. The other order
      // would carry the last test's Windows into the next one.
      vtest::ResetMachine();
      TheSettings() = SGW32P();
    }
  }
  static bool Logged(const std::string& text) {
    for (const LogEntry& entry : TheLog().Entries())
      if (entry.text == text) return true;
    return false;
  }
  // Returns the first entry that begins with the prefix, or an empty string when there is none. It
  // serves lines whose remainder depends on the machine; Logged needs the exact text.
  static std::string LineStarting(const std::string& prefix) {
    for (const LogEntry& entry : TheLog().Entries())
      if (entry.text.rfind(prefix, 0) == 0) return entry.text;
    return {};
  }
  // A machine of another Windows, and the settings record built on it.
  static void Machine(const char* ini) {
    vtest::ConfigureMachine(ini);
    TheSettings() = SGW32P();
  }
};

TEST_F(SystemOpsTest, RunProcessWaitsForTheExitCode) {
  std::string child = "\"" + vtest::TestProgram("os_test_child") + "\"";
  // A value the child does not return, so a code that was never written can be told from a real
  // one.
  std::uint32_t code = 7;
  ASSERT_TRUE(RunProcess(child + " exit 0x20000010", true, true, &code, true));
  // The full 32 bits must come through. Cut to one byte, 0x20000010 would arrive as 0x10.
  EXPECT_EQ(code, 0x20000010u);
  EXPECT_TRUE(Logged("Executing:" + child + " exit 0x20000010"));
  EXPECT_TRUE(Logged("Executed:" + child + " exit 0x20000010"));
}

TEST_F(SystemOpsTest, RunProcessHidesThePasswordsOfTheRunInItsLines) {
  std::string child = "\"" + vtest::TestProgram("os_test_child") + "\"";
  // From here on each "Qx7" in a logged line is replaced: "-Qx7" becomes "-***", and in the
  // failing call "Qx7.exe" becomes "***.exe".
  TheLog().AddSecret("Qx7");
  ASSERT_TRUE(RunProcess(child + " exit 0 -Qx7", true, true, nullptr, true));
  EXPECT_FALSE(RunProcess("\"C:\\no\\such\\Qx7.exe\"", true, true, nullptr, true));
  EXPECT_TRUE(Logged("Executing:" + child + " exit 0 -***"));
  EXPECT_TRUE(Logged("Executed:" + child + " exit 0 -***"));
  EXPECT_EQ(LineStarting("ERROR:Not executed:"), "ERROR:Not executed:\"C:\\no\\such\\***.exe\", code:0x00000002");
  // SetUp only clears the entries. A new log drops the secret too, so later tests do not find
  // their lines masked.
  TheLog() = SetupLog();
}

TEST_F(SystemOpsTest, RunProcessWithoutWaitLeavesTheCodeAndWithoutLogSaysNothing) {
  std::string child = "\"" + vtest::TestProgram("os_test_child") + "\"";
  std::uint32_t code = 7;
  ASSERT_TRUE(RunProcess(child + " sleep 200", false, true, &code, false));
  // Without waiting there is no exit code yet, so the caller's 7 must stay.
  EXPECT_EQ(code, 7u);
  // With the last argument false, even a failed start leaves no line; the same call with true
  // below logs code 2, file not found.
  EXPECT_FALSE(RunProcess("\"C:\\no\\such\\program.exe\"", true, true, &code, false));
  EXPECT_TRUE(TheLog().Entries().empty());
  EXPECT_FALSE(RunProcess("\"C:\\no\\such\\program.exe\"", true, true, nullptr, true));
  EXPECT_EQ(LineStarting("ERROR:Not executed:"), "ERROR:Not executed:\"C:\\no\\such\\program.exe\", code:0x00000002");
}

TEST_F(SystemOpsTest, MachineDescription) {
  LogSystemInformation();
  EXPECT_EQ(LineStarting("Operating system: ").find("Operating system: Windows"), 0u);
  // The load figure changes from run to run, so only its place is checked: the first percent sign
  // must begin "% load. Phys:".
  EXPECT_EQ(LineStarting("Memory: ").find("% load. Phys:"), LineStarting("Memory: ").find('%'));
  EXPECT_FALSE(LineStarting("Computer WinName: ").empty());
  EXPECT_FALSE(LineStarting("Windows Net User: ").empty());
}

// A machine description and the two complete lines expected from it, compared without tolerance.
struct DescriptionCase {
  const char* ini;
  const char* line;
  const char* user;
};

class MachineDescriptions : public SystemOpsTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(MachineDescriptions, OperatingSystemAndUserLines) {
  VTEST_REQUIRE_HOST();
  Machine(GetParam().ini);
  LogSystemInformation();
  EXPECT_EQ(LineStarting("Operating system: "), GetParam().line);
  EXPECT_EQ(LineStarting("Windows Net User: "), GetParam().user);
}

// The cases cover the optional pieces. The 9x line has no "sp" part and shows its service pack in
// brackets; an empty service pack gives no brackets. ServerNT and amd64 add SERVER and AMD64. A
// domain is put before the user (OFFICE\bob), but not for SYSTEM of NT AUTHORITY. The last case
// names no user and gets the machine's default.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineDescriptions,
    ::testing::Values(
        DescriptionCase{"[Windows]\nVersion=4.10.2222\nPlatform=9x\nServicePack=A\n[Machine]\nUserName=anna\n",
                        "Operating system: Windows98 ver 4.10, build 2222 [A]", "Windows Net User: anna"},
        DescriptionCase{"[Windows]\nVersion=5.1.2600\nServicePack=Service Pack 3\nServicePackNumber=3.0\n"
                        "[Machine]\nComputerName=PC1\nUserName=bob\nUserDomain=OFFICE\n",
                        "Operating system: WindowsXP ver 5.1, build 2600, sp 3.0 [Service Pack 3]",
                        "Windows Net User: OFFICE\\bob"},
        DescriptionCase{"[Windows]\nVersion=5.2.3790\nServicePack=\nServicePackNumber=0.0\nProductType=ServerNT\n"
                        "Architecture=amd64\n[Machine]\nUserName=SYSTEM\nUserDomain=NT AUTHORITY\n",
                        "Operating system: Windows2003 ver 5.2, build 3790, sp 0.0 SERVER AMD64",
                        "Windows Net User: SYSTEM"},
        DescriptionCase{"[Windows]\nVersion=4.0.1381\nServicePack=Service Pack 6\nServicePackNumber=6.0\n",
                        "Operating system: WindowsNT ver 4.0, build 1381, sp 6.0 [Service Pack 6]",
                        "Windows Net User: VORDA-PC\\user"}));

struct RestartCase {
  const char* ini;
  const char* function;
};

class RestartCases : public SystemOpsTest, public ::testing::WithParamInterface<RestartCase> {};

// Only the emulated machine is ever asked to restart.
TEST_P(RestartCases, TheFunctionOfEachWindows) {
  VTEST_REQUIRE_HOST();
  Machine(GetParam().ini);
  // Set after Machine, which replaces the whole settings record. The 30 must come back as the
  // timeout of the request.
  TheSettings().m_dwRestartCountdown = 30;
  RestartWindows();
  std::vector<os::RestartRequest> requests;
  ASSERT_EQ(os::ReadRestartRequests(&requests), os::kOk);
  // Exactly one request: a second function must not be tried after the first was accepted.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].function, GetParam().function);
  // The functions express a restart differently, either by the reboot field or by a flag, and
  // either form counts.
  EXPECT_TRUE(requests[0].reboot || (requests[0].flags & os::kExitReboot));
  // ExitWindowsEx takes neither message nor timeout, so these fields are checked only for the
  // other two functions.
  if (requests[0].function != std::string("ExitWindowsEx")) {
    EXPECT_EQ(requests[0].message, "vorda! Setup requires Windows to be restarted.");
    EXPECT_EQ(requests[0].timeout, 30u);
    EXPECT_FALSE(requests[0].forceAppsClosed);
  }
  // Only this function takes a reason code.
  if (requests[0].function == std::string("InitiateSystemShutdownExA")) {
    EXPECT_EQ(requests[0].reason, 0x80040002u);
  }
  EXPECT_TRUE(Logged("Restart windows"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartCases,
                         ::testing::Values(RestartCase{"[Windows]\nVersion=5.1.2600\n", "InitiateSystemShutdownExA"},
                                           RestartCase{"[Windows]\nVersion=4.0.1381\n", "InitiateSystemShutdownA"},
                                           // Windows 2000 lacks the Ex function.
                                           RestartCase{"[Windows]\nVersion=5.0.2195\n", "ExitWindowsEx"},
                                           RestartCase{"[Windows]\nVersion=4.90.3000\nPlatform=9x\n", "ExitWindowsEx"}));

TEST_F(SystemOpsTest, EnablePrivilegeIsNothingOnThe9xLine) {
  VTEST_REQUIRE_HOST();
  Machine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  EXPECT_EQ(EnablePrivilege("SeBackupPrivilege"), 0u);
  // On 9x even a name that Windows XP refuses below gives 0, so success there does not mean that
  // the privilege exists.
  EXPECT_EQ(EnablePrivilege("NoSuchPrivilege"), 0u);
  Machine("[Windows]\nVersion=5.1.2600\n");
  EXPECT_EQ(EnablePrivilege("SeBackupPrivilege"), 0u);
  EXPECT_NE(EnablePrivilege("NoSuchPrivilege"), 0u);
}

}  // namespace
