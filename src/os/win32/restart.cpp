/*
 * Ends the Windows session or shuts a machine down, and turns each BOOL result into an Error. The
 * two shutdown functions are looked up in advapi32.dll on each call, so a system that lacks them
 * yields kErrorProcNotFound. Reading restart requests and restarting an emulated machine only
 * report kErrorNotSupported here.
 */
#include "os/restart.h"

#include "os/win32/support.h"

namespace os {

using win32::Lookup;
using win32::Z;

namespace {

using ShutdownA = BOOL(WINAPI*)(LPSTR, LPSTR, DWORD, BOOL, BOOL);
using ShutdownExA = BOOL(WINAPI*)(LPSTR, LPSTR, DWORD, BOOL, BOOL, DWORD);

// Wrap the call directly: the last error has to be read before another call can overwrite it.
Error ResultOf(BOOL ok) { return ok ? kOk : ::GetLastError(); }

}  // namespace

Error ExitWindows(std::uint32_t flags, std::uint32_t reason) {
  return ResultOf(::ExitWindowsEx(flags, reason));
}

bool HasShutdownFunction(ShutdownFunction function) {
  const char* name = function == ShutdownFunction::kInitiateSystemShutdown
                         ? "InitiateSystemShutdownA"
                         : "InitiateSystemShutdownExA";
  return Lookup<FARPROC>("advapi32.dll", name) != nullptr;
}

Error InitiateSystemShutdown(std::string_view machine, std::string_view message,
                             std::uint32_t timeoutSeconds, bool forceAppsClosed, bool reboot) {
  auto shutdown = Lookup<ShutdownA>("advapi32.dll", "InitiateSystemShutdownA");
  if (!shutdown) return kErrorProcNotFound;
  // The parameters are non-const LPSTR, so both texts are writable copies that live until the call
  // returns. An empty machine name is passed as null, which means the local computer.
  std::string computer = Z(machine), text = Z(message);
  return ResultOf(shutdown(computer.empty() ? nullptr : computer.data(), text.data(),
                           timeoutSeconds, forceAppsClosed, reboot));
}

Error InitiateSystemShutdownEx(std::string_view machine, std::string_view message,
                               std::uint32_t timeoutSeconds, bool forceAppsClosed, bool reboot,
                               std::uint32_t reason) {
  auto shutdown = Lookup<ShutdownExA>("advapi32.dll", "InitiateSystemShutdownExA");
  if (!shutdown) return kErrorProcNotFound;
  std::string computer = Z(machine), text = Z(message);
  return ResultOf(shutdown(computer.empty() ? nullptr : computer.data(), text.data(),
                           timeoutSeconds, forceAppsClosed, reboot, reason));
}

Error ReadRestartRequests(std::vector<RestartRequest>* requests) {
  requests->clear();
  return kErrorNotSupported;
}

// The real machine is never restarted by the program or its tests.
Error RestartEmulatedMachine() { return kErrorNotSupported; }

}  // namespace os
