// Restart requests of the emulated machine are recorded, never carried out:
// the real machine the host runs on must never shut down because a test or
// a demonstration asked the emulated Windows to.
#include "os/restart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/clock.h"
#include "os/file.h"
#include "os/host/database.h"
#include "os/host/file_state.h"
#include "os/host/machine.h"
#include "os/host/posix.h"
#include "os/host/privileges.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/text.h"

namespace os {
namespace {

const host::MachineSettings& Settings() { return host::Machine::Get().Settings(); }

// Sets the last error and hands the same code back, so a caller can do both in its return
// statement.
Error Fail(Error error) {
  SetLastError(error);
  return error;
}

// Runs in a write transaction of its own. The numbers and flags are widened to 64 bits because
// that is how integers are bound; ReadRestartRequests narrows them again.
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

// Fills in what describes the calling process. The remaining fields keep the defaults of
// RestartRequest until the caller sets them.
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
  // An empty name, or one made of backslashes alone, means the local machine; "\\HOST" is compared
  // as "HOST".
  return machine.empty() || EqualsNoCase(machine, Settings().computerName);
}

// Common path of the two InitiateSystemShutdown functions, which check beforehand that the
// function exists on this system. The name is tested before the privilege, so a wrong machine name
// gives kErrorBadNetPath even without the privilege. The machine name is recorded as passed,
// backslashes included.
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

// What the system does at boot with one pending operation. Nothing runs
// yet, so no file is in use; a failing operation is skipped, as the system
// skips it. The paths are the native ones: the boot runs outside the 32-bit
// program's redirection.
void CarryOut(sqlite3* db, const std::string& source, const std::string& destination,
              bool replace) {
  host::Machine& machine = host::Machine::Get();
  host::Machine::HostPath from = machine.Resolve(source);
  // Deleting and renaming both change the source's place, so it must be writable as well as valid.
  if (!from.valid || !from.writable) return;
  struct stat st;
  // lstat looks at a symbolic link itself and not at its target. A source that no longer exists
  // ends the operation here.
  if (::lstat(from.path.c_str(), &st) != 0) return;
  // An empty destination asks for deletion. rmdir removes a directory only when it is empty.
  // unlink does not look at the file's own mode, so the owner's write bit is tested first and a
  // read-only file stays.
  if (destination.empty()) {
    bool removed = S_ISDIR(st.st_mode) ? ::rmdir(from.path.c_str()) == 0
                                       : (st.st_mode & S_IWUSR) && ::unlink(from.path.c_str()) == 0;
    if (removed) host::DropState(db, host::FileKey(from.path));
    return;
  }
  host::Machine::HostPath to = machine.Resolve(destination);
  if (!to.valid || !to.writable) return;
  struct stat existing;
  // When both names resolve to one host path, the existing file is the source itself, and
  // unlinking it would destroy the data about to be renamed.
  if (::lstat(to.path.c_str(), &existing) == 0 && to.path != from.path) {
    // An existing directory is left alone even when replacement was asked for.
    if (!replace || S_ISDIR(existing.st_mode)) return;
    ::unlink(to.path.c_str());
  }
  // The stored state follows only a rename that succeeded; otherwise it stays with the source.
  if (::rename(from.path.c_str(), to.path.c_str()) == 0)
    host::MoveState(db, host::FileKey(from.path), host::FileKey(to.path));
}

// The 9x line's boot: each line of WININIT.INI's "[rename]" section,
// "destination=source" or "NUL=source", then the file becomes WININIT.BAK.
void ProcessWininit(sqlite3* db) {
  // If the file cannot be read there is nothing to process, and the function returns before the
  // rename to WININIT.BAK.
  std::string file = WindowsDirectory() + "\\WININIT.INI";
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(file);
  std::string text;
  if (!resolved.valid || !host::ReadHostFile(resolved.path, &text)) return;
  bool inRename = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then becomes size + 1 and the
    // loop ends.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Strips the carriage return, trailing blanks and the DOS end-of-file character 0x1A. Blanks
    // at the start of a line stay.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == 0x1A))
      line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // Any other section header switches the flag off again, so entries outside "[rename]" are
      // ignored.
      inRename = EqualsNoCase(line, "[rename]");
      continue;
    }
    std::size_t equals = line.find('=');
    if (!inRename || equals == std::string::npos) continue;
    // Splits at the first equals sign, destination first: "C:\B.DLL=C:\A.TMP" moves A.TMP over
    // B.DLL.
    std::string destination = line.substr(0, equals), source = line.substr(equals + 1);
    if (EqualsNoCase(destination, "NUL"))
      CarryOut(db, source, "", false);
    else
      CarryOut(db, source, destination, true);
  }
  // POSIX rename replaces an older backup file. With WININIT.INI gone, the next boot does not
  // repeat its entries.
  host::Machine::HostPath backup =
      host::Machine::Get().Resolve(WindowsDirectory() + "\\WININIT.BAK");
  if (backup.valid && ::rename(resolved.path.c_str(), backup.path.c_str()) == 0)
    host::MoveState(db, host::FileKey(resolved.path), host::FileKey(backup.path));
}

}  // namespace

namespace host {
void BootServices();  // service.cpp
}  // namespace host

Error RestartEmulatedMachine() {
  std::vector<PendingFileOperation> operations;
  if (Error error = ReadPendingFileOperations(&operations)) return error;
  FsRedirectionOff native;
  Error result = host::Database::Transaction(true, [&](sqlite3* db) -> Error {
    // No process survives the restart, and none holds a file while it boots.
    host::ForgetAllOpenFiles(db);
    for (const PendingFileOperation& operation : operations)
      CarryOut(db, operation.source, operation.destination, operation.replaceExisting);
    RegKey key;
    if (RegKey::Open(RegRoot::kLocalMachine, "System\\CurrentControlSet\\Control\\Session Manager",
                     kKeySetValue, &key) == kOk)
      key.DeleteValue("PendingFileRenameOperations");
    if (!Settings().IsNt()) ProcessWininit(db);
    return kOk;
  });
  if (result) return Fail(result);
  host::BootServices();
  return kOk;
}

Error ExitWindows(std::uint32_t flags, std::uint32_t reason) {
  // Flags with none of these three bits, such as a plain logoff, need no privilege but are still
  // recorded.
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

// The plain function exists on every NT system, the Ex form from version 5.1 on: 5.0 gives false,
// 5.1 and 6.0 give true.
bool HasShutdownFunction(ShutdownFunction function) {
  const host::MachineSettings& s = Settings();
  if (!s.IsNt()) return false;
  if (function == ShutdownFunction::kInitiateSystemShutdown) return true;
  return s.version.major > 5 || (s.version.major == 5 && s.version.minor >= 1);
}

// This form takes no reason, so 0 is recorded. Outside the NT line it fails with
// kErrorProcNotFound before looking at its arguments.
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

// Returns the requests in the order of their row ids. The list is cleared first, and after a
// failed query it can hold the rows read up to that point.
Error ReadRestartRequests(std::vector<RestartRequest>* requests) {
  requests->clear();
  return host::Database::Transaction(false, [&](sqlite3* db) -> Error {
    host::Statement query(db,
                          "SELECT time, pid, program, function, machine, message, timeout, force, "
                          "reboot, flags, reason FROM restart_requests ORDER BY id");
    while (query.Step()) {
      RestartRequest request;
      // Columns are counted from 0 in the order of the SELECT list, while the parameters in Record
      // are counted from 1.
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
    // Step returns false at the end of the rows and on an error alike; Failed tells the two apart.
    return query.Failed() ? kErrorRegistryIo : kOk;
  });
}

}  // namespace os
