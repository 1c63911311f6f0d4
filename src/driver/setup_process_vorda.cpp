// The product's layer of the process chain: the flows of update, change,
// install-packages and uninstall, the Windows steps of an installation and
// of an uninstallation, the installation of downloaded packages.
#include <cstring>
#include <string>

#include "build_info/build_info.h"
#include "driver/setup_process.h"
#include "log/setup_log.h"
#include "net/submission.h"
#include "os/dialog.h"
#include "os/file.h"
#include "os/text.h"
#include "pkg/md5.h"
#include "product/product.h"
#include "settings/progress.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/message_box.h"
#include "ui/pages.h"
#include "update/update_engine.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"
#include "winops/product_removal.h"
#include "winops/product_steps.h"
#include "winops/registration.h"
#include "winops/security_ops.h"
#include "winops/shortcuts.h"
#include "winops/system_ops.h"

namespace {

constexpr std::uint32_t kResultBrokenPackage = 0x20000011;
constexpr std::uint32_t kComponentOleAcc = 79;

// The progress of an installation's phases as a share of the whole.
void ProgressPercent(std::uint32_t percent) {
  OnProgressEvent(kProgressTotalStart, 100);
  OnProgressEvent(kProgressTotalDone, percent);
}

// The files of the selected components that go into the system folder:
// only what the product places there gets its access list changed, never a
// file of the system's own (the accessibility library, whose component is
// deselected where Windows has it).
template <typename Action>
void ForEachSystemFile(const SGW32P& sg, Action action) {
  const BitSet files = Product::FilesOfComponents(TheProduct().m_selection);
  const auto table = FileTable();
  for (std::uint32_t f = 0; f < table.size(); ++f)
    if (files.Test(f) && os::StartsWithNoCase(table[f].m_pszFolder, "%SYS%"))
      action(sg.ExpandPath(table[f].m_pszFolder, table[f].m_pszName));
}

// Whether a component of that name is in the selection.
bool IsSelected(const char* name) {
  int component = FindComponent(name);
  return component >= 0 && TheProduct().m_selection.Test(static_cast<std::uint32_t>(component));
}

void Deselect(const char* name) {
  int component = FindComponent(name);
  if (component < 0) return;
  Product& product = TheProduct();
  product.DeselectComponent(product.m_selection, static_cast<std::uint32_t>(component),
                            TheSettings().ProductEnvironment());
}

}  // namespace

std::uint32_t SetupProcessWin32Vorda::Do(std::uint32_t operation) {
  LogMessage(kLogDbg, kLogGeneral, "Entered SetupProcessWin32Vorda::Do( %s )",
             OperationName(operation));
  SGW32P& sg = TheSettings();
  std::uint32_t result = 0;
  switch (operation) {
    case INST_OP_UNINSTALL:
      result = DoUninstall();
      break;
    case INST_OP_UPDATE:
      result = DoUpdate();
      break;
    case INST_OP_CHANGE:
      result = DoChange();
      break;
    case INST_OP_UPDATE_INSTALL_PACKAGES:
      result = DoInstallPackages();
      break;
    case INST_OP_SUBMIT:
      result = SubmitFile(sg.m_strSubmitFile);
      break;
    default:
      result = SetupProcessWin32::Do(operation);
      break;
  }
  // A run that shows no Finished page tells a failure in a box, once.
  if (sg.m_dwUiMode != UI_GUI && m_bShowError && IsError(result)) {
    ShowError(result);
    m_bShowError = false;
  }
  return result;
}

std::uint32_t SetupProcessWin32Vorda::DoUninstall() {
  if (SelfProtectionActive() != 0) {
    // The protected product asks its user whether it may go; an
    // unattended run does not wait for an answer for ever.
    const std::string consent =
        "\"" + TheSettings().ExpandPath("%ROPATH%", "zohCnsnt.exe") + "\" 2";
    std::uint32_t exitCode = 0;
    if (!RunProcess(consent, true, false, &exitCode, true, HelperWaitLimit()) || exitCode != 1) {
      ShowFinishedPage(kResultCancelled, 2408);
      m_bShowError = false;
      return kResultCancelled;
    }
  }
  return SetupProcessWin32::Do(INST_OP_UNINSTALL);
}

bool SetupProcessWin32Vorda::HasNewerPackagesOnDisk() const {
  SGW32P& sg = TheSettings();
  const Product& product = TheProduct();
  UpdateEngine& engine = TheUpdateEngine();
  for (int type = 0; type < kPartTypeCount; ++type) {
    const PartInfo* part = product.Part(type);
    if (!part || !(sg.m_dwRequestedParts & part->Bit()) || part->m_nAvailableVersion <= 0) continue;
    // setup.ini's record of what is installed, which only an installation
    // changes (the description on disk is what a download fetched).
    if (part->m_nRecordedVersion == -1 ||
        static_cast<std::uint32_t>(part->m_nAvailableVersion) >
            static_cast<std::uint32_t>(part->m_nRecordedVersion)) {
      LogMessage(kLogNrm, kLogPackage, "Part %s-%x on disk, %x installed",
                 part->m_strAvailableName.c_str(), static_cast<unsigned>(part->m_nAvailableVersion),
                 static_cast<unsigned>(part->m_nRecordedVersion));
      return true;
    }
  }
  // The recorded versions are those of the descriptions a run fetched, also
  // when it could not install their packages: what is installed tells.
  if (sg.m_dwRequestedParts & kPartBitVps) {
    const bool before = sg.m_bOperationDidSomething;
    sg.m_bOperationDidSomething = false;
    bool differs = engine.UpdateVps(true) == 0 && sg.m_bOperationDidSomething;
    sg.m_bOperationDidSomething = before;
    if (differs) return true;
  }
  if (sg.m_dwRequestedParts & kPartBitNews) {
    const std::string page = sg.ExpandPath("%RWPATH%", "Bulletin.htm");
    std::uint8_t onDisk[pkg::kMd5Size], installed[pkg::kMd5Size];
    bool differs = engine.SingleFileDigest(page, engine.NewsPackage(), onDisk) == 0 &&
                   (pkg::ComputeFileMD5(installed, page, 0, 0) != 0 ||
                    std::memcmp(onDisk, installed, sizeof onDisk) != 0);
    if (differs) {
      LogText(kLogNrm, kLogPackage, "news: the package on disk is not installed");
      return true;
    }
  }
  return false;
}

std::uint32_t SetupProcessWin32Vorda::DoUpdate() {
  const SGW32P& sg = TheSettings();
  OnProgressEvent(kProgressOpen);
  std::uint32_t result = TheSetupProcess().Do(INST_OP_UPDATE_GET_PACKAGES);
  OnProgressEvent(kProgressClose);
  if (result == kResultNewSetup) {
    m_bShowError = false;
    return result;
  }
  // What an earlier run downloaded but could not install is installed now
  // too, not only what this run fetched.
  if (result == 0 && (sg.m_bOperationDidSomething || HasNewerPackagesOnDisk()))
    return TheSetupProcess().Do(INST_OP_UPDATE_INSTALL_PACKAGES);
  ShowFinishedPage(result, result != 0 ? 2407 : 2416);
  m_bShowError = false;
  return result;
}

std::uint32_t SetupProcessWin32Vorda::DoChange() {
  OnProgressEvent(kProgressOpen);
  std::uint32_t result = LoadAllDefs(false, false);
  OnProgressEvent(kProgressClose);
  if (result) {
    ShowFinishedPage(result, 0);
    m_bShowError = false;
    return result;
  }
  for (;;) {
    std::uint32_t page = ShowConfigurationPage(INST_OP_CHANGE);
    if (page == kPageCancelled || page == 0) return kResultCancelled;
    if (page != kPageNext) return page;
    std::uint32_t confirmation = ShowInstallInfoPage(INST_OP_CHANGE);
    if (confirmation == kPageBack) continue;
    if (confirmation != kPageNext) return kResultCancelled;
    return TheSetupProcess().Do(BytesToDownload(kBytesProgramFiles) != 0
                                    ? INST_OP_UPDATE
                                    : INST_OP_UPDATE_INSTALL_PACKAGES);
  }
}

std::uint32_t SetupProcessWin32Vorda::DoInstallPackages() {
  SGW32P& sg = TheSettings();
  LogText(kLogVrb, kLogGeneral, "Entering:UpdateInstallPackages");
  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressCaption, 2390);
  if (!(sg.m_dwRequestedParts & kAllParts)) sg.m_dwRequestedParts = kAllParts;
  // Without a source ("/refresh" after "/downloadpkgs") there is nothing to
  // fetch from: the descriptions and packages in the setup folder are what
  // gets installed.
  const bool fetch = sg.m_dwDldSrc != DLDSRC_NONE;
  std::uint32_t result = LoadAllDefs(!fetch, !fetch);
  // Packages that are missing, or a build the maker withdrew, are no base
  // to install from: a full update is.
  if (result == 0 && (!ArePartsInstallable() || TheProduct().m_bCurrentVersionForbidden))
    result = kResultBrokenPackage;
  if (result) {
    LogMessage(kLogMin, kLogPackage, "Error processing packages. 0x%08X", result);
    ShowMessage("Error processing packages.\nPlease use full update.", "Error",
                os::kMbOk | os::kMbIconError, kMessageInteractiveOnly);
    OnProgressEvent(kProgressClose);
    return result;
  }
  result = SetupProcessWin32::Do(INST_OP_UPDATE_INSTALL_PACKAGES);
  OnProgressEvent(kProgressClose);
  ShowFinishedPage(result, IsError(result) ? 2407 : 2415);
  return result;
}

std::uint32_t SetupProcessWin32Vorda::InstallPages(std::uint32_t startPage) {
  SGW32P& sg = TheSettings();
  // The administrator's selection decides, and one without the core library
  // (names that match no component, or only components that need none)
  // would install files that no later run, "/uninstall" included, knows as
  // the product: refused before anything is fetched.
  if (AdministratorChoosesComponents() && !Product::HoldsCoreLibrary(TheProduct().m_selection)) {
    LogMessage(kLogMin, kLogGeneral,
               "ERROR: the components of %s [Groups.setupini] do not include the core library %s",
               sg.AdminIniPath().c_str(), kCoreLibrary);
    return os::kErrorInvalidData;
  }
  if (startPage == 0 && ShowLanguagePage() != kPageNext) return kResultCancelled;
  std::uint32_t result = SetupProcessWin32::InstallPages(startPage);
  if (result == 0 || result == kPageCancelled) return kResultCancelled;
  if (result != kPageNext) return result;
  sg.m_dwRequestedParts = kAllParts;
  if (result = LoadAllDefsWithRetry(); result != 0) return result;
  // The program packages are made for the file table of the setup build the
  // descriptions name: an older setup would take them apart wrongly and
  // leave a broken installation. The setup program of that build installs
  // them; an installed product gets it by its self-update.
  const PartInfo* setup = TheProduct().Part(PART_SETUP);
  if (setup && setup->m_nAvailableVersion > SETUP_BUILD) {
    LogMessage(kLogMin, kLogGeneral,
               "InstallPages: the packages are those of setup build %d, this setup is build %d",
               static_cast<int>(setup->m_nAvailableVersion), SETUP_BUILD);
    return kResultNewerSetupNeeded;
  }
  return 0;
}

std::uint32_t SetupProcessWin32Vorda::InstallCore() {
  SGW32P& sg = TheSettings();
  Product& product = TheProduct();
  ProgressPercent(0);
  // The accessibility library comes with the product where the system lacks it.
  if (!FileExists(sg.ExpandPath("%SYS%", "OleAcc.dll")))
    product.SelectComponent(product.m_selection, kComponentOleAcc, sg.ProductEnvironment());
  else
    product.DeselectComponent(product.m_selection, kComponentOleAcc, sg.ProductEnvironment());
  (void)RemoveEarlierShortcuts();
  // Before the first folder or package is made: whatever this run leaves,
  // also when it fails or is killed, "/uninstall" can find and remove.
  sg.RecordInstallation();
  std::uint32_t result = SetupProcessWin32::InstallCore();
  ProgressPercent(30);
  if (result == 0) {
    // From the first file placed on, the machine has a product that
    // "/uninstall" and a new installation can find and clean up, also when
    // this run fails or is killed before its end.
    LogText(kLogNrm, kLogGeneral, "Recording the installed state before the files are placed");
    (void)sg.SaveAll();
    result = InstallFiles();
    ProgressPercent(60);
  }
  if (result == 0) {
    (void)CopyAdminSettings();
    (void)WriteProductRegistrations();
    result = WriteInstallDefaults();
    ProgressPercent(70);
    if (result == 0) result = InstallProductServices();
    ProgressPercent(80);
    if (result == 0) result = InstallResidentComponents();
    ProgressPercent(90);
    if (result == 0) result = InstallShortcutsAndHelp();
    (void)ProtectProductFiles();
    ForEachSystemFile(sg, [](const std::string& path) {
      if (FileExists(path)) (void)ResetFileSecurity(path);
    });
    (void)WriteUninstallInfo();
  }
  ProgressPercent(100);
  return result;
}

std::uint32_t SetupProcessWin32Vorda::UninstallCore() {
  SGW32P& sg = TheSettings();
  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressCaption, 2391);
  (void)DeleteFileNative(sg.ExpandPath("%SYS64%", "VordaSS.scr"));
  (void)RemoveOldSystemLibraries();
  (void)RemoveProductServices();
  ProgressPercent(30);
  (void)UnregisterRemovedFiles();
  ProgressPercent(40);
  (void)RemoveResidentComponents(true);
  (void)CleanProductRegistry();
  // Every file of the file table, not only the selection's (an installation
  // that failed may have saved no selection), and only files: a folder of
  // the same name is not the product's.
  (void)RemoveInstalledProduct();
  (void)RemoveProgramGroup("vorda! Antivirus", true, true);
  (void)DeleteDesktopShortcut("vorda! Antivirus.lnk", true);
  return 0;
}

std::uint32_t SetupProcessWin32Vorda::SubmitFile(const std::string& path) {
  return ::SubmitFile(path);
}

std::uint32_t SetupProcessWin32Vorda::InstallPackages() {
  SGW32P& sg = TheSettings();
  if (sg.m_dwRequestedParts & kPartBitProgram) {
    if (sg.OsIs(OS_NT) && sg.m_nOldVersion <= 501) (void)RemoveMailScanner();
    if (sg.m_nOldVersion < 569 && IsSelected("ed_std_res_ns") &&
        !FileExists(sg.ExpandPath("%ROPATH%", "QhResNS.dll"))) {
      Deselect("ed_std_res_ns");
      (void)RemoveNetworkShieldDriver();
    }
  }
  (void)RemoveResidentComponents(false);
  (void)UnregisterRemovedFiles();
  (void)RemoveOldSystemLibraries();
  // The installation's result is the run's, while the registrations below
  // still follow what is on disk now.
  std::uint32_t result = InstallFiles();
  if (result)
    LogMessage(kLogMin, kLogPackage, "InstallPackages: installing the files failed, 0x%08X",
               result);
  ForEachSystemFile(sg, [](const std::string& path) {
    if (FileExists(path)) (void)RestrictFileAccess(path);
  });
  (void)RestrictScreenSaverAccess();
  (void)ProtectProductFiles();
  (void)RefreshShellIntegration();
  (void)WriteUpdateDefaults();
  // The main and update services' failures are the run's when the program
  // was updated and its files are in place (a service marked for deletion
  // asks for the restart instead).
  const std::uint32_t services = RefreshProductServices();
  if (result == 0 && (sg.m_dwRequestedParts & kPartBitProgram)) result = services;
  (void)InstallResidentComponents();
  (void)InstallShortcutsAndHelp();
  (void)WriteUninstallInfo();
  return result;
}

std::uint32_t SetupProcessWin32Vorda::InstallFiles() {
  if (TheSettings().m_dwRequestedParts & kPartBitProgram) NoteUncountedSharedLibraries();
  std::uint32_t result = TheUpdateEngine().InstallParts();
  // The installed files' registrations follow what is on disk now (a file
  // that is not there is passed over); the screen saver goes into the
  // native system folder only after a whole success of both.
  std::uint32_t registered = 1;
  if (TheSettings().m_dwRequestedParts & kPartBitProgram) registered = RegisterInstalledFiles();
  if (result == 0) (void)CopyScreenSaver(registered);
  if (result == 0 && TheSettings().m_dwOperation == INST_OP_INSTALL)
    (void)InstallFileSystemDrivers();
  return result;
}

std::uint32_t SetupProcessWin32Vorda::CopyAdminSettings() { return ::CopyAdminSettings(); }
std::uint32_t SetupProcessWin32Vorda::WriteInstallDefaults() { return ::WriteInstallDefaults(); }
std::uint32_t SetupProcessWin32Vorda::WriteUpdateDefaults() { return ::WriteUpdateDefaults(); }
std::uint32_t SetupProcessWin32Vorda::WriteProductRegistrations() {
  return ::WriteProductRegistrations();
}
std::uint32_t SetupProcessWin32Vorda::RefreshShellIntegration() {
  return ::RefreshShellIntegration();
}
std::uint32_t SetupProcessWin32Vorda::InstallProductServices() {
  return ::InstallProductServices();
}
std::uint32_t SetupProcessWin32Vorda::RemoveProductServices() { return ::RemoveProductServices(); }
std::uint32_t SetupProcessWin32Vorda::RefreshProductServices() {
  return ::InstallProductServices();
}
std::uint32_t SetupProcessWin32Vorda::InstallResidentComponents() {
  return ::InstallResidentComponents();
}
std::uint32_t SetupProcessWin32Vorda::RemoveResidentComponents(bool selected) {
  return ::RemoveResidentComponents(selected);
}
