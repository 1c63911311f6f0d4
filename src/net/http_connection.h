// One connection of the HTTP client: the socket in the program, a scripted
// byte source in the tests of the protocol code.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // 0 and whether a send or receive would not block now, or a socket error.
  virtual std::uint32_t WaitWritable(std::uint32_t milliseconds, bool* ready) = 0;
  virtual std::uint32_t WaitReadable(std::uint32_t milliseconds, bool* ready) = 0;
  // One call each; a receive of 0 bytes means the peer closed its side.
  virtual std::uint32_t Send(const void* data, std::uint32_t count, std::uint32_t* sent) = 0;
  virtual std::uint32_t Receive(void* buffer, std::uint32_t count, std::uint32_t* received) = 0;
  // A receive that does not wait; *ready false when no data is there yet.
  virtual std::uint32_t ReceiveNow(void* buffer, std::uint32_t count, std::uint32_t* received,
                                   bool* ready) = 0;
};

// The IPv4 address of a host: a first character that is a digit means a
// dotted address, anything else a name lookup. 0 or 11001.
std::uint32_t ResolveHost(std::string_view host, std::uint32_t* address);

// WinsockTcpConnect: an IPv4 stream socket bound to any local address and
// connected to the host (blocking, the system's own time limit). 0 or the
// error; closing the connection shuts down its receiving side first.
std::uint32_t WinsockTcpConnect(std::string_view host, std::uint32_t port,
                                std::unique_ptr<HttpConnection>* connection);
