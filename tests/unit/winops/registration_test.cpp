// The product's registrations: the uninstall entry key by key, COM servers
// through their own entry points (a stand-in server and helper), the
// shared-library counts, file types, application path and event-log source
// and their removal, the administrator's settings, the mail-client
// extensions and The Bat!'s plug-in entries, the script-scanner hook, and
// the Security Center entries (whose namespaces Wine lacks: the removal is
// shown on the emulated machine, Wine's answer is handled).
#include "winops/registration.h"

#include <gtest/gtest.h>

#include <string>

#include "os/file.h"
#include "os/ini.h"
#include "os/registry.h"
#include "os/security.h"
#include "os/text.h"
#include "os/wmi.h"
#include "product/product.h"
#include "product/windows_tables.h"
#include "support/test_machine.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops_fixture.h"

namespace {

constexpr os::RegRoot kHklm = os::RegRoot::kLocalMachine;
constexpr os::RegRoot kHkcr = os::RegRoot::kClassesRoot;
const std::string kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vorda!";
const std::string kSharedDlls = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const std::string kStandin = "Software\\Classes\\VordaStandin\\";
const std::string kRunOnce = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

class RegistrationTest : public wtest::WinopsTest {
 protected:
  void SetUp() override {
    WinopsTest::SetUp();
    Clean();
    SGW32P& sg = TheSettings();
    m_strFolder = m_dir + "\\Vorda4";
    sg.m_strInstallFolder = m_strFolder;
    sg.m_strSourceFolder = m_dir + "\\sfx";
    sg.m_dwOperation = INST_OP_INSTALL;
    ASSERT_EQ(os::CreateDirectory(m_strFolder), os::kOk);
    ASSERT_EQ(os::CreateDirectory(sg.m_strSourceFolder), os::kOk);
    TheProduct().m_selection.ClearAll();
  }
  void TearDown() override {
    Clean();
    WinopsTest::TearDown();
  }
  static void Clean() {
    // Under Wine the prefix is the other unit tests' too: only what these
    // tests write goes, in the product key its two records.
    for (const char* value : {"ServersRegistered", "SharedDllsCounted", "SharedDllsFound"})
      (void)DeleteRegValue(kHklm, TheSettings().m_strProductKey, value);
    for (const char* key :
         {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vorda!",
          "Software\\Classes\\VordaStandin", "SOFTWARE\\Microsoft\\Exchange\\Client\\Extensions",
          "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Antivirus",
          "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zohVorda.exe"})
      (void)DeleteRegKeyTree(kHklm, key);
    for (const char* key : {".csk", ".mrks", ".mrkcs", "mrksfile", "mrkcsfile"})
      (void)DeleteRegKeyTree(kHkcr, key);
    for (const char* value : {"mrkzohShell.dll", "mrkzohShA64.dll"})
      (void)DeleteRegValue(kHklm, kRunOnce, value);
    os::RegKey shared;
    if (os::RegKey::Open(kHklm, kSharedDlls, os::kKeyAllAccess, &shared) == os::kOk) {
      std::string name;
      for (std::uint32_t i = 0; shared.EnumValue(i, &name) == os::kOk;)
        if (name.find("Vorda4") != std::string::npos)
          (void)shared.DeleteValue(name);
        else
          ++i;
    }
  }
  // A built stand-in placed at a path of the machine.
  void Place(const std::string& program, const std::string& target) {
    std::string content;
    ASSERT_TRUE(os::ReadWholeFile(vtest::TestProgram(program), &content)) << program;
    Write(target, content);
  }
  // The stand-in server the product tables of this build describe.
  static std::string ComServer() {
    std::string given = VORDA_STANDIN_DIR_HOST;
    if (!given.empty()) {
      for (char& c : given)
        if (c == '/') c = '\\';
      return "Z:" + given + (vtest::IsHost() ? "\\com_server.so" : "\\com_server.dll");
    }
    const std::string program = vtest::TestProgram("regsvr");
    return program.substr(0, program.rfind('\\')) +
           (vtest::IsHost() ? "\\com_server.so" : "\\com_server.dll");
  }
  void PlaceServer(const std::string& target) {
    std::string content;
    ASSERT_TRUE(os::ReadWholeFile(ComServer(), &content));
    Write(target, content);
  }
  static std::string Value(os::RegRoot root, const std::string& key, const char* value) {
    std::string text;
    return GetRegString(root, key, value, &text, 2048, false) == os::kOk ? text : "<none>";
  }
  static std::uint32_t Count(const std::string& path) {
    std::uint32_t count = 0;
    return GetRegDword(kHklm, kSharedDlls, path.c_str(), &count, false) == os::kOk ? count : 0;
  }
  static void Select(const char* name) {
    Product& product = TheProduct();
    product.SelectComponent(product.m_selection, static_cast<std::uint32_t>(FindComponent(name)),
                            TheSettings().ProductEnvironment());
  }
  std::string m_strFolder;
};

TEST_F(RegistrationTest, TheUninstallEntryKeyByKey) {
  SGW32P& sg = TheSettings();
  sg.m_strOemId = "acme";
  ASSERT_EQ(WriteUninstallInfo(), 0u);
  EXPECT_EQ(Value(kHklm, kUninstall, "DisplayName"), "vorda! Antivirus");
  EXPECT_EQ(Value(kHklm, kUninstall, "DisplayVersion"), "4.8");
  EXPECT_EQ(Value(kHklm, kUninstall, "HelpLink"), "http://www.merak.com/");
  EXPECT_EQ(Value(kHklm, kUninstall, "HelpTelephone"), "");
  EXPECT_EQ(Value(kHklm, kUninstall, "UrlInfoAbout"), "http://www.merak.com/");
  EXPECT_EQ(Value(kHklm, kUninstall, "UrlUpdateInfo"), "http://www.merak.com/");
  EXPECT_EQ(Value(kHklm, kUninstall, "Publisher"), "Merak Software");
  EXPECT_EQ(Value(kHklm, kUninstall, "DisplayIcon"), m_strFolder + "\\zohVorda.exe");
  EXPECT_EQ(Value(kHklm, kUninstall, "UninstallString"),
            "\"" + m_strFolder + "\\mrkRunDll.exe\" \"" + m_strFolder +
                "\\Setup\\updlink.dll\",RunSetup acme");
  std::uint32_t major = 0, minor = 0;
  EXPECT_EQ(GetRegDword(kHklm, kUninstall, "VersionMajor", &major, false), os::kOk);
  EXPECT_EQ(GetRegDword(kHklm, kUninstall, "VersionMinor", &minor, false), os::kOk);
  EXPECT_EQ(major * 10 + minor, 48u);
  EXPECT_FALSE(Value(kHklm, kUninstall, "InstallLocation").empty());
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry,
                     "Set registry: " + kUninstall + "\\DisplayName=vorda! Antivirus"));

  (void)DeleteRegKeyTree(kHklm, kUninstall);
  sg.m_wLanguage = 1031;
  sg.m_strOemId.clear();
  ASSERT_EQ(WriteUninstallInfo(), 0u);
  EXPECT_EQ(Value(kHklm, kUninstall, "HelpLink"), "http://www.merak.de/");
  EXPECT_EQ(Value(kHklm, kUninstall, "UninstallString").find(" acme"), std::string::npos);
  // "/msi": the system installer keeps the entry.
  (void)DeleteRegKeyTree(kHklm, kUninstall);
  sg.m_bSystemInstaller = true;
  ASSERT_EQ(WriteUninstallInfo(), 0u);
  EXPECT_FALSE(RegValueExists(kHklm, kUninstall));
}

TEST_F(RegistrationTest, ComServersRegisterThroughTheirOwnEntryPoints) {
  const std::string server = m_strFolder + "\\zohShell.dll";
  PlaceServer(server);
  EXPECT_EQ(RegisterComServer(server, false, "mrkzohShell.dll"), 0u);
  EXPECT_EQ(Value(kHklm, kStandin + "zohShell.dll", "Server"), server);
  EXPECT_TRUE(Logged(kLogDbg, kLogFile, "DllRegisterServer success"));
  // Still used by another program: it stays registered.
  ASSERT_EQ(SetRegDword(kHklm, kSharedDlls, server.c_str(), 2, false), os::kOk);
  EXPECT_EQ(UnregisterComServer(server, false), 0u);
  EXPECT_NE(Value(kHklm, kStandin + "zohShell.dll", "Server"), "<none>");
  EXPECT_EQ(UnregisterComServer(server, true), 0u);
  EXPECT_EQ(Value(kHklm, kStandin + "zohShell.dll", "Server"), "<none>");
  EXPECT_FALSE(RegValueExists(kHklm, "Software\\Classes\\VordaStandin"));

  // A server that fails: its own code is the result and the log's.
  Write(server + ".fail", "");
  EXPECT_EQ(RegisterComServer(server, false, "mrkzohShell.dll"), 0x80004005u);
  EXPECT_TRUE(Logged(kLogMin, kLogFile,
                     "Error calling DllRegisterServer: " + server + ", error code: 0x80004005"));
  // A file that waits for the restart is registered at the next logon.
  Place("regsvr", m_strFolder + "\\mrkRegSvr.exe");
  EXPECT_EQ(RegisterComServer(server, true, "mrkzohShell.dll"), 0u);
  const std::string later = Value(kHklm, kRunOnce, "mrkzohShell.dll");
  EXPECT_NE(later.find("\"" + server + "\""), std::string::npos) << later;
  // Wine's 8.3 names are its own.
  if (vtest::IsHost()) {
    EXPECT_NE(os::ToLower(later).find("mrkreg"), std::string::npos) << later;
  }
}

TEST_F(RegistrationTest, SixtyFourBitServersRegisterThroughTheHelper) {
  const std::string server = m_strFolder + "\\zohShA64.dll";
  PlaceServer(server);
  Place("regsvr", m_strFolder + "\\mrkRegSvr64.exe");
  EXPECT_EQ(RegisterComServer64(server, false, "mrkzohShA64.dll"), 0u);
  EXPECT_EQ(Value(kHklm, kStandin + "zohShA64.dll", "Server"), server);
  EXPECT_EQ(UnregisterComServer64(server), 0u);
  EXPECT_EQ(Value(kHklm, kStandin + "zohShA64.dll", "Server"), "<none>");
  Write(server + ".fail", "");
  EXPECT_EQ(RegisterComServer64(server, false, "mrkzohShA64.dll"), 0x80004005u);
  EXPECT_TRUE(
      Logged(kLogMin, kLogFile,
             "Error calling DllRegisterServer: \"" + server + "\", error code: 0x80004005"));
}

TEST_F(RegistrationTest, SharedLibrariesAreCountedOnceForTheProduct) {
  Select("ed_std_quar");  // zohQuar.dll, a shared library of the program folder
  const std::string library = m_strFolder + "\\zohQuar.dll";
  Write(library, "x");
  ASSERT_EQ(RegisterInstalledFiles(nullptr), 0u);
  EXPECT_EQ(Count(library), 1u);
  EXPECT_TRUE(Logged(kLogVrb, kLogFile, "File set as shared dll: " + library));
  // Installed again (a repair): still one user.
  ASSERT_EQ(RegisterInstalledFiles(nullptr), 0u);
  EXPECT_EQ(Count(library), 1u);
  // Another program counts itself.
  ASSERT_EQ(SetRegDword(kHklm, kSharedDlls, library.c_str(), 2, false), os::kOk);
  TheSettings().m_dwOperation = INST_OP_UNINSTALL;
  ASSERT_EQ(UnregisterRemovedFiles(), 0u);
  EXPECT_EQ(Count(library), 1u);
  // Released once only.
  ASSERT_EQ(UnregisterRemovedFiles(), 0u);
  EXPECT_EQ(Count(library), 1u);
}

TEST_F(RegistrationTest, ALibraryThereWithoutACountKeepsItsUserAtTheProductsRemoval) {
  Select("ed_std_quar");
  const std::string library = m_strFolder + "\\zohQuar.dll";
  // Another program placed it and never counted it.
  Write(library, "theirs");
  NoteUncountedSharedLibraries();
  EXPECT_TRUE(Logged(kLogVrb, kLogFile, "Shared dll already there without a count: " + library));
  Write(library, "ours");
  ASSERT_EQ(RegisterInstalledFiles(nullptr), 0u);
  EXPECT_EQ(Count(library), 2u);
  // A repair finds the product's own count and notes nothing.
  NoteUncountedSharedLibraries();
  ASSERT_EQ(RegisterInstalledFiles(nullptr), 0u);
  EXPECT_EQ(Count(library), 2u);
  TheSettings().m_dwOperation = INST_OP_UNINSTALL;
  ASSERT_EQ(UnregisterRemovedFiles(), 0u);
  EXPECT_EQ(Count(library), 1u);
  EXPECT_EQ(RemoveFile(library, true, true, false), os::kOk);
  EXPECT_TRUE(FileExists(library));
}

TEST_F(RegistrationTest, OnlyWhatTheProductRegisteredAndTheTableDescribesIsUnregistered) {
  // The test build's table describes the stand-in server as zohShell.dll.
  Select("ed_std_shx");
  const std::string server = m_strFolder + "\\zohShell.dll";
  PlaceServer(server);
  ASSERT_EQ(RegisterInstalledFiles(nullptr), 0u);
  EXPECT_TRUE(Logged(kLogVrb, kLogFile, "File registered: " + server));
  EXPECT_EQ(Value(kHklm, kStandin + "zohShell.dll", "Server"), server);
  // A change that keeps the component leaves it registered.
  TheSettings().m_dwOperation = INST_OP_CHANGE;
  ASSERT_EQ(UnregisterRemovedFiles(), 0u);
  EXPECT_EQ(Value(kHklm, kStandin + "zohShell.dll", "Server"), server);
  TheSettings().m_dwOperation = INST_OP_UNINSTALL;
  ASSERT_EQ(UnregisterRemovedFiles(), 0u);
  EXPECT_EQ(Value(kHklm, kStandin + "zohShell.dll", "Server"), "<none>");
  EXPECT_TRUE(Logged(kLogVrb, kLogFile, "File unregistered: " + server));

  // Another program's server by that name (not the table's file) stays
  // registered, and so does one the product never registered.
  TheSettings().m_dwOperation = INST_OP_INSTALL;
  ASSERT_EQ(RegisterInstalledFiles(nullptr), 0u);
  std::string other;
  ASSERT_TRUE(os::ReadWholeFile(ComServer(), &other));
  Write(server, other + "another build");
  TheLog().ClearEntries();
  TheSettings().m_dwOperation = INST_OP_UNINSTALL;
  ASSERT_EQ(UnregisterRemovedFiles(), 0u);
  EXPECT_EQ(Value(kHklm, kStandin + "zohShell.dll", "Server"), server);
  EXPECT_FALSE(Logged(kLogVrb, kLogFile, "File unregistered: " + server));
  (void)RegisterComServer(server, false, "x");
  ASSERT_EQ(UnregisterRemovedFiles(), 0u);
  EXPECT_EQ(Value(kHklm, kStandin + "zohShell.dll", "Server"), server);
}

TEST_F(RegistrationTest, FileTypesApplicationPathAndEventSourceComeAndGo) {
  TheSettings().m_wLanguage = 1033;
  ASSERT_EQ(WriteProductRegistrations(), 0u);
  EXPECT_EQ(Value(kHkcr, ".csk", nullptr), "cskfile");
  EXPECT_EQ(Value(kHkcr, ".csk", "Content Type"), "application/zidudide-csk");
  EXPECT_EQ(Value(kHkcr, ".mrks", nullptr), "mrksfile");
  EXPECT_EQ(Value(kHkcr, "mrksfile", nullptr), "vorda! Skin");
  EXPECT_EQ(Value(kHkcr, "mrkcsfile", nullptr), "vorda! Compressed Skin");
  EXPECT_EQ(Value(kHkcr, "mrkcsfile\\shell\\open\\command", nullptr),
            "\"" + m_strFolder + "\\zohSimpl.exe\" \"%1\"");
  std::uint32_t flags = 0;
  EXPECT_EQ(GetRegDword(kHkcr, "mrksfile", "EditFlags", &flags, false), os::kOk);
  EXPECT_EQ(flags, 0x10000u);
  const std::string source = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Antivirus\\vorda!";
  EXPECT_EQ(Value(kHklm, source, "EventMessageFile"), m_strFolder + "\\English\\mrkRes.dll");
  EXPECT_EQ(
      Value(kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zohVorda.exe", "Path"),
      m_strFolder);
  // Another program's source in the same log, and ".csk" taken over.
  ASSERT_EQ(SetRegString(kHklm, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Antivirus\\Other",
                         "EventMessageFile", "x.dll", false),
            os::kOk);
  ASSERT_EQ(SetRegString(kHkcr, ".csk", nullptr, "otherfile", false), os::kOk);
  ASSERT_EQ(RemoveProductRegistration(), 0u);
  EXPECT_FALSE(RegValueExists(kHklm, source));
  EXPECT_TRUE(
      RegValueExists(kHklm, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Antivirus\\Other"));
  EXPECT_EQ(Value(kHkcr, ".csk", nullptr), "otherfile");
  EXPECT_FALSE(RegValueExists(kHkcr, ".mrks"));
  EXPECT_FALSE(RegValueExists(kHkcr, "mrkcsfile"));
  EXPECT_FALSE(RegValueExists(
      kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zohVorda.exe"));
}

TEST_F(RegistrationTest, TheAdministratorsSettingsGoIntoTheProductsConfiguration) {
  SGW32P& sg = TheSettings();
  Write(sg.m_strSourceFolder + "\\admin.ini",
        "[Common.setupini]\r\nRemediationMirrorUrl=http://mirror/x\r\n"
        "[Scanner.ini]\r\nHeuristics=2\r\n[Scanner.ini.upd]\r\nHeuristics=3\r\n"
        "[Other.setupini]\r\nIgnored=1\r\n[Admin]\r\nSilentInstallation=1\r\n");
  ASSERT_EQ(os::CreateDirectory(m_strFolder + "\\Setup"), os::kOk);
  ASSERT_EQ(CopyAdminSettings(), 0u);
  EXPECT_EQ(os::GetProfileString(sg.SetupIniPath(), "Common", "RemediationMirrorUrl", ""),
            "http://mirror/x");
  const std::string vorda4 = m_strFolder + "\\DATA\\vorda4.ini";
  EXPECT_EQ(os::GetProfileString(vorda4, "Scanner", "Heuristics", ""), "2");
  EXPECT_EQ(os::GetProfileString(vorda4, "Other", "Ignored", "none"), "none");
  EXPECT_EQ(os::GetProfileString(vorda4, "Admin", "SilentInstallation", "none"), "none");
}

TEST_F(RegistrationTest, TheMailClientExtensionAndTheBatsPluginEntries) {
  ASSERT_EQ(InstallMailClientExtension(), 0u);
  EXPECT_EQ(Value(kHklm, "SOFTWARE\\Microsoft\\Exchange\\Client\\Extensions", "vorda! 4"),
            "4.0;" + m_strFolder + "\\zohOutXt.dll;1;10000111111000");
  ASSERT_EQ(RemoveMailClientExtension(), 0u);
  EXPECT_EQ(Value(kHklm, "SOFTWARE\\Microsoft\\Exchange\\Client\\Extensions", "vorda! 4"),
            "<none>");

  // A folder named in the user's setting is taken only when The Bat! is in it.
  const std::string bat = m_dir + "\\TheBat";
  ASSERT_EQ(os::CreateDirectory(bat), os::kOk);
  ASSERT_EQ(os::CreateDirectory(m_strFolder + "\\Setup"), os::kOk);
  ASSERT_TRUE(os::WriteProfileString(TheSettings().SetupIniPath(), "Common", "TheBatPath", bat));
  std::string found;
  EXPECT_EQ(FindTheBatFolder(&found, 260), 0u);
  EXPECT_EQ(found, "");
  Write(bat + "\\thebat.exe", "MZ");
  EXPECT_EQ(FindTheBatFolder(&found, 260), 0u);
  EXPECT_EQ(found, bat);
  EXPECT_EQ(FindTheBatFolder(nullptr, 260), 87u);

  Write(m_strFolder + "\\QvBatEx.bav", "checker");
  Write(bat + "\\avconfig.ini", "[Checkers]\r\nCount=1\r\nChecker #1=TAVDLLPlugin.other.bav\r\n");
  ASSERT_EQ(InstallTheBatPlugin(m_strFolder), 0u);
  ASSERT_EQ(InstallTheBatPlugin(m_strFolder), 0u);
  EXPECT_EQ(os::GetProfileString(bat + "\\avconfig.ini", "Checkers", "Count", ""), "2");
  EXPECT_EQ(os::GetProfileString(bat + "\\avconfig.ini", "Checkers", "Checker #2", ""),
            "TAVDLLPlugin." + bat + "\\QvBatEx.bav");
  EXPECT_EQ(os::GetProfileString(bat + "\\TBPlugin.INI", "Plugins", "Count", ""), "1");
  EXPECT_EQ(os::GetProfileString(bat + "\\TBPlugin.INI", "Plugins", "Plugin #1", ""),
            m_strFolder + "\\QvBatPlg.tbp");
  EXPECT_EQ(Read(bat + "\\QvBatEx.bav"), "checker");

  ASSERT_EQ(RemoveTheBatPlugin(true), 0u);
  EXPECT_EQ(os::GetProfileString(bat + "\\avconfig.ini", "Checkers", "Count", ""), "1");
  EXPECT_EQ(os::GetProfileString(bat + "\\avconfig.ini", "Checkers", "Checker #1", ""),
            "TAVDLLPlugin.other.bav");
  EXPECT_EQ(os::GetProfileString(bat + "\\TBPlugin.INI", "Plugins", "Count", ""), "0");
  EXPECT_FALSE(os::PathExists(bat + "\\QvBatEx.bav"));
  // The files were replaced whole: nothing of their writing is left beside them.
  std::vector<os::FindData> names;
  ASSERT_EQ(os::FindFiles(bat + "\\*.*", &names), os::kOk);
  std::size_t files = 0;
  for (const os::FindData& entry : names)
    if (entry.name != "." && entry.name != "..") ++files;
  EXPECT_EQ(files, 3u);

  // Another plug-in's list without a count keeps its entries, and a list
  // without the product's entry is not rewritten.
  const std::string others =
      "[Checkers]\r\nChecker #1=TAVDLLPlugin.a.bav\r\n"
      "Checker #2=TAVDLLPlugin.b.bav\r\n";
  Write(bat + "\\avconfig.ini", others);
  ASSERT_EQ(RemoveTheBatPlugin(false), 0u);
  EXPECT_EQ(Read(bat + "\\avconfig.ini"), others);
  Write(bat + "\\avconfig.ini", others + "Checker #3=TAVDLLPlugin." + bat + "\\QvBatEx.bav\r\n");
  ASSERT_EQ(RemoveTheBatPlugin(false), 0u);
  EXPECT_EQ(os::GetProfileString(bat + "\\avconfig.ini", "Checkers", "Count", ""), "2");
  EXPECT_EQ(os::GetProfileString(bat + "\\avconfig.ini", "Checkers", "Checker #2", ""),
            "TAVDLLPlugin.b.bav");
  EXPECT_EQ(os::GetProfileString(bat + "\\avconfig.ini", "Checkers", "Checker #3", ""), "");
}

TEST_F(RegistrationTest, HostThePlugInIsNeverWrittenThroughALinkInTheBatsFolder) {
  // Wine shows host links as plain files.
  VTEST_REQUIRE_HOST();
  const std::string bat = m_dir + "\\TheBat";
  ASSERT_EQ(os::CreateDirectory(bat), os::kOk);
  ASSERT_EQ(os::CreateDirectory(m_strFolder + "\\Setup"), os::kOk);
  ASSERT_TRUE(os::WriteProfileString(TheSettings().SetupIniPath(), "Common", "TheBatPath", bat));
  Write(bat + "\\thebat.exe", "MZ");
  Write(m_strFolder + "\\QvBatEx.bav", "checker");
  const std::string victim = m_dir + "\\victim.dll";
  Write(victim, "system");
  ASSERT_TRUE(vtest::MakeLink(bat + "\\QvBatEx.bav", victim));
  ASSERT_EQ(InstallTheBatPlugin(m_strFolder), 0u);
  EXPECT_EQ(Read(victim), "system");
  EXPECT_FALSE(IsReparsePoint(bat + "\\QvBatEx.bav"));
  EXPECT_EQ(Read(bat + "\\QvBatEx.bav"), "checker");
}

TEST_F(RegistrationTest, TheScriptScannerHookFollowsTheProgramFolder) {
  Select("ed_std_res_scr");
  const std::string engine =
      "SOFTWARE\\Classes\\CLSID\\{f414c260-6ac0-11cf-b6d1-00aa00bbbb58}\\InprocServer32";
  const std::string other =
      "SOFTWARE\\Classes\\CLSID\\{B54F3741-5B07-11cf-A4B0-00AA004A55E8}\\InprocServer32";
  ASSERT_EQ(SetRegString(kHklm, engine, nullptr, "C:\\old\\QhAScr.dll", false), os::kOk);
  ASSERT_EQ(SetRegString(kHklm, other, nullptr, "C:\\WINDOWS\\system32\\vbscript.dll", false),
            os::kOk);
  ASSERT_EQ(RefreshScriptScannerHook(), 0u);
  EXPECT_EQ(Value(kHklm, engine, nullptr), m_strFolder + "\\QhAScr.dll");
  EXPECT_EQ(Value(kHklm, engine, "Default Engine"), TheSettings().ExpandPath("%SYS%\\jscript.dll"));
  EXPECT_EQ(Value(kHklm, other, "Default Engine"), "<none>");
  ASSERT_EQ(RemoveScriptScannerHook(), 0u);
  EXPECT_EQ(Value(kHklm, engine, nullptr), TheSettings().ExpandPath("%SYS%\\jscript.dll"));
  EXPECT_EQ(Value(kHklm, engine, "Default Engine"), "<none>");
  EXPECT_EQ(Value(kHklm, other, nullptr), "C:\\WINDOWS\\system32\\vbscript.dll");
  (void)DeleteRegKeyTree(kHklm, "SOFTWARE\\Classes\\CLSID\\{f414c260-6ac0-11cf-b6d1-00aa00bbbb58}");
  (void)DeleteRegKeyTree(kHklm, "SOFTWARE\\Classes\\CLSID\\{B54F3741-5B07-11cf-A4B0-00AA004A55E8}");
}

TEST_F(RegistrationTest, SecurityCenterEntriesAreRemovedAndOnlyAMissingOneIsNoError) {
  const std::string guid = ProductText("securitycenter.instance");
  const std::string ns = "\\\\.\\root\\SecurityCenter";
  if (vtest::IsHost()) {
    ASSERT_EQ(os::PutWmiInstance(ns, "AntiVirusProduct.instanceGuid=\"" + guid + "\""), os::kOk);
    ASSERT_EQ(os::PutWmiInstance(ns, "AntiSpywareProduct.instanceGuid=\"" + guid + "\""), os::kOk);
    ASSERT_EQ(os::PutWmiInstance(ns, "AntiVirusProduct.instanceGuid=\"{other}\""), os::kOk);
    EXPECT_EQ(RemoveSecurityCenterEntries(""), 1);  // XP: no antispyware class
    EXPECT_FALSE(os::WmiInstanceExists(ns, "AntiVirusProduct.instanceGuid=\"" + guid + "\""));
    EXPECT_TRUE(os::WmiInstanceExists(ns, "AntiSpywareProduct.instanceGuid=\"" + guid + "\""));
    EXPECT_TRUE(os::WmiInstanceExists(ns, "AntiVirusProduct.instanceGuid=\"{other}\""));
    EXPECT_EQ(RemoveSecurityCenterEntries(""), 1);
    return;
  }
  // Wine has no Security Center namespace: the failure is logged and returned.
  EXPECT_EQ(RemoveSecurityCenterEntries(""), os::kWbemInvalidNamespace);
  EXPECT_TRUE(Logged(kLogMin, kLogSystem,
                     "RemoveSecurityCenterEntries: AntiVirusProduct.instanceGuid=\"" + guid +
                         "\", error code: 0x8004100E"));
}

}  // namespace
