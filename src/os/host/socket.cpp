/*
 * Implements IPv4 TCP sockets over the POSIX calls and hands failures back as Windows Sockets
 * codes. A TcpSocket keeps its descriptor in m_handle: Create and Accept put it there, and the
 * other methods take it out through Fd for their system calls. A failure passes from errno through
 * LastSocketError, so that has to run right after the failed call. Addresses travel in network
 * byte order, ports in host order.
 */
#include "os/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace os {
namespace {

// The Windows Sockets code of an errno value of a socket call.
Error SocketError(int error) {
  switch (error) {
    case 0:
      return kOk;
    case EINTR:
      return kWsaInterrupted;
    case EBADF:
    case ENOTSOCK:
      return kWsaNotSocket;
    case EINVAL:
      return kWsaInvalidArgument;
    case EAGAIN:
      return kWsaWouldBlock;
    case EADDRINUSE:
      return kWsaAddressInUse;
    case EADDRNOTAVAIL:
      return kWsaAddressNotAvailable;
    case ENETDOWN:
      return kWsaNetworkDown;
    case ENETUNREACH:
      return kWsaNetworkUnreachable;
    case ECONNABORTED:
      return kWsaConnectionAborted;
    // A write to a connection the peer reset reports the reset, as Windows does.
    case EPIPE:
    case ECONNRESET:
      return kWsaConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return kWsaNoBuffers;
    case ENOTCONN:
      return kWsaNotConnected;
    case ESHUTDOWN:
      return kWsaShutdown;
    case ETIMEDOUT:
      return kWsaTimedOut;
    case ECONNREFUSED:
      return kWsaConnectionRefused;
    case EHOSTUNREACH:
      return kWsaHostUnreachable;
    // An errno without a row of its own still becomes an error, so a failed call does not pass for
    // kOk.
    default:
      return kWsaNetworkDown;
  }
}

Error LastSocketError() { return SocketError(errno); }

int Fd(std::intptr_t value) { return static_cast<int>(value); }

// The address goes in unchanged because it is already in network byte order; only the port is
// converted, so on a little-endian host port 80 (0x0050) is stored as 0x5000.
sockaddr_in Address(std::uint32_t address, std::uint16_t port) {
  sockaddr_in socket{};
  socket.sin_family = AF_INET;
  socket.sin_addr.s_addr = address;
  socket.sin_port = htons(port);
  return socket;
}

Error Wait(int fd, short events, std::uint32_t milliseconds, bool* ready) {
  *ready = false;
  pollfd entry{fd, events, 0};
  // poll waits without end on a negative timeout, so 0xFFFFFFFF and every other value above
  // 0x7FFFFFFF become -1, while 5000 stays 5000. Running out of time is no error: it gives kOk
  // with *ready false.
  int timeout = milliseconds > 0x7FFFFFFF ? -1 : static_cast<int>(milliseconds);
  for (;;) {
    int count = ::poll(&entry, 1, timeout);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return LastSocketError();
    // An error or a hang-up makes the next call report it, so it counts as ready.
    *ready = count > 0;
    return kOk;
  }
}

}  // namespace

bool LocalHostName(std::string* name) {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return false;
  *name = buffer;
  return true;
}

bool ResolveIPv4(std::string_view host, std::uint32_t* address) {
  std::string text(host);
  in_addr parsed;
  if (::inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
    *address = parsed.s_addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

bool ReverseLookup(std::uint32_t address, std::string* name) {
  sockaddr_in socket{};
  socket.sin_family = AF_INET;
  socket.sin_addr.s_addr = address;
  char host[1025] = {};
  // NI_NAMEREQD makes an address without a name fail instead of coming back as dotted digits.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&socket), sizeof socket, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return false;
  *name = host;
  return true;
}

Error SocketLibrary::Start() {
  m_bStarted = true;
  return kOk;
}

void SocketLibrary::Stop() { m_bStarted = false; }

void SocketHandleTraits::Close(Value value) { ::close(Fd(value)); }

Error TcpSocket::Create(TcpSocket* out) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return LastSocketError();
  out->m_handle.Reset(fd);
  return kOk;
}

Error TcpSocket::Bind(std::uint32_t address, std::uint16_t port) {
  sockaddr_in local = Address(address, port);
  if (::bind(Fd(m_handle.Get()), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return LastSocketError();
  return kOk;
}

Error TcpSocket::Connect(std::uint32_t address, std::uint16_t port) {
  sockaddr_in remote = Address(address, port);
  if (::connect(Fd(m_handle.Get()), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0)
    return kOk;
  // Calling connect again after a signal would report an attempt already in progress, so an
  // interrupted one is waited for instead.
  if (errno != EINTR) return LastSocketError();
  // An interrupted connect goes on in the background: wait for its outcome.
  bool ready = false;
  if (Error error = WaitWritable(0xFFFFFFFF, &ready)) return error;
  // Being writable only says that the attempt has ended; SO_ERROR tells how, and zero there
  // becomes kOk.
  int failure = 0;
  socklen_t size = sizeof failure;
  ::getsockopt(Fd(m_handle.Get()), SOL_SOCKET, SO_ERROR, &failure, &size);
  return SocketError(failure);
}

Error TcpSocket::Listen(int backlog) {
  if (::listen(Fd(m_handle.Get()), backlog) != 0) return LastSocketError();
  return kOk;
}

Error TcpSocket::Accept(TcpSocket* client) {
  for (;;) {
    int fd = ::accept4(Fd(m_handle.Get()), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      client->m_handle.Reset(fd);
      return kOk;
    }
    if (errno != EINTR) return LastSocketError();
  }
}

// Also tells the port the kernel picked when Bind was given port 0.
Error TcpSocket::LocalPort(std::uint16_t* port) const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(Fd(m_handle.Get()), reinterpret_cast<sockaddr*>(&local), &size) != 0)
    return LastSocketError();
  *port = ntohs(local.sin_port);
  return kOk;
}

Error TcpSocket::WaitReadable(std::uint32_t milliseconds, bool* ready) const {
  return Wait(Fd(m_handle.Get()), POLLIN, milliseconds, ready);
}

Error TcpSocket::WaitWritable(std::uint32_t milliseconds, bool* ready) const {
  return Wait(Fd(m_handle.Get()), POLLOUT, milliseconds, ready);
}

// May take fewer than count bytes and still return kOk; the caller sends the rest from data +
// *sent.
Error TcpSocket::Send(const void* data, std::uint32_t count, std::uint32_t* sent) {
  *sent = 0;
  for (;;) {
    // No SIGPIPE: a reset connection is an error code, as on Windows.
    ssize_t done = ::send(Fd(m_handle.Get()), data, count, MSG_NOSIGNAL);
    if (done >= 0) {
      *sent = static_cast<std::uint32_t>(done);
      return kOk;
    }
    if (errno != EINTR) return LastSocketError();
  }
}

// For a count above 0, kOk with *received 0 means that the peer has finished sending and its data
// has been read.
Error TcpSocket::Receive(void* buffer, std::uint32_t count, std::uint32_t* received) {
  *received = 0;
  for (;;) {
    ssize_t done = ::recv(Fd(m_handle.Get()), buffer, count, 0);
    if (done >= 0) {
      *received = static_cast<std::uint32_t>(done);
      return kOk;
    }
    if (errno != EINTR) return LastSocketError();
  }
}

Error TcpSocket::ReceiveNow(void* buffer, std::uint32_t count, std::uint32_t* received,
                            bool* ready) {
  *received = 0;
  *ready = true;
  for (;;) {
    ssize_t done = ::recv(Fd(m_handle.Get()), buffer, count, MSG_DONTWAIT);
    if (done >= 0) {
      *received = static_cast<std::uint32_t>(done);
      return kOk;
    }
    // Nothing has arrived yet, which is kOk with *ready false; the peer's end of data also gives 0
    // bytes but leaves *ready true. MSG_DONTWAIT affects this one call, so Receive on the same
    // socket still blocks.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *ready = false;
      return kOk;
    }
    if (errno != EINTR) return LastSocketError();
  }
}

Error TcpSocket::ShutdownReceive() {
  if (::shutdown(Fd(m_handle.Get()), SHUT_RD) != 0) return LastSocketError();
  return kOk;
}

// Ends only the sending side: the peer sees the end of data after what was already sent, and
// Receive still works.
Error TcpSocket::ShutdownSend() {
  if (::shutdown(Fd(m_handle.Get()), SHUT_WR) != 0) return LastSocketError();
  return kOk;
}

}  // namespace os
