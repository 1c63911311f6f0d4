/*
 * Wraps IPv4 Windows Sockets: host name lookups and TCP sockets, with addresses in network byte
 * order and ports in host order. The name functions and Create start the library through
 * SocketsReady, while a SocketLibrary object makes a start of its own. A server calls Create,
 * Bind, Listen and Accept; a client calls Create and Connect; both then use Send and Receive.
 * Those calls may block, so the wait methods put a time limit in front of them.
 */
#include "os/socket.h"

#include <cstring>

#include "os/win32/support.h"

namespace os {
namespace {

// Windows Sockets is started once, on first use, and stays for the process
// (the name functions; the HTTP client starts its own SocketLibrary).
bool SocketsReady() {
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(1, 1), &data) == 0;
  }();
  return ready;
}

SOCKET Sock(std::intptr_t value) { return static_cast<SOCKET>(value); }

Error LastSocketError() { return static_cast<Error>(::WSAGetLastError()); }

sockaddr_in Address(std::uint32_t address, std::uint16_t port) {
  sockaddr_in socket{};
  socket.sin_family = AF_INET;
  socket.sin_addr.s_addr = address;
  socket.sin_port = htons(port);
  return socket;
}

Error Wait(SOCKET socket, bool write, std::uint32_t milliseconds, bool* ready) {
  *ready = false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  // A failed connect or a reset shows in the exception set; it counts as
  // ready, so that the next call reports it.
  fd_set failures;
  FD_ZERO(&failures);
  FD_SET(socket, &failures);
  // Splits the time into seconds and microseconds: 2500 ms gives 2 s and 500 * 1000 = 500000 us.
  timeval limit{static_cast<long>(milliseconds / 1000),
                static_cast<long>((milliseconds % 1000) * 1000)};
  // Windows ignores the first argument. The value 0xFFFFFFFF passes no limit and waits until
  // something happens; a count of 0 means that the time ran out, which is no error.
  int count = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &failures,
                       milliseconds == 0xFFFFFFFF ? nullptr : &limit);
  if (count == SOCKET_ERROR) return LastSocketError();
  *ready = count > 0;
  return kOk;
}

}  // namespace

bool LocalHostName(std::string* name) {
  char buffer[256] = {};
  // One byte less than the buffer is offered, so the final zero survives even if the name fills
  // it.
  if (!SocketsReady() || ::gethostname(buffer, sizeof buffer - 1) != 0) return false;
  *name = buffer;
  return true;
}

bool ResolveIPv4(std::string_view host, std::uint32_t* address) {
  if (!SocketsReady()) return false;
  std::string text(host);
  unsigned long parsed = ::inet_addr(text.c_str());
  if (parsed != INADDR_NONE || text == "255.255.255.255") {
    *address = parsed;
    return true;
  }
  hostent* entry = ::gethostbyname(text.c_str());
  if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0]) return false;
  // The entry belongs to Windows Sockets and may be overwritten by the next lookup on this thread,
  // so the first address is copied out at once.
  std::memcpy(address, entry->h_addr_list[0], 4);
  return true;
}

bool ReverseLookup(std::uint32_t address, std::string* name) {
  if (!SocketsReady()) return false;
  hostent* entry = ::gethostbyaddr(reinterpret_cast<const char*>(&address), 4, AF_INET);
  if (!entry || !entry->h_name) return false;
  *name = entry->h_name;
  return true;
}

Error SocketLibrary::Start() {
  if (m_bStarted) return kOk;
  WSADATA data;
  // WSAStartup returns its error directly, because WSAGetLastError cannot be relied on before a
  // successful start.
  if (int error = ::WSAStartup(MAKEWORD(1, 1), &data)) return static_cast<Error>(error);
  m_bStarted = true;
  return kOk;
}

// Windows Sockets counts starts against cleanups. The flag lets Stop undo only the object's own
// start, so a repeated Stop does not take the library away from other users.
void SocketLibrary::Stop() {
  if (m_bStarted) ::WSACleanup();
  m_bStarted = false;
}

void SocketHandleTraits::Close(Value value) { ::closesocket(Sock(value)); }

Error TcpSocket::Create(TcpSocket* out) {
  // The result is not needed: if the start failed, socket fails as well and supplies the error.
  SocketsReady();
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket == INVALID_SOCKET) return LastSocketError();
  out->m_handle.Reset(static_cast<std::intptr_t>(socket));
  return kOk;
}

Error TcpSocket::Bind(std::uint32_t address, std::uint16_t port) {
  sockaddr_in local = Address(address, port);
  if (::bind(Sock(m_handle.Get()), reinterpret_cast<sockaddr*>(&local), sizeof local) ==
      SOCKET_ERROR)
    return LastSocketError();
  return kOk;
}

Error TcpSocket::Connect(std::uint32_t address, std::uint16_t port) {
  sockaddr_in remote = Address(address, port);
  if (::connect(Sock(m_handle.Get()), reinterpret_cast<sockaddr*>(&remote), sizeof remote) ==
      SOCKET_ERROR)
    return LastSocketError();
  return kOk;
}

Error TcpSocket::Listen(int backlog) {
  if (::listen(Sock(m_handle.Get()), backlog) == SOCKET_ERROR) return LastSocketError();
  return kOk;
}

Error TcpSocket::Accept(TcpSocket* client) {
  SOCKET socket = ::accept(Sock(m_handle.Get()), nullptr, nullptr);
  if (socket == INVALID_SOCKET) return LastSocketError();
  client->m_handle.Reset(static_cast<std::intptr_t>(socket));
  return kOk;
}

// Tells which port the system picked after a Bind to port 0.
Error TcpSocket::LocalPort(std::uint16_t* port) const {
  sockaddr_in local{};
  int size = sizeof local;
  if (::getsockname(Sock(m_handle.Get()), reinterpret_cast<sockaddr*>(&local), &size) ==
      SOCKET_ERROR)
    return LastSocketError();
  *port = ntohs(local.sin_port);
  return kOk;
}

Error TcpSocket::WaitReadable(std::uint32_t milliseconds, bool* ready) const {
  return Wait(Sock(m_handle.Get()), false, milliseconds, ready);
}

Error TcpSocket::WaitWritable(std::uint32_t milliseconds, bool* ready) const {
  return Wait(Sock(m_handle.Get()), true, milliseconds, ready);
}

Error TcpSocket::Send(const void* data, std::uint32_t count, std::uint32_t* sent) {
  *sent = 0;
  // May take fewer than count bytes, so the caller has to go on from *sent until all is out.
  int done =
      ::send(Sock(m_handle.Get()), static_cast<const char*>(data), static_cast<int>(count), 0);
  if (done == SOCKET_ERROR) return LastSocketError();
  *sent = static_cast<std::uint32_t>(done);
  return kOk;
}

Error TcpSocket::Receive(void* buffer, std::uint32_t count, std::uint32_t* received) {
  *received = 0;
  int done = ::recv(Sock(m_handle.Get()), static_cast<char*>(buffer), static_cast<int>(count), 0);
  if (done == SOCKET_ERROR) return LastSocketError();
  *received = static_cast<std::uint32_t>(done);
  // With a nonzero count, kOk and zero bytes received mean that the peer has closed its sending
  // side.
  return kOk;
}

Error TcpSocket::ReceiveNow(void* buffer, std::uint32_t count, std::uint32_t* received,
                            bool* ready) {
  *received = 0;
  // Windows Sockets 1.1 has no per-call flag for it: a wait of no time first.
  if (Error error = WaitReadable(0, ready)) return error;
  // When *ready is false, nothing has arrived yet; true with zero bytes received means the end of
  // the stream.
  return *ready ? Receive(buffer, count, received) : kOk;
}

Error TcpSocket::ShutdownReceive() {
  if (::shutdown(Sock(m_handle.Get()), SD_RECEIVE) == SOCKET_ERROR) return LastSocketError();
  return kOk;
}

// The peer sees the end of the data, while this side can still receive the answer.
Error TcpSocket::ShutdownSend() {
  if (::shutdown(Sock(m_handle.Get()), SD_SEND) == SOCKET_ERROR) return LastSocketError();
  return kOk;
}

}  // namespace os
