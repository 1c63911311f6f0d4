// WMI instances: the deletion of one instance by its path. Wine has no
// Security Center namespace (0x8004100E), which the emulated machine's
// store of instances shows as it behaves on Windows.
#include "os/wmi.h"

#include <gtest/gtest.h>

#include "os/system.h"
#include "support/test_machine.h"

namespace {

const char kSecurityCenter[] = "\\\\.\\root\\SecurityCenter";

class WmiTest : public ::testing::Test {
 protected:
  void SetUp() override { os::InitializeCom(); }
  void TearDown() override { os::UninitializeCom(); }
};

TEST_F(WmiTest, HostInstancesAreDeletedOnceAndTheirAbsenceIsTold) {
  VTEST_REQUIRE_HOST();
  const char path[] = "AntiVirusProduct.instanceGuid=\"{11111111-2222-3333-4444-555555555555}\"";
  EXPECT_EQ(os::DeleteWmiInstance(kSecurityCenter, path), os::kWbemInvalidNamespace);
  ASSERT_EQ(os::PutWmiInstance(kSecurityCenter, path), os::kOk);
  EXPECT_TRUE(os::WmiInstanceExists("\\\\.\\ROOT\\securitycenter", path));
  EXPECT_EQ(os::DeleteWmiInstance(kSecurityCenter, path), 0);
  EXPECT_FALSE(os::WmiInstanceExists(kSecurityCenter, path));
  EXPECT_EQ(os::DeleteWmiInstance(kSecurityCenter, path), os::kWbemNotFound);
}

TEST_F(WmiTest, WineHasNoSecurityCenter) {
  if (vtest::IsHost()) GTEST_SKIP() << "Wine's answer";
  ASSERT_TRUE(os::EnsureCom());
  EXPECT_EQ(os::DeleteWmiInstance(kSecurityCenter, "AntiVirusProduct.instanceGuid=\"{x}\""),
            os::kWbemInvalidNamespace);
  // A namespace that exists answers for the instance itself.
  EXPECT_NE(os::DeleteWmiInstance("\\\\.\\root\\CIMV2", "Win32_VordaNothing.Name=\"x\""), 0);
}

}  // namespace
