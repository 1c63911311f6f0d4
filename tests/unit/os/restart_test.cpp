// Privileges of the process token, and restart requests: recorded on the
// emulated machine, never carried out. Under Wine the shutdown functions are
// called only with a remote machine that does not exist.
#include "os/restart.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/security.h"
#include "os/system.h"
#include "support/test_machine.h"

namespace {

// Two queries on one open token show the switch in both directions. The second answer, false, also
// proves that the query writes its result, because the variable still holds true from the first.
TEST(Privileges, EnableAndDisableByName) {
  os::AccessToken token;
  ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
  bool enabled = true;
  ASSERT_EQ(token.SetPrivilege("SeShutdownPrivilege", true), os::kOk);
  ASSERT_EQ(token.IsPrivilegeEnabled("SeShutdownPrivilege", &enabled), os::kOk);
  EXPECT_TRUE(enabled);
  ASSERT_EQ(token.SetPrivilege("SeShutdownPrivilege", false), os::kOk);
  ASSERT_EQ(token.IsPrivilegeEnabled("SeShutdownPrivilege", &enabled), os::kOk);
  EXPECT_FALSE(enabled);
  // A name the system does not know has its own error. It differs from kErrorNotAllAssigned, which
  // the next test gets for a known privilege that the token lacks.
  EXPECT_EQ(token.SetPrivilege("SeNoSuchPrivilege", true), os::kErrorNoSuchPrivilege);
}

TEST(Privileges, HostUserWithoutAdministratorRights) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Machine]\nAdministrator=0\n");
  EXPECT_FALSE(os::IsUserAdministrator());
  os::AccessToken token;
  ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
  // Windows' AdjustTokenPrivileges reports success even when the token lacks the privilege and
  // tells the truth only through the last error. The wrapper has to turn that into a result of its
  // own.
  EXPECT_EQ(token.SetPrivilege("SeBackupPrivilege", true), os::kErrorNotAllAssigned);
  EXPECT_EQ(token.SetPrivilege("SeShutdownPrivilege", true), os::kOk);  // every user has it
  // Privileges belong to the process token, not to this object, so the change would outlive the
  // test. HostRecordsRequestsWithTheirArguments starts by expecting that the privilege is off.
  token.SetPrivilege("SeShutdownPrivilege", false);
  vtest::ResetMachine();
  EXPECT_TRUE(os::IsUserAdministrator());
}

TEST(Privileges, TokenElevationAndAdministratorsGroup) {
  os::AccessToken token;
  ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
  bool elevated = false, member = false;
  // Wine's user is an elevated administrator; so is the emulated default user.
  ASSERT_EQ(token.IsElevated(&elevated), vtest::IsHost() ? os::kErrorInvalidParameter : os::kOk);
  // The default host machine is XP, which cannot answer the elevation question. The value is
  // therefore checked only where the query succeeded.
  if (!vtest::IsHost()) {
    EXPECT_TRUE(elevated);
  }
  ASSERT_EQ(token.HasGroup(os::AdministratorsSid(), &member), os::kOk);
  EXPECT_TRUE(member);
  // S-1-5-32-999 differs from the Administrators identifier, S-1-5-32-544, in its last number
  // only, so a match on the first parts would fail here. The true left in member shows that a "no"
  // is written too.
  ASSERT_EQ(token.HasGroup(os::Sid(5, {32, 999}), &member), os::kOk);
  EXPECT_FALSE(member);
}

TEST(Privileges, HostTokenOfVistaUsers) {
  VTEST_REQUIRE_HOST();
  struct Case {
    const char* machine;
    bool elevated, administrators;
  };
  for (const Case& c :
       {Case{"[Windows]\nVersion=6.0.6002\n", true, true},
        Case{"[Windows]\nVersion=6.1.7601\n[Machine]\nAdministrator=0\n", false, false}}) {
    vtest::ConfigureMachine(c.machine);
    // Opened anew in each round and after the configuration, so the token describes the user of
    // this case.
    os::AccessToken token;
    ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
    // Both start as the opposite of the expected answer, so a query that returns kOk without
    // writing anything fails the test.
    bool elevated = !c.elevated, member = !c.administrators;
    ASSERT_EQ(token.IsElevated(&elevated), os::kOk) << c.machine;
    EXPECT_EQ(elevated, c.elevated) << c.machine;
    ASSERT_EQ(token.HasGroup(os::AdministratorsSid(), &member), os::kOk);
    EXPECT_EQ(member, c.administrators) << c.machine;
    // From Vista on session 0 is kept for services, and the first user to log on gets session 1.
    EXPECT_EQ(os::CurrentSessionId(), 1u) << c.machine;
  }
  vtest::ResetMachine();
  EXPECT_EQ(os::CurrentSessionId(), 0u);  // XP: the console user shares session 0
}

// No version is configured, so Wine and the default host machine must both offer the two
// functions. HostFunctionsFollowTheWindowsVersion covers systems that lack them.
TEST(Restart, ShutdownFunctionsAreFoundByName) {
  EXPECT_TRUE(os::HasShutdownFunction(os::ShutdownFunction::kInitiateSystemShutdown));
  EXPECT_TRUE(os::HasShutdownFunction(os::ShutdownFunction::kInitiateSystemShutdownEx));
}

// A computer that does not exist cannot be shut down; on the host the call
// is refused, Wine's function is a stub that reports success.
TEST(Restart, RemoteMachineThatDoesNotExist) {
  os::Error error =
      os::InitiateSystemShutdownEx("\\\\vorda-no-such-host", "test", 600, false, true, 0x80040002);
  if (vtest::IsHost()) {
    EXPECT_EQ(error, os::kErrorBadNetPath);
  }
  std::vector<os::RestartRequest> requests;
  if (vtest::IsHost()) {
    ASSERT_EQ(os::ReadRestartRequests(&requests), os::kOk);
    // A refused request leaves no record.
    EXPECT_TRUE(requests.empty());
  } else {
    EXPECT_EQ(os::ReadRestartRequests(&requests), os::kErrorNotSupported);
  }
}

// The same two calls are made without and then with the privilege. Only the second pair may appear
// in the record, in the order of the calls.
TEST(Restart, HostRecordsRequestsWithTheirArguments) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Windows]\nVersion=5.1.2600\n");
  // Without the shutdown privilege the system refuses, as on Windows.
  EXPECT_EQ(os::InitiateSystemShutdownEx("", "restart", 30, false, true, 0x80040002),
            os::kErrorPrivilegeNotHeld);
  EXPECT_EQ(os::ExitWindows(os::kExitReboot, 0), os::kErrorPrivilegeNotHeld);
  os::AccessToken token;
  ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
  ASSERT_EQ(token.SetPrivilege("SeShutdownPrivilege", true), os::kOk);
  ASSERT_EQ(os::InitiateSystemShutdownEx("", "vorda! Setup requires Windows to be restarted.", 30,
                                         false, true, 0x80040002),
            os::kOk);
  ASSERT_EQ(os::ExitWindows(os::kExitReboot, 0), os::kOk);
  token.SetPrivilege("SeShutdownPrivilege", false);
  std::vector<os::RestartRequest> requests;
  ASSERT_EQ(os::ReadRestartRequests(&requests), os::kOk);
  // Four calls were made, but the two refused ones are not counted.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].function, "InitiateSystemShutdownExA");
  EXPECT_EQ(requests[0].message, "vorda! Setup requires Windows to be restarted.");
  EXPECT_EQ(requests[0].timeout, 30u);
  // The call passed false, true: first whether programs are forced to close, then whether to
  // reboot. Checking both fields reveals a swap of the two.
  EXPECT_TRUE(requests[0].reboot);
  EXPECT_FALSE(requests[0].forceAppsClosed);
  EXPECT_EQ(requests[0].reason, 0x80040002u);
  EXPECT_EQ(requests[0].processId, os::CurrentProcessId());
  EXPECT_EQ(requests[1].function, "ExitWindowsEx");
  EXPECT_EQ(requests[1].flags, os::kExitReboot);
  vtest::ResetMachine();
}

TEST(Restart, HostFunctionsFollowTheWindowsVersion) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine(
      "[Windows]\nVersion=5.0.2195\nWindowsFolder=C:\\WINNT\n");  // 2000: no ...ExA
  EXPECT_TRUE(os::HasShutdownFunction(os::ShutdownFunction::kInitiateSystemShutdown));
  EXPECT_FALSE(os::HasShutdownFunction(os::ShutdownFunction::kInitiateSystemShutdownEx));
  // The privilege is not enabled here either, yet the missing function is what gets reported, not
  // kErrorPrivilegeNotHeld.
  EXPECT_EQ(os::InitiateSystemShutdownEx("", "x", 0, false, true, 0), os::kErrorProcNotFound);
  vtest::ConfigureMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  EXPECT_FALSE(os::HasShutdownFunction(os::ShutdownFunction::kInitiateSystemShutdown));
  EXPECT_EQ(os::ExitWindows(os::kExitReboot, 0), os::kOk);  // no privileges on the 9x line
  std::vector<os::RestartRequest> requests;
  ASSERT_EQ(os::ReadRestartRequests(&requests), os::kOk);
  // Only ExitWindows is recorded; the call that found no function under Windows 2000 added
  // nothing.
  EXPECT_EQ(requests.size(), 1u);
  vtest::ResetMachine();
}

}  // namespace
