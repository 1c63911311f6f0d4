#include "os/inet.h"

#include <type_traits>

#include "os/file.h"
#include "os/system.h"
#include "os/win32/support.h"

// After windows.h, which support.h brings.
#include <wininet.h>

namespace os {
namespace {

using InternetOpenFunction = HINTERNET(WINAPI*)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD);
using InternetCloseHandleFunction = BOOL(WINAPI*)(HINTERNET);
using InternetConnectFunction = HINTERNET(WINAPI*)(HINTERNET, LPCSTR, INTERNET_PORT, LPCSTR, LPCSTR,
                                                   DWORD, DWORD, DWORD_PTR);
using InternetReadFileFunction = BOOL(WINAPI*)(HINTERNET, LPVOID, DWORD, LPDWORD);
using InternetWriteFileFunction = BOOL(WINAPI*)(HINTERNET, LPCVOID, DWORD, LPDWORD);
using InternetSetOptionFunction = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);
using HttpOpenRequestFunction = HINTERNET(WINAPI*)(HINTERNET, LPCSTR, LPCSTR, LPCSTR, LPCSTR,
                                                   LPCSTR*, DWORD, DWORD_PTR);
using HttpAddRequestHeadersFunction = BOOL(WINAPI*)(HINTERNET, LPCSTR, DWORD, DWORD);
using HttpSendRequestFunction = BOOL(WINAPI*)(HINTERNET, LPCSTR, DWORD, LPVOID, DWORD);
using HttpSendRequestExFunction = BOOL(WINAPI*)(HINTERNET, LPINTERNET_BUFFERSA, LPINTERNET_BUFFERSA,
                                                DWORD, DWORD_PTR);
using HttpEndRequestFunction = BOOL(WINAPI*)(HINTERNET, LPINTERNET_BUFFERSA, DWORD, DWORD_PTR);
using HttpQueryInfoFunction = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD);
using InternetQueryOptionFunction = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD);
using InternetGetLastResponseInfoFunction = BOOL(WINAPI*)(LPDWORD, LPSTR, LPDWORD);

HINTERNET H(std::intptr_t value) { return reinterpret_cast<HINTERNET>(value); }

Error Failed() {
  Error error = ::GetLastError();
  return error != 0 ? error : kErrorInvalidFunction;
}

}  // namespace

struct InternetLibrary::State {
  HMODULE module = nullptr;
  bool found = false;
  InternetOpenFunction open = nullptr;
  InternetCloseHandleFunction close = nullptr;
  InternetConnectFunction connect = nullptr;
  InternetReadFileFunction read = nullptr;
  InternetWriteFileFunction write = nullptr;
  InternetSetOptionFunction setOption = nullptr;
  HttpOpenRequestFunction openRequest = nullptr;
  HttpAddRequestHeadersFunction addHeaders = nullptr;
  HttpSendRequestFunction send = nullptr;
  HttpSendRequestExFunction sendEx = nullptr;
  HttpEndRequestFunction end = nullptr;
  HttpQueryInfoFunction queryInfo = nullptr;
  InternetQueryOptionFunction queryOption = nullptr;
  InternetGetLastResponseInfoFunction lastResponseInfo = nullptr;
};

std::string SystemHttpLibraryPath() {
  std::string folder = SystemDirectory();
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder + "wininet.dll";
}

bool SystemHttpLibraryExists() {
  std::string path = SystemHttpLibraryPath();
  return PathExists(path) && !DirectoryExists(path);
}

InternetLibrary::InternetLibrary() : m_state(std::make_unique<State>()) {}

InternetLibrary::~InternetLibrary() { Unload(); }

bool InternetLibrary::IsLoaded() const { return m_state->open != nullptr; }

bool InternetLibrary::Found() const { return m_state->found; }

Error InternetLibrary::Load() {
  if (IsLoaded()) return kOk;
  Unload();
  State& s = *m_state;
  s.module = ::LoadLibraryA(SystemHttpLibraryPath().c_str());
  if (!s.module) return Failed();
  s.found = true;
  bool complete = true;
  auto find = [&](auto* function, const char* name) {
    using Function = std::remove_pointer_t<decltype(function)>;
    *function =
        reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(s.module, name)));
    complete = complete && *function != nullptr;
  };
  InternetOpenFunction open = nullptr;
  find(&open, "InternetOpenA");
  find(&s.close, "InternetCloseHandle");
  find(&s.connect, "InternetConnectA");
  find(&s.read, "InternetReadFile");
  find(&s.write, "InternetWriteFile");
  find(&s.setOption, "InternetSetOptionA");
  find(&s.openRequest, "HttpOpenRequestA");
  find(&s.addHeaders, "HttpAddRequestHeadersA");
  find(&s.send, "HttpSendRequestA");
  find(&s.sendEx, "HttpSendRequestExA");
  find(&s.end, "HttpEndRequestA");
  find(&s.queryInfo, "HttpQueryInfoA");
  find(&s.queryOption, "InternetQueryOptionA");
  find(&s.lastResponseInfo, "InternetGetLastResponseInfoA");
  if (!complete) {
    Unload();
    m_state->found = true;
    return kErrorProcNotFound;
  }
  s.open = open;
  return kOk;
}

std::string InternetLibrary::LoadedFrom() const {
  char path[MAX_PATH + 1] = {};
  DWORD length = m_state->module ? ::GetModuleFileNameA(m_state->module, path, MAX_PATH) : 0;
  return std::string(path, length);
}

void InternetLibrary::Unload() {
  if (m_state->module) ::FreeLibrary(m_state->module);
  *m_state = State{};
}

void InternetLibrary::CloseHandle(std::intptr_t value) const {
  if (!m_state->close) return;
  Error saved = ::GetLastError();
  m_state->close(H(value));
  ::SetLastError(saved);
}

Error InternetLibrary::OpenSession(std::string_view agent, std::string_view proxy,
                                   InternetHandle* session) const {
  std::string text(agent), named(proxy);
  HINTERNET handle =
      proxy.empty()
          ? m_state->open(text.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)
          : m_state->open(text.c_str(), INTERNET_OPEN_TYPE_PROXY, named.c_str(), nullptr, 0);
  if (!handle) return Failed();
  Adopt(this, reinterpret_cast<std::intptr_t>(handle), session);
  return kOk;
}

Error InternetLibrary::SetUserAgent(const InternetHandle& session, std::string_view agent) const {
  // The agent's text in a buffer of the length the request code has always
  // announced for it.
  char text[100] = {};
  agent.copy(text, sizeof text - 1);
  if (!m_state->setOption(H(session.m_value), INTERNET_OPTION_USER_AGENT, text, sizeof text))
    return Failed();
  return kOk;
}

Error InternetLibrary::SetTimeouts(const InternetHandle& session,
                                   std::uint32_t milliseconds) const {
  DWORD value = milliseconds;
  if (!m_state->setOption(H(session.m_value), INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof value) ||
      !m_state->setOption(H(session.m_value), INTERNET_OPTION_RECEIVE_TIMEOUT, &value,
                          sizeof value))
    return Failed();
  return kOk;
}

Error InternetLibrary::Connect(const InternetHandle& session, std::string_view host,
                               std::uint16_t port, InternetHandle* connection) const {
  HINTERNET handle = m_state->connect(H(session.m_value), std::string(host).c_str(), port, nullptr,
                                      nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (!handle) return Failed();
  Adopt(this, reinterpret_cast<std::intptr_t>(handle), connection);
  return kOk;
}

Error InternetLibrary::SetProxyCredentials(const InternetHandle& connection, std::string_view user,
                                           std::string_view password) const {
  std::string u(user), p(password);
  if (!m_state->setOption(H(connection.m_value), INTERNET_OPTION_PROXY_USERNAME, u.data(),
                          static_cast<DWORD>(u.size())) ||
      !m_state->setOption(H(connection.m_value), INTERNET_OPTION_PROXY_PASSWORD, p.data(),
                          static_cast<DWORD>(p.size())))
    return Failed();
  return kOk;
}

Error InternetLibrary::QueryConnectionOptions(InternetConnectionOptions* options) const {
  INTERNET_PER_CONN_OPTIONA values[2] = {};
  values[0].dwOption = INTERNET_PER_CONN_AUTODISCOVERY_FLAGS;
  values[1].dwOption = INTERNET_PER_CONN_FLAGS;
  INTERNET_PER_CONN_OPTION_LISTA list = {};
  list.dwSize = sizeof list;
  list.pszConnection = nullptr;  // the default (LAN) connection
  list.dwOptionCount = 2;
  list.pOptions = values;
  DWORD size = sizeof list;
  if (!m_state->queryOption(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
    return Failed();
  options->autoDiscoveryFlags = values[0].Value.dwValue;
  options->flags = values[1].Value.dwValue;
  return kOk;
}

Error InternetLibrary::SetConnectionOptions(const InternetHandle& session,
                                            const InternetConnectionOptions& options) const {
  INTERNET_PER_CONN_OPTIONA values[2] = {};
  values[0].dwOption = INTERNET_PER_CONN_AUTODISCOVERY_FLAGS;
  values[0].Value.dwValue = options.autoDiscoveryFlags;
  values[1].dwOption = INTERNET_PER_CONN_FLAGS;
  values[1].Value.dwValue = options.flags;
  INTERNET_PER_CONN_OPTION_LISTA list = {};
  list.dwSize = sizeof list;
  list.dwOptionCount = 2;
  list.pOptions = values;
  if (!m_state->setOption(H(session.m_value), INTERNET_OPTION_PER_CONNECTION_OPTION, &list,
                          sizeof list))
    return Failed();
  return kOk;
}

Error InternetLibrary::QueryConnectedState(std::uint32_t* state) const {
  DWORD value = 0, size = sizeof value;
  if (!m_state->queryOption(nullptr, INTERNET_OPTION_CONNECTED_STATE, &value, &size))
    return Failed();
  *state = value;
  return kOk;
}

Error InternetLibrary::OpenRequest(const InternetHandle& connection, std::string_view verb,
                                   std::string_view path, std::uint32_t flags,
                                   InternetHandle* request) const {
  HINTERNET handle =
      m_state->openRequest(H(connection.m_value), std::string(verb).c_str(),
                           std::string(path).c_str(), nullptr, nullptr, nullptr, flags, 0);
  if (!handle) return Failed();
  Adopt(this, reinterpret_cast<std::intptr_t>(handle), request);
  return kOk;
}

Error InternetLibrary::AddRequestHeaders(const InternetHandle& request, std::string_view headers,
                                         std::uint32_t mode) const {
  if (!m_state->addHeaders(H(request.m_value), std::string(headers).c_str(), static_cast<DWORD>(-1),
                           mode))
    return Failed();
  return kOk;
}

Error InternetLibrary::SendRequest(const InternetHandle& request) const {
  if (!m_state->send(H(request.m_value), nullptr, 0, nullptr, 0)) return Failed();
  return kOk;
}

Error InternetLibrary::BeginRequest(const InternetHandle& request,
                                    std::uint32_t totalLength) const {
  INTERNET_BUFFERSA buffers = {};
  buffers.dwStructSize = sizeof buffers;
  buffers.dwBufferTotal = totalLength;
  if (!m_state->sendEx(H(request.m_value), &buffers, nullptr, 0, 0)) return Failed();
  return kOk;
}

Error InternetLibrary::Write(const InternetHandle& request, const void* data, std::uint32_t count,
                             std::uint32_t* written) const {
  DWORD done = 0;
  BOOL ok = m_state->write(H(request.m_value), data, count, &done);
  *written = done;
  return ok ? kOk : Failed();
}

Error InternetLibrary::EndRequest(const InternetHandle& request) const {
  if (!m_state->end(H(request.m_value), nullptr, 0, 0)) return Failed();
  return kOk;
}

Error InternetLibrary::QueryNumber(const InternetHandle& request, std::uint32_t info,
                                   std::uint32_t* value) const {
  DWORD number = 0, size = sizeof number;
  if (!m_state->queryInfo(H(request.m_value), info | HTTP_QUERY_FLAG_NUMBER, &number, &size,
                          nullptr))
    return Failed();
  *value = number;
  return kOk;
}

Error InternetLibrary::Read(const InternetHandle& request, void* buffer, std::uint32_t count,
                            std::uint32_t* read) const {
  DWORD done = 0;
  BOOL ok = m_state->read(H(request.m_value), buffer, count, &done);
  *read = done;
  return ok ? kOk : Failed();
}

}  // namespace os
