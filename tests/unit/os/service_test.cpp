// Service states. Under Wine the service manager is real; the program side
// of a service is shown by the stand-in update service's scenario tests. On
// the emulated machine a service runs while its program does.
#include "os/service.h"

#include <gtest/gtest.h>

#include <string>

#include "os/clock.h"
#include "os/file.h"
#include "os/process.h"
#include "os/system.h"
#include "support/test_machine.h"

namespace {

std::string ServiceName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("VordaTest") + info->name() + std::to_string(os::CurrentProcessId());
}

bool WaitForFile(const std::string& path) {
  for (std::uint32_t start = os::TickCount(); os::TickCount() - start < 20000; os::Sleep(20))
    if (os::PathExists(path)) return true;
  return false;
}

TEST(Service, NotInstalled) {
  std::uint32_t state = 0;
  EXPECT_EQ(os::QueryServiceState(ServiceName(), &state), os::kErrorServiceDoesNotExist);
}

TEST(Service, HostServiceRunsWhileItsProgramDoes) {
  VTEST_REQUIRE_HOST();
  std::string name = ServiceName(), marker = vtest::ScratchFolder() + "\\marker";
  std::string child = "\"" + vtest::TestProgram("os_test_child") + "\" service ";
  os::Process service;
  ASSERT_EQ(os::Process::Start(child + name + " \"" + marker + "\"", {}, &service), os::kOk);
  ASSERT_TRUE(WaitForFile(marker));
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

}  // namespace
