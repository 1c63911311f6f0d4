// The INF installer: an install section's file and registry directives and
// a services section's services with their own registry entries. Wine's
// SetupAPI is real; the emulated machine interprets the sections.
#include "os/setup_inf.h"

#include <gtest/gtest.h>

#include <string>

#include "os/file.h"
#include "os/registry.h"
#include "os/service.h"
#include "os/system.h"
#include "support/test_machine.h"

namespace {

constexpr os::RegRoot kHklm = os::RegRoot::kLocalMachine;

const char kInf[] =
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"\r\n"
    "[DestinationDirs]\r\n"
    "DefaultDestDir = 12\r\n"
    "Test.Files = 12\r\n"
    "[Test.Install]\r\n"
    "CopyFiles = Test.Files\r\n"
    "AddReg = Test.Reg\r\n"
    "[Test.Uninstall]\r\n"
    "DelFiles = Test.Files\r\n"
    "DelReg = Test.Reg\r\n"
    "[Test.Install.Services]\r\n"
    "AddService = %Name%,,Test.Service\r\n"
    "[Test.Uninstall.Services]\r\n"
    "DelService = %Name%,0x200\r\n"
    "[Test.Service]\r\n"
    "DisplayName = \"%Name% driver\"\r\n"
    "ServiceBinary = %12%\\vordainf.sys\r\n"
    "ServiceType = 1\r\n"
    "StartType = 3\r\n"
    "ErrorControl = 1\r\n"
    "LoadOrderGroup = \"Vorda Test\"\r\n"
    "AddReg = Test.ServiceReg\r\n"
    "[Test.ServiceReg]\r\n"
    "HKR,\"Parameters\",\"Level\",0x00010001,7\r\n"
    "[Test.Reg]\r\n"
    "HKLM,\"Software\\VordaInfTest\",\"Text\",0x00000000,\"a, b\"\r\n"
    "HKLM,\"Software\\VordaInfTest\",\"Number\",0x00010001,0x2A\r\n"
    "[Test.Files]\r\n"
    "vordainf.sys\r\n"
    "[SourceDisksFiles]\r\n"
    "vordainf.sys = 1,,\r\n"
    "[SourceDisksNames]\r\n"
    "1 = \"disk\",,,\r\n"
    "[Strings]\r\n"
    "Name = \"VordaInfTest\"\r\n";

TEST(SetupInf, SectionsInstallFilesKeysAndServicesAndTakeThemAway) {
  ASSERT_EQ(os::LoadSetupApi(), os::kOk);
  const std::string dir = vtest::ScratchFolder();
  ASSERT_EQ(os::WriteWholeFile(dir + "\\test.inf", kInf), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(dir + "\\vordainf.sys", "driver"), os::kOk);
  os::InfFile inf;
  ASSERT_EQ(os::InfFile::Open(dir + "\\test.inf", &inf), os::kOk);
  ASSERT_EQ(inf.InstallSection("Test.Install", os::kSpinstAll, os::kSpCopyNewerOrSame), os::kOk);
  ASSERT_EQ(inf.InstallServices("Test.Install.Services", 0), os::kOk);

  std::string copied;
  const std::string target = os::SystemDirectory() + "\\drivers\\vordainf.sys";
  EXPECT_TRUE(os::ReadWholeFile(target, &copied));
  EXPECT_EQ(copied, "driver");
  os::RegKey key;
  ASSERT_EQ(os::RegKey::Open(kHklm, "Software\\VordaInfTest", os::kKeyRead, &key), os::kOk);
  std::string text;
  std::uint32_t number = 0;
  EXPECT_EQ(key.GetString("Text", &text), os::kOk);
  EXPECT_EQ(text, "a, b");
  EXPECT_EQ(key.GetDword("Number", &number), os::kOk);
  EXPECT_EQ(number, 42u);
  os::ServiceConfig config;
  ASSERT_EQ(os::QueryServiceConfig("VordaInfTest", &config), os::kOk);
  EXPECT_EQ(config.serviceType, 1u);
  EXPECT_EQ(config.startType, 3u);
  EXPECT_EQ(config.loadOrderGroup, "Vorda Test");
  EXPECT_EQ(config.displayName, "VordaInfTest driver");
  ASSERT_EQ(os::RegKey::Open(kHklm, "SYSTEM\\CurrentControlSet\\Services\\VordaInfTest\\Parameters",
                             os::kKeyRead, &key),
            os::kOk);
  EXPECT_EQ(key.GetDword("Level", &number), os::kOk);
  EXPECT_EQ(number, 7u);
  key = os::RegKey();

  ASSERT_EQ(inf.InstallSection("Test.Uninstall", os::kSpinstAll, 0), os::kOk);
  ASSERT_EQ(inf.InstallServices("Test.Uninstall.Services", 0), os::kOk);
  EXPECT_FALSE(os::PathExists(target));
  std::uint32_t state = 0;
  EXPECT_EQ(os::QueryServiceState("VordaInfTest", &state), os::kErrorServiceDoesNotExist);
  ASSERT_EQ(os::RegKey::Open(kHklm, "Software\\VordaInfTest", os::kKeyRead, &key), os::kOk);
  EXPECT_NE(key.GetString("Text", &text), os::kOk);
  key = os::RegKey();
  (void)os::RegKey::Root(kHklm).DeleteSubKey("Software\\VordaInfTest");
}

TEST(SetupInf, AFileThatIsNoInfIsRefusedAndAMissingSectionDoesNothing) {
  const std::string dir = vtest::ScratchFolder();
  ASSERT_EQ(os::WriteWholeFile(dir + "\\bad.inf", "just text\r\n"), os::kOk);
  os::InfFile inf;
  EXPECT_NE(os::InfFile::Open(dir + "\\bad.inf", &inf), os::kOk);
  EXPECT_NE(os::InfFile::Open(dir + "\\missing.inf", &inf), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(dir + "\\test.inf", kInf), os::kOk);
  ASSERT_EQ(os::InfFile::Open(dir + "\\test.inf", &inf), os::kOk);
  EXPECT_EQ(inf.InstallSection("No.Such.Section", os::kSpinstAll, 0), os::kOk);
}

}  // namespace
