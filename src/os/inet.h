// The system's HTTP library: WinInet, loaded from the system folder on
// Windows; on the emulated machine a library of the machine's own that speaks
// HTTP/1.1 over the loopback sockets, with the Internet Explorer settings of
// its registry and the proxy authentication of Windows (docs/host-emulation.md).
// The calls mirror WinInet's, with its error codes (120xx) as results.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

// The library's errors that the HTTP client tells apart.
inline constexpr Error kInetTimeout = 12002;
inline constexpr Error kInetNameNotResolved = 12007;
inline constexpr Error kInetCannotConnect = 12029;
inline constexpr Error kInetConnectionAborted = 12030;
inline constexpr Error kInetConnectionReset = 12031;
inline constexpr Error kInetHeaderNotFound = 12150;
inline constexpr Error kInetInvalidServerResponse = 12152;

// Request flags (HttpOpenRequestA).
inline constexpr std::uint32_t kInetFlagReload = 0x80000000;
inline constexpr std::uint32_t kInetFlagNoCacheWrite = 0x04000000;
inline constexpr std::uint32_t kInetFlagKeepConnection = 0x00400000;
inline constexpr std::uint32_t kInetFlagNoCookies = 0x00080000;
inline constexpr std::uint32_t kInetFlagPragmaNoCache = 0x00000100;

// How HttpAddRequestHeadersA treats a header of the same name.
inline constexpr std::uint32_t kInetHeaderAdd = 0x20000000;
inline constexpr std::uint32_t kInetHeaderAddIfNew = 0x10000000;
inline constexpr std::uint32_t kInetHeaderReplace = 0x80000000;

// What HttpQueryInfoA reads as a number.
inline constexpr std::uint32_t kInetQueryContentLength = 5;
inline constexpr std::uint32_t kInetQueryStatusCode = 19;

// The connected state's bit for "Work offline" chosen by the user.
inline constexpr std::uint32_t kInetStateDisconnectedByUser = 0x10;

// The connection flags of the per-connection options.
inline constexpr std::uint32_t kInetProxyTypeDirect = 0x1;
inline constexpr std::uint32_t kInetProxyTypeProxy = 0x2;

// The full path the library is loaded from: "wininet.dll" in the system
// folder, so that a file of that name beside the program or in the current
// folder is never taken for it.
std::string SystemHttpLibraryPath();
// Whether that file exists.
bool SystemHttpLibraryExists();

// The per-connection options of the default connection that carry a user's
// choice of proxy (INTERNET_PER_CONN_AUTODISCOVERY_FLAGS, INTERNET_PER_CONN_FLAGS).
struct InternetConnectionOptions {
  std::uint32_t autoDiscoveryFlags = 0;
  std::uint32_t flags = 0;
};

class InternetLibrary;

// A session, connection or request handle (HINTERNET), closed through the
// library that gave it; close every handle before the library is unloaded.
class InternetHandle {
 public:
  InternetHandle() = default;
  ~InternetHandle() { Close(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  InternetHandle(InternetHandle&& other) noexcept;
  InternetHandle& operator=(InternetHandle&& other) noexcept;

  bool IsOpen() const { return m_value != 0; }
  void Close();

 private:
  friend class InternetLibrary;
  const InternetLibrary* m_library = nullptr;
  std::intptr_t m_value = 0;
};

class InternetLibrary {
 public:
  InternetLibrary();
  ~InternetLibrary();
  InternetLibrary(const InternetLibrary&) = delete;
  InternetLibrary& operator=(const InternetLibrary&) = delete;

  // Loads the library from SystemHttpLibraryPath() and looks up every
  // function these calls use: 0; the loader's error when the library cannot
  // be loaded (Found() stays false); kErrorProcNotFound when it lacks one.
  Error Load();
  bool IsLoaded() const;
  bool Found() const;
  void Unload();
  // The file the loaded library came from, as the loader names it.
  std::string LoadedFrom() const;

  // InternetOpenA with the Internet Explorer settings (`proxy` empty) or a
  // named proxy ("host:port", no bypass list).
  Error OpenSession(std::string_view agent, std::string_view proxy, InternetHandle* session) const;
  // InternetSetOptionA INTERNET_OPTION_USER_AGENT.
  Error SetUserAgent(const InternetHandle& session, std::string_view agent) const;
  // INTERNET_OPTION_SEND_TIMEOUT and INTERNET_OPTION_RECEIVE_TIMEOUT: how
  // long a request waits for the peer before it fails with kInetTimeout.
  Error SetTimeouts(const InternetHandle& session, std::uint32_t milliseconds) const;
  // InternetConnectA for HTTP, without user or password.
  Error Connect(const InternetHandle& session, std::string_view host, std::uint16_t port,
                InternetHandle* connection) const;
  // INTERNET_OPTION_PROXY_USERNAME and INTERNET_OPTION_PROXY_PASSWORD.
  Error SetProxyCredentials(const InternetHandle& connection, std::string_view user,
                            std::string_view password) const;
  // The calling thread's user's options (InternetQueryOptionA without a
  // handle), and the same set on a session.
  Error QueryConnectionOptions(InternetConnectionOptions* options) const;
  Error SetConnectionOptions(const InternetHandle& session,
                             const InternetConnectionOptions& options) const;
  // InternetQueryOptionA INTERNET_OPTION_CONNECTED_STATE without a handle.
  Error QueryConnectedState(std::uint32_t* state) const;

  // HttpOpenRequestA with the default HTTP version, no referrer, no types.
  Error OpenRequest(const InternetHandle& connection, std::string_view verb, std::string_view path,
                    std::uint32_t flags, InternetHandle* request) const;
  Error AddRequestHeaders(const InternetHandle& request, std::string_view headers,
                          std::uint32_t mode) const;
  // HttpSendRequestA without a body.
  Error SendRequest(const InternetHandle& request) const;
  // HttpSendRequestExA announcing the body's length, InternetWriteFile,
  // HttpEndRequestA.
  Error BeginRequest(const InternetHandle& request, std::uint32_t totalLength) const;
  Error Write(const InternetHandle& request, const void* data, std::uint32_t count,
              std::uint32_t* written) const;
  Error EndRequest(const InternetHandle& request) const;
  // HttpQueryInfoA of a header as a number; kInetHeaderNotFound without it.
  Error QueryNumber(const InternetHandle& request, std::uint32_t info, std::uint32_t* value) const;
  // InternetReadFile: fills the buffer unless the body ends first; *read 0
  // at the end of the body.
  Error Read(const InternetHandle& request, void* buffer, std::uint32_t count,
             std::uint32_t* read) const;

 private:
  friend class InternetHandle;
  void CloseHandle(std::intptr_t value) const;
  static void Adopt(const InternetLibrary* library, std::intptr_t value, InternetHandle* out);

  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace os
