// The base layer of the process chain: the dispatch every platform does and
// the installation and uninstallation sequences.
#include "driver/setup_process.h"

#include <string>

#include "log/setup_log.h"
#include "os/system.h"
#include "product/product.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "update/update_engine.h"

SetupProcess::~SetupProcess() = default;

// A step that no layer overrides returns 0, which counts as success here, so Install and Uninstall
// go on to the next step. RunEnd::Finish later turns a final 0 into kResultSomethingDone or
// kResultNothingDone.
std::uint32_t SetupProcess::InstallPages(std::uint32_t) { return 0; }
std::uint32_t SetupProcess::UninstallPrepare() { return 0; }
std::uint32_t SetupProcess::InstallCore() { return 0; }
std::uint32_t SetupProcess::UninstallCore() { return 0; }
std::uint32_t SetupProcess::InstallFinish() { return 0; }
std::uint32_t SetupProcess::UninstallFinish() { return 0; }
std::uint32_t SetupProcess::InstallClose() { return 0; }
std::uint32_t SetupProcess::UninstallClose() { return 0; }
std::uint32_t SetupProcess::AfterInstallClose() { return 0; }
std::uint32_t SetupProcess::AfterUninstallClose() { return 0; }
std::uint32_t SetupProcess::SubmitFile(const std::string&) { return 0; }
std::uint32_t SetupProcess::InstallPackages() { return 0; }
std::uint32_t SetupProcess::InstallFiles() { return 0; }
std::uint32_t SetupProcess::PreChecks() { return 0; }
std::uint32_t SetupProcess::CopyAdminSettings() { return 0; }
std::uint32_t SetupProcess::WriteInstallDefaults() { return 0; }
std::uint32_t SetupProcess::WriteUpdateDefaults() { return 0; }
std::uint32_t SetupProcess::WriteProductRegistrations() { return 0; }
std::uint32_t SetupProcess::CleanProductRegistry() { return 0; }
std::uint32_t SetupProcess::RefreshShellIntegration() { return 0; }
std::uint32_t SetupProcess::InstallProductServices() { return 0; }
std::uint32_t SetupProcess::RemoveProductServices() { return 0; }
std::uint32_t SetupProcess::RefreshProductServices() { return 0; }
std::uint32_t SetupProcess::RegisterInstalledFiles() { return 0; }
std::uint32_t SetupProcess::UnregisterRemovedFiles() { return 0; }
std::uint32_t SetupProcess::WriteUninstallInfo() { return 0; }
std::uint32_t SetupProcess::ProtectProductFiles() { return 0; }
std::uint32_t SetupProcess::InstallShortcutsAndHelp() { return 0; }
std::uint32_t SetupProcess::InstallResidentComponents() { return 0; }
std::uint32_t SetupProcess::RemoveResidentComponents(bool) { return 0; }

// The selection is read at the time of the call, so a component deselected earlier in the run, as
// SetupProcessPro::Do may do, no longer counts.
std::uint64_t SetupProcess::EngineBytes(std::uint32_t what, std::uint32_t parts) {
  return TheUpdateEngine().BytesToDownload(true, what, parts, TheProduct().m_selection);
}

std::uint64_t SetupProcess::BytesToDownload(std::uint32_t what) {
  return EngineBytes(what, TheSettings().m_dwRequestedParts);
}

bool SetupProcess::ArePartsInstallable() { return TheUpdateEngine().ArePartsInstallable(); }

// Each stage runs only if the one before it did not fail, while both close steps run on every path
// and their results are dropped. If InstallPages gives kResultCancelled, InstallCore and
// InstallFinish are skipped, the closing still happens and the caller gets kResultCancelled.
std::uint32_t SetupProcess::Install() {
  SGW32P& sg = TheSettings();
  std::uint32_t result = InstallPages(0);
  if (!IsError(result)) {
    result = InstallCore();
    // Stored before InstallFinish, so that code running in that step already finds the outcome of
    // the core.
    sg.m_dwResult = result;
    if (!IsError(result)) {
      result = InstallFinish();
      sg.m_dwResult = result;
    }
  } else {
    // The Finished page tells this failure, not an earlier result.
    sg.m_dwResult = result;
  }
  (void)InstallClose();
  (void)AfterInstallClose();
  return result;
}

std::uint32_t SetupProcess::Uninstall() {
  SGW32P& sg = TheSettings();
  std::uint32_t result = UninstallPrepare();
  if (!IsError(result)) {
    result = UninstallCore();
    // Set even when UninstallCore fails, since it may have removed something by then; a failed
    // UninstallPrepare leaves the flag alone.
    sg.m_bOperationDidSomething = true;
  }
  // Holds the outcome of the preparation or the core; what UninstallFinish returns goes to the
  // caller alone.
  sg.m_dwResult = result;
  if (!IsError(result)) result = UninstallFinish();
  (void)UninstallClose();
  (void)AfterUninstallClose();
  return result;
}

std::uint32_t SetupProcess::Do(std::uint32_t operation) {
  LogMessage(kLogDbg, kLogGeneral, "Entered SetupProcess::Do( %s )", OperationName(operation));
  SGW32P& sg = TheSettings();
  switch (operation) {
    case INST_OP_INSTALL:
      return Install();
    case INST_OP_UNINSTALL:
      return Uninstall();
    case INST_OP_REPAIR:
      // Starts again at the top layer, so that the overriding layers see the new operation;
      // calling InstallPackages here would bypass their Do.
      return TheSetupProcess().Do(INST_OP_UPDATE_INSTALL_PACKAGES);
    case INST_OP_UPDATE_INSTALL_PACKAGES:
      return InstallPackages();
    case INST_OP_CHECK_UPDATE:
      return CheckUpdate(-1);
    case INST_OP_UPDATE_GET_PACKAGES:
      break;
    default:
      // Reached when no layer above has handled the operation either.
      return kResultNotAvailable;
  }
  std::uint32_t result = UpdateGetPackages();
  // With nothing fetched and a result of 0, files still behind set the flag, and RunEnd::Finish
  // then reports kResultSomethingDone instead of kResultNothingDone.
  if ((sg.m_dwRequestedParts & kPartBitProgram) && !sg.m_bOperationDidSomething) {
    // Packages on disk that were never installed are work still to do.
    if (ProgramFilesBehind() && result == 0) sg.m_bOperationDidSomething = true;
  }
  return result;
}

bool SetupProcess::ProgramFilesBehind() {
  UpdateEngine& engine = TheUpdateEngine();
  const BitSet& selection = TheProduct().m_selection;
  // The current files of the selection: a file found at the start that
  // belongs to no selected component (the system's own accessibility
  // library) is no work either way.
  BitSet files = Product::FilesOfComponents(selection);
  // A copy, because &= changes its left side and the full set is still needed for the count.
  BitSet current = files;
  current &= engine.m_currentFiles;
  std::uint32_t selected = files.Count();
  std::uint64_t bytes =
      engine.BytesToDownload(false, kBytesProgramFiles, kPartBitProgram, selection);
  LogMessage(kLogMin, kLogGeneral, "m_bOperationDidSomething %d/%d/%d",
             static_cast<int>(current.Count()), static_cast<int>(selected),
             static_cast<int>(bytes));
  // Either sign is enough: with 120 files selected and 117 of them current the answer is true even
  // at 0 bytes, and with all 120 current it is true if bytes remain.
  return current.Count() != selected || bytes != 0;
}

// The test for -1 stands on its own so that a part without a record differs even if its available
// version is -1 too.
bool SetupProcess::RecordedDiffers(const PartInfo& part) {
  return part.m_nRecordedVersion == -1 || part.m_nRecordedVersion != part.m_nAvailableVersion;
}
