// Sockets and host names (Windows Sockets 1.1 on Windows, BSD sockets on the
// host, where the emulated machine's sockets are the real loopback ones).
// Failures are Windows Sockets error codes on both platforms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

// The Windows Sockets codes the HTTP client and its tests meet.
inline constexpr Error kWsaInterrupted = 10004;
inline constexpr Error kWsaInvalidArgument = 10022;
inline constexpr Error kWsaWouldBlock = 10035;
inline constexpr Error kWsaNotSocket = 10038;
inline constexpr Error kWsaAddressInUse = 10048;
inline constexpr Error kWsaAddressNotAvailable = 10049;
inline constexpr Error kWsaNetworkDown = 10050;
inline constexpr Error kWsaNetworkUnreachable = 10051;
inline constexpr Error kWsaConnectionAborted = 10053;
inline constexpr Error kWsaConnectionReset = 10054;
inline constexpr Error kWsaNoBuffers = 10055;
inline constexpr Error kWsaNotConnected = 10057;
inline constexpr Error kWsaShutdown = 10058;
inline constexpr Error kWsaTimedOut = 10060;
inline constexpr Error kWsaConnectionRefused = 10061;
inline constexpr Error kWsaHostUnreachable = 10065;
inline constexpr Error kWsaHostNotFound = 11001;

// The computer's host name (gethostname).
bool LocalHostName(std::string* name);
// The first IPv4 address of a host name, or the address a dotted text names;
// in network byte order as four bytes a.b.c.d from the low byte up.
bool ResolveIPv4(std::string_view host, std::uint32_t* address);
// The name of an IPv4 address by reverse lookup.
bool ReverseLookup(std::uint32_t address, std::string* name);
// "a.b.c.d" of an address.
std::string FormatIPv4(std::uint32_t address);
// A strict dotted quad "a.b.c.d" (decimal, each at most 255); false for
// anything else.
bool ParseDottedIPv4(std::string_view text, std::uint32_t* address);

// The socket library of the process, started for the lifetime of the object
// (WSAStartup for version 1.1 and WSACleanup; nothing to do on the host).
class SocketLibrary {
 public:
  SocketLibrary() = default;
  ~SocketLibrary() { Stop(); }
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;
  Error Start();
  void Stop();
  bool Started() const { return m_bStarted; }

 private:
  bool m_bStarted = false;
};

struct SocketHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return -1; }
  static void Close(Value value);
};

// One IPv4 stream socket. Addresses are in network byte order as
// ResolveIPv4 gives them, ports in host order.
class TcpSocket {
 public:
  TcpSocket() = default;
  // socket(AF_INET, SOCK_STREAM, 0).
  static Error Create(TcpSocket* out);

  bool IsOpen() const { return m_handle.IsValid(); }
  // Binds to the address and port (0.0.0.0 and 0: any address, a port the
  // system picks).
  Error Bind(std::uint32_t address, std::uint16_t port);
  // Blocking connect, with the system's own time limit.
  Error Connect(std::uint32_t address, std::uint16_t port);
  Error Listen(int backlog);
  // Blocks until a client connects.
  Error Accept(TcpSocket* client);
  Error LocalPort(std::uint16_t* port) const;

  // Waits at most `milliseconds`: *ready tells whether a receive (data, the
  // peer's end or an error) or a send would not block now.
  Error WaitReadable(std::uint32_t milliseconds, bool* ready) const;
  Error WaitWritable(std::uint32_t milliseconds, bool* ready) const;
  // One send or receive call; *received 0 means the peer closed its side.
  Error Send(const void* data, std::uint32_t count, std::uint32_t* sent);
  Error Receive(void* buffer, std::uint32_t count, std::uint32_t* received);
  // A receive that does not wait: *ready false (and nothing received) when
  // no data is there yet.
  Error ReceiveNow(void* buffer, std::uint32_t count, std::uint32_t* received, bool* ready);
  Error ShutdownReceive();
  Error ShutdownSend();
  void Close() { m_handle.Reset(); }

 private:
  ScopedHandle<SocketHandleTraits> m_handle;
};

}  // namespace os
