// Loading and saving the settings: the product's registry key, setup.ini,
// admin.ini and vorda4.ini.
#include <cstdlib>
#include <string>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/text.h"
#include "settings/base/password_form.h"
#include "settings/proxy_store.h"
#include "settings/settings_record.h"
#include "winops/base/disk.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"

#ifndef VORDA_FAILSAFE_URL
// The build may define its own address. LoadSettings uses this one when setup.ini names no
// fail-safe server.
#define VORDA_FAILSAFE_URL "http://www.merak.com/iupd4x"
#endif

namespace {

constexpr auto kHklm = os::RegRoot::kLocalMachine;

// `current` is the default for an absent key, so callers pass the member's own value where a
// missing key should change nothing, and a fixed value where it should reset.
std::int32_t IniInt(std::string_view file, std::string_view section, std::string_view key,
                    std::int32_t current) {
  return os::GetProfileInt(file, section, key, current);
}

std::string IniText(std::string_view file, std::string_view section, std::string_view key,
                    std::string_view current) {
  return os::GetProfileString(file, section, key, current);
}

void IniWrite(std::string_view file, std::string_view section, std::string_view key,
              std::string_view value) {
  os::WriteProfileString(file, section, key, value);
}

// The status of the read is dropped, so callers take empty text for a missing value. Where an
// empty value and a missing one must be told apart, they ask RegValueExists as well.
std::string RegistryText(const std::string& key, const char* value) {
  std::string text;
  GetRegString(kHklm, key, value, &text, 260, false);
  return text;
}

// The folder of `path` without its last component.
std::string ParentFolder(const std::string& path) { return FolderOf(path); }

}  // namespace

// A version of 0 still counts as installed; only negative values, such as the -1
// ReadInstalledVersion stores when it finds none, do not. SGW32P's version of this check also
// looks for the core library on disk.
void SG::CheckIfInstalled() { m_bAlreadyInstalled = m_nOldVersion >= 0; }

// Must run before the other methods that use the registry or the old version: it builds
// m_strProductKey, which they all read, and sets m_nOldVersion, on which the install checks and
// the folder lookup rest.
void SGW32::ReadInstalledVersion() {
  m_strProductKey = m_strOemId.empty() ? "Software\\Merak Software\\Vorda\\4.0"
                                       : "Software\\Merak Software\\Vorda\\" + m_strOemId + "\\4.0";
  std::string localIni = ExpandPath(".", "setup.ini");
  // The ini can only switch the mode on; a 0 or a missing key leaves a mode that was set earlier.
  if (IniInt(localIni, "Common", "ZeroFootprint", 0) != 0) m_bZeroFootprint = true;
  // The version is read from where SaveRegistry puts it: setup.ini in zero-footprint mode, the
  // registry otherwise.
  if (m_bZeroFootprint) {
    m_nOldVersion = IniInt(localIni, "Common", "SetupVersion", -1);
  } else {
    std::uint32_t version = 0;
    m_nOldVersion = GetRegDword(kHklm, m_strProductKey, "SetupVersion", &version, false) == os::kOk
                        ? static_cast<std::int32_t>(version)
                        : -1;
  }
  // The cast through 32 bits makes -1 print as ffffffff, also where a long is wider.
  LogMessage(kLogMin, kLogGeneral, "Old version: %lx (%ld)",
             static_cast<unsigned long>(static_cast<std::uint32_t>(m_nOldVersion)),
             static_cast<long>(m_nOldVersion));
}

// Needs the version and the key from ReadInstalledVersion. Three things must hold for "installed":
// a recorded version, a known program folder and the core library in that folder. An
// uninstallation is content with the first two.
void SGW32P::CheckIfInstalled() {
  m_bAlreadyInstalled = m_nOldVersion >= 0;
  if (m_bAlreadyInstalled) {
    // Without registry entries the program folder is derived from the running module, two levels
    // up: `C:\P\Setup\setup.exe` gives `C:\P`.
    std::string folder = m_bZeroFootprint ? ParentFolder(FolderOf(os::ModulePath()))
                                          : RegistryText(m_strProductKey, "Vorda4ProgramFolder");
    if (!folder.empty()) {
      std::string core = JoinPath(folder, "Lumen4h.dll");
      m_bAlreadyInstalled = os::PathExists(core);
      if (!m_bAlreadyInstalled)
        LogMessage(kLogVrb, kLogGeneral, "Install check: '%s' does NOT exist", core.c_str());
      // An installation that failed or was killed before its core library
      // was in place recorded itself all the same: the uninstallation
      // removes what it left, by that record alone.
      if (!m_bAlreadyInstalled && m_dwOperation == INST_OP_UNINSTALL) {
        LogMessage(kLogNrm, kLogGeneral,
                   "Install check: an unfinished installation in '%s' is uninstalled",
                   folder.c_str());
        m_bAlreadyInstalled = true;
      }
    } else {
      // With no folder known there is nothing to check or remove, so this holds for an
      // uninstallation too.
      m_bAlreadyInstalled = false;
      LogMessage(kLogVrb, kLogGeneral, "Install check: Program folder does NOT exist in registry");
    }
  } else {
    LogMessage(kLogVrb, kLogGeneral, "Install check: SetupVersion does NOT exist");
  }
  LogMessage(kLogNrm, kLogGeneral, "SGW32P::CheckIfInstalled set m_bAlreadyInstalled to %d",
             m_bAlreadyInstalled ? 1 : 0);
}

// Finds the folder without writing to the registry, unlike LoadSettings, which moves the value to
// its newer name. When nothing is recorded, m_strInstallFolder keeps what it held.
void SGW32::ReadInstallFolder() {
  if (m_nOldVersion < 0) return;
  if (m_bZeroFootprint) {
    m_strInstallFolder = FolderOf(ExpandPath("."));
    return;
  }
  // LoadSettings copies the older name to the newer one; until then the
  // older one stands for it.
  std::string folder = RegistryText(m_strProductKey, "Vorda4ProgramPath");
  // The test is for existence, not for content: an older value that exists but is empty does not
  // fall back to the newer name, and the folder then stays unchanged.
  if (!RegValueExists(kHklm, m_strProductKey, "Vorda4ProgramPath"))
    folder = RegistryText(m_strProductKey, "Vorda4ProgramFolder");
  if (!folder.empty()) m_strInstallFolder = folder;
}

// Settles the install folder and product code first, then reads vorda4.ini and setup.ini. Values
// read here are the base that LoadAdminIni overlays when it is called afterwards.
void SGW32::LoadSettings() {
  if (m_bZeroFootprint) {
    m_strInstallFolder = FolderOf(ExpandPath("."));
    m_strProductCode = kEditionCode;
  } else {
    std::string oldName = RegistryText(m_strProductKey, "Vorda4ProgramPath");
    // As long as the older value exists it is copied over the newer one at each load, so a change
    // made only to the newer name would not last. The read below then needs just one name.
    if (RegValueExists(kHklm, m_strProductKey, "Vorda4ProgramPath"))
      SetRegString(kHklm, m_strProductKey, "Vorda4ProgramFolder", oldName, true);
    std::string folder = RegistryText(m_strProductKey, "Vorda4ProgramFolder");
    if (!folder.empty()) m_strInstallFolder = folder;
    std::string product = RegistryText(m_strProductKey, "Product");
    if (!product.empty()) m_strProductCode = product;
  }
  // 1048576 bytes are one megabyte: 5368709120 free bytes are logged as 5120M.
  LogMessage(kLogNrm, kLogSystem, "Installed in: %s (%dM free)", m_strInstallFolder.c_str(),
             static_cast<int>(GetDiskFreeBytes(m_strInstallFolder) / 1048576));

  std::string vordaIni = ExpandPath("%RWPATH%", "vorda4.ini");
  m_bLateServiceStart = IniInt(vordaIni, "Common", "LateServiceStart", 0) != 0;

  std::string setupIni = SetupIniPath();
  m_dwSpeed = static_cast<std::uint32_t>(
      IniInt(setupIni, "DownloadSettings", "Speed", static_cast<std::int32_t>(m_dwSpeed / 1000)));
  // The default is the built-in address and not the current member, so a missing key brings the
  // built-in one back.
  m_strFailSafeServer = IniText(setupIni, "DownloadSettings", "FailSafeServer", VORDA_FAILSAFE_URL);
  m_strGuid = IniText(setupIni, "Common", "GUID", m_strGuid);
  LoadDownloadSettings("Common", setupIni);
  LoadGroups("Groups", setupIni);
  LoadInstalledParts(setupIni);
  m_dwLastCheckTime = static_cast<std::uint32_t>(IniInt(setupIni, "Info", "LastCheckTime", 0));
  LoadLogOptions();
}

// Buffer logging needs an explicit Enable in setup.ini. Ticks, like Enable, only switches
// something on; 0 leaves the log as it was.
void SGW32::LoadLogOptions() {
  SetupLog& log = TheLog();
  std::string vordaIni = ExpandPath("%RWPATH%", "vorda4.ini");
  // An absent key leaves the limit as it is; 0 switches the cutting off.
  if (!IniText(vordaIni, "Common", "LogMaxSize", "").empty())
    log.m_dwMaxFileSize = static_cast<std::uint32_t>(IniInt(vordaIni, "Common", "LogMaxSize", 0)) * 1024;

  std::string setupIni = SetupIniPath();
  log.m_dwKeptTailSize = static_cast<std::uint32_t>(
      IniInt(setupIni, "BufferLog", "MinSize", static_cast<std::int32_t>(log.m_dwKeptTailSize)));
  if (IniInt(setupIni, "BufferLog", "Ticks", 0) != 0) log.m_bTicks = true;
  if (IniInt(setupIni, "BufferLog", "Enable", 0) != 0) {
    std::string name = IniText(setupIni, "BufferLog", "FileName", "SetupDbg.log");
    // A bare file name goes into the setup folder; a name with a backslash in it is taken as a
    // path of its own.
    if (name.find('\\') == std::string::npos) name = ExpandPath("%SETUPPATH%", name);
    log.SetBufferFile(name, static_cast<std::uint32_t>(IniInt(setupIni, "BufferLog", "Verbosity", 3)),
                      kLogFormText, static_cast<std::uint32_t>(IniInt(setupIni, "BufferLog", "Limit", 1)));
  }
}

void SGW32P::LoadSettings() {
  SGW32::LoadSettings();
  m_wLanguage = static_cast<std::uint16_t>(
      IniInt(ExpandPath("%RWPATH%", "vorda4.ini"), "Languages", "Engine", m_wLanguage));
  // Any difference in build counts, older or newer. The old version and the installed state must
  // have been determined before this call, and an admin.ini with content keeps the steps from
  // running.
  if (m_bAlreadyInstalled && !HasAdminIni() && m_nOldVersion != SETUP_BUILD) RunUpgradeSteps();
}

// Reads one section of one file over the current values. Most keys keep their value when absent,
// so a second call with admin.ini's section changes just what the administrator wrote there. The
// mirror address is an exception.
void SGW32::LoadDownloadSettings(std::string_view section, std::string_view file) {
  m_strServersDefPriorities = IniText(file, section, "ServersDefPriorities", m_strServersDefPriorities);
  m_dwDownloadWait = static_cast<std::uint32_t>(IniInt(file, section, "DownloadWait", static_cast<std::int32_t>(m_dwDownloadWait)));
  m_dwLogVerbosity = static_cast<std::uint32_t>(IniInt(file, section, "LogVerbosity", static_cast<std::int32_t>(m_dwLogVerbosity)));
  LoadProxySettings(section, file);
  // The default is empty text: a file without this key clears a mirror address that an earlier
  // file set.
  m_strMirrorUrl = IniText(file, section, "FirstMirrorUrl", "");
  // Has to follow the reads of the priorities and the first mirror, because it replaces both: a
  // remediation mirror is then the one the settings name.
  std::string remediation = IniText(file, section, "RemediationMirrorUrl", "");
  if (!remediation.empty()) {
    m_strServersDefPriorities = "mirror";
    m_strMirrorUrl = remediation;
  }
  m_bUseProxyForMirror = IniInt(file, section, "UseProxyForMirror", m_bUseProxyForMirror) != 0;
  m_dwCpuLimit = static_cast<std::uint32_t>(IniInt(file, section, "LimitCPU", static_cast<std::int32_t>(m_dwCpuLimit)));
  m_bAllowSubmit = IniInt(file, section, "AllowSubmit", m_bAllowSubmit) != 0;
  m_bResubmitOnError = IniInt(file, section, "ResubmitOnError", m_bResubmitOnError) != 0;
  m_bServersByDns = IniInt(file, section, "ServersDNS", m_bServersByDns) != 0;
  m_bServersByIp = IniInt(file, section, "ServersIP", m_bServersByIp) != 0;
  // 0 (or less) asks for the default, not for no time at all.
  auto positive = [&](const char* key, std::uint32_t current, std::uint32_t fallback) {
    // With a fallback of 60 and a current value of 30, a missing key gives 30, while 0 or -5 in
    // the file gives 60. A current value of 0 also ends as the fallback.
    std::int32_t value = IniInt(file, section, key, static_cast<std::int32_t>(current));
    return value > 0 ? static_cast<std::uint32_t>(value) : fallback;
  };
  m_dwServerSilenceLimit =
      positive("ServerSilenceLimit", m_dwServerSilenceLimit, kDefaultServerSilenceLimit);
  m_dwServerMinimumRate =
      positive("ServerMinimumRate", m_dwServerMinimumRate, kDefaultServerMinimumRate);
}

// The first match counts: the file the caller names, then the configured proxy settings file with
// its macros expanded, then setup.ini.
std::string SGW32::ProxyIniPath(std::string_view file) const {
  if (!file.empty()) return std::string(file);
  if (!m_strProxySettingsFile.empty()) return ExpandPath(m_strProxySettingsFile);
  return SetupIniPath();
}

namespace {
// Registered from outside and not owned: nothing here deletes it, so it has to live as long as
// settings are loaded or saved. While it is null, loading and saving the proxy settings do
// nothing.
ProxySettingsStore* g_proxyStore = nullptr;
}  // namespace

void SetProxySettingsStore(ProxySettingsStore* store) { g_proxyStore = store; }
ProxySettingsStore* TheProxySettingsStore() { return g_proxyStore; }

void SGW32::LoadProxySettings(std::string_view section, std::string_view file) {
  if (g_proxyStore) g_proxyStore->LoadProxySettings(section, ProxyIniPath(file));
}

void SGW32::SaveProxySettings(std::string_view section, std::string_view file) {
  if (g_proxyStore) g_proxyStore->SaveProxySettings(section, ProxyIniPath(file));
}

std::string SGW32::AdminIniPath() const { return ExpandPath("%ADMINSRCPATH%", "admin.ini"); }

// An admin.ini of zero bytes counts as absent, as does one whose size cannot be read.
bool SGW32::HasAdminIni() const {
  std::uint64_t size = 0;
  return os::GetFileSize(AdminIniPath(), &size) == os::kOk && size > 0;
}

void SGW32::AppendAdminCommandLine() {
  std::string extra = os::GetProfileString(ExpandPath(".", "admin.ini"), "Admin", "CmdLine", "");
  m_strCommandLine += " " + extra;
  // 32767 characters is the length limit of a Windows command line. The cut is made at the end, so
  // it is the administrator's appended text that loses characters first.
  if (m_strCommandLine.size() > 32767) m_strCommandLine.resize(32767);
}

// Call it after CheckIfInstalled and LoadSettings: the install path depends on the first, and the
// values here are meant to lie over those of the second. An uninstallation ignores the file.
void SGW32::LoadAdminIni() {
  if (!HasAdminIni() || m_dwOperation == INST_OP_UNINSTALL) return;
  std::string admin = AdminIniPath();
  // Interface mode, restart, folder, accounts and language are taken from the file only for this
  // source. The download settings and groups at the end apply to every source.
  if (m_dwDldSrc == DLDSRC_SFX) {
    // The default of 1 makes a run silent by the mere presence of admin.ini.
    // VerySilentInstallation is read second and so wins when both are set.
    if (IniInt(admin, "Admin", "SilentInstallation", 1) != 0) m_dwUiMode = UI_SILENT;
    if (IniInt(admin, "Admin", "VerySilentInstallation", 0) != 0) m_dwUiMode = UI_VERYSILENT;
    m_bRebootAllowed = IniInt(admin, "Admin", "NoReboot", 1) == 0;
    m_bAskForReboot = IniInt(admin, "Admin", "AskForReboot", m_bAskForReboot) != 0;
    // When present, this key overrides NoReboot and AskForReboot, so it is read after them.
    // `Reboot=60` allows the restart without a question and sets the countdown to 60; `Auto` does
    // the same but leaves the countdown alone. Other text that does not start with a number gives
    // a countdown of 0.
    std::string reboot = IniText(admin, "Admin", "Reboot", "");
    if (os::EqualsNoCase(reboot, "No")) {
      m_bRebootAllowed = false;
    } else if (os::EqualsNoCase(reboot, "Ask")) {
      m_bRebootAllowed = true;
      m_bAskForReboot = true;
    } else if (!reboot.empty()) {
      m_bAskForReboot = false;
      m_bRebootAllowed = true;
      if (!os::EqualsNoCase(reboot, "Auto"))
        m_dwRestartCountdown = static_cast<std::uint32_t>(std::strtoul(reboot.c_str(), nullptr, 10));
    }
    if (!m_bAlreadyInstalled)
      m_strInstallFolder = ExpandPath(IniText(admin, "Admin", "Path", "%PRGFILES%\\Merak Software\\Vorda4"));
    // The update service falls back to the main service's account and password, so these two must
    // be read before the UpdSvc keys.
    m_strServiceAccount = IniText(admin, "Admin", "SvcAccount", "");
    m_strServicePassword = DecodeStoredPassword(IniText(admin, "Admin", "SvcPassword", ""));
    m_strUpdSvcAccount = IniText(admin, "Admin", "UpdSvcAccount", m_strServiceAccount);
    // The fallback is encoded because the result is decoded in any case. Passed as plain text, a
    // password that happens to begin with `d?` or `b?` would be taken for a stored form and
    // changed.
    m_strUpdSvcPassword =
        DecodeStoredPassword(IniText(admin, "Admin", "UpdSvcPassword", EncodeStoredPassword(m_strServicePassword)));
    m_bScheduleBootTimeScan = IniInt(admin, "Admin", "ScheduleBoottimeScan", m_bScheduleBootTimeScan) != 0;
    m_wLanguage = static_cast<std::uint16_t>(IniInt(admin, "Languages.ini", "Engine", m_wLanguage));
  }
  LoadDownloadSettings("Common.setupini", admin);
  LoadGroups("Groups.setupini", admin);
}

// The registry goes first, and setup.ini is written only when that step reports 0.
std::uint32_t SGW32::SaveAll() {
  std::uint32_t error = SaveRegistry();
  return error == 0 ? SaveSetupIni() : error;
}

std::uint32_t SGW32P::SaveAll() { return SGW32::SaveAll(); }

std::uint32_t SGW32::SaveRegistry() {
  // Either bit is enough. A run for other parts alone, such as 0x02, leaves the recorded version,
  // folder and product code untouched.
  bool setupOrProgram = (m_dwRequestedParts & 0x08) || (m_dwRequestedParts & 0x01);
  // The version written below is what ReadInstalledVersion takes as proof of an installation, so a
  // run that only gets packages must not write it.
  if (m_dwOperation != INST_OP_UPDATE_GET_PACKAGES && setupOrProgram) {
    if (m_bZeroFootprint) {
      IniWrite(SetupIniPath(), "Common", "SetupVersion", std::to_string(SETUP_BUILD));
    } else {
      const std::string& key = m_strProductKey;
      SetRegString(kHklm, key, "Label", "Nov2008", true);
      SetRegString(kHklm, key, "Vorda4DataFolder", ExpandPath("%RWPATH%"), true);
      SetRegString(kHklm, key, "Vorda4SkinFolder", ExpandPath("%RWPATH%", "Skin"), true);
      SetRegString(kHklm, key, "Version", "4.8", true);
      SetRegString(kHklm, key, "VersionShort", "4.8", true);
      SetRegDword(kHklm, key, "SetupVersion", static_cast<std::uint32_t>(SETUP_BUILD), true);
      // CheckIfInstalled looks for the core library under this value, so it has to match the
      // folder the files go to.
      SetRegString(kHklm, key, "Vorda4ProgramFolder", m_strInstallFolder, true);
      SetRegString(kHklm, key, "Product", kEditionCode, true);
    }
  }
  // Only an installation records the system it ran on; updates leave these values as they are.
  if (!m_bZeroFootprint && m_dwOperation == INST_OP_INSTALL) {
    SetRegDword(kHklm, m_strProductKey, "OSPlatform", m_osvi.platformId, true);
    // The major version takes the upper 16 bits and the minor the lower: 5.1 is stored as 5 *
    // 65536 + 1 = 327681, or 0x50001.
    SetRegDword(kHklm, m_strProductKey, "OSVersion", m_osvi.major * 65536 + m_osvi.minor, true);
  }
  return 0;
}

std::uint32_t SGW32::SaveSetupIni() {
  std::string ini = SetupIniPath();
  // ReadInstalledVersion looks for this mark to decide whether the version is in the ini or in the
  // registry.
  if (m_bZeroFootprint) IniWrite(ini, "Common", "ZeroFootprint", "1");
  IniWrite(ini, "DownloadSettings", "Speed", std::to_string(m_dwSpeed));
  SaveGroups(ini);
  SavePartVersions(ini);
  // Other operations leave the stored proxy settings alone, so values that hold for a single run
  // do not replace them.
  if (m_dwOperation == INST_OP_INSTALL) SaveProxySettings("Common", ini);
  IniWrite(ini, "Info", "LastCheckTime", std::to_string(m_dwLastCheckTime));
  // The check time above is written by every save, but the update time moves only when this
  // operation really did something.
  if (m_dwOperation == INST_OP_UPDATE_GET_PACKAGES && m_bOperationDidSomething)
    IniWrite(ini, "Info", "LastUpdateTime", std::to_string(os::TimeNow()));
  IniWrite(ini, "Common", "GUID", m_strGuid);
  if (m_dwOperation == INST_OP_INSTALL) IniWrite(ini, "Common", "FirstInstall", "1");
  return 0;
}

// Writes the one key at once, apart from SaveSetupIni, which does not save it. The member keeps
// its old value until LoadSettings reads the file again.
void SGW32::SaveFailSafeServer(std::string_view url) {
  IniWrite(SetupIniPath(), "DownloadSettings", "FailSafeServer", url);
}

// Returns the identifier without storing it in m_strGuid; that is left to the caller. The result
// is never empty: whenever no text was made, the all-zero form is returned.
std::string SGW32::NewGuid() {
  std::string guid = "00000000-0000-0000-0000-000000000000";
  std::string made;
  // 1739: no network address to make one from; the zeros stay.
  if (os::CreateUuid(&made) != 1739 && !made.empty()) guid = made;
  return guid;
}
