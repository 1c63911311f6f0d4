#include "driver/setup_process.h"

#include "log/setup_log.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"

namespace {

const char* InstanceMutexName() {
  // The global namespace exists from Windows 2000 on.
  return TheSettings().OsIs(OS_2000 | OS_XP_OR_LATER) ? "Global\\mrk_pro_setup_mutex"
                                                      : "mrk_pro_setup_mutex";
}

}  // namespace

SetupProcess::~SetupProcess() = default;

std::uint32_t SetupProcess::PreChecks() { return 0; }

std::uint32_t SetupProcess::Do(std::uint32_t operation) {
  LogMessage(kLogDbg, kLogGeneral, "Entered SetupProcess::Do( %s )", OperationName(operation));
  return kResultNotAvailable;
}

std::uint32_t SetupProcessWin32::Do(std::uint32_t operation) {
  LogMessage(kLogDbg, kLogGeneral, "Entered SetupProcessWin32::Do( %s )", OperationName(operation));
  return SetupProcess::Do(operation);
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

std::uint32_t SetupProcessWin32Vorda::Do(std::uint32_t operation) {
  LogMessage(kLogDbg, kLogGeneral, "Entered SetupProcessWin32Vorda::Do( %s )", OperationName(operation));
  return SetupProcessWin32::Do(operation);
}

std::uint32_t SetupProcessPro::Do(std::uint32_t operation) {
  LogMessage(kLogDbg, kLogGeneral, "Entered SetupProcessPro::Do( %s )", OperationName(operation));
  return SetupProcessWin32Vorda::Do(operation);
}

SetupProcessPro& TheSetupProcess() {
  static SetupProcessPro process;
  return process;
}
