// The Windows layer of the process chain: the instance lock, the pages up to
// the destination, the update step of an installation, the closing pages and
// the registration of the installed files.
#include <string>

#include "driver/setup_process.h"
#include "log/setup_log.h"
#include "os/dialog.h"
#include "settings/progress.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/message_box.h"
#include "ui/pages.h"
#include "update/update_engine.h"
#include "winops/install_folder.h"
#include "winops/product_steps.h"

namespace {

// With the Global prefix, runs in different logon sessions meet at the same mutex.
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
  const std::uint32_t result = ShowWelcomeToDestinationPages(startPage);
  if (result != kPageNext) return result;
  // Wherever the folder came from ("/destpath", admin.ini "Path", the
  // destination page), it passes the destination page's checks before the
  // first step; a run without pages ends when it fails them.
  std::uint32_t message = 0;
  if (const std::uint32_t refused = CheckInstallFolder(TheSettings(), &message)) {
    (void)ShowMessageById(message, 2250, os::kMbOk | os::kMbIconError, kMessageUnlessVerySilent);
    m_bShowError = false;
    return refused;
  }
  return result;
}

// Only fetches the packages; the derived layer places files after this returns 0. The progress
// display stays open for those later phases until InstallClose.
std::uint32_t SetupProcessWin32::InstallCore() {
  OnProgressEvent(kProgressOpen);
  std::uint32_t result = UpdateGetPackages();
  TheSettings().m_dwResult = result;
  return result;
}

std::uint32_t SetupProcessWin32::UninstallCore() { return 0; }

std::uint32_t SetupProcessWin32::InstallClose() {
  OnProgressEvent(kProgressCloseForced);
  ShowFinishedPage(TheSettings().m_dwResult, 0, true);
  return 0;
}

std::uint32_t SetupProcessWin32::UninstallClose() {
  OnProgressEvent(kProgressCloseForced);
  ShowFinishedPage(TheSettings().m_dwResult, 0);
  return 0;
}

// A repeated call succeeds at once; without the first check the run would take its own mutex for
// another instance's.
std::uint32_t SetupProcessWin32::LockInstance() {
  if (m_lock.IsOpen()) return 0;
  bool existed = false;
  os::NamedMutex mutex;
  // Creating a mutex that already exists also succeeds, so only the existed flag reveals another
  // run.
  if (os::NamedMutex::Create(InstanceMutexName(), false, &mutex, &existed) != os::kOk || existed)
    return kResultAnotherInstance;
  m_lock = std::move(mutex);
  return 0;
}

std::uint32_t SetupProcessWin32::WaitForInstanceLock() {
  if (LockInstance() == 0) return 0;
  LogText(kLogNrm, kLogGeneral, "Waiting for the other setup to end");
  std::string waiting;
  TheSettings().LoadString(2307, &waiting);
  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressStatusText, 0, waiting.c_str());
  std::uint32_t result = 0;
  for (;;) {
    os::NamedMutex held;
    if (os::NamedMutex::Open(InstanceMutexName(), &held) != os::kOk) {
      // Gone with its holder: it is free to be made again.
      if (LockInstance() == 0) break;
    } else if (held.Wait(1000) == os::kOk) {
      m_lock = std::move(held);
      break;
    }
    // The heartbeat lets the user give up waiting.
    if (OnProgressEvent(kProgressTotalAdvance, 0) == -1) {
      result = kResultCancelled;
      break;
    }
  }
  OnProgressEvent(kProgressClose);
  if (result == 0) LogText(kLogNrm, kLogGeneral, "LockInstance: taken after the other setup ended");
  return result;
}

// False while this run holds the lock itself, so it reports only other runs.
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
