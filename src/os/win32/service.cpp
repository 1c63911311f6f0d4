/*
 * Queries the state of a service and runs this process as one. RunService stores name and body in
 * g_dispatch and blocks in the dispatcher, which has ServiceMain called on another thread; Handler
 * passes a stop request on to the body. Run has to return after Stop, since SERVICE_STOPPED is
 * reported only then.
 */
#include "os/service.h"

#include <string>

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

Error RunService(std::string_view name, ServiceBody* body) {
  g_dispatch.name = std::string(name);
  g_dispatch.body = body;
  SERVICE_TABLE_ENTRYA table[] = {{g_dispatch.name.data(), ServiceMain}, {nullptr, nullptr}};
  // Fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the program was started from a console
  // and not by the service manager.
  return ::StartServiceCtrlDispatcherA(table) ? kOk : ::GetLastError();
}

}  // namespace os
