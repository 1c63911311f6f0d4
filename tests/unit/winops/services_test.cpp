// The product's services on the service manager: what an installation
// leaves in the service database, the reconfiguration of existing services,
// the account rule, the 9x line's RunServices values, the pause of the
// self-protection around every change, and a service still marked for
// deletion. Under Wine the manager is real (accounts and account rights are
// the emulated machine's: Wine takes any name and keeps no rights).
#include "winops/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/file.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/security.h"
#include "os/service.h"
#include "os/shell.h"
#include "product/product.h"
#include "support/test_machine.h"
#include "winops/base/registry_ops.h"
#include "winops_fixture.h"

namespace {

constexpr os::RegRoot kHklm = os::RegRoot::kLocalMachine;
const std::string kServices = "SYSTEM\\CurrentControlSet\\Services\\";
const char* const kProductServices[] = {"vorda! Antivirus", "mrkUpdSv", "vorda! Mail Scanner",
                                        "vorda! Web Scanner"};

class ServicesTest : public wtest::WinopsTest {
 protected:
  void SetUp() override {
    WinopsTest::SetUp();
    Clean();
    Prepare();
  }
  void TearDown() override {
    StopDevice();
    Clean();
    WinopsTest::TearDown();
  }
  // The record of a run installing into the scratch folder, with the
  // standard shield selected.
  void Prepare() {
    SGW32P& sg = TheSettings();
    sg.m_strInstallFolder = m_dir + "\\Vorda4";
    sg.m_strSourceFolder = m_dir + "\\sfx";
    sg.m_dwOperation = INST_OP_INSTALL;
    Product& product = TheProduct();
    product.m_selection.ClearAll();
    product.SelectComponent(product.m_selection,
                            static_cast<std::uint32_t>(FindComponent("ed_std_res_std")),
                            sg.ProductEnvironment());
  }
  static void Clean() {
    for (const char* name : kProductServices) {
      os::ServiceStatus status;
      if (os::StopService(name, &status) == os::kOk)
        for (int i = 0; i < 100 && IsServiceRunning(name); ++i) os::Sleep(50);
      (void)os::DeleteService(name);
      (void)DeleteRegKeyTree(kHklm, kServices + name);
    }
    (void)DeleteRegKeyTree(kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices");
    (void)DeleteStartupEntryValue("vorda! Setup");
  }
  static void DeleteStartupEntryValue(const char* name) {
    (void)DeleteRegValue(kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", name);
  }

  // The self-protection stand-in, active or not, recording which product
  // service keys exist at each request.
  void StartDevice(bool active) {
    m_strDeviceLog = m_dir + "\\device.log";
    const std::string line = "\"" + vtest::TestProgram("self_protection") + "\" \"" +
                             m_strDeviceLog + "\" " + (active ? "1" : "0") +
                             " \"vorda! Antivirus;mrkUpdSv\"";
    ASSERT_EQ(os::Process::Start(line, {}, &m_device), os::kOk);
    for (std::uint32_t start = os::TickCount(); os::TickCount() - start < 20000; os::Sleep(20))
      if (os::PathExists(m_strDeviceLog + ".ready")) return;
    FAIL() << "the self-protection stand-in did not start";
  }
  void StopDevice() {
    if (!m_device.IsOpen()) return;
    (void)m_device.Terminate(0);
    (void)m_device.Wait(20000);
    m_device.Close();
  }
  std::vector<std::string> DeviceLog() const {
    std::vector<std::string> lines;
    std::string text = Read(m_strDeviceLog);
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
    }
    return lines;
  }

  static os::ServiceConfig Config(const char* name) {
    os::ServiceConfig config;
    EXPECT_EQ(os::QueryServiceConfig(name, &config), os::kOk) << name;
    return config;
  }
  static std::string Value(const std::string& key, const char* value) {
    std::string text;
    (void)GetRegString(kHklm, key, value, &text, 1024, false);
    return text;
  }
  std::string Program(const char* name) const { return "\"" + m_dir + "\\Vorda4\\" + name + "\""; }

  os::Process m_device;
  std::string m_strDeviceLog;
};

TEST(QuoteCommandLine, QuotesThePathUpToEachProgramName) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"C:\\Program Files\\Vorda4\\zohMaiSv.exe /service",
       "\"C:\\Program Files\\Vorda4\\zohMaiSv.exe\" /service"},
      {"C:\\Vorda4\\zohServ.EXE", "\"C:\\Vorda4\\zohServ.EXE\""},
      {"\"C:\\a b\\x.exe\" /y", "\"C:\\a b\\x.exe\" /y"},
      {"C:\\no program", "\"C:\\no program"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteCommandLine(c.given), c.stored) << c.given;
}

TEST_F(ServicesTest, AnInstallationLeavesBothServicesAsTheProductDescribesThem) {
  ASSERT_EQ(InstallProductServices(), 0u);
  const os::ServiceConfig main = Config("vorda! Antivirus");
  EXPECT_EQ(main.displayName, "vorda! Antivirus");
  EXPECT_EQ(main.binaryPath, Program("zohServ.exe"));
  EXPECT_EQ(main.startType, os::kServiceAutoStart);
  EXPECT_EQ(main.serviceType, os::kServiceOwnProcess | os::kServiceInteractiveProcess);
  EXPECT_EQ(main.loadOrderGroup, "ShellSvcGroup");
  EXPECT_EQ(main.account, "LocalSystem");
  EXPECT_EQ(Value(kServices + "vorda! Antivirus", "Description"),
            "Manages and implements vorda! antivirus services for this computer. This includes "
            "the resident protection, the virus chest and the scheduler.");
  // The emulated machine is XP without the filter manager: the legacy monitor.
  std::string depends(64, '\0');
  std::uint32_t type = 0, size = 64;
  os::RegKey key;
  ASSERT_EQ(os::RegKey::Open(kHklm, kServices + "vorda! Antivirus", os::kKeyRead, &key), os::kOk);
  ASSERT_EQ(key.QueryValue("DependOnService", &type, depends.data(), &size), os::kOk);
  EXPECT_EQ(depends.substr(0, 8), std::string("mrkMon2\0", 8));
  if (vtest::IsHost()) {
    EXPECT_EQ(depends.substr(0, size), std::string("mrkMon2\0RpcSS\0\0", 15));
  }

  const os::ServiceConfig update = Config("mrkUpdSv");
  EXPECT_EQ(update.displayName, "vorda! iUPD4 Control Service");
  EXPECT_EQ(update.binaryPath, Program("mrkUpdSv.exe"));
  EXPECT_EQ(update.startType, os::kServiceAutoStart);
  EXPECT_EQ(Value(kServices + "mrkUpdSv", "Description"),
            "Provides automatic updating for the vorda! antivirus.");
  EXPECT_TRUE(TheSettings().m_bNeedReboot);
  EXPECT_TRUE(
      Logged(kLogVrb, kLogSystem, "Reboot set by non-installed service \"vorda! Antivirus\""));
}

TEST_F(ServicesTest, AnExistingServiceIsReconfiguredNotRecreatedAndKeepsAnAccountGivenElsewhere) {
  ASSERT_EQ(InstallProductServices(), 0u);
  // An administrator gave the main service an account of its own.
  os::ServiceConfigChange change;
  change.account = std::string(vtest::IsHost() ? ".\\Administrator" : "VORDA-PC\\somebody");
  change.password = std::string("secret");
  change.serviceType = os::kServiceOwnProcess;
  ASSERT_EQ(os::ChangeServiceConfig("vorda! Antivirus", change), os::kOk);
  const std::string account = Config("vorda! Antivirus").account;

  TheSettings() = SGW32P();
  TheLog().ClearEntries();
  Prepare();
  TheSettings().m_dwOperation = INST_OP_UPDATE_INSTALL_PACKAGES;
  TheSettings().m_bLateServiceStart = true;
  ASSERT_EQ(InstallProductServices(), 0u);
  EXPECT_FALSE(TheSettings().m_bNeedReboot);
  EXPECT_FALSE(
      Logged(kLogVrb, kLogSystem, "Service vorda! Antivirus NOT updated, error code: 0x00000000"));
  const os::ServiceConfig main = Config("vorda! Antivirus");
  EXPECT_EQ(main.account, account);
  EXPECT_EQ(main.serviceType, os::kServiceOwnProcess);
  // "LateServiceStart": no load-order group.
  EXPECT_EQ(main.loadOrderGroup, "");
  EXPECT_TRUE(Logged(kLogVrb, kLogSystem, "Service vorda! Antivirus updated"));
}

TEST_F(ServicesTest, HostTheAccountRuleGivesAndTakesBackTheRights) {
  // Wine takes any account and keeps no account rights.
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Users]\nsvcuser=S-1-5-21-1-2-3-1010\n");
  TheSettings() = SGW32P();
  Prepare();
  SGW32P& sg = TheSettings();
  sg.m_strServiceAccount = "svcuser";
  sg.m_strServicePassword = "pw";
  sg.m_strUpdSvcAccount = "svcuser";
  // Without an administrator's file the account is not taken.
  ASSERT_EQ(InstallProductServices(), 0u);
  EXPECT_EQ(Config("vorda! Antivirus").account, "LocalSystem");
  Clean();

  ASSERT_EQ(os::CreateDirectory(m_dir + "\\sfx"), os::kOk);
  Write(m_dir + "\\sfx\\admin.ini", "[Admin]\r\nSvcAccount=svcuser\r\n");
  ASSERT_EQ(InstallProductServices(), 0u);
  EXPECT_EQ(Config("vorda! Antivirus").account, "VORDA-PC\\svcuser");
  EXPECT_EQ(Config("vorda! Antivirus").serviceType, os::kServiceOwnProcess);
  EXPECT_EQ(Config("mrkUpdSv").account, "VORDA-PC\\svcuser");
  os::Sid sid;
  ASSERT_TRUE(os::Sid::FromString("S-1-5-21-1-2-3-1010", &sid));
  auto rights = [&]() {
    os::LsaPolicy policy;
    std::vector<std::u16string> held;
    EXPECT_EQ(policy.Open(os::kPolicyLookupNames), os::kOk);
    (void)policy.EnumerateAccountRights(sid, &held);
    return held;
  };
  std::vector<std::u16string> held = rights();
  for (const char16_t* right : {u"SeServiceLogonRight", u"SeTcbPrivilege",
                                u"SeIncreaseQuotaPrivilege", u"SeAssignPrimaryTokenPrivilege"})
    EXPECT_NE(std::find(held.begin(), held.end(), right), held.end());

  // A later run that names no account (an update) keeps the services'
  // accounts, and so their rights.
  sg.m_strServiceAccount.clear();
  sg.m_strUpdSvcAccount.clear();
  ASSERT_EQ(InstallProductServices(), 0u);
  EXPECT_EQ(Config("vorda! Antivirus").account, "VORDA-PC\\svcuser");
  EXPECT_EQ(rights().size(), held.size());

  sg.m_dwOperation = INST_OP_UNINSTALL;
  ASSERT_EQ(RemoveProductServices(), 0u);
  EXPECT_FALSE(ServiceExists("vorda! Antivirus"));
  EXPECT_FALSE(ServiceExists("mrkUpdSv"));
  EXPECT_TRUE(rights().empty());
}

TEST_F(ServicesTest, HostThe9xLineHasRunServicesValues) {
  VTEST_REQUIRE_HOST();
  UseMachine("[Windows]\nPlatform=9x\nVersion=4.10.2222\n");
  Prepare();
  ASSERT_EQ(InstallProductServices(), 0u);
  const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
  EXPECT_EQ(Value(run, "vorda!"), Program("zohServ.exe"));
  EXPECT_FALSE(RegValueExists(kHklm, run, "mrkUpdSv"));
  os::ServiceConfig config;
  EXPECT_EQ(os::QueryServiceConfig("vorda! Antivirus", &config), os::kErrorServiceDoesNotExist);
  EXPECT_EQ(StartServiceAndWait("vorda!"), 0u);
  TheSettings().m_dwOperation = INST_OP_UNINSTALL;
  ASSERT_EQ(RemoveProductServices(), 0u);
  EXPECT_FALSE(RegValueExists(kHklm, run, "vorda!"));
}

// The 9x line's mail wizard is reached through its link in the product's
// group: an installation makes it, a later run only where the group is
// still there, and the mail scanner's removal takes it away.
TEST_F(ServicesTest, HostThe9xLineHasTheMailWizardsLinkInTheProductsGroup) {
  VTEST_REQUIRE_HOST();
  UseMachine("[Windows]\nPlatform=9x\nVersion=4.10.2222\n");
  const std::string group = "C:\\WINDOWS\\Profiles\\user\\Start Menu\\Programs\\vorda! Antivirus";
  const std::string link = group + "\\Mail Protection Wizard.lnk";
  const struct {
    std::uint32_t operation;
    bool groupThere;
    bool made;
  } cases[] = {
      {INST_OP_INSTALL, false, true},
      {INST_OP_UPDATE_INSTALL_PACKAGES, false, false},
      {INST_OP_UPDATE_INSTALL_PACKAGES, true, true},
      {INST_OP_CHANGE, true, true},
  };
  for (const auto& c : cases) {
    Prepare();
    (void)os::DeleteFile(link);
    (void)os::RemoveDirectory(group);
    if (c.groupThere) {
      for (std::size_t at = group.find('\\', 3); at != std::string::npos;
           at = group.find('\\', at + 1))
        (void)os::CreateDirectory(group.substr(0, at));
      ASSERT_EQ(os::CreateDirectory(group), os::kOk);
    }
    SGW32P& sg = TheSettings();
    sg.m_dwOperation = c.operation;
    ASSERT_EQ(InstallMailScanner(), 0u);
    ASSERT_EQ(os::PathExists(link), c.made) << c.operation << c.groupThere;
    if (!c.made) continue;
    os::ShellLink loaded;
    ASSERT_EQ(os::LoadShellLink(link, &loaded), 0u);
    EXPECT_EQ(loaded.path, sg.m_strInstallFolder + "\\zohPopWz.exe");
    EXPECT_EQ(loaded.arguments, "");
    EXPECT_EQ(loaded.workingDirectory, sg.m_strInstallFolder);
    EXPECT_EQ(loaded.iconPath, sg.m_strInstallFolder + "\\zohPopWz.exe");
    sg.m_dwOperation = INST_OP_UNINSTALL;
    ASSERT_EQ(RemoveMailScanner(), 0u);
    EXPECT_FALSE(os::PathExists(link)) << c.operation;
  }
  (void)os::RemoveDirectory(group);
}

TEST_F(ServicesTest, ChangesLieBetweenOnePauseAndOneResumeOfAnActiveProtection) {
  StartDevice(true);
  ASSERT_EQ(InstallProductServices(), 0u);
  std::vector<std::string> expected = {"active\tvorda! Antivirus=0\tmrkUpdSv=0",
                                       "pause\tvorda! Antivirus=0\tmrkUpdSv=0",
                                       "resume\tvorda! Antivirus=1\tmrkUpdSv=1"};
  EXPECT_EQ(DeviceLog(), expected);
  TheSettings().m_dwOperation = INST_OP_UNINSTALL;
  os::WriteWholeFile(m_strDeviceLog, "");
  ASSERT_EQ(RemoveProductServices(), 0u);
  expected = {"active\tvorda! Antivirus=1\tmrkUpdSv=1", "pause\tvorda! Antivirus=1\tmrkUpdSv=1",
              "resume\tvorda! Antivirus=0\tmrkUpdSv=0"};
  EXPECT_EQ(DeviceLog(), expected);
}

TEST_F(ServicesTest, AnInactiveOrAbsentProtectionIsNotPaused) {
  ASSERT_EQ(SelfProtectionActive(), 0u);
  EXPECT_FALSE(PauseSelfProtection());
  ASSERT_EQ(InstallProductServices(), 0u);
  Clean();
  StartDevice(false);
  ASSERT_EQ(InstallProductServices(), 0u);
  EXPECT_EQ(DeviceLog(), (std::vector<std::string>{"active\tvorda! Antivirus=0\tmrkUpdSv=0"}));
}

TEST_F(ServicesTest, AServiceMarkedForDeletionTakesTheRestartAndTheStepAgainAfterIt) {
  // The main service of an uninstallation without a restart: deleted while
  // it still ran.
  const std::string marker = m_dir + "\\marker";
  os::ServiceConfig config;
  config.binaryPath = "\"" + vtest::TestProgram("os_test_child") +
                      "\" service \"vorda! Antivirus\" \"" + marker + "\"";
  ASSERT_EQ(os::CreateService("vorda! Antivirus", config, ""), os::kOk);
  ASSERT_EQ(os::StartService("vorda! Antivirus"), os::kOk);
  for (std::uint32_t start = os::TickCount();
       !os::PathExists(marker) && os::TickCount() - start < 20000;)
    os::Sleep(20);
  ASSERT_EQ(os::DeleteService("vorda! Antivirus"), os::kOk);

  // The setup program the installation keeps in its setup folder.
  ASSERT_EQ(os::CreateDirectory(m_dir + "\\Vorda4"), os::kOk);
  ASSERT_EQ(os::CreateDirectory(m_dir + "\\Vorda4\\Setup"), os::kOk);
  Write(m_dir + "\\Vorda4\\Setup\\vorda.setup", "MZ");
  TheSettings().m_bNeedReboot = false;
  EXPECT_EQ(InstallProductServices(), 0u);
  EXPECT_TRUE(
      Logged(kLogMin, kLogSystem, "Service vorda! Antivirus NOT updated, error code: 0x00000430"));
  EXPECT_TRUE(TheSettings().m_bNeedReboot);
  std::string again;
  ASSERT_EQ(GetRegString(kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                         "vorda! Setup", &again, 1024, false),
            os::kOk);
  EXPECT_NE(again.find("/refresh /silent"), std::string::npos);
  EXPECT_EQ(StopServiceAndWait("vorda! Antivirus"), 0u);

  EXPECT_TRUE(Logged(kLogVrb, kLogSystem, "Service vorda! Antivirus stopped, errcode: 0x00000000"));
}

}  // namespace

namespace {

TEST_F(ServicesTest, HostAServiceThatStopsByItselfDidNotStart) {
  // Wine's manager waits half a minute for a program that never connects.
  VTEST_REQUIRE_HOST();
  os::ServiceConfig config;
  config.binaryPath = "\"" + vtest::TestProgram("os_test_child") + "\" exit 0";
  ASSERT_EQ(os::CreateService("vorda! Web Scanner", config, ""), os::kOk);
  EXPECT_EQ(StartServiceAndWait("vorda! Web Scanner"), os::kErrorServiceRequestTimeout);
  EXPECT_TRUE(
      Logged(kLogVrb, kLogSystem, "Service vorda! Web Scanner started, errcode: 0x0000041D"));
  // Stopping a service that does not run is refused and told, and ends.
  EXPECT_EQ(StopServiceAndWait("vorda! Web Scanner"), os::kErrorServiceNotActive);
  EXPECT_TRUE(Logged(kLogMin, kLogSystem, "ControlService, errcode: 0x00000426"));
}

}  // namespace
