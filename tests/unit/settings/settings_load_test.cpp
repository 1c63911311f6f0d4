// The settings record's load order: the registry, setup.ini and vorda4.ini,
// then admin.ini, then the second command-line pass; and what saving writes.
#include <gtest/gtest.h>

#include "build_info/build_info.h"
#include "driver/cmdline.h"
#include "log/setup_log.h"
#include "net/zuzaza.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/registry.h"
#include "os/system.h"
#include "settings/base/password_form.h"
#include "settings/progress.h"
#include "settings/proxy_store.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "winops/base/registry_ops.h"

namespace {

// Gives each test a record whose install folder is a scratch folder with sfx, Setup and DATA below
// it, and whose product key belongs to this process. Tests write ini files or registry values
// there, run the load or save steps on m_sg in the order they need, and compare the fields or what
// was stored.
class SettingsLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = vtest::ScratchFolder();
    // An OEM id of its own keeps the tests' product keys apart.
    m_oem = "Test" + std::to_string(os::CurrentProcessId());
    // The id has to be set before ReadInstalledVersion, because that call builds m_strProductKey
    // from it, and the registry write below uses the key.
    m_sg.m_strOemId = m_oem;
    m_sg.ReadInstalledVersion();
    m_sg.m_strInstallFolder = m_folder;
    m_sg.m_strSourceFolder = m_folder + "\\sfx";
    os::CreateDirectory(m_folder + "\\sfx");
    os::CreateDirectory(m_folder + "\\Setup");
    os::CreateDirectory(m_folder + "\\DATA");
    // The registry names the same scratch folder, so a load step that reads the install folder
    // from there does not lead away from it.
    SetRegString(os::RegRoot::kLocalMachine, m_sg.m_strProductKey, "Vorda4ProgramFolder", m_folder, false);
  }
  // Deletes from the OEM level down, which takes the "4.0" key below it along.
  void TearDown() override {
    DeleteRegKeyTree(os::RegRoot::kLocalMachine, "Software\\Merak Software\\Vorda\\" + m_oem);
  }

  // An ASSERT in this helper ends the helper, not the test; the test is still marked as failed.
  void Write(const std::string& relative, const std::string& text) {
    ASSERT_EQ(os::WriteWholeFile(m_folder + "\\" + relative, text), os::kOk);
  }
  // Runs the second command-line pass on m_sg. Tests call it after LoadAdminIni, so that a switch
  // can override the file.
  void PassTwo(const char* line) {
    std::vector<std::string> args = SplitCommandLine(line);
    ParseOptionSwitches(m_sg, args);
  }

  std::string m_folder, m_oem;
  SGW32P m_sg;
};

// The OEM id is a key level of its own before "4.0"; an empty id leaves that level out.
TEST_F(SettingsLoadTest, OemIdChoosesTheProductKeyForm) {
  EXPECT_EQ(m_sg.m_strProductKey, "Software\\Merak Software\\Vorda\\" + m_oem + "\\4.0");
  SGW32P plain;
  EXPECT_EQ(plain.m_strProductKey, "Software\\Merak Software\\Vorda\\4.0");
}

TEST_F(SettingsLoadTest, InstalledStateFromRegistryAndCoreLibrary) {
  SetRegDword(os::RegRoot::kLocalMachine, m_sg.m_strProductKey, "SetupVersion", 0x4FF, false);
  m_sg.ReadInstalledVersion();
  EXPECT_EQ(m_sg.m_nOldVersion, 0x4FF);
  m_sg.CheckIfInstalled();
  // The version in the registry is not enough to count as installed. The two bytes written next
  // are enough for the library, so its content is not examined any further.
  EXPECT_FALSE(m_sg.m_bAlreadyInstalled);  // no core library in the folder
  Write("Lumen4h.dll", "MZ");
  m_sg.CheckIfInstalled();
  EXPECT_TRUE(m_sg.m_bAlreadyInstalled);
}

TEST_F(SettingsLoadTest, StoredSettingsThenAdminIniThenCommandLine) {
  Write("Setup\\setup.ini",
        "[Common]\r\nLogVerbosity=1\r\nLimitCPU=250\r\nServersDefPriorities=main,mirror\r\n"
        "NetAcc=2\r\nNetIP=proxy.lan\r\nNetPort=3128\r\nNetUser=joe\r\nNetPwd=b?c2VjcmV0\r\n"
        "[DownloadSettings]\r\nFailSafeServer=http://safe.example/iupd4x\r\n"
        "[BufferLog]\r\nMinSize=2048\r\nTicks=1\r\n");
  Write("DATA\\vorda4.ini", "[Languages]\r\nEngine=1031\r\n[Common]\r\nLogMaxSize=0\r\nLateServiceStart=1\r\n");
  // The store must be registered before LoadSettings, because the Net keys of setup.ini go through
  // it into http, where the test reads them back.
  Zuzaza http(TheProgressSink());
  ZuzazaProxyStore store(http);
  SetProxySettingsStore(&store);
  m_sg.LoadSettings();
  EXPECT_EQ(m_sg.m_dwLogVerbosity, 1u);
  EXPECT_EQ(m_sg.m_dwCpuLimit, 250u);  // not clamped from the file
  EXPECT_EQ(m_sg.m_strServersDefPriorities, "main,mirror");
  // The starting values differ from the expected 2 and 3128, so a getter that wrote nothing would
  // be noticed.
  std::int32_t access = -1;
  std::string host, user, password;
  std::uint32_t port = 0;
  http.GetProxy(&access, &host, &port);
  http.GetProxyCredentials(&user, &password);
  EXPECT_EQ(access, 2);
  EXPECT_EQ(host, "proxy.lan");
  EXPECT_EQ(port, 3128u);
  // The "b?" form is plain Base64 and is decoded while loading.
  EXPECT_EQ(password, "secret");
  // Saved again, the password is protected, not readable.
  m_sg.SaveProxySettings("Common", m_folder + "\\proxy.ini");
  std::string stored = os::GetProfileString(m_folder + "\\proxy.ini", "Common", "NetPwd", "");
  // rfind with position 0 tests whether the text starts with "d?", the mark of the protected form.
  EXPECT_EQ(stored.rfind("d?", 0), 0u);
  EXPECT_EQ(os::GetProfileString(m_folder + "\\proxy.ini", "Common", "NetUser", ""), "joe");
  // store and http are locals of this test; the global pointer must not outlive them.
  SetProxySettingsStore(nullptr);
  EXPECT_EQ(m_sg.m_strFailSafeServer, "http://safe.example/iupd4x");
  EXPECT_EQ(m_sg.m_wLanguage, 1031);
  EXPECT_TRUE(m_sg.m_bLateServiceStart);
  // Speed missing: the current speed / 1000.
  EXPECT_EQ(m_sg.m_dwSpeed, 0u);
  // LogMaxSize=0 came from vorda4.ini, the two log values after it from the BufferLog section of
  // setup.ini.
  EXPECT_EQ(TheLog().m_dwMaxFileSize, 0u);
  EXPECT_EQ(TheLog().m_dwKeptTailSize, 2048u);
  EXPECT_TRUE(TheLog().m_bTicks);
  // The log is shared by the whole process, so the values changed by loading are put back by hand
  // for the tests that follow.
  TheLog().m_dwMaxFileSize = 4194304;
  TheLog().m_dwKeptTailSize = 102400;
  TheLog().m_bTicks = false;

  // admin.ini overrides the download settings.
  m_sg.m_bAlreadyInstalled = true;
  os::CreateDirectory(m_folder + "\\Setup\\admin");
  // The section Common.setupini stands for [Common] of setup.ini, so LogVerbosity goes from 1 to
  // 3. Giving a remediation mirror also replaces the priorities "main,mirror" with "mirror" alone.
  Write("Setup\\admin\\admin.ini", "[Common.setupini]\r\nLogVerbosity=3\r\nRemediationMirrorUrl=http://fix.lan\r\n");
  m_sg.LoadAdminIni();
  EXPECT_EQ(m_sg.m_dwLogVerbosity, 3u);
  EXPECT_EQ(m_sg.m_strServersDefPriorities, "mirror");
  EXPECT_EQ(m_sg.m_strMirrorUrl, "http://fix.lan");
}

// The keys that bound a request of an unattended run: 0 (or less) is the
// default, not no time at all.
TEST_F(SettingsLoadTest, TheLimitsOfARequest) {
  const struct {
    const char* keys;
    std::uint32_t silence, rate;
  } cases[] = {
      {"", kDefaultServerSilenceLimit, kDefaultServerMinimumRate},
      {"ServerSilenceLimit=30\r\nServerMinimumRate=1000\r\n", 30, 1000},
      {"ServerSilenceLimit=0\r\nServerMinimumRate=0\r\n", kDefaultServerSilenceLimit,
       kDefaultServerMinimumRate},
      {"ServerSilenceLimit=-5\r\nServerMinimumRate=-1\r\n", kDefaultServerSilenceLimit,
       kDefaultServerMinimumRate},
  };
  for (const auto& c : cases) {
    Write("Setup\\setup.ini", std::string("[Common]\r\n") + c.keys);
    SGW32P sg;
    sg.LoadDownloadSettings("Common", m_folder + "\\Setup\\setup.ini");
    EXPECT_EQ(sg.m_dwServerSilenceLimit, c.silence) << c.keys;
    EXPECT_EQ(sg.m_dwServerMinimumRate, c.rate) << c.keys;
  }
}

// One admin.ini and the command line that follows it, with the user interface and restart settings
// expected after both.
struct AdminCase {
  const char* adminIni;
  const char* commandLine;
  std::uint32_t mode;
  bool rebootAllowed, askForReboot;
  std::uint32_t countdown;
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class AdminIniCases : public SettingsLoadTest, public ::testing::WithParamInterface<AdminCase> {};

TEST_P(AdminIniCases, SelfExtractingInstallation) {
  const AdminCase& c = GetParam();
  m_sg.m_dwDldSrc = DLDSRC_SFX;  // the admin keys count only for a local source
  Write("sfx\\admin.ini", c.adminIni);
  m_sg.LoadAdminIni();
  PassTwo(c.commandLine);
  EXPECT_EQ(m_sg.m_dwUiMode, c.mode);
  EXPECT_EQ(m_sg.m_bRebootAllowed, c.rebootAllowed);
  EXPECT_EQ(m_sg.m_bAskForReboot, c.askForReboot);
  EXPECT_EQ(m_sg.m_dwRestartCountdown, c.countdown);
}

// m_bAskForReboot follows NoReboot: 0 gives true, and the default 1 gives false. Reboot sets the
// rest: 30 allows the restart with a countdown of 30, while No forbids it. Rows two and three
// share one file, so their difference comes from /silent, which switches to silent mode and
// forbids the restart. In row four /gui wins over VerySilentInstallation, and in the last row
// /noreboot wins over Reboot=Auto.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminIniCases,
    ::testing::Values(
        // No SilentInstallation key: the default is silent; NoReboot defaults to 1.
        AdminCase{"[Admin]\r\nReboot=30\r\n", "", UI_SILENT, true, false, 30},
        AdminCase{"[Admin]\r\nSilentInstallation=0\r\nNoReboot=0\r\n", "", UI_GUI, true, true, 0},
        AdminCase{"[Admin]\r\nSilentInstallation=0\r\nNoReboot=0\r\n", "/silent", UI_SILENT, false, true, 0},
        AdminCase{"[Admin]\r\nVerySilentInstallation=1\r\nReboot=Ask\r\n", "/gui", UI_GUI, true, true, 0},
        AdminCase{"[Admin]\r\nSilentInstallation=0\r\nNoReboot=0\r\nReboot=No\r\n", "", UI_GUI, false, true, 0},
        AdminCase{"[Admin]\r\nSilentInstallation=0\r\nReboot=Auto\r\n", "/noreboot", UI_GUI, false, false, 0}));

TEST_F(SettingsLoadTest, AdminIniPathAndPasswordsOfASelfExtractingInstallation) {
  m_sg.m_dwDldSrc = DLDSRC_SFX;
  // %ROPATH% in Path is expanded with the install folder as it was before this key replaces it,
  // which gives the scratch folder plus \Other. Engine in the section Languages.ini sets the
  // language, as it does in the [Languages] section of vorda4.ini.
  Write("sfx\\admin.ini",
        "[Admin]\r\nPath=%ROPATH%\\Other\r\nSvcAccount=svc\r\nSvcPassword=b?cGFzcw==\r\n"
        "[Languages.ini]\r\nEngine=1049\r\n");
  m_sg.LoadAdminIni();
  EXPECT_EQ(m_sg.m_strInstallFolder, m_folder + "\\Other");
  EXPECT_EQ(m_sg.m_strServicePassword, "pass");
  // The update service takes the service account when it has none of its own.
  EXPECT_EQ(m_sg.m_strUpdSvcAccount, "svc");
  EXPECT_EQ(m_sg.m_strUpdSvcPassword, "pass");
  EXPECT_EQ(m_sg.m_wLanguage, 1049);
}

TEST_F(SettingsLoadTest, NothingOfAdminIniForAnUninstallation) {
  m_sg.m_dwDldSrc = DLDSRC_SFX;
  m_sg.m_dwOperation = INST_OP_UNINSTALL;
  // The file is in place and would switch to silent mode, so UI_GUI afterwards shows that it was
  // left unused.
  Write("sfx\\admin.ini", "[Admin]\r\nSilentInstallation=1\r\n");
  m_sg.LoadAdminIni();
  EXPECT_EQ(m_sg.m_dwUiMode, UI_GUI);
}

TEST_F(SettingsLoadTest, SavingInZeroFootprintModeKeepsToSetupIni) {
  m_sg.m_bZeroFootprint = true;
  m_sg.m_dwOperation = INST_OP_INSTALL;
  // Bits 0 and 3, the program and the setup part.
  m_sg.m_dwRequestedParts = 0x09;
  m_sg.m_strGuid = "01234567-89ab-cdef-0123-456789abcdef";
  EXPECT_EQ(m_sg.SaveAll(), 0u);
  std::string ini = m_sg.SetupIniPath();
  EXPECT_EQ(os::GetProfileString(ini, "Common", "SetupVersion", ""), std::to_string(SETUP_BUILD));
  EXPECT_EQ(os::GetProfileString(ini, "Common", "ZeroFootprint", ""), "1");
  EXPECT_EQ(os::GetProfileString(ini, "Common", "GUID", ""), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(os::GetProfileString(ini, "Common", "FirstInstall", ""), "1");
  // These two checks are the point of the mode: the values go to setup.ini and the product key
  // gets none of them.
  EXPECT_FALSE(RegValueExists(os::RegRoot::kLocalMachine, m_sg.m_strProductKey, "SetupVersion"));
  EXPECT_FALSE(RegValueExists(os::RegRoot::kLocalMachine, m_sg.m_strProductKey, "OSVersion"));
}

TEST_F(SettingsLoadTest, SavingAnInstallationWritesTheProductKey) {
  m_sg.m_dwOperation = INST_OP_INSTALL;
  m_sg.m_dwRequestedParts = 0x01;
  // Emptied first, so the entry searched for below can come only from this SaveAll.
  TheLog().ClearEntries();
  EXPECT_EQ(m_sg.SaveAll(), 0u);
  // SetupVersion is compared with the build number of this program, so the variable starts at 0 to
  // make a failed read visible.
  std::uint32_t version = 0;
  EXPECT_EQ(GetRegDword(os::RegRoot::kLocalMachine, m_sg.m_strProductKey, "SetupVersion", &version, false), 0u);
  EXPECT_EQ(version, static_cast<std::uint32_t>(SETUP_BUILD));
  std::string data;
  GetRegString(os::RegRoot::kLocalMachine, m_sg.m_strProductKey, "Vorda4DataFolder", &data, 260, false);
  EXPECT_EQ(data, m_folder + "\\DATA");
  bool logged = false;
  for (const LogEntry& entry : TheLog().Entries())
    logged = logged || entry.text == "Set registry: " + m_sg.m_strProductKey + "\\Product=ed_std";
  EXPECT_TRUE(logged);
  // The download run saves no version.
  SGW32P download;
  download.m_strOemId = m_oem + "D";
  download.ReadInstalledVersion();
  download.m_dwOperation = INST_OP_UPDATE_GET_PACKAGES;
  download.m_dwRequestedParts = 0x01;
  download.m_strInstallFolder = m_folder;
  EXPECT_EQ(download.SaveAll(), 0u);
  EXPECT_FALSE(RegValueExists(os::RegRoot::kLocalMachine, download.m_strProductKey, "SetupVersion"));
}

// An update names no part unless a switch does: it is an update of all of
// them, and its success saves the installed version.
TEST_F(SettingsLoadTest, AnUpdateWithoutAPartSwitchSavesTheVersion) {
  // m_dwRequestedParts is left untouched here, unlike in the tests above.
  m_sg.m_dwOperation = INST_OP_UPDATE;
  EXPECT_EQ(m_sg.SaveAll(), 0u);
  std::uint32_t version = 0;
  EXPECT_EQ(GetRegDword(os::RegRoot::kLocalMachine, m_sg.m_strProductKey, "SetupVersion", &version, false), 0u);
  EXPECT_EQ(version, static_cast<std::uint32_t>(SETUP_BUILD));
}

// The program folder of an installed product is known as soon as the
// installed version is, under its older name too; without an installed
// version the folder stays as it was.
TEST_F(SettingsLoadTest, TheInstalledFolderComesWithTheInstalledVersion) {
  struct Case {
    bool installed;
    const char* newerName;  // "Vorda4ProgramFolder", null for none
    const char* olderName;  // "Vorda4ProgramPath"
    const char* folder;
  };
  // Row two has both names and expects the older one to win. Row four has a folder but no version,
  // so the stored folder is ignored.
  const Case cases[] = {
      {true, "C:\\Custom", nullptr, "C:\\Custom"},
      {true, "C:\\Custom", "C:\\Older", "C:\\Older"},
      {true, nullptr, nullptr, "C:\\Default"},
      {false, "C:\\Custom", nullptr, "C:\\Default"},
  };
  const std::string& key = m_sg.m_strProductKey;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // SetUp has already written a folder, and each row leaves its own values behind, so the three
    // are removed before a row sets what it needs.
    DeleteRegValue(os::RegRoot::kLocalMachine, key, "Vorda4ProgramFolder");
    DeleteRegValue(os::RegRoot::kLocalMachine, key, "Vorda4ProgramPath");
    DeleteRegValue(os::RegRoot::kLocalMachine, key, "SetupVersion");
    if (c.installed) SetRegDword(os::RegRoot::kLocalMachine, key, "SetupVersion", 0x500, false);
    if (c.newerName) SetRegString(os::RegRoot::kLocalMachine, key, "Vorda4ProgramFolder", c.newerName, false);
    if (c.olderName) SetRegString(os::RegRoot::kLocalMachine, key, "Vorda4ProgramPath", c.olderName, false);
    // The version has to be read first, because ReadInstallFolder looks at the stored folder only
    // when a version is known. The default is set right before that call, so finding it afterwards
    // means nothing was taken from the registry.
    m_sg.ReadInstalledVersion();
    m_sg.m_strInstallFolder = "C:\\Default";
    m_sg.ReadInstallFolder();
    EXPECT_EQ(m_sg.m_strInstallFolder, c.folder);
  }
}

TEST(PasswordForm, StoredFormsRoundTripAndNeverShowThePassword) {
  EXPECT_EQ(EncodeStoredPassword(""), "");
  std::string stored = EncodeStoredPassword("secret");
  EXPECT_EQ(stored.rfind("d?", 0), 0u) << stored;
  // The text searched for is the one the "b?" line below decodes to "secret".
  EXPECT_EQ(stored.find("c2VjcmV0"), std::string::npos);  // not the Base64 of the password
  EXPECT_EQ(DecodeStoredPassword(stored), "secret");
  // The older form and plain values still read.
  EXPECT_EQ(DecodeStoredPassword("b?c2VjcmV0"), "secret");
  EXPECT_EQ(DecodeStoredPassword("plain"), "plain");
  // Protected data that does not open gives no password.
  EXPECT_EQ(DecodeStoredPassword("d?AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), "");
  // Lengths one to four cover each Base64 padding. The last text adds a byte above 127, a colon
  // and a control character; both hex escapes end in time because "s" and "r" are not hex digits.
  for (const char* text : {"a", "ab", "abc", "abcd", "p\xe4ss:w\x01rd"})
    EXPECT_EQ(DecodeStoredPassword(EncodeStoredPassword(text)), text);
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  std::string decoded;
  // The asterisk is not in the Base64 alphabet, so decoding reports failure instead of skipping
  // it.
  EXPECT_FALSE(Base64Decode("Y*I=", &decoded));
}

TEST(Guid, NewGuidHasTheTextForm) {
  std::string guid = SGW32::NewGuid();
  // 36 characters are 32 hex digits and four hyphens, so there are no braces. The size is asserted
  // first because the lines below index into the text.
  ASSERT_EQ(guid.size(), 36u);
  EXPECT_EQ(guid[8], '-');
  EXPECT_EQ(guid[23], '-');
  EXPECT_NE(guid, SGW32::NewGuid());
  for (char c : guid) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << guid;
}

TEST(OsClassification, EmulatedWindowsFamilies) {
  VTEST_REQUIRE_HOST();
  struct Case {
    const char* ini;
    std::uint32_t yes, no;
  } cases[] = {
      {"[Windows]\nVersion=4.10.2222\nPlatform=9x\n", OS_9X | OS_98, OS_NT | OS_95 | OS_ME},
      {"[Windows]\nVersion=4.90.3000\nPlatform=9x\n", OS_9X | OS_ME, OS_NT | OS_98},
      {"[Windows]\nVersion=4.0.1381\nServicePack=Service Pack 6\nServicePackNumber=6.0\n", OS_NT | OS_NT4,
       OS_2000 | OS_XP_OR_LATER},
      {"[Windows]\nVersion=5.0.2195\n", OS_NT | OS_2000, OS_XP_OR_LATER | OS_NT4},
      {"[Windows]\nVersion=5.2.3790\nProductType=ServerNT\n", OS_NT | OS_XP_OR_LATER | OS_SERVER, OS_VISTA},
      {"[Windows]\nVersion=6.0.6000\nArchitecture=amd64\n", OS_XP_OR_LATER | OS_VISTA | OS_AMD64, OS_IA64},
      {"[Windows]\nVersion=5.2.3790\nArchitecture=ia64\n", OS_IA64, OS_AMD64},
  };
  for (const Case& c : cases) {
    vtest::ConfigureMachine(c.ini);
    SGW32P sg;
    // Comparing with c.yes demands every bit of the mask; a test for nonzero would pass with one
    // of them.
    EXPECT_EQ(sg.OsTraits() & c.yes, c.yes) << c.ini;
    EXPECT_EQ(sg.OsTraits() & c.no, 0u) << c.ini;
  }
  // The third argument of OsAtLeast holds the service pack in its high byte, so 0x400 is met by
  // Service Pack 4 and 0x500 is not. It matters only when the version is equal: 4.0 is later than
  // 3.51, whatever pack is asked for.
  vtest::ConfigureMachine("[Windows]\nVersion=4.0.1381\nServicePack=Service Pack 4\nServicePackNumber=4.0\n");
  SGW32P nt4;
  EXPECT_TRUE(nt4.OsAtLeast(4, 0, 0x400));
  EXPECT_FALSE(nt4.OsAtLeast(4, 0, 0x500));
  EXPECT_FALSE(nt4.OsAtLeast(5, 0));
  EXPECT_TRUE(nt4.OsAtLeast(3, 51, 0x700));
  vtest::ConfigureMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  SGW32P win98;
  EXPECT_TRUE(win98.OsAtLeast(4, 10, 0x300));  // no service packs on the 9x line
  // This test has no fixture to clean up after it, so it resets the machine itself.
  vtest::ResetMachine();
}

}  // namespace
