// The Windows layer of the process chain: the instance lock, the pages up to
// the destination, the update step of an installation, the closing pages and
// the registration of the installed files.
#include "driver/setup_process.h"
#include "log/setup_log.h"
#include "settings/progress.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/pages.h"
#include "update/update_engine.h"
#include "winops/product_steps.h"

namespace {

const char* InstanceMutexName() {
  // The global namespace exists from Windows 2000 on.
  return TheSettings().OsIs(OS_2000 | OS_XP_OR_LATER) ? "Global\\mrk_pro_setup_mutex"
                                                      : "mrk_pro_setup_mutex";
}

}  // namespace

std::uint32_t SetupProcessWin32::Do(std::uint32_t operation) {
  LogMessage(kLogDbg, kLogGeneral, "Entered SetupProcessWin32::Do( %s )", OperationName(operation));
  return SetupProcess::Do(operation);
}

std::uint32_t SetupProcessWin32::InstallPages(std::uint32_t startPage) {
  return ShowWelcomeToDestinationPages(startPage);
}

std::uint32_t SetupProcessWin32::InstallCore() {
  OnProgressEvent(kProgressOpen);
  std::uint32_t result = UpdateGetPackages();
  TheSettings().m_dwResult = result;
  return result;
}

std::uint32_t SetupProcessWin32::UninstallCore() { return 0; }

std::uint32_t SetupProcessWin32::InstallClose() {
  OnProgressEvent(kProgressCloseForced);
  ShowFinishedPage(TheSettings().m_dwResult, 0);
  return 0;
}

std::uint32_t SetupProcessWin32::UninstallClose() {
  OnProgressEvent(kProgressCloseForced);
  ShowFinishedPage(TheSettings().m_dwResult, 0);
  return 0;
}

std::uint32_t SetupProcessWin32::LockInstance() {
  if (m_lock.IsOpen()) return 0;
  bool existed = false;
  os::NamedMutex mutex;
  if (os::NamedMutex::Create(InstanceMutexName(), false, &mutex, &existed) != os::kOk || existed)
    return kResultAnotherInstance;
  m_lock = std::move(mutex);
  return 0;
}

bool SetupProcessWin32::IsInstanceRunning() {
  return !m_lock.IsOpen() && os::NamedMutex::Exists(InstanceMutexName());
}

void SetupProcessWin32::UnlockInstance() { m_lock.Close(); }

std::uint32_t SetupProcessWin32::RegisterInstalledFiles() {
  // Files that were current before the run are registered already, except
  // during an installation.
  const bool install = TheSettings().m_dwOperation == INST_OP_INSTALL;
  return ::RegisterInstalledFiles(install ? nullptr : &TheUpdateEngine().m_currentFiles);
}
std::uint32_t SetupProcessWin32::UnregisterRemovedFiles() { return ::UnregisterRemovedFiles(); }
std::uint32_t SetupProcessWin32::WriteUninstallInfo() { return ::WriteUninstallInfo(); }
std::uint32_t SetupProcessWin32::ProtectProductFiles() {
  return ::ProtectProductFiles(TheSettings().ExpandPath("%ROPATH%"));
}
