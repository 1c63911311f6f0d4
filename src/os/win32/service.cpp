#include "os/service.h"

#include <cstring>
#include <string>
#include <vector>

#include "os/win32/support.h"

namespace os {
namespace {

struct ScHandle {
  SC_HANDLE handle = nullptr;
  explicit ScHandle(SC_HANDLE value) : handle(value) {}
  ~ScHandle() {
    if (handle) ::CloseServiceHandle(handle);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
};

// The one service of this program: the dispatcher calls back without a
// context argument.
struct Dispatch {
  std::string name;
  ServiceBody* body = nullptr;
  SERVICE_STATUS_HANDLE status = nullptr;
};
Dispatch g_dispatch;

void Report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  // A pending state asks the service manager for 10000 ms of patience; running and stopped need no
  // hint.
  status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 10000;
  ::SetServiceStatus(g_dispatch.status, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    Report(SERVICE_STOP_PENDING);
    // This runs on the dispatcher's thread while Run is still active on the service's own, so the
    // body must cope with both at once.
    g_dispatch.body->Stop();
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  g_dispatch.status = ::RegisterServiceCtrlHandlerExA(g_dispatch.name.c_str(), Handler, nullptr);
  if (!g_dispatch.status) return;
  Report(SERVICE_RUNNING);
  g_dispatch.body->Run();
  Report(SERVICE_STOPPED);
}

}  // namespace

Error QueryServiceState(std::string_view name, std::uint32_t* state) {
  ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.handle) return ::GetLastError();
  ScHandle service(::OpenServiceA(manager.handle, win32::Z(name).c_str(), SERVICE_QUERY_STATUS));
  if (!service.handle) return ::GetLastError();
  SERVICE_STATUS status{};
  if (!::QueryServiceStatus(service.handle, &status)) return ::GetLastError();
  *state = status.dwCurrentState;
  return kOk;
}

namespace {

// The manager and one service opened with the rights a call needs.
struct OpenedService {
  ScHandle manager;
  ScHandle service;
  OpenedService(std::string_view name, DWORD managerAccess, DWORD serviceAccess)
      : manager(::OpenSCManagerA(nullptr, nullptr, managerAccess)), service(nullptr) {
    if (manager.handle)
      service.handle = ::OpenServiceA(manager.handle, win32::Z(name).c_str(), serviceAccess);
  }
  Error Result() const { return service.handle ? kOk : ::GetLastError(); }
};

// The double-zero-ended list the manager takes.
std::string MultiString(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += item + '\0';
  return out + '\0';
}

const char* OrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

}  // namespace

Error QueryServiceStatus(std::string_view name, ServiceStatus* status) {
  OpenedService opened(name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS);
  if (Error error = opened.Result()) return error;
  SERVICE_STATUS raw{};
  if (!::QueryServiceStatus(opened.service.handle, &raw)) return ::GetLastError();
  *status = {raw.dwCurrentState, raw.dwCheckPoint, raw.dwWaitHint, raw.dwWin32ExitCode};
  return kOk;
}

Error QueryServiceConfig(std::string_view name, ServiceConfig* config) {
  OpenedService opened(name, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG);
  if (Error error = opened.Result()) return error;
  DWORD needed = 0;
  ::QueryServiceConfigA(opened.service.handle, nullptr, 0, &needed);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return ::GetLastError();
  std::vector<std::uint8_t> buffer(needed);
  auto* raw = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (!::QueryServiceConfigA(opened.service.handle, raw, needed, &needed)) return ::GetLastError();
  *config = ServiceConfig();
  config->serviceType = raw->dwServiceType;
  config->startType = raw->dwStartType;
  config->errorControl = raw->dwErrorControl;
  config->binaryPath = raw->lpBinaryPathName ? raw->lpBinaryPathName : "";
  config->loadOrderGroup = raw->lpLoadOrderGroup ? raw->lpLoadOrderGroup : "";
  for (const char* item = raw->lpDependencies; item && *item; item += std::strlen(item) + 1)
    config->dependencies.emplace_back(item);
  config->account = raw->lpServiceStartName ? raw->lpServiceStartName : "";
  config->displayName = raw->lpDisplayName ? raw->lpDisplayName : "";
  return kOk;
}

Error CreateService(std::string_view name, const ServiceConfig& config, std::string_view password) {
  ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.handle) return ::GetLastError();
  const std::string dependencies = MultiString(config.dependencies);
  const std::string secret(password);
  ScHandle service(::CreateServiceA(
      manager.handle, win32::Z(name).c_str(), config.displayName.c_str(), SERVICE_ALL_ACCESS,
      config.serviceType, config.startType, config.errorControl, config.binaryPath.c_str(),
      config.loadOrderGroup.empty() ? nullptr : config.loadOrderGroup.c_str(), nullptr,
      dependencies.c_str(), config.account.empty() ? nullptr : config.account.c_str(),
      config.account.empty() ? nullptr : secret.c_str()));
  return service.handle ? kOk : ::GetLastError();
}

Error ChangeServiceConfig(std::string_view name, const ServiceConfigChange& change) {
  OpenedService opened(name, SC_MANAGER_ALL_ACCESS, SERVICE_CHANGE_CONFIG);
  if (Error error = opened.Result()) return error;
  std::string dependencies;
  if (change.dependencies) dependencies = MultiString(*change.dependencies);
  BOOL done = ::ChangeServiceConfigA(
      opened.service.handle, change.serviceType, change.startType, change.errorControl,
      OrNull(change.binaryPath), OrNull(change.loadOrderGroup), nullptr,
      change.dependencies ? dependencies.c_str() : nullptr, OrNull(change.account),
      OrNull(change.password), OrNull(change.displayName));
  return done ? kOk : ::GetLastError();
}

Error StartService(std::string_view name) {
  OpenedService opened(name, SC_MANAGER_CONNECT, SERVICE_START | SERVICE_QUERY_STATUS);
  if (Error error = opened.Result()) return error;
  return ::StartServiceA(opened.service.handle, 0, nullptr) ? kOk : ::GetLastError();
}

Error StopService(std::string_view name, ServiceStatus* status) {
  OpenedService opened(name, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (Error error = opened.Result()) return error;
  SERVICE_STATUS raw{};
  if (!::ControlService(opened.service.handle, SERVICE_CONTROL_STOP, &raw)) return ::GetLastError();
  *status = {raw.dwCurrentState, raw.dwCheckPoint, raw.dwWaitHint, raw.dwWin32ExitCode};
  return kOk;
}

Error DeleteService(std::string_view name) {
  OpenedService opened(name, SC_MANAGER_ALL_ACCESS, DELETE);
  if (Error error = opened.Result()) return error;
  return ::DeleteService(opened.service.handle) ? kOk : ::GetLastError();
}

Error RunService(std::string_view name, ServiceBody* body) {
  g_dispatch.name = std::string(name);
  g_dispatch.body = body;
  SERVICE_TABLE_ENTRYA table[] = {{g_dispatch.name.data(), ServiceMain}, {nullptr, nullptr}};
  // Fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the program was started from a console
  // and not by the service manager.
  return ::StartServiceCtrlDispatcherA(table) ? kOk : ::GetLastError();
}

}  // namespace os
