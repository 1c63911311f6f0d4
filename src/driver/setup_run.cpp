#include "driver/setup_run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "build_info/build_info.h"
#include "driver/cmdline.h"
#include "driver/cpu_limiter.h"
#include "driver/push_request.h"
#include "driver/run_end.h"
#include "driver/setup_process.h"
#include "log/setup_log.h"
#include "net/downloader.h"
#include "net/host_identity.h"
#include "net/server_settings.h"
#include "net/setup_temp.h"
#include "os/dialog.h"
#include "os/file.h"
#include "os/process.h"
#include "os/system.h"
#include "pkg/signature.h"
#include "pkg/verdicts.h"
#include "product/availability.h"
#include "product/package_files.h"
#include "product/product.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "settings/update_summary.h"
#include "ui/message_box.h"
#include "ui/pages.h"
#include "ui/ui_language.h"
#include "update/update_engine.h"
#include "update/update_source.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/system_ops.h"

namespace {

// One run: the steps from the start of the log to the end steps. A step that
// ends the run early returns false with the result set.
class SetupRun {
 public:
  SetupRun() : m_sg(TheSettings()), m_process(TheSetupProcess()) {}
  std::uint32_t Run();

 private:
  bool Start();
  bool SpecialRunsThatEndEarly();
  bool LockAndInstalledState();
  bool LockFailed(std::uint32_t locked);
  bool OperationsHandledHere();
  bool InstalledProduct();
  bool InstalledOperations();
  bool NotInstalledProduct();
  bool CommonPart();
  bool SelectSource();
  void ListPackagesOfFullInstallation();
  bool OfferedOperationsOfLocalSource();

  void ShowVersion();
  void CheckPushRequestOperation();
  std::uint32_t CopySetupPackage();
  void LogCommandLine();

  SGW32P& m_sg;
  SetupProcessPro& m_process;
  CpuLimiter m_limiter;
  RunEnd m_end;
  std::vector<std::string> m_args;
  std::string m_strDefaultInstallFolder;
  std::uint32_t m_dwResult = 0;
};

void SetupRun::LogCommandLine() {
  std::vector<std::string> secrets;
  std::string masked = MaskCommandLineSecrets(m_sg.m_strCommandLine, &secrets);
  // The command lines the run logs for the programs it starts hide them too.
  for (const std::string& secret : secrets) TheLog().AddSecret(secret);
  LogMessage(kLogMin, kLogGeneral, "Cmdline: %s", masked.c_str());
}

// Steps 1 to 8.
bool SetupRun::Start() {
  TheLog().LogStarted();
  LogMessage(kLogMin, kLogGeneral, "Running %s-%x (%d)", kSetupName, SETUP_BUILD, SETUP_BUILD);
  LogSystemInformation();
  // The run's HTTP client holds the proxy settings from their first load on.
  (void)TheDownloader();
  TheUpdateEngine().SetSource(&DownloaderSource());
  InitUserInterface();

  m_sg.m_strCommandLine = os::CommandLineArguments();
  m_sg.AppendAdminCommandLine();
  LogCommandLine();
  m_args = SplitCommandLine(m_sg.m_strCommandLine);
  ParseOperationSwitches(m_sg, m_args);

  m_sg.NormalizeLanguage();
  m_sg.ReadInstalledVersion();
  // The setup folder of every run, before its first file operation.
  m_strDefaultInstallFolder = m_sg.m_strInstallFolder;
  m_sg.ReadInstallFolder();
  InitUiLanguage();
  DeleteRegValue(os::RegRoot::kLocalMachine, m_sg.m_strProductKey, "UpdateReady");

  m_dwResult = CreateSetupTemp();
  return m_dwResult == 0;
}

// Steps 9 and 10.
bool SetupRun::SpecialRunsThatEndEarly() {
  if (m_sg.m_dwOperation == INST_OP_IS_RUNNING) {
    m_dwResult = m_process.IsInstanceRunning() ? kResultSomethingDone : kResultNothingDone;
    return false;
  }
  if (m_sg.m_dwWaitHandle != 0) {
    // The second half of the self-deletion: wait for the replaced run to end.
    // Only another process is waited for: the run's own (the value -1 reads
    // as the current process) would never end, and a value that is no
    // process has nothing to wait for.
    os::Process waited = os::Process::FromHandleValue(m_sg.m_dwWaitHandle);
    if (waited.IsAnotherProcess()) (void)waited.Wait(os::kInfinite);
    waited.Close();
    (void)RemoveTree(m_sg.ExpandPath("%SETUPPATH%", "Sfx"), "*.*", false, false);
    return false;
  }
  return true;
}

// Steps 11 and 12.
bool SetupRun::LockAndInstalledState() {
  std::uint32_t locked = 0;
  if (m_sg.m_dwOperation != INST_OP_PROXYDLG) {
    const bool uninstallWizard = m_sg.m_strCommandLine.find("/uninstwiz") != std::string::npos;
    locked = m_process.LockInstance();
    // The control panel's uninstall entry goes on while another setup holds
    // the lock (an automatic update), so that the product can still be
    // removed; such a run only uninstalls, since anything it installed would
    // be installed beside the other run.
    const bool uninstallOnly = uninstallWizard && (m_sg.m_dwOperation == INST_OP_UNKNOWN ||
                                                   m_sg.m_dwOperation == INST_OP_UNINSTALL);
    if (locked != 0 && !uninstallOnly) return LockFailed(locked);
    m_sg.m_bAnotherInstance = locked != 0;
    // Only the holder of the lock may clear what other runs left behind.
    if (locked == 0) RemoveStaleSetupTemps();
  }
  m_sg.CheckIfInstalled();
  // Nothing to uninstall: a run without the lock has nothing it may do.
  if (m_sg.m_bAnotherInstance && !m_sg.m_bAlreadyInstalled) return LockFailed(locked);
  // What is not installed goes where a new installation goes.
  if (!m_sg.m_bAlreadyInstalled) m_sg.m_strInstallFolder = m_strDefaultInstallFolder;
  return true;
}

bool SetupRun::LockFailed(std::uint32_t locked) {
  LogMessage(kLogMin, kLogGeneral, "LockInstance failed: 0x%08X", locked);
  m_dwResult = locked;
  return false;
}

void SetupRun::ShowVersion() {
  char text[512];
  int length = std::snprintf(text, sizeof text, "This setup: %s-%x (%d)\n\nIsInstalled: %d\n", kSetupName,
                             SETUP_BUILD, SETUP_BUILD, m_sg.m_bAlreadyInstalled ? 1 : 0);
  std::string body(text, static_cast<std::size_t>(length));
  if (m_sg.m_bAlreadyInstalled) {
    std::snprintf(text, sizeof text, "Installed version: %x (%d)\n", static_cast<unsigned>(m_sg.m_nOldVersion),
                  static_cast<int>(m_sg.m_nOldVersion));
    body += text;
  }
  if (!m_sg.m_strOemId.empty()) body += "OemID: " + m_sg.m_strOemId + "\n";
  ShowMessage(body, "Version", os::kMbOk, kMessageAlways);
}

// Steps 13 to 15.
bool SetupRun::OperationsHandledHere() {
  std::uint32_t operation = m_sg.m_dwOperation;
  if (operation == INST_OP_VERSION) {
    ShowVersion();
    return false;
  }
  if (operation == INST_OP_INSTALL) m_sg.m_bAlreadyInstalled = false;
  if ((operation == INST_OP_INSTALL || operation == INST_OP_UNKNOWN || operation == INST_OP_CHANGE) &&
      m_sg.m_dwDldSrc != DLDSRC_SFX)
    m_sg.SetDldSrc(DLDSRC_INET);
  if (operation == INST_OP_GETVPUS) m_sg.m_bAlreadyInstalled = false;
  if (m_sg.m_dwDldSrc == DLDSRC_INET) {
    LocalHostIdentity(&m_sg.m_strHostName, &m_sg.m_strHostIp);
    LogMessage(kLogVrb, kLogSystem, "Computer DnsName: %s", m_sg.m_strHostName.c_str());
    LogMessage(kLogVrb, kLogSystem, "Computer Ip Addr: %s", m_sg.m_strHostIp.c_str());
  }
  return true;
}

void SetupRun::CheckPushRequestOperation() {
  PushRequest request;
  if (!CheckPushRequest(m_sg.m_strPushRequest, &request)) return;
  if (HighestPackageVersion(m_sg.ExpandPath("%SETUPPATH%"), request.name) < request.version)
    m_sg.m_bOperationDidSomething = true;
}

std::uint32_t SetupRun::CopySetupPackage() {
  std::string folder = m_sg.ExpandPath("%SETUPPATH%", "Sfx");
  std::uint32_t result = CreateDirectoryTree(folder);
  if (result == 0) result = pkg::DSA_FileVerify(m_sg.m_strCopySfxPackage, pkg::SIGCHECK_DSA, nullptr);
  if (result == 0) result = os::CopyFile(m_sg.m_strCopySfxPackage, JoinPath(folder, "vorda.setup"), false);
  return result;
}

// Components a local source cannot install stay out of every selection.
void ExcludeUnavailable(const SGW32P& sg) {
  if (sg.m_dwDldSrc == DLDSRC_SFX)
    ExcludeUnavailableComponents(TheProduct(), sg.ExpandPath("%TEMP%"), sg.ExpandPath("%SETUPPATH%"));
}

// Step 16.
bool SetupRun::InstalledProduct() {
  TheProduct().m_selection.ClearAll();
  m_sg.LoadSettings();
  m_sg.LoadAdminIni();
  ExcludeUnavailable(m_sg);
  ParseOptionSwitches(m_sg, m_args);
  m_sg.ReadInstalledVersion();
  m_sg.NormalizeLanguage();
  InitUiLanguage();
  if (m_sg.m_bCpuLimitRequested && m_sg.OsIs(OS_NT)) m_limiter.Start(m_sg.m_dwCpuLimit);
  TheUpdateEngine().m_strDescriptionFolder = m_sg.ExpandPath("%SETUPPATH%");
  return InstalledOperations();
}

// Step 17: what an installed product's run does by operation.
bool SetupRun::InstalledOperations() {
  std::string setupFolder = m_sg.ExpandPath("%SETUPPATH%");
  switch (m_sg.m_dwOperation) {
    case INST_OP_CHECK_PUSH_REQUEST:
      CheckPushRequestOperation();
      return false;
    case INST_OP_PROXYDLG:
      if (!m_sg.m_strProxySettingsFile.empty()) m_sg.LoadProxySettings("Common", m_sg.m_strProxySettingsFile);
      // The proxy page answers 5052 when the user accepts its settings; a
      // page that is not shown counts as cancelled.
      m_dwResult = ShowProxyPage(false) == kPageNext ? 0 : kResultCancelled;
      return false;
    case INST_OP_UPD_UPDLINK:
      // Only a staged copy that verifies replaces the live one; a failure is
      // the result, no staged copy nothing to do.
      if (FileExists(JoinPath(setupFolder, "updlink.ovr")))
        m_dwResult = CopyStagedFile(JoinPath(setupFolder, "updlink.ovr"),
                                    JoinPath(setupFolder, "updlink.dll"));
      DeleteRegValue(os::RegRoot::kLocalMachine, m_sg.m_strProductKey, "Vorda4ProgramPath");
      return false;
    case INST_OP_UPDATE_SETUP_COPY:
      m_dwResult =
          CopyStagedFile(JoinPath(setupFolder, "setup.ovr"), JoinPath(setupFolder, "vorda.setup"));
      return false;
    case INST_OP_STOP_STAT:
      CloseSummary();
      (void)ShowSummary();
      return false;
    case INST_OP_SHOW_SUMMARY:
      (void)ShowSummary();
      return false;
    case INST_OP_COPY_SFX:
      m_dwResult = CopySetupPackage();
      return false;
    default:
      break;
  }
  m_dwResult = m_process.PreChecks();
  if (m_dwResult != 0) return false;
  if (m_sg.m_nOldVersion > SETUP_BUILD) {
    m_sg.m_dwOfferedOperations = kOfferUninstall;
    m_sg.m_dwNextPageHeading = 3601;
  } else if (m_sg.m_nOldVersion == SETUP_BUILD && m_sg.m_dwDldSrc == DLDSRC_SFX) {
    m_sg.m_dwOfferedOperations &= ~kOfferUpdate;
  } else if (m_sg.m_nOldVersion < SETUP_BUILD && m_sg.m_dwDldSrc == DLDSRC_SFX) {
    m_sg.m_dwOfferedOperations &= ~kOfferChange;
  }
  TheUpdateEngine().SetExistingFilesBitmap();
  return true;
}

// Step 18.
bool SetupRun::NotInstalledProduct() {
  m_sg.LoadAdminIni();
  ExcludeUnavailable(m_sg);
  ParseOptionSwitches(m_sg, m_args);
  if (m_sg.m_dwOperation == INST_OP_GETVPUS) {
    ListPackagesOfFullInstallation();
    return false;
  }
  m_dwResult = m_process.PreChecks();
  if (m_dwResult != 0) return false;
  if (m_sg.m_dwOperation == INST_OP_UNKNOWN || m_sg.m_dwOperation == INST_OP_UPDATE)
    m_sg.SetOperation(INST_OP_INSTALL);
  return true;
}

// Step 18, operation 23: the package files a full installation of the
// selection needs, listed in admin.ini for an administrator's copy.
void SetupRun::ListPackagesOfFullInstallation() {
  Product& product = TheProduct();
  BitSet packages = Product::PackagesOfFiles(Product::FilesOfComponents(product.m_selection));
  for (int type = 0; type < kPartTypeCount; ++type) {
    const PartInfo* part = product.Part(type);
    if (!part || type == PART_PROGRAM) continue;
    for (std::uint32_t p = part->m_dwFirstPackage;
         p < part->m_dwFirstPackage + part->m_dwPackageCount; ++p)
      packages.Set(p);
  }
  m_dwResult = 0;
  m_sg.m_bOperationDidSomething = true;
  TheUpdateEngine().m_strDescriptionFolder = m_sg.ExpandPath("%TEMP%");
  // The descriptions come from a server: the local source's, else the
  // Internet's, chosen here since this operation ends before the common
  // part does it.
  if (m_sg.m_dwDldSrc == DLDSRC_NONE) m_sg.SetDldSrc(DLDSRC_INET);
  if (!SelectSource()) return;
  m_dwResult = m_process.LoadAllDefs(false, true);
  if (m_dwResult == 0) m_sg.WritePackageList(packages);
}

// Step 24 for a local source: what the maintenance menu offers, from the
// product description the source brings. False ends the run.
bool SetupRun::OfferedOperationsOfLocalSource() {
  m_sg.m_dwOfferedOperations = kOfferUninstall;
  Product& product = TheProduct();
  ProductContext context = m_sg.ProductEnvironment();
  if (product.LoadProductVpu(m_sg.ExpandPath("%TEMP%"), context) != 0) return true;
  const PartInfo* program = product.Part(PART_PROGRAM);
  const std::int32_t available = program ? program->m_nAvailableVersion : -1;
  if (m_sg.m_nOldVersion == -1 || available == -1 || !program) {
    m_sg.m_dwOfferedOperations &= ~(kOfferChange | kOfferUpdate);
  } else if (m_sg.m_nOldVersion < available) {
    m_sg.m_dwOfferedOperations |= kOfferUpdate;
  } else if (m_sg.m_nOldVersion == available) {
    m_sg.m_dwOfferedOperations &= ~kOfferUpdate;
  } else {
    LogMessage(kLogVrb, kLogPackage, "versions: %d > %d", static_cast<int>(m_sg.m_nOldVersion),
               static_cast<int>(available));
    m_dwResult = kResultOlderVersion;
    ShowError(m_dwResult);
    return false;
  }
  return true;
}

// Steps 19 to 24.
bool SetupRun::CommonPart() {
  std::uint32_t operation = m_sg.m_dwOperation;
  if (operation == INST_OP_INSTALL && !m_sg.m_strSaveLogPath.empty())
    TheLog().SetBufferFile(m_sg.m_strSaveLogPath, kLogDbg, kLogFormText, 1);
  LogMessage(kLogMin, kLogGeneral, "GUID: %s", m_sg.m_strGuid.c_str());
  if ((operation == INST_OP_INSTALL || operation == INST_OP_REPAIR) && os::PathExists(RebootSignalPath(m_sg))) {
    int answer = ShowMessageById(2205, 2200, os::kMbYesNo | os::kMbIconQuestion | os::kMbDefButton2,
                                 kMessageInteractiveOnly);
    if (answer == os::kIdNo) {
      m_dwResult = kResultRestartRequired;
      return false;
    }
  }
  if (!SelectSource()) return false;
  // Step 23: the descriptions are read where the downloaded definitions go.
  TheUpdateEngine().m_strDescriptionFolder =
      m_sg.ExpandPath(m_sg.m_bAlreadyInstalled ? "%SETUPPATH%" : "%TEMP%");
  if (!m_sg.m_bAlreadyInstalled) {
    // The side pictures of the pages show the edition the selection installs.
    bool selected = TheProduct().m_selection.Test(1);
    m_sg.m_dwPageHeaderId = selected ? 24005 : 24002;
    m_sg.m_dwPageSideId = selected ? 24006 : 24003;
    // Only an installation can start on a computer without the product.
    if (operation != INST_OP_INSTALL && operation != 10) {
      m_dwResult = kResultNotAvailable;
      return false;
    }
  } else if (operation == INST_OP_UNKNOWN && m_sg.m_dwUiMode != UI_VERYSILENT) {
    if (m_sg.m_dwDldSrc == DLDSRC_SFX && !OfferedOperationsOfLocalSource()) return false;
    MaintenanceActions actions;
    actions.checkForUpdates = [this] { return m_process.CheckUpdate(-1); };
    actions.takeInstanceLock = [this] { return m_process.WaitForInstanceLock(); };
    if (RunMaintenanceFlow(actions) != 0) {
      m_dwResult = kResultCancelled;
      return false;
    }
  }
  return true;
}

// Step 22: the download source becomes the current server.
bool SetupRun::SelectSource() {
  ServerDefinitions& servers = TheDownloader().Servers();
  if (m_sg.m_dwDldSrc == DLDSRC_SFX) {
    servers.SetPriorities("sfx");
    ServerRecord storage;
    storage.url = m_sg.ExpandPath("%TEMP%");
    storage.name = "tmp sfx storage";
    servers.AddServer(kServerSfx, storage);
    (void)servers.SelectNext(false, kUrlDownload);
    return true;
  }
  if (m_sg.m_dwDldSrc != DLDSRC_INET) return true;
  // Downloaded definitions live in the setup folder of an installed
  // product, in the temporary folder before there is one.
  std::string folder = m_sg.ExpandPath(m_sg.m_bAlreadyInstalled ? "%SETUPPATH%" : "%TEMP%");
  ConfigureServerDefinitions(servers, m_sg, folder);
  servers.LoadDefinitions(kEditionCode);
  if (servers.SelectNext(true, kUrlDownload)) return true;
  servers.AddFailSafeServer();
  if (servers.SelectNext(true, kUrlDownload)) return true;
  LogMessage(kLogMin, kLogPackage, "bad bad bad");
  m_dwResult = servers.LastError();
  return false;
}

std::uint32_t SetupRun::Run() {
  bool go = Start() && SpecialRunsThatEndEarly() && LockAndInstalledState() && OperationsHandledHere();
  if (go) go = m_sg.m_bAlreadyInstalled ? InstalledProduct() : NotInstalledProduct();
  if (go) go = CommonPart();
  if (go) m_dwResult = m_process.Do(m_sg.m_dwOperation);
  m_sg.m_dwResult = m_dwResult;
  return m_end.Finish(m_sg, m_process, m_limiter, m_dwResult);
}

}  // namespace

std::uint32_t RunSetup() {
  // A run asks the same questions of the same files many times; while a
  // file stays as it was checked, its digest and signature verdict are
  // asked once.
  struct Verdicts {
    Verdicts() { pkg::KeepVerdicts(true); }
    ~Verdicts() { pkg::KeepVerdicts(false); }
  } verdicts;
  SetupRun run;
  return run.Run();
}
