// Restart requests of the emulated machine are recorded, never carried out:
// the real machine the host runs on must never shut down because a test or
// a demonstration asked the emulated Windows to.
#include "os/restart.h"

#include "os/clock.h"
#include "os/host/database.h"
#include "os/host/machine.h"
#include "os/host/privileges.h"
#include "os/system.h"
#include "os/text.h"

namespace os {
namespace {

const host::MachineSettings& Settings() { return host::Machine::Get().Settings(); }

Error Fail(Error error) {
  SetLastError(error);
  return error;
}

Error Record(const RestartRequest& request) {
  return host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    host::Statement insert(db,
                           "INSERT INTO restart_requests(time, pid, program, function, machine, "
                           "message, timeout, force, reboot, flags, reason) "
                           "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, std::int64_t{request.time}).Bind(2, std::int64_t{request.processId});
    insert.Bind(3, request.program).Bind(4, request.function).Bind(5, request.machine);
    insert.Bind(6, request.message).Bind(7, std::int64_t{request.timeout});
    insert.Bind(8, std::int64_t{request.forceAppsClosed}).Bind(9, std::int64_t{request.reboot});
    insert.Bind(10, std::int64_t{request.flags}).Bind(11, std::int64_t{request.reason});
    return insert.Run() ? kOk : kErrorRegistryIo;
  });
}

RestartRequest NewRequest(const char* function) {
  RestartRequest request;
  request.time = TimeNow();
  request.processId = CurrentProcessId();
  request.program = ModulePath();
  request.function = function;
  return request;
}

// A remote computer of that name does not exist on the emulated network.
bool IsThisComputer(std::string_view machine) {
  while (!machine.empty() && machine.front() == '\\') machine.remove_prefix(1);
  return machine.empty() || EqualsNoCase(machine, Settings().computerName);
}

Error Shutdown(const char* function, std::string_view machine, std::string_view message,
               std::uint32_t timeout, bool force, bool reboot, std::uint32_t reason) {
  if (!IsThisComputer(machine)) return Fail(kErrorBadNetPath);
  if (!host::PrivilegeEnabled("SeShutdownPrivilege")) return Fail(kErrorPrivilegeNotHeld);
  RestartRequest request = NewRequest(function);
  request.machine = std::string(machine);
  request.message = std::string(message);
  request.timeout = timeout;
  request.forceAppsClosed = force;
  request.reboot = reboot;
  request.reason = reason;
  Error error = Record(request);
  return error ? Fail(error) : kOk;
}

}  // namespace

Error ExitWindows(std::uint32_t flags, std::uint32_t reason) {
  bool stops = flags & (kExitShutdown | kExitReboot | kExitPowerOff);
  if (Settings().IsNt() && stops && !host::PrivilegeEnabled("SeShutdownPrivilege"))
    return Fail(kErrorPrivilegeNotHeld);
  RestartRequest request = NewRequest("ExitWindowsEx");
  request.reboot = (flags & kExitReboot) != 0;
  request.forceAppsClosed = (flags & kExitForce) != 0;
  request.flags = flags;
  request.reason = reason;
  Error error = Record(request);
  return error ? Fail(error) : kOk;
}

bool HasShutdownFunction(ShutdownFunction function) {
  const host::MachineSettings& s = Settings();
  if (!s.IsNt()) return false;
  if (function == ShutdownFunction::kInitiateSystemShutdown) return true;
  return s.version.major > 5 || (s.version.major == 5 && s.version.minor >= 1);
}

Error InitiateSystemShutdown(std::string_view machine, std::string_view message,
                             std::uint32_t timeoutSeconds, bool forceAppsClosed, bool reboot) {
  if (!HasShutdownFunction(ShutdownFunction::kInitiateSystemShutdown))
    return Fail(kErrorProcNotFound);
  return Shutdown("InitiateSystemShutdownA", machine, message, timeoutSeconds, forceAppsClosed,
                  reboot, 0);
}

Error InitiateSystemShutdownEx(std::string_view machine, std::string_view message,
                               std::uint32_t timeoutSeconds, bool forceAppsClosed, bool reboot,
                               std::uint32_t reason) {
  if (!HasShutdownFunction(ShutdownFunction::kInitiateSystemShutdownEx))
    return Fail(kErrorProcNotFound);
  return Shutdown("InitiateSystemShutdownExA", machine, message, timeoutSeconds, forceAppsClosed,
                  reboot, reason);
}

Error ReadRestartRequests(std::vector<RestartRequest>* requests) {
  requests->clear();
  return host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    host::Statement query(db,
                          "SELECT time, pid, program, function, machine, message, timeout, force, "
                          "reboot, flags, reason FROM restart_requests ORDER BY id");
    while (query.Step()) {
      RestartRequest request;
      request.time = static_cast<std::uint32_t>(query.Int(0));
      request.processId = static_cast<std::uint32_t>(query.Int(1));
      request.program = query.Text(2);
      request.function = query.Text(3);
      request.machine = query.Text(4);
      request.message = query.Text(5);
      request.timeout = static_cast<std::uint32_t>(query.Int(6));
      request.forceAppsClosed = query.Int(7) != 0;
      request.reboot = query.Int(8) != 0;
      request.flags = static_cast<std::uint32_t>(query.Int(9));
      request.reason = static_cast<std::uint32_t>(query.Int(10));
      requests->push_back(std::move(request));
    }
    return query.Failed() ? kErrorRegistryIo : kOk;
  });
}

}  // namespace os
