// The product's drivers: the files placed in the native drivers folder, the
// service keys and load-order lists, the INF registration of the
// mini-filter (Wine's SetupAPI; the interpreter of the emulated machine),
// config.nt and the kernel device paths, the pause of the self-protection,
// and the removal of all of it. The Windows versions and architectures
// other than the Wine prefix's are the emulated machine's.
#include "winops/drivers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/registry.h"
#include "os/service.h"
#include "product/product.h"
#include "support/machine_actions.h"
#include "support/test_machine.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops_fixture.h"

namespace {

constexpr os::RegRoot kHklm = os::RegRoot::kLocalMachine;
const std::string kServices = "SYSTEM\\CurrentControlSet\\Services\\";
const std::string kOrder = "SYSTEM\\CurrentControlSet\\Control\\GroupOrderList";
const char* const kDriverKeys[] = {"Lumenker4",    "mrkTdi",        "mrkRdr", "mrkMonFlt",
                                   "mrkMon2",      "mrkMon",        "mrkSP",  "mrkFsBlk",
                                   "VordaTestRef", "VordaTestOther"};
const char* const kDriverFiles[] = {"lumenker4.sys", "mrkTdi.sys",  "mrkRdr.sys", "mrkMonFlt.sys",
                                    "mrkmon.sys",    "mrkmon2.sys", "mrkSP.sys",  "mrkFsBlk.sys"};

std::vector<std::uint32_t> List(std::initializer_list<std::uint32_t> tags) { return tags; }

class DriversTest : public wtest::WinopsTest {
 protected:
  void SetUp() override {
    WinopsTest::SetUp();
    Clean();
    Prepare();
  }
  void TearDown() override {
    Clean();
    WinopsTest::TearDown();
  }
  void Prepare() {
    SGW32P& sg = TheSettings();
    m_strFolder = m_dir + "\\Vorda4";
    sg.m_strInstallFolder = m_strFolder;
    sg.m_strSourceFolder = m_dir;
    sg.m_dwOperation = INST_OP_UPDATE_INSTALL_PACKAGES;
    (void)os::CreateDirectory(m_strFolder);
    (void)os::CreateDirectory(m_strFolder + "\\Setup");
    (void)os::CreateDirectory(m_strFolder + "\\Setup\\Inf");
    (void)os::CreateDirectory(TheSettings().ExpandPath("%SYS64%\\drivers"));
    (void)os::CreateDirectory(TheSettings().ExpandPath("%SYS%\\drivers"));
    TheProduct().m_selection.ClearAll();
  }
  static void Clean() {
    for (const char* key : kDriverKeys) {
      (void)os::DeleteService(key);
      (void)DeleteRegKeyTree(kHklm, kServices + key);
    }
    (void)DeleteRegKeyTree(kHklm, kOrder);
    (void)DeleteRegKeyTree(kHklm, kServices + "fltmgr");
    for (const char* file : kDriverFiles) {
      (void)DeleteFileNative(TheSettings().ExpandPath("%SYS64%\\drivers", file));
      (void)os::DeleteFile(TheSettings().ExpandPath("%SYS%\\drivers", file));
    }
  }
  // The driver file the setup folder carries.
  void Source(const std::string& file, const std::string& content) {
    const std::string path = DriverSource(file);
    ASSERT_EQ(CreateDirectoryTree(path.substr(0, path.rfind('\\')), nullptr), os::kOk);
    Write(path, content);
  }
  static std::string Native(const std::string& file) {
    std::string content;
    os::FsRedirectionOff native;
    os::ReadWholeFile(TheSettings().ExpandPath("%SYS64%\\drivers", file), &content);
    return content;
  }
  static void SetOrder(const std::string& group, std::vector<std::uint32_t> tags) {
    std::vector<std::uint8_t> data(4 + 4 * tags.size());
    std::uint32_t count = static_cast<std::uint32_t>(tags.size());
    std::memcpy(data.data(), &count, 4);
    for (std::size_t i = 0; i < tags.size(); ++i) std::memcpy(data.data() + 4 + 4 * i, &tags[i], 4);
    os::RegKey key;
    ASSERT_EQ(os::RegKey::Create(kHklm, kOrder, os::kKeyAllAccess, &key), os::kOk);
    ASSERT_EQ(
        key.SetValue(group, os::kRegBinary, data.data(), static_cast<std::uint32_t>(data.size())),
        os::kOk);
  }
  static std::vector<std::uint32_t> Order(const std::string& group,
                                          std::uint32_t* bytes = nullptr) {
    os::RegKey key;
    std::vector<std::uint32_t> tags;
    if (os::RegKey::Open(kHklm, kOrder, os::kKeyRead, &key) != os::kOk) return tags;
    std::uint32_t type = 0, size = 512;
    std::vector<std::uint8_t> data(size);
    if (key.QueryValue(group, &type, data.data(), &size) != os::kOk) return tags;
    if (bytes) *bytes = size;
    std::uint32_t count = 0;
    std::memcpy(&count, data.data(), 4);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t tag = 0;
      std::memcpy(&tag, data.data() + 4 + 4 * i, 4);
      tags.push_back(tag);
    }
    return tags;
  }
  static std::uint32_t Dword(const std::string& key, const char* value) {
    std::uint32_t data = 0xFFFFFFFF;
    (void)GetRegDword(kHklm, key, value, &data, false);
    return data;
  }
  static std::string Text(const std::string& key, const char* value) {
    std::string data;
    return GetRegString(kHklm, key, value, &data, 1024, false) == os::kOk ? data : "<none>";
  }
  static void Select(const char* name) {
    Product& product = TheProduct();
    product.SelectComponent(product.m_selection, static_cast<std::uint32_t>(FindComponent(name)),
                            TheSettings().ProductEnvironment());
  }
  std::string m_strFolder;
};

TEST_F(DriversTest, LoadOrderListsTakeTheDriverAfterItsReference) {
  const struct {
    std::vector<std::uint32_t> before;  // empty: no value
    const char* reference;
    std::uint32_t referenceTag;  // 0: the reference has none
    std::uint32_t ownTag;        // 0: the driver has none
    std::vector<std::uint32_t> after;
    std::uint32_t tag;
  } cases[] = {
      {{}, "", 0, 0, List({219, 1}), 1},
      {List({219, 5, 1}), "", 0, 0, List({219, 2, 5, 1}), 2},
      {List({3, 4}), "VordaTestRef", 4, 0, List({3, 4, 1}), 1},
      {List({3, 5}), "VordaTestRef", 4, 0, List({3, 5}), 1},  // reference not listed
      {List({1, 7, 2}), "", 0, 7, List({1, 7, 2}), 7},        // already placed
  };
  for (const auto& c : cases) {
    Clean();
    if (!c.before.empty()) {
      SetOrder("VordaTest Group", c.before);
    } else {
      ASSERT_EQ(CreateRegKey(kHklm, kOrder), os::kOk);
    }
    if (c.referenceTag) {
      ASSERT_EQ(SetRegDword(kHklm, kServices + "VordaTestRef", "Tag", c.referenceTag, false),
                os::kOk);
    }
    if (c.ownTag) {
      ASSERT_EQ(SetRegDword(kHklm, kServices + "mrkMonFlt", "Tag", c.ownTag, false), os::kOk);
    }
    InsertServiceLoadOrder("VordaTest Group", "mrkMonFlt", c.reference);
    std::uint32_t bytes = 0;
    EXPECT_EQ(Order("VordaTest Group", &bytes), c.after);
    EXPECT_EQ(bytes, 4 + 4 * c.after.size());
    EXPECT_EQ(Dword(kServices + "mrkMonFlt", "Tag"), c.tag);
  }
  // The removal takes out the product's tag, wherever it stands, and no
  // other driver's.
  Clean();
  SetOrder("VordaTest Group", List({219, 2, 5, 1}));
  ASSERT_EQ(SetRegDword(kHklm, kServices + "mrkMonFlt", "Tag", 1, false), os::kOk);
  RemoveServiceLoadOrder("VordaTest Group", "mrkMonFlt");
  EXPECT_EQ(Order("VordaTest Group"), List({219, 2, 5}));
  ASSERT_EQ(SetRegDword(kHklm, kServices + "mrkMonFlt", "Tag", 9, false), os::kOk);
  RemoveServiceLoadOrder("VordaTest Group", "mrkMonFlt");
  EXPECT_EQ(Order("VordaTest Group"), List({219, 2, 5}));
  ASSERT_EQ(SetRegDword(kHklm, kServices + "mrkMonFlt", "Tag", 5, false), os::kOk);
  ASSERT_EQ(SetRegDword(kHklm, kServices + "VordaTestOther", "Tag", 5, false), os::kOk);
  ASSERT_EQ(SetRegString(kHklm, kServices + "VordaTestOther", "Group", "VordaTest Group", false),
            os::kOk);
  RemoveServiceLoadOrder("VordaTest Group", "mrkMonFlt");
  EXPECT_EQ(Order("VordaTest Group"), List({219, 2, 5}));

  std::uint32_t tag = 0;
  SetOrder("Free", List({1, 2, 4}));
  EXPECT_TRUE(FindFreeLoadOrderTag("Free", "mrkTdi", "", &tag));
  EXPECT_EQ(tag, 3u);
  ASSERT_EQ(SetRegDword(kHklm, kServices + "VordaTestRef", "Tag", 1, false), os::kOk);
  EXPECT_TRUE(FindFreeLoadOrderTag("Missing", "mrkTdi", "VordaTestRef", &tag));
  EXPECT_EQ(tag, 2u);
}

TEST_F(DriversTest, ADriverFileIsPlacedWhenItsContentChanged) {
  SGW32P& sg = TheSettings();
  Source("mrkSP.sys", "driver 1");
  EXPECT_TRUE(PlaceDriverFile("mrkSP.sys", false));
  EXPECT_EQ(Native("mrkSP.sys"), "driver 1");
  EXPECT_TRUE(sg.m_bNeedReboot);
  const std::string target = sg.ExpandPath("%SYS64%\\drivers", "mrkSP.sys");
  EXPECT_TRUE(Logged(kLogVrb, kLogSystem, "Driver file copied: " + target));

  sg.m_bNeedReboot = false;
  TheLog().ClearEntries();
  EXPECT_FALSE(PlaceDriverFile("mrkSP.sys", false));
  EXPECT_FALSE(sg.m_bNeedReboot);
  EXPECT_TRUE(LogTexts().empty());
  EXPECT_TRUE(PlaceDriverFile("mrkSP.sys", true));

  // A missing source is an error and changes nothing.
  sg.m_bNeedReboot = false;
  EXPECT_FALSE(PlaceDriverFile("mrkRdr.sys", false));
  EXPECT_FALSE(sg.m_bNeedReboot);
  EXPECT_TRUE(Logged(kLogMin, kLogSystem,
                     "Error copying driver file " +
                         sg.ExpandPath("%SYS64%\\drivers", "mrkRdr.sys") + " (0x00000002)"));
  // No copy of it is left beside the target.
  std::vector<os::FindData> entries;
  {
    os::FsRedirectionOff native;
    (void)os::FindFiles(sg.ExpandPath("%SYS64%\\drivers", "*.tmp"), &entries);
  }
  EXPECT_TRUE(entries.empty());
}

TEST_F(DriversTest, HostADriverFileInUseIsReplacedAtTheRestart) {
  // The holder is a 32-bit program too: under a 64-bit Wine prefix it would
  // hold the redirected folder's file, not the native one.
  VTEST_REQUIRE_HOST();
  SGW32P& sg = TheSettings();
  Source("mrkSP.sys", "driver 1");
  ASSERT_TRUE(PlaceDriverFile("mrkSP.sys", false));
  Source("mrkSP.sys", "driver 2");
  sg.m_bNeedReboot = false;
  {
    vtest::FileHolder held;
    ASSERT_TRUE(held.Start(sg.ExpandPath("%SYS64%\\drivers", "mrkSP.sys"), "read"));
    EXPECT_TRUE(PlaceDriverFile("mrkSP.sys", false));
  }
  EXPECT_TRUE(sg.m_bNeedReboot);
  EXPECT_EQ(Native("mrkSP.sys"), "driver 1");
  EXPECT_EQ(TheDeferredRenameList().size(), 1u);
}

TEST_F(DriversTest, TheConfigurationFileHoldsOneDeviceLine) {
  const std::string config = m_dir + "\\config.nt";
  Write(config, "files=40\r\ndevice=%SystemRoot%\\system32\\himem.sys\r\n\x1a");
  Write(m_strFolder + "\\mrkmonds.sys", "d");
  ASSERT_EQ(AddDeviceLine(config, m_strFolder, "mrkmonds.sys"), 0u);
  ASSERT_EQ(AddDeviceLine(config, m_strFolder, "mrkmonds.sys"), 0u);
  std::string text = Read(config);
  EXPECT_EQ(text.find("mrkmonds.sys"), text.rfind("mrkmonds.sys"));
  EXPECT_EQ(text.substr(0, 54), "files=40\r\ndevice=%SystemRoot%\\system32\\himem.sys\r\ndevi");
  EXPECT_EQ(text.substr(text.size() - 14), "mrkmonds.sys\r\n");
  ASSERT_TRUE(os::DeleteFile(m_strFolder + "\\mrkmonds.sys") == os::kOk);
  EXPECT_EQ(AddDeviceLine(config, m_strFolder, "mrkmonds.sys"), 2u);
  EXPECT_EQ(Read(config).find("mrkmonds"), std::string::npos);
}

TEST_F(DriversTest, KernelDevicePaths) {
  std::string out;
  ASSERT_TRUE(KernelDevicePath("C:\\Program Files\\Vorda4", &out, 520));
  EXPECT_EQ(out, "\\Device\\HarddiskVolume1\\Program Files\\Vorda4");
  EXPECT_FALSE(KernelDevicePath("Vorda4", &out, 520));
  EXPECT_EQ(os::LastError(), 13u);
  EXPECT_FALSE(KernelDevicePath("C:\\Program Files\\Vorda4", &out, 30));
  EXPECT_EQ(os::LastError(), 122u);
}

TEST_F(DriversTest, TheMiniFilterIsInstalledAndRemovedThroughItsInf) {
  SGW32P& sg = TheSettings();
  const std::string inf = m_strFolder + "\\Setup\\Inf\\mrkMonFlt.inf";
  std::string content;
  std::string product = "Z:" VORDA_PRODUCT_DIR_HOST "/inf/mrkMonFlt.inf";
  for (char& c : product)
    if (c == '/') c = '\\';
  ASSERT_TRUE(os::ReadWholeFile(product, &content)) << product;
  Write(m_strFolder + "\\Setup\\Inf\\mrkMonFlt.inf", content);
  Write(m_strFolder + "\\Setup\\Inf\\mrkMonFlt.sys", "mini-filter");
  ASSERT_EQ(InstallInfSection(inf, "DefaultInstall", "DefaultInstall.Services"), 0u)
      << ::testing::PrintToString(LogTexts());
  os::ServiceConfig config;
  ASSERT_EQ(os::QueryServiceConfig("mrkMonFlt", &config), os::kOk);
  EXPECT_EQ(config.serviceType, 2u);
  EXPECT_EQ(config.startType, 2u);
  EXPECT_EQ(config.loadOrderGroup, "FSFilter Anti-Virus");
  const std::string key = kServices + "mrkMonFlt";
  EXPECT_EQ(Text(key + "\\Instances", "DefaultInstance"), "mrkMonFlt Instance");
  EXPECT_EQ(Text(key + "\\Instances\\mrkMonFlt Instance", "Altitude"), "320700");
  EXPECT_EQ(Dword(key + "\\Instances\\mrkMonFlt Instance", "Flags"), 0u);
  // The 32-bit installer copies into the drivers folder it sees.
  std::string copied;
  ASSERT_TRUE(os::ReadWholeFile(sg.ExpandPath("%SYS%\\drivers", "mrkMonFlt.sys"), &copied));
  EXPECT_EQ(copied, "mini-filter");

  ASSERT_EQ(InstallInfSection(inf, "DefaultUninstall", "DefaultUninstall.Services"), 0u)
      << ::testing::PrintToString(LogTexts());
  // A missing source is never asked for: the section fails.
  ASSERT_EQ(os::DeleteFile(m_strFolder + "\\Setup\\Inf\\mrkMonFlt.sys"), os::kOk);
  EXPECT_EQ(InstallInfSection(inf, "DefaultInstall", "DefaultInstall.Services"), 2u);
  EXPECT_TRUE(Logged(kLogVrb, kLogSystem, "SetupInstallFromInfSection failed 0x00000002"));
  ASSERT_EQ(InstallInfSection(inf, "DefaultUninstall", "DefaultUninstall.Services"), 0u);
  std::uint32_t state = 0;
  EXPECT_EQ(os::QueryServiceState("mrkMonFlt", &state), os::kErrorServiceDoesNotExist);
  EXPECT_FALSE(os::PathExists(sg.ExpandPath("%SYS%\\drivers", "mrkMonFlt.sys")));

  // An INF that is not one.
  Write(m_dir + "\\bad.inf", "no sections here\r\n");
  EXPECT_NE(InstallInfSection(m_dir + "\\bad.inf", "DefaultInstall", "DefaultInstall.Services"),
            0u);
  EXPECT_NE(LogTexts().back().find("failed"), std::string::npos);
}

TEST_F(DriversTest, HostTheLegacyMonitorBeforeTheFilterManager) {
  VTEST_REQUIRE_HOST();
  SGW32P& sg = TheSettings();
  Write(m_strFolder + "\\mrkmonds.sys", "dos");
  Write(sg.ExpandPath("%SYS%", "config.nt"), "files=40\r\n");
  for (const char* file : {"mrkmon.sys", "mrkmon2.sys", "mrkSP.sys"}) Source(file, file);
  ASSERT_EQ(InstallFileSystemDrivers(), 0u);
  EXPECT_EQ(Native("mrkmon.sys"), "mrkmon.sys");
  EXPECT_EQ(Native("mrkmon2.sys"), "mrkmon2.sys");
  const std::string key = kServices + "mrkMon2";
  EXPECT_EQ(Text(key, "DisplayName"), "vorda! Standard Shield Support");
  EXPECT_EQ(Dword(key, "Type"), 2u);
  EXPECT_EQ(Dword(key, "Start"), 2u);
  EXPECT_EQ(Text(key + "\\Parameters", "ProgramFolder"),
            "\\Device\\HarddiskVolume1" + m_strFolder.substr(2));
  EXPECT_NE(Read(sg.ExpandPath("%SYS%", "config.nt")).find("device="), std::string::npos);
  EXPECT_EQ(Text(kServices + "mrkSP\\Parameters", "ProgramFolder2"),
            "\\DosDevices\\" + m_strFolder);
  EXPECT_EQ(Text(kServices + "mrkSP", "DisplayName"), "vorda! Self Protection");

  sg.m_dwOperation = INST_OP_UNINSTALL;
  ASSERT_EQ(RemoveFileSystemDrivers(), 0u);
  EXPECT_FALSE(RegValueExists(kHklm, key));
  EXPECT_FALSE(RegValueExists(kHklm, kServices + "mrkSP"));
  EXPECT_EQ(Read(sg.ExpandPath("%SYS%", "config.nt")).find("mrkmonds"), std::string::npos);
  EXPECT_EQ(Native("mrkmon2.sys"), "");
}

TEST_F(DriversTest, HostTheMiniFilterReplacesTheLegacyMonitorOnlyOnceItIsInPlace) {
  VTEST_REQUIRE_HOST();
  UseMachine("[Windows]\nVersion=5.2.3790\n");
  Prepare();
  SGW32P& sg = TheSettings();
  ASSERT_EQ(SetRegDword(kHklm, kServices + "fltmgr", "Type", 2, false), os::kOk);
  ASSERT_EQ(CreateRegKey(kHklm, kOrder), os::kOk);
  ASSERT_EQ(SetRegDword(kHklm, kServices + "mrkmon2", "Type", 2, false), os::kOk);
  // Without the mini-filter's file the older monitor stays.
  ASSERT_EQ(InstallFileSystemDrivers(), 0u);
  EXPECT_TRUE(RegValueExists(kHklm, kServices + "mrkmon2"));
  Source("mrkMonFlt.sys", "mini-filter");
  Source("mrkSP.sys", "sp");
  Source("mrkFsBlk.sys", "blocker");
  ASSERT_EQ(InstallFileSystemDrivers(), 0u);
  EXPECT_FALSE(RegValueExists(kHklm, kServices + "mrkmon2"));
  const std::string key = kServices + "mrkMonFlt";
  EXPECT_EQ(Text(key, "Group"), "FSFilter Anti-Virus");
  EXPECT_EQ(Text(key, "Description"), "vorda! mini-filter driver (mrkMonFlt)");
  EXPECT_EQ(Text(key + "\\Instances\\mrkMonFlt Instance", "Altitude"), "320700");
  EXPECT_EQ(Order("FSFilter Anti-Virus"), List({219, 1}));
  EXPECT_EQ(Text(kServices + "mrkFsBlk", "ImagePath"), "system32\\DRIVERS\\mrkFsBlk.sys");
  EXPECT_EQ(Text(kServices + "mrkFsBlk\\Instances\\mrkFsBlk Instance", "Altitude"), "388400");
  EXPECT_EQ(Order("FSFilter Activity Monitor"), List({219, 1}));
  EXPECT_EQ(Native("mrkFsBlk.sys"), "blocker");

  sg.m_dwOperation = INST_OP_UNINSTALL;
  ASSERT_EQ(RemoveFileSystemDrivers(), 0u);
  EXPECT_FALSE(RegValueExists(kHklm, key));
  EXPECT_FALSE(RegValueExists(kHklm, kServices + "mrkFsBlk"));
  EXPECT_EQ(Order("FSFilter Anti-Virus"), List({219}));
  EXPECT_EQ(Order("FSFilter Activity Monitor"), List({219}));
  EXPECT_EQ(Native("mrkMonFlt.sys"), "");
}

TEST_F(DriversTest, HostNetworkShieldTagsAndTheirUndoing) {
  VTEST_REQUIRE_HOST();
  ASSERT_EQ(CreateRegKey(kHklm, kOrder), os::kOk);
  ASSERT_EQ(CreateRegKey(kHklm, kServices + "Tcpip"), os::kOk);
  Source("mrkTdi.sys", "tdi");
  ASSERT_EQ(InstallNetworkShieldDriver(), 0u);
  EXPECT_EQ(Text(kServices + "mrkTdi", "Group"), "PNP_TDI");
  EXPECT_EQ(Dword(kServices + "mrkTdi", "Start"), 1u);
  EXPECT_EQ(Dword(kServices + "Tcpip", "Tag"), 219u);
  EXPECT_EQ(Order("PNP_TDI"), List({219, 1}));
  ASSERT_EQ(RemoveNetworkShieldDriver(), 0u);
  EXPECT_EQ(Order("PNP_TDI"), List({219}));
  EXPECT_EQ(Dword(kServices + "Tcpip", "Tag"), 0xFFFFFFFFu);
  EXPECT_FALSE(RegValueExists(kHklm, kServices + "mrkTdi"));
  (void)DeleteRegKeyTree(kHklm, kServices + "Tcpip");
}

TEST_F(DriversTest, TheBootScannerOfTheProgramFolderIsNoOldCopy) {
  SGW32P& sg = TheSettings();
  Write(m_strFolder + "\\mrkBoot.exe", "boot");
  Write(sg.ExpandPath("%SYS%", "mrkScan.dll"), "old");
  ASSERT_EQ(RemoveOldSystemLibraries(), 0u);
  EXPECT_TRUE(os::PathExists(m_strFolder + "\\mrkBoot.exe"));
  EXPECT_FALSE(os::PathExists(sg.ExpandPath("%SYS%", "mrkScan.dll")));
}

}  // namespace
