// Shutting down and restarting Windows. On the host machine nothing is ever
// carried out: each request is recorded in the machine database with its
// arguments, and the tests and `vordahost restart-requests` read it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace os {

// ExitWindowsEx flags.
inline constexpr std::uint32_t kExitLogoff = 0x0;
inline constexpr std::uint32_t kExitShutdown = 0x1;
inline constexpr std::uint32_t kExitReboot = 0x2;
inline constexpr std::uint32_t kExitForce = 0x4;
inline constexpr std::uint32_t kExitPowerOff = 0x8;

// ExitWindowsEx. On the NT line a shutdown or reboot needs the shutdown
// privilege enabled ("SeShutdownPrivilege"), else kErrorPrivilegeNotHeld.
Error ExitWindows(std::uint32_t flags, std::uint32_t reason);

enum class ShutdownFunction {
  kInitiateSystemShutdown,    // InitiateSystemShutdownA (NT 4 and later)
  kInitiateSystemShutdownEx,  // InitiateSystemShutdownExA (XP and later)
};
// Whether the system's security library exports the function (looked up by
// name, as the calls below do).
bool HasShutdownFunction(ShutdownFunction function);

// InitiateSystemShutdownA / ...ExA looked up by name: kErrorProcNotFound when
// the system lacks the function. `machine` empty is this computer; a remote
// name that does not exist gives kErrorBadNetPath on the host machine.
Error InitiateSystemShutdown(std::string_view machine, std::string_view message,
                             std::uint32_t timeoutSeconds, bool forceAppsClosed, bool reboot);
Error InitiateSystemShutdownEx(std::string_view machine, std::string_view message,
                               std::uint32_t timeoutSeconds, bool forceAppsClosed, bool reboot,
                               std::uint32_t reason);

// One recorded request of the host machine.
struct RestartRequest {
  std::uint32_t time = 0;  // seconds since 1970
  std::uint32_t processId = 0;
  std::string program;   // the requesting program's Windows path
  std::string function;  // "ExitWindowsEx", "InitiateSystemShutdownA", "InitiateSystemShutdownExA"
  std::string machine;
  std::string message;
  std::uint32_t timeout = 0;
  bool forceAppsClosed = false;
  bool reboot = false;
  std::uint32_t flags = 0;   // ExitWindowsEx flags
  std::uint32_t reason = 0;  // shutdown reason code
};
// The emulated machine's restart, as far as files go: carries out what the
// system does with the pending file operations while it boots, in order
// (on the NT line the pairs of "PendingFileRenameOperations", on the 9x line
// the "[rename]" section of WININIT.INI, which becomes WININIT.BAK), clears
// them, forgets every open file, and boots the service manager (service.h):
// services deleted while they ran go, service keys written directly become
// known services. Host only; on Windows
// kErrorNotSupported (the tests under Wine use "wineboot -r").
Error RestartEmulatedMachine();

// The requests recorded on the host machine, oldest first. On Windows
// nothing is recorded: kErrorNotSupported.
Error ReadRestartRequests(std::vector<RestartRequest>* requests);

}  // namespace os
