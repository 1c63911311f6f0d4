// Services of the emulated machine. The manager knows a service by its
// record <root>/services/<name> (names ignore case); the configuration is
// the registry key "SYSTEM\CurrentControlSet\Services\<name>" with the
// values Windows keeps there. A service program holds an exclusive lock on
// its record while it runs (the lock goes with the process, so a service
// whose program ended counts as stopped) and writes its process id into it;
// a service without a host program is running from its start to its stop,
// which the record's first line tells ("running" or "stopped"). A service
// deleted while it runs carries "DeleteFlag" = 1 in its key until it
// stopped: then the next call of the manager, or the restart, removes it.
// A service program runs as LocalSystem.
#include "os/service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "os/clock.h"
#include "os/host/machine.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/security.h"
#include "os/text.h"

namespace os {
namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
// How long a start waits for a service program to take its record.
constexpr std::uint32_t kStartWaitMilliseconds = 30000;

Error Fail(Error error) {
  SetLastError(error);
  return error;
}

std::string RecordFile(std::string_view name) {
  std::string file;
  for (char c : ToLower(name)) file += (c == '/' || c == '\\') ? '_' : c;
  return host::Machine::Get().StatePath("services/" + file);
}

std::string KeyPath(std::string_view name) {
  return std::string(kServicesKey) + "\\" + std::string(name);
}

bool RecordExists(std::string_view name) { return ::access(RecordFile(name).c_str(), F_OK) == 0; }

// Whether a program serves the service now.
bool ProgramRuns(std::string_view name) {
  int fd = ::open(RecordFile(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);  // drops a lock taken just now
  return held;
}

std::string RecordText(std::string_view name) {
  std::string text;
  int fd = ::open(RecordFile(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[256];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
  return text;
}

// Rewrites the record's state line without touching a program's lock.
void WriteRecord(std::string_view name, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(RecordFile(name)).parent_path());
  int fd = ::open(RecordFile(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

bool IsRunning(std::string_view name) {
  return ProgramRuns(name) || RecordText(name).rfind("running", 0) == 0;
}

bool DeleteTree(const RegKey& parent, const std::string& name) {
  {
    RegKey key;
    if (RegKey::Open(parent, name, kKeyAllAccess, &key) != kOk) return false;
    std::string child;
    while (key.EnumKey(0, &child) == kOk)
      if (!DeleteTree(key, child)) break;
  }
  return parent.DeleteSubKey(name) == kOk;
}

bool MarkedForDeletion(std::string_view name) {
  RegKey key;
  std::uint32_t flag = 0;
  return RegKey::Open(RegRoot::kLocalMachine, KeyPath(name), kKeyRead, &key) == kOk &&
         key.GetDword("DeleteFlag", &flag) == kOk && flag != 0;
}

void Remove(std::string_view name) {
  ::unlink(RecordFile(name).c_str());
  RegKey services;
  if (RegKey::Open(RegRoot::kLocalMachine, kServicesKey, kKeyAllAccess, &services) == kOk)
    (void)DeleteTree(services, std::string(name));
}

// Finishes the deletion of a service that has stopped since it was deleted.
// Whether the manager knows the service afterwards.
bool Known(std::string_view name) {
  if (!RecordExists(name)) return false;
  if (MarkedForDeletion(name) && !IsRunning(name)) {
    Remove(name);
    return false;
  }
  return true;
}

std::string MultiString(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += item + '\0';
  return out + '\0';
}

// The account as the manager takes it: the built-in names, or an account
// the system knows, with or without this computer's name or "." as domain.
Error CheckAccount(std::string_view account) {
  if (account.empty() || EqualsNoCase(account, "LocalSystem") ||
      EqualsNoCase(account, "NT AUTHORITY\\LocalService") ||
      EqualsNoCase(account, "NT AUTHORITY\\NetworkService"))
    return kOk;
  std::string name(account);
  if (StartsWithNoCase(name, ".\\")) name = name.substr(2);
  SecurityLibrary security;
  if (security.Load(kSecAccountLookup) != kOk) return kErrorInvalidServiceAccount;
  Sid sid;
  std::string domain;
  return security.LookupAccountName(name, &sid, &domain) == kOk ? kOk : kErrorInvalidServiceAccount;
}

Error WriteValues(const RegKey& key, const ServiceConfigChange& change) {
  Error error = kOk;
  auto dword = [&](const char* value, std::uint32_t data) {
    if (data != kServiceNoChange && !error) error = key.SetDword(value, data);
  };
  auto text = [&](const char* value, const std::optional<std::string>& data, std::uint32_t type) {
    if (data && !error) error = key.SetString(value, *data, type);
  };
  dword("Type", change.serviceType);
  dword("Start", change.startType);
  dword("ErrorControl", change.errorControl);
  text("ImagePath", change.binaryPath, kRegExpandSz);
  text("DisplayName", change.displayName, kRegSz);
  text("ObjectName", change.account, kRegSz);
  if (change.loadOrderGroup && !error) {
    error = change.loadOrderGroup->empty() ? kOk : key.SetString("Group", *change.loadOrderGroup);
    if (change.loadOrderGroup->empty()) (void)key.DeleteValue("Group");
  }
  if (change.dependencies && !error) {
    const std::string list = MultiString(*change.dependencies);
    error = key.SetValue("DependOnService", kRegMultiSz, list.data(),
                         static_cast<std::uint32_t>(list.size()));
  }
  return error;
}

bool IsProcessType(std::uint32_t type) { return (type & 0x30) != 0; }

// The program file named by a service's command line, when it is a host
// program that can serve the service.
bool HasHostProgram(const std::string& commandLine) {
  std::string program, tail;
  SplitProgramName(commandLine, &program, &tail);
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(program);
  if (!resolved.valid) return false;
  int fd = ::open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  ssize_t got = ::read(fd, magic, sizeof magic);
  ::close(fd);
  return (got == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') ||
         (got >= 2 && magic[0] == '#' && magic[1] == '!');
}

}  // namespace

Error QueryServiceState(std::string_view name, std::uint32_t* state) {
  ServiceStatus status;
  if (Error error = QueryServiceStatus(name, &status)) return error;
  *state = status.state;
  return kOk;
}

Error QueryServiceStatus(std::string_view name, ServiceStatus* status) {
  if (!Known(name)) return Fail(kErrorServiceDoesNotExist);
  *status = ServiceStatus();
  status->state = IsRunning(name) ? kServiceRunning : kServiceStopped;
  return kOk;
}

Error QueryServiceConfig(std::string_view name, ServiceConfig* config) {
  if (!Known(name)) return Fail(kErrorServiceDoesNotExist);
  *config = ServiceConfig();
  RegKey key;
  if (RegKey::Open(RegRoot::kLocalMachine, KeyPath(name), kKeyRead, &key) != kOk) return kOk;
  (void)key.GetDword("Type", &config->serviceType);
  (void)key.GetDword("Start", &config->startType);
  (void)key.GetDword("ErrorControl", &config->errorControl);
  (void)key.GetString("ImagePath", &config->binaryPath);
  (void)key.GetString("Group", &config->loadOrderGroup);
  (void)key.GetString("ObjectName", &config->account);
  (void)key.GetString("DisplayName", &config->displayName);
  std::uint32_t type = 0, size = 0;
  if (key.QueryValue("DependOnService", &type, nullptr, &size) == kOk && size) {
    std::string list(size, '\0');
    if (key.QueryValue("DependOnService", &type, list.data(), &size) == kOk)
      for (std::size_t at = 0; at < size && list[at];) {
        std::size_t end = list.find('\0', at);
        if (end == std::string::npos) end = size;
        config->dependencies.push_back(list.substr(at, end - at));
        at = end + 1;
      }
  }
  return kOk;
}

Error CreateService(std::string_view name, const ServiceConfig& config, std::string_view) {
  if (!IsUserAdministrator()) return Fail(kErrorAccessDenied);
  if (Known(name))
    return Fail(MarkedForDeletion(name) ? kErrorServiceMarkedForDelete : kErrorServiceExists);
  if (Error error = CheckAccount(config.account)) return Fail(error);
  RegKey key;
  if (Error error = RegKey::Create(RegRoot::kLocalMachine, KeyPath(name), kKeyAllAccess, &key))
    return Fail(error);
  // A key written before without the manager keeps no value of its own.
  (void)key.DeleteValue("DeleteFlag");
  ServiceConfigChange change;
  change.serviceType = config.serviceType;
  change.startType = config.startType;
  change.errorControl = config.errorControl;
  change.binaryPath = config.binaryPath;
  change.displayName = config.displayName.empty() ? std::string(name) : config.displayName;
  change.loadOrderGroup = config.loadOrderGroup;
  change.dependencies = config.dependencies;
  if (IsProcessType(config.serviceType))
    change.account = config.account.empty() ? std::string("LocalSystem") : config.account;
  if (Error error = WriteValues(key, change)) return Fail(error);
  WriteRecord(name, "stopped\n");
  return kOk;
}

Error ChangeServiceConfig(std::string_view name, const ServiceConfigChange& change) {
  if (!IsUserAdministrator()) return Fail(kErrorAccessDenied);
  if (!Known(name)) return Fail(kErrorServiceDoesNotExist);
  if (MarkedForDeletion(name)) return Fail(kErrorServiceMarkedForDelete);
  if (change.account)
    if (Error error = CheckAccount(*change.account)) return Fail(error);
  RegKey key;
  if (Error error = RegKey::Create(RegRoot::kLocalMachine, KeyPath(name), kKeyAllAccess, &key))
    return Fail(error);
  ServiceConfigChange effective = change;
  if (effective.account && effective.account->empty()) effective.account = "LocalSystem";
  if (Error error = WriteValues(key, effective)) return Fail(error);
  return kOk;
}

Error StartService(std::string_view name) {
  if (!Known(name)) return Fail(kErrorServiceDoesNotExist);
  if (MarkedForDeletion(name)) return Fail(kErrorServiceMarkedForDelete);
  ServiceConfig config;
  (void)QueryServiceConfig(name, &config);
  if (config.startType == 4) return Fail(kErrorServiceDisabled);
  if (IsRunning(name)) return Fail(kErrorServiceAlreadyRunning);
  if (!HasHostProgram(config.binaryPath)) {
    WriteRecord(name, "running\n");
    return kOk;
  }
  // The program connects by taking its record (RunService).
  Process program;
  StartOptions options;
  options.inheritHandles = false;
  options.detached = true;
  if (Error error = Process::Start(config.binaryPath, options, &program)) return Fail(error);
  for (std::uint32_t start = TickCount(); TickCount() - start < kStartWaitMilliseconds; Sleep(10)) {
    if (ProgramRuns(name)) return kOk;
    if (program.Wait(0) == kOk) break;
  }
  return Fail(kErrorServiceRequestTimeout);
}

Error StopService(std::string_view name, ServiceStatus* status) {
  if (!Known(name)) return Fail(kErrorServiceDoesNotExist);
  *status = ServiceStatus();
  if (ProgramRuns(name)) {
    // The program's process id follows its first line; its stop request is
    // a termination signal.
    std::string text = RecordText(name);
    std::size_t line = text.find('\n');
    long pid = line == std::string::npos ? 0 : std::strtol(text.c_str() + line + 1, nullptr, 10);
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
      return Fail(kErrorServiceCannotAcceptControl);
    status->state = kServiceStopPending;
    status->waitHint = 10000;
    return kOk;
  }
  if (!IsRunning(name)) return Fail(kErrorServiceNotActive);
  WriteRecord(name, "stopped\n");
  status->state = kServiceStopped;
  return kOk;
}

Error DeleteService(std::string_view name) {
  if (!IsUserAdministrator()) return Fail(kErrorAccessDenied);
  if (!Known(name)) return Fail(kErrorServiceDoesNotExist);
  if (MarkedForDeletion(name)) return Fail(kErrorServiceMarkedForDelete);
  if (IsRunning(name)) {
    RegKey key;
    if (Error error = RegKey::Create(RegRoot::kLocalMachine, KeyPath(name), kKeyAllAccess, &key))
      return Fail(error);
    return key.SetDword("DeleteFlag", 1) == kOk ? kOk : Fail(kErrorAccessDenied);
  }
  Remove(name);
  return kOk;
}

Error RunService(std::string_view name, ServiceBody* body) {
  std::filesystem::create_directories(std::filesystem::path(RecordFile(name)).parent_path());
  int fd = ::open(RecordFile(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return kErrorAccessDenied;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kErrorServiceAlreadyRunning;
  }
  // Stopped by its program's end; the manager finds the program by its id.
  const std::string text = "stopped\n" + std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, text.data(), text.size(), 0);
    (void)ignored;
  }
  // A service runs as LocalSystem, and so do the programs it starts,
  // whichever user is logged on.
  ::setenv("VORDA_LOCAL_SYSTEM", "1", 1);
  host::Machine::Get().Reload();
  // The stop request is a termination signal, taken by this thread while
  // the service's own thread works.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body->Run();
    done = true;
  });
  bool stopping = false;
  while (!done) {
    timespec slice{0, 100 * 1000 * 1000};
    if (::sigtimedwait(&stops, nullptr, &slice) > 0 && !stopping) {
      stopping = true;
      body->Stop();
    }
  }
  worker.join();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(fd);
  return kOk;
}

namespace host {

// What the manager does while Windows boots: services deleted while they
// ran are gone, every service key that names a type is a service it knows
// (keys written directly, as drivers are), and those that start with the
// system or automatically run.
void BootServices() {
  RegKey services;
  if (RegKey::Open(RegRoot::kLocalMachine, kServicesKey, kKeyRead, &services) != kOk) return;
  std::vector<std::string> names;
  std::string name;
  for (std::uint32_t i = 0; services.EnumKey(i, &name) == kOk; ++i) names.push_back(name);
  services = RegKey();
  for (const std::string& service : names) {
    if (MarkedForDeletion(service)) {
      Remove(service);
      continue;
    }
    RegKey key;
    std::uint32_t type = 0, start = 3;
    if (RegKey::Open(RegRoot::kLocalMachine, KeyPath(service), kKeyRead, &key) != kOk ||
        key.GetDword("Type", &type) != kOk)
      continue;
    (void)key.GetDword("Start", &start);
    if (!ProgramRuns(service))
      WriteRecord(service, start <= kServiceAutoStart ? "running\n" : "stopped\n");
  }
}

}  // namespace host
}  // namespace os
