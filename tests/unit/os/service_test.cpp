// The service control manager. Under Wine the manager is real and the
// service program is the test child's service mode; on the emulated machine
// the manager keeps its records beside the registry keys Windows keeps, and
// a service runs while its program does.
#include "os/service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/clock.h"
#include "os/file.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/system.h"
#include "support/machine_actions.h"
#include "support/test_machine.h"

namespace {

const std::string kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

std::string ServiceName(const std::string& suffix = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("VordaTest") + info->name() + suffix + std::to_string(os::CurrentProcessId());
}

bool WaitFor(const std::string& path) {
  for (std::uint32_t start = os::TickCount(); os::TickCount() - start < 20000; os::Sleep(20))
    if (os::PathExists(path)) return true;
  return false;
}

bool WaitForState(const std::string& name, std::uint32_t wanted) {
  for (std::uint32_t start = os::TickCount(); os::TickCount() - start < 20000; os::Sleep(50)) {
    std::uint32_t state = 0;
    if (os::QueryServiceState(name, &state) == os::kOk && state == wanted) return true;
  }
  return false;
}

bool WaitForGone(const std::string& name) {
  for (std::uint32_t start = os::TickCount(); os::TickCount() - start < 20000; os::Sleep(50)) {
    std::uint32_t state = 0;
    if (os::QueryServiceState(name, &state) == os::kErrorServiceDoesNotExist) return true;
  }
  return false;
}

// A service served by the test child, writing its marker once it runs.
os::ServiceConfig ChildService(const std::string& name, const std::string& marker) {
  os::ServiceConfig config;
  config.serviceType = os::kServiceOwnProcess;
  config.startType = os::kServiceDemandStart;
  config.binaryPath =
      "\"" + vtest::TestProgram("os_test_child") + "\" service " + name + " \"" + marker + "\"";
  config.displayName = name;
  return config;
}

TEST(Service, NotInstalled) {
  std::uint32_t state = 0;
  EXPECT_EQ(os::QueryServiceState(ServiceName(), &state), os::kErrorServiceDoesNotExist);
  os::ServiceConfig config;
  EXPECT_EQ(os::QueryServiceConfig(ServiceName(), &config), os::kErrorServiceDoesNotExist);
  EXPECT_EQ(os::DeleteService(ServiceName()), os::kErrorServiceDoesNotExist);
  EXPECT_EQ(os::StartService(ServiceName()), os::kErrorServiceDoesNotExist);
}

TEST(Service, CreatedReconfiguredWithNoChangeValuesAndDeleted) {
  const std::string name = ServiceName();
  os::ServiceConfig config;
  config.serviceType = os::kServiceOwnProcess | os::kServiceInteractiveProcess;
  config.startType = os::kServiceAutoStart;
  config.binaryPath = "\"C:\\Program Files\\Vorda Test\\svc.exe\" /service";
  config.loadOrderGroup = "ShellSvcGroup";
  config.dependencies = {"RpcSS", "Tcpip"};
  config.displayName = "Vorda test " + name;
  ASSERT_EQ(os::CreateService(name, config, ""), os::kOk);
  EXPECT_EQ(os::CreateService(name, config, ""), os::kErrorServiceExists);

  os::ServiceConfig read;
  ASSERT_EQ(os::QueryServiceConfig(name, &read), os::kOk);
  EXPECT_EQ(read.serviceType, config.serviceType);
  EXPECT_EQ(read.startType, config.startType);
  EXPECT_EQ(read.binaryPath, config.binaryPath);
  EXPECT_EQ(read.loadOrderGroup, "ShellSvcGroup");
  // Wine's QueryServiceConfigA reports no dependencies; the key has them.
  if (vtest::IsHost()) {
    EXPECT_EQ(read.dependencies, config.dependencies);
  }
  EXPECT_EQ(read.displayName, config.displayName);
  EXPECT_EQ(read.account, "LocalSystem");
  // The manager keeps the configuration where Windows keeps it.
  os::RegKey key;
  ASSERT_EQ(os::RegKey::Open(os::RegRoot::kLocalMachine, kServicesKey + name, os::kKeyRead, &key),
            os::kOk);
  std::string image;
  EXPECT_EQ(key.GetString("ImagePath", &image), os::kOk);
  EXPECT_EQ(image, config.binaryPath);
  auto dependOnService = [&]() {
    // Room for what Wine appends after the list too (its length varies).
    std::uint32_t type = 0, size = 4096;
    std::string data(size, '\0');
    EXPECT_EQ(key.QueryValue("DependOnService", &type, data.data(), &size), os::kOk);
    EXPECT_EQ(type, os::kRegMultiSz);
    data.resize(size);
    return data;
  };
  // Wine's service manager stores the list with bytes of its own after the
  // first entry's end.
  if (vtest::IsHost()) {
    EXPECT_EQ(dependOnService(), std::string("RpcSS\0Tcpip\0\0", 13));
  } else {
    EXPECT_EQ(dependOnService().substr(0, 6), std::string("RpcSS\0", 6));
  }

  // Only what is given changes.
  os::ServiceConfigChange change;
  change.startType = os::kServiceDemandStart;
  change.dependencies = std::vector<std::string>{"RpcSS"};
  change.loadOrderGroup = std::string();
  ASSERT_EQ(os::ChangeServiceConfig(name, change), os::kOk);
  ASSERT_EQ(os::QueryServiceConfig(name, &read), os::kOk);
  EXPECT_EQ(read.startType, os::kServiceDemandStart);
  if (vtest::IsHost()) {
    EXPECT_EQ(dependOnService(), std::string("RpcSS\0\0", 7));
  } else {
    EXPECT_EQ(dependOnService().substr(0, 6), std::string("RpcSS\0", 6));
  }
  EXPECT_EQ(read.loadOrderGroup, "");
  EXPECT_EQ(read.serviceType, config.serviceType);
  EXPECT_EQ(read.binaryPath, config.binaryPath);
  EXPECT_EQ(read.displayName, config.displayName);

  std::uint32_t state = 0;
  ASSERT_EQ(os::QueryServiceState(name, &state), os::kOk);
  EXPECT_EQ(state, os::kServiceStopped);
  ASSERT_EQ(os::DeleteService(name), os::kOk);
  EXPECT_TRUE(WaitForGone(name));
  EXPECT_NE(os::RegKey::Open(os::RegRoot::kLocalMachine, kServicesKey + name, os::kKeyRead, &key),
            os::kOk);
}

TEST(Service, StartedStoppedAndDeletedWhileRunning) {
  const std::string name = ServiceName(), marker = vtest::ScratchFolder() + "\\marker";
  ASSERT_EQ(os::CreateService(name, ChildService(name, marker), ""), os::kOk);
  ASSERT_EQ(os::StartService(name), os::kOk);
  ASSERT_TRUE(WaitFor(marker));
  ASSERT_TRUE(WaitForState(name, os::kServiceRunning));
  EXPECT_EQ(os::StartService(name), os::kErrorServiceAlreadyRunning);

  // Deleted while it runs: the service stays, marked, until it stops.
  ASSERT_EQ(os::DeleteService(name), os::kOk);
  std::uint32_t state = 0;
  EXPECT_EQ(os::QueryServiceState(name, &state), os::kOk);
  os::ServiceConfigChange change;
  change.startType = os::kServiceAutoStart;
  EXPECT_EQ(os::ChangeServiceConfig(name, change), os::kErrorServiceMarkedForDelete);
  EXPECT_EQ(os::CreateService(name, ChildService(name, marker), ""),
            os::kErrorServiceMarkedForDelete);

  os::ServiceStatus status;
  ASSERT_EQ(os::StopService(name, &status), os::kOk);
  EXPECT_TRUE(status.state == os::kServiceStopPending || status.state == os::kServiceStopped);
  EXPECT_TRUE(WaitFor(marker + ".stopped"));
  EXPECT_TRUE(WaitForGone(name));
  // Now the name is free again.
  ASSERT_EQ(os::CreateService(name, ChildService(name, marker), ""), os::kOk);
  ASSERT_EQ(os::DeleteService(name), os::kOk);
}

TEST(Service, StopOfAStoppedServiceIsRefused) {
  const std::string name = ServiceName();
  ASSERT_EQ(os::CreateService(name, ChildService(name, "C:\\nowhere"), ""), os::kOk);
  os::ServiceStatus status;
  EXPECT_EQ(os::StopService(name, &status), os::kErrorServiceNotActive);
  ASSERT_EQ(os::DeleteService(name), os::kOk);
}

TEST(Service, HostAccountsAreCheckedAndAServiceWithoutProgramRunsAsARecord) {
  // Wine accepts any account name; Windows and the emulated machine know
  // theirs.
  VTEST_REQUIRE_HOST();
  const std::string name = ServiceName();
  os::ServiceConfig config = ChildService(name, "C:\\nowhere");
  config.account = "VORDA-PC\\nobody";
  EXPECT_EQ(os::CreateService(name, config, "secret"), os::kErrorInvalidServiceAccount);
  config.account = ".\\Administrator";
  ASSERT_EQ(os::CreateService(name, config, "secret"), os::kOk);
  os::ServiceConfigChange change;
  change.account = std::string("nobody");
  EXPECT_EQ(os::ChangeServiceConfig(name, change), os::kErrorInvalidServiceAccount);

  // A program file that is no host program: the start is the record's.
  change = os::ServiceConfigChange();
  change.binaryPath = std::string("C:\\Program Files\\x\\zohServ.exe");
  ASSERT_EQ(os::ChangeServiceConfig(name, change), os::kOk);
  ASSERT_EQ(os::StartService(name), os::kOk);
  std::uint32_t state = 0;
  ASSERT_EQ(os::QueryServiceState(name, &state), os::kOk);
  EXPECT_EQ(state, os::kServiceRunning);
  os::ServiceStatus status;
  ASSERT_EQ(os::StopService(name, &status), os::kOk);
  EXPECT_EQ(status.state, os::kServiceStopped);
  ASSERT_EQ(os::DeleteService(name), os::kOk);
}

TEST(Service, HostServiceRunsWhileItsProgramDoes) {
  VTEST_REQUIRE_HOST();
  std::string name = ServiceName(), marker = vtest::ScratchFolder() + "\\marker";
  std::string child = "\"" + vtest::TestProgram("os_test_child") + "\" service ";
  os::Process service;
  ASSERT_EQ(os::Process::Start(child + name + " \"" + marker + "\"", {}, &service), os::kOk);
  ASSERT_TRUE(WaitFor(marker));
  std::uint32_t state = 0;
  ASSERT_EQ(os::QueryServiceState(name, &state), os::kOk);
  EXPECT_EQ(state, os::kServiceRunning);
  // Names ignore case; a second program cannot serve the same service.
  ASSERT_EQ(os::QueryServiceState("vordatest" + name.substr(9), &state), os::kOk);
  EXPECT_EQ(state, os::kServiceRunning);
  os::Process second;
  ASSERT_EQ(os::Process::Start(child + name + " \"" + marker + "2\"", {}, &second), os::kOk);
  ASSERT_EQ(second.Wait(20000), os::kOk);
  std::uint32_t code = 0;
  ASSERT_EQ(second.GetExitCode(&code), os::kOk);
  EXPECT_EQ(code, os::kErrorServiceAlreadyRunning);

  ASSERT_EQ(service.Terminate(1), os::kOk);
  ASSERT_EQ(service.Wait(20000), os::kOk);
  ASSERT_EQ(os::QueryServiceState(name, &state), os::kOk);
  EXPECT_EQ(state, os::kServiceStopped);  // still installed
}

// A driver written only as registry keys is unknown to the manager until
// the system starts again. Wine's manager reads the keys when its server
// starts cold, which a test running inside the prefix cannot bring about:
// the restart is shown on the emulated machine, the refusal before it on
// both.
TEST(Service, DriverKeysWrittenDirectlyAreKnownAfterTheRestart) {
  const std::string name = ServiceName();
  os::RegKey key;
  ASSERT_EQ(
      os::RegKey::Create(os::RegRoot::kLocalMachine, kServicesKey + name, os::kKeyAllAccess, &key),
      os::kOk);
  ASSERT_EQ(key.SetDword("Type", os::kServiceKernelDriver), os::kOk);
  ASSERT_EQ(key.SetDword("Start", os::kServiceDemandStart), os::kOk);
  ASSERT_EQ(key.SetDword("ErrorControl", 1), os::kOk);
  ASSERT_EQ(key.SetString("ImagePath", "system32\\drivers\\" + name + ".sys", os::kRegExpandSz),
            os::kOk);
  key = os::RegKey();
  os::ServiceConfig config;
  EXPECT_EQ(os::QueryServiceConfig(name, &config), os::kErrorServiceDoesNotExist);
  std::uint32_t state = 0;
  EXPECT_EQ(os::QueryServiceState(name, &state), os::kErrorServiceDoesNotExist);
  if (!vtest::IsHost()) {
    ASSERT_TRUE(os::RegKey::Root(os::RegRoot::kLocalMachine).DeleteSubKey(kServicesKey + name) ==
                os::kOk);
    return;
  }
  ASSERT_EQ(vtest::RestartMachine(), os::kOk);
  ASSERT_EQ(os::QueryServiceConfig(name, &config), os::kOk);
  EXPECT_EQ(config.serviceType, os::kServiceKernelDriver);
  EXPECT_EQ(config.startType, os::kServiceDemandStart);
  ASSERT_EQ(os::DeleteService(name), os::kOk);
  EXPECT_TRUE(WaitForGone(name));
}

}  // namespace
