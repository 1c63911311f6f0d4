// Services of the product: the generic operations on the service manager
// and the product's service steps. Every change of the service database
// lies between one pause and one resume of the self-protection driver.
#include "winops/services.h"

#include <string>
#include <vector>

#include "log/setup_log.h"
#include "os/clock.h"
#include "os/ini.h"
#include "os/pipe.h"
#include "os/service.h"
#include "os/system.h"
#include "os/text.h"
#include "product/product.h"
#include "product/windows_tables.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "winops/account_rights.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/file_ops.h"
#include "winops/registry_structures.h"
#include "winops/security_ops.h"
#include "winops/self_protection_device.h"
#include "winops/shortcuts.h"
#include "winops/system_ops.h"

namespace {

constexpr os::RegRoot kHklm = os::RegRoot::kLocalMachine;
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr const char* kRunServices = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
// How long one request to the self-protection driver may wait for it.
constexpr std::uint32_t kDeviceWaitMilliseconds = 2000;
// The longest a stop is waited for when the service gives no wait hint of
// its own, and the longest any stop is waited for.
constexpr std::uint32_t kDefaultStopWait = 30000;
constexpr std::uint32_t kLongestStopWait = 120000;
// The product's Start-menu group and the 9x line's mail wizard in it.
constexpr const char* kProgramGroup = "vorda! Antivirus";
constexpr const char* kMailWizard = "zohPopWz.exe";

int g_nPauseDepth = 0;

bool Nt() { return TheSettings().OsIs(OS_NT); }

// One request to the driver's control device; its error is the thread's
// last error afterwards.
bool DeviceRequest(const char* request, std::string* answer) {
  os::Error error =
      os::CallNamedPipe(kSelfProtectionPipe, request, 16, answer, kDeviceWaitMilliseconds);
  if (error == os::kOk && *answer != "0" && std::string(request) != kSelfProtectionActive)
    error = static_cast<os::Error>(std::strtoul(answer->c_str(), nullptr, 10));
  os::SetLastError(error);
  return error == os::kOk;
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(';', at);
    if (end == std::string_view::npos) end = list.size();
    if (end > at) items.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

// The 9x line's mail wizard is reached through its Start-menu shortcut in
// the product's group: made at an installation, and by a later run only
// where the group is still there (a user who removed it keeps it removed).
std::uint32_t InstallMailWizardShortcut() {
  const SGW32P& sg = TheSettings();
  if (sg.m_dwOperation != INST_OP_INSTALL) {
    const std::string group = StartMenuGroupFolder(kProgramGroup, true, true);
    if (group.empty() || !IsDirectory(group)) return 0;
  }
  std::string link;
  (void)sg.LoadString(22004, &link);
  if (link.empty()) return 0;
  const std::string folder = sg.ExpandPath("%ROPATH%");
  (void)CreateStartMenuShortcut(kProgramGroup, folder, kMailWizard, "", folder, link,
                                sg.ExpandPath("%ROPATH%", kMailWizard), nullptr, true, true);
  return 0;
}

std::uint32_t RemoveMailWizardShortcut() {
  std::string link;
  (void)TheSettings().LoadString(22004, &link);
  if (!link.empty()) (void)DeleteStartMenuEntry(kProgramGroup, link, true, true);
  return 0;
}

void GrantLogonRight(const std::string& account, std::string_view service) {
  os::Error error = GrantAccountRight(account, u"SeServiceLogonRight");
  if (error == 0)
    LogMessage(kLogDbg, kLogSystem,
               "User '%s' has been granted SeServiceLogonRight for service '%s'", account.c_str(),
               std::string(service).c_str());
  else
    LogMessage(kLogMin, kLogSystem,
               "User '%s' couldn't be granted SeServiceLogonRight for service '%s', error code: "
               "0x%08X",
               account.c_str(), std::string(service).c_str(), error);
}

void WriteDescription(const ServiceSpec& spec) {
  if (!spec.m_strDescription.empty())
    (void)SetRegString(kHklm, kServicesKey + spec.m_strName, "Description", spec.m_strDescription,
                       true);
}

// The product's service of a role, as the account rule and this run make it.
ServiceSpec ProductServiceSpec(const char* role) {
  const SGW32P& sg = TheSettings();
  const ProductService& row = FindProductService(role);
  ServiceSpec spec;
  const bool nt = sg.OsIs(OS_NT);
  spec.m_strName = nt || !*row.m_pszName9x ? row.m_pszName : row.m_pszName9x;
  spec.m_strDisplayName = nt || !*row.m_pszName9x ? row.m_pszDisplayName : row.m_pszName9x;
  (void)sg.LoadString(row.m_dwDescriptionId, &spec.m_strDescription);
  spec.m_strCommandLine = sg.ExpandPath("%ROPATH%", row.m_pszProgram);
  if (*row.m_pszArguments) spec.m_strCommandLine += std::string(" ") + row.m_pszArguments;
  spec.m_strDependencies = std::string_view(row.m_pszDependencies) == "main"
                               ? MainServiceDependencies()
                               : std::string(row.m_pszDependencies);
  spec.m_dwStartType = row.m_dwStartType;
  spec.m_strLoadOrderGroup = sg.m_bLateServiceStart ? "" : "ShellSvcGroup";
  // The account rule: an account only from an administrator's file.
  const std::string_view account(row.m_pszAccount);
  const std::string& name = account == "update" ? sg.m_strUpdSvcAccount : sg.m_strServiceAccount;
  const std::string& password =
      account == "update" ? sg.m_strUpdSvcPassword : sg.m_strServicePassword;
  if (account != "none" && sg.HasAdminIni() && !name.empty()) {
    spec.m_strAccount = name;
    spec.m_strPassword = password;
  }
  spec.m_bAccountKnown = !spec.m_strAccount.empty();
  return spec;
}

bool IsSelected(const char* name) {
  int component = FindComponent(name);
  return component >= 0 && TheProduct().m_selection.Test(static_cast<std::uint32_t>(component));
}

bool FilterManagerPresent() {
  return RegValueExists(kHklm, "System\\CurrentControlSet\\Services\\fltmgr");
}

// A failure of the main or the update service is the step's; a service
// still marked for deletion (the uninstallation before this run without a
// restart) takes the restart, after which the step runs again.
std::uint32_t Settle(std::uint32_t error) {
  if (error != os::kErrorServiceMarkedForDelete) return error;
  SGW32P& sg = TheSettings();
  sg.m_bNeedReboot = true;
  sg.m_bNoLog = false;
  const std::string setup = sg.ExpandPath("%SETUPPATH%", "vorda.setup");
  LogMessage(kLogMin, kLogSystem,
             "A service is marked for deletion: the service step runs again after the restart");
  (void)CreateStartupEntry(kHklm, "vorda! Setup", setup, "/refresh /silent", true, true);
  return 0;
}

}  // namespace

std::string QuoteCommandLine(std::string_view commandLine) {
  if (!commandLine.empty() && commandLine.front() == '"') return std::string(commandLine);
  std::string out = "\"";
  std::string lower = os::ToLower(commandLine);
  std::size_t at = 0;
  for (std::size_t hit; (hit = lower.find(".exe", at)) != std::string::npos; at = hit + 4)
    out.append(commandLine.substr(at, hit + 4 - at)).append("\"");
  out.append(commandLine.substr(at));
  return out;
}

std::uint32_t SelfProtectionActive() {
  std::string answer;
  if (!DeviceRequest(kSelfProtectionActive, &answer)) return 0;
  return static_cast<std::uint32_t>(std::strtoul(answer.c_str(), nullptr, 10));
}

bool PauseSelfProtection() {
  std::string answer;
  return DeviceRequest(kSelfProtectionPause, &answer);
}

bool ResumeSelfProtection() {
  std::string answer;
  return DeviceRequest(kSelfProtectionResume, &answer);
}

SelfProtectionPause::SelfProtectionPause() {
  m_bOuter = g_nPauseDepth++ == 0;
  if (m_bOuter && SelfProtectionActive() != 0) {
    m_bPaused = PauseSelfProtection();
    if (!m_bPaused)
      LogMessage(kLogMin, kLogSystem, "PauseSelfProtection failed, error code: 0x%08X",
                 os::LastError());
  }
}

SelfProtectionPause::~SelfProtectionPause() {
  --g_nPauseDepth;
  if (m_bPaused && !ResumeSelfProtection())
    LogMessage(kLogMin, kLogSystem, "ResumeSelfProtection failed, error code: 0x%08X",
               os::LastError());
}

bool ServiceExists(std::string_view name) {
  if (!Nt()) return RegValueExists(kHklm, kRunServices, std::string(name).c_str());
  os::ServiceConfig config;
  return os::QueryServiceConfig(name, &config) == os::kOk;
}

bool IsServiceRunning(std::string_view name) {
  if (!Nt()) return false;
  std::uint32_t state = 0;
  return os::QueryServiceState(name, &state) == os::kOk && state == os::kServiceRunning;
}

std::uint32_t StartServiceAndWait(std::string_view name) {
  if (!Nt()) return 0;
  const std::string service(name);
  LogMessage(kLogVrb, kLogSystem, "Starting service %s", service.c_str());
  os::Error result = os::StartService(name);
  if (result == os::kOk) {
    os::ServiceStatus status;
    result = os::QueryServiceStatus(name, &status);
    std::uint32_t checkPoint = status.checkPoint, progress = os::TickCount();
    while (result == os::kOk && status.state == os::kServiceStartPending) {
      os::Sleep(
          std::min<std::uint32_t>(std::max<std::uint32_t>(status.waitHint / 10, 1000), 10000));
      if (os::QueryServiceStatus(name, &status) != os::kOk) break;
      if (status.checkPoint > checkPoint) {
        checkPoint = status.checkPoint;
        progress = os::TickCount();
      } else if (os::TickCount() - progress > status.waitHint) {
        break;
      }
    }
    // A service that stopped by itself, or never left the start, did not
    // start: its own exit code tells why, else the manager's time-out.
    if (result == os::kOk && status.state != os::kServiceRunning)
      result = status.exitCode ? status.exitCode : os::kErrorServiceRequestTimeout;
  }
  LogMessage(kLogVrb, kLogSystem, "Service %s started, errcode: 0x%08X", service.c_str(), result);
  return result;
}

std::uint32_t StopServiceAndWait(std::string_view name) {
  if (!Nt()) return 0;
  const std::string service(name);
  LogMessage(kLogVrb, kLogSystem, "Stopping service %s", service.c_str());
  LogText(kLogMin, kLogSystem, "OpenSCManager");
  LogText(kLogMin, kLogSystem, "OpenService");
  LogText(kLogMin, kLogSystem, "ControlService");
  os::ServiceStatus status;
  os::Error result = os::StopService(name, &status);
  if (result == os::kErrorServiceDoesNotExist) {
    LogMessage(kLogMin, kLogSystem, "OpenService, errcode: 0x%08X", result);
  } else if (result) {
    LogMessage(kLogMin, kLogSystem, "ControlService, errcode: 0x%08X", result);
  } else {
    // Bounded by the service's own wait hint while its check point moves,
    // and by a fixed limit in all: a hanging service does not keep the run.
    std::uint32_t start = os::TickCount(), progress = start, checkPoint = status.checkPoint;
    while (status.state == os::kServiceStopPending) {
      os::Sleep(125);
      if (os::Error error = os::QueryServiceStatus(name, &status)) {
        // Gone while stopping: the stop is done.
        if (error != os::kErrorServiceDoesNotExist) result = error;
        break;
      }
      LogText(kLogMin, kLogSystem, "QueryServiceStatus");
      if (status.checkPoint > checkPoint) {
        checkPoint = status.checkPoint;
        progress = os::TickCount();
      }
      const std::uint32_t hint = status.waitHint ? status.waitHint : kDefaultStopWait;
      if (status.state == os::kServiceStopPending &&
          (os::TickCount() - progress > hint || os::TickCount() - start > kLongestStopWait)) {
        result = os::kErrorServiceRequestTimeout;
        break;
      }
    }
  }
  LogMessage(kLogVrb, kLogSystem, "Service %s stopped, errcode: 0x%08X", service.c_str(), result);
  return result;
}

std::uint32_t InstallService(const ServiceSpec& spec) {
  const char* name = spec.m_strName.c_str();
  if (!Nt()) {
    (void)SetRegString(kHklm, kRunServices, name, QuoteCommandLine(spec.m_strCommandLine), true);
    LogMessage(kLogVrb, kLogSystem, "Service %s installed", name);
    return 0;
  }
  if (ServiceExists(spec.m_strName)) {
    LogMessage(kLogVrb, kLogSystem, "Service %s installed", name);
    return 0;
  }
  SelfProtectionPause pause;
  os::ServiceConfig config;
  config.displayName = spec.m_strDisplayName;
  config.startType = spec.m_dwStartType;
  config.dependencies = SplitList(spec.m_strDependencies);
  config.account = QualifiedAccount(spec.m_strAccount);
  config.serviceType = spec.m_dwServiceType ? spec.m_dwServiceType
                       : config.account.empty()
                           ? os::kServiceOwnProcess | os::kServiceInteractiveProcess
                           : os::kServiceOwnProcess;
  if (!config.account.empty()) GrantLogonRight(config.account, spec.m_strName);
  config.binaryPath = QuoteCommandLine(spec.m_strCommandLine);
  config.loadOrderGroup = spec.m_strLoadOrderGroup;
  os::Error error = os::CreateService(spec.m_strName, config, spec.m_strPassword);
  if (error == os::kOk) WriteDescription(spec);
  if (error) {
    LogMessage(kLogMin, kLogSystem, "Service %s NOT installed, error code: 0x%08X", name, error);
    return error;
  }
  LogMessage(kLogVrb, kLogSystem, "Service %s installed", name);
  return 0;
}

std::uint32_t UpdateService(const ServiceSpec& spec) {
  const char* name = spec.m_strName.c_str();
  LogMessage(kLogVrb, kLogSystem, "Service %s dependency %s", name, spec.m_strDependencies.c_str());
  if (!Nt()) {
    (void)SetRegString(kHklm, kRunServices, name, QuoteCommandLine(spec.m_strCommandLine), true);
    LogMessage(kLogVrb, kLogSystem, "Service %s updated", name);
    return 0;
  }
  SelfProtectionPause pause;
  os::ServiceConfigChange change;
  change.startType = spec.m_dwStartType;
  change.errorControl = os::kServiceErrorNormal;
  change.binaryPath = QuoteCommandLine(spec.m_strCommandLine);
  change.loadOrderGroup = spec.m_strLoadOrderGroup;
  change.dependencies = SplitList(spec.m_strDependencies);
  change.displayName = spec.m_strDisplayName;
  // Without an account of its own the service keeps the one it has, and
  // with it its interactive bit: an administrator may have given it one.
  if (spec.m_bAccountKnown) {
    const std::string account = QualifiedAccount(spec.m_strAccount);
    change.serviceType = spec.m_dwServiceType ? spec.m_dwServiceType
                         : account.empty() ? os::kServiceOwnProcess | os::kServiceInteractiveProcess
                                           : os::kServiceOwnProcess;
    change.account = account.empty() ? std::string("LocalSystem") : account;
    change.password = spec.m_strPassword;
    if (!account.empty()) GrantLogonRight(account, spec.m_strName);
  }
  os::Error error = os::ChangeServiceConfig(spec.m_strName, change);
  if (error == os::kOk) WriteDescription(spec);
  if (error) {
    LogMessage(kLogMin, kLogSystem, "Service %s NOT updated, error code: 0x%08X", name, error);
    return error;
  }
  LogMessage(kLogVrb, kLogSystem, "Service %s updated", name);
  return 0;
}

std::uint32_t UninstallService(std::string_view name) {
  const std::string service(name);
  if (!Nt()) {
    (void)DeleteRegValue(kHklm, kRunServices, service.c_str());
  } else if (ServiceExists(name)) {
    SelfProtectionPause pause;
    os::Error error = os::DeleteService(name);
    if (error) {
      LogMessage(kLogMin, kLogSystem, "Service %s NOT uninstalled, error code: 0x%08X",
                 service.c_str(), error);
      return error;
    }
  }
  LogMessage(kLogVrb, kLogSystem, "Service %s uninstalled", service.c_str());
  return 0;
}

std::uint32_t SetServiceDependencies(std::string_view name, std::string_view dependencies) {
  os::RegKey key;
  if (os::RegKey::Open(kHklm, kServicesKey + std::string(name), os::kKeyAllAccess, &key) != os::kOk)
    return 0;
  std::string list(dependencies);
  for (char& c : list)
    if (c == ';') c = '\0';
  list.append(2, '\0');
  (void)key.SetValue("DependOnService", os::kRegMultiSz, list.data(),
                     static_cast<std::uint32_t>(list.size()));
  return 0;
}

std::string MainServiceDependencies() {
  const SGW32P& sg = TheSettings();
  const bool shield = IsSelected("ed_std_res_std");
  if (sg.OsAtLeast(5, 2) && sg.OsIs(OS_NT) && FilterManagerPresent())
    return shield ? "mrkMonFlt;RpcSS;" : "RpcSS;";
  if (sg.OsIs(OS_XP_OR_LATER)) return shield ? "mrkMon2;RpcSS;" : "RpcSS;";
  if (sg.OsIs(OS_NT)) return shield ? "mrkMon;RpcSS;" : "RpcSS;";
  return "";
}

std::uint32_t InstallProductServices() {
  SGW32P& sg = TheSettings();
  std::string text;
  (void)sg.LoadString(2637, &text);
  OnProgressEvent(kProgressStatusText, 0, text.c_str());
  SelfProtectionPause pause;
  ServiceSpec main = ProductServiceSpec("main");
  // An account given now replaces the one of an earlier run, whose rights
  // go; a right the account lacked is recorded before the service gets it.
  // A run that names no account keeps the service's, and so its rights.
  for (const char* role : {"main", "update"}) {
    const ServiceSpec spec = ProductServiceSpec(role);
    if (!spec.m_bAccountKnown) continue;
    const std::string account = QualifiedAccount(spec.m_strAccount);
    ForgetAccountRightsOf(spec.m_strName, account);
    if (!account.empty() && (sg.OsIs(OS_NT) || std::string_view(role) == "main"))
      GrantAndRecordAccountRight(spec.m_strName, account, u"SeServiceLogonRight");
  }
  if (sg.OsAtLeast(5, 2) && sg.OsIs(OS_NT) && FilterManagerPresent() && sg.m_nOldVersion < 1065 &&
      ServiceExists(main.m_strName)) {
    ServiceSpec withoutAccount = main;
    withoutAccount.m_bAccountKnown = false;
    (void)UpdateService(withoutAccount);
    LogMessage(kLogVrb, kLogSystem, "Setting dependency for %s to %s", main.m_strName.c_str(),
               main.m_strDependencies.c_str());
    (void)SetServiceDependencies(main.m_strName, main.m_strDependencies);
  }
  std::uint32_t result = 0;
  if (!ServiceExists(main.m_strName)) {
    result = InstallService(main);
    sg.m_bNeedReboot = true;
    sg.m_bNoLog = false;
    LogMessage(kLogVrb, kLogSystem, "Reboot set by non-installed service \"%s\"",
               main.m_strName.c_str());
  }
  std::uint32_t updated = UpdateService(main);
  if (!result) result = updated;
  if (sg.OsIs(OS_NT)) {
    ServiceSpec update = ProductServiceSpec("update");
    std::uint32_t updateResult = 0;
    if (!ServiceExists(update.m_strName)) updateResult = InstallService(update);
    std::uint32_t again = UpdateService(update);
    if (!updateResult) updateResult = again;
    if (!update.m_strAccount.empty()) {
      // These rights make the account as strong as the system itself: they
      // are given only under the account rule, and taken back with it.
      const std::string account = QualifiedAccount(update.m_strAccount);
      for (const char16_t* right :
           {u"SeTcbPrivilege", u"SeIncreaseQuotaPrivilege", u"SeAssignPrimaryTokenPrivilege"})
        GrantAndRecordAccountRight(update.m_strName, account, right);
    }
    if (!result) result = updateResult;
  }
  if (sg.m_dwOperation == INST_OP_INSTALL) {
    sg.m_bNeedReboot = true;
    sg.m_bNoLog = false;
  }
  return Settle(result);
}

std::uint32_t RemoveProductServices() {
  SGW32P& sg = TheSettings();
  std::string text;
  (void)sg.LoadString(2637, &text);
  OnProgressEvent(kProgressStatusText, 0, text.c_str());
  SelfProtectionPause pause;
  const ServiceSpec main = ProductServiceSpec("main");
  if (IsServiceRunning(main.m_strName)) (void)StopServiceAndWait(main.m_strName);
  (void)UninstallService(main.m_strName);
  ForgetAccountRightsOf(main.m_strName, "");
  OnProgressEvent(kProgressStatusText, 15, text.c_str());
  if (sg.OsIs(OS_NT)) {
    const ServiceSpec update = ProductServiceSpec("update");
    if (IsServiceRunning(update.m_strName)) (void)StopServiceAndWait(update.m_strName);
    (void)UninstallService(update.m_strName);
    ForgetAccountRightsOf(update.m_strName, "");
  }
  return 0;
}

std::uint32_t InstallMailScanner() {
  SGW32P& sg = TheSettings();
  const ServiceSpec mail = ProductServiceSpec("mail");
  if (sg.OsIs(OS_NT)) {
    SelfProtectionPause pause;
    const bool running = IsServiceRunning(mail.m_strName);
    if (!ServiceExists(mail.m_strName)) (void)InstallService(mail);
    (void)UpdateService(mail);
    if (running) (void)StartServiceAndWait(mail.m_strName);
    if (!ServiceExists(mail.m_strName))
      (void)CreateStartupEntry(kHklm, "zohMaiSv", sg.ExpandPath("%ROPATH%", "zohMaiSv.exe"), "/i",
                               true, false);
    const std::string ini = sg.ExpandPath("%RWPATH%", "vorda4.ini");
    if (os::GetProfileInt(ini, "MailScanner", "AutoRedirect", 1) == 0)
      (void)SetRegDword(kHklm, kServicesKey + mail.m_strName, "Start", 2, false);
    return 0;
  }
  return InstallMailWizardShortcut();
}

std::uint32_t RemoveMailScanner() {
  SGW32P& sg = TheSettings();
  const std::string wizard = sg.ExpandPath("%ROPATH%", kMailWizard);
  if (FileExists(wizard))
    (void)RunProcess("\"" + wizard + "\" /a-", true, false, nullptr, true, HelperWaitLimit());
  const ServiceSpec mail = ProductServiceSpec("mail");
  {
    SelfProtectionPause pause;
    if (IsServiceRunning(mail.m_strName)) (void)StopServiceAndWait(mail.m_strName);
    if (sg.m_dwOperation == INST_OP_UNINSTALL || sg.m_dwOperation == INST_OP_CHANGE)
      (void)UninstallService(mail.m_strName);
  }
  for (os::RegRoot root : {kHklm, os::RegRoot::kCurrentUser})
    for (const char* value : {"zohMaiSv", "mrkMaiSv"}) (void)DeleteStartupEntry(root, value, false);
  (void)RemoveMailWizardShortcut();
  return 0;
}

std::uint32_t InstallWebScanner() {
  SGW32P& sg = TheSettings();
  const ServiceSpec web = ProductServiceSpec("web");
  if (!sg.OsIs(OS_NT)) {
    std::string program;
    (void)ShortPath(sg.ExpandPath("%ROPATH%", "zohWebSv.exe"), &program, 260, true);
    (void)SetRegString(kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       web.m_strName.c_str(), program, true);
    return 0;
  }
  SelfProtectionPause pause;
  const bool running = IsServiceRunning(web.m_strName);
  if (!ServiceExists(web.m_strName)) (void)InstallService(web);
  (void)UpdateService(web);
  if (running) (void)StartServiceAndWait(web.m_strName);
  return 0;
}

std::uint32_t RemoveWebScanner() {
  SGW32P& sg = TheSettings();
  const ServiceSpec web = ProductServiceSpec("web");
  if (!sg.OsIs(OS_NT)) {
    (void)DeleteRegValue(kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         web.m_strName.c_str());
    return 0;
  }
  SelfProtectionPause pause;
  if (IsServiceRunning(web.m_strName)) (void)StopServiceAndWait(web.m_strName);
  if (sg.m_dwOperation == INST_OP_UNINSTALL || sg.m_dwOperation == INST_OP_CHANGE)
    (void)UninstallService(web.m_strName);
  return 0;
}
