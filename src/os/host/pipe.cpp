// Named pipes of the emulated machine: "\\.\pipe\NAME" is a Unix-domain
// socket of sequenced packets in <root>/pipes/. An instance's Connect is an
// accept that greets the client with one packet: a client counts as
// connected only then, so a server whose instances are all busy leaves a
// client waiting for its time-out, as Windows does. Every message travels
// behind one tag byte, so that an empty message is no end of file.
#include "os/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "os/clock.h"
#include "os/host/machine.h"
#include "os/system.h"
#include "os/text.h"

namespace os {
namespace {

constexpr char kGreeting = '\x01';
constexpr char kData = '\x02';
constexpr std::string_view kPrefix = "\\\\.\\pipe\\";

struct Listener {
  int fd = -1;
  std::uint32_t instances = 0;
  std::uint32_t maxInstances = 0;
};

std::mutex& TableLock() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, Listener>& Listeners() {
  static std::map<std::string, Listener> listeners;
  return listeners;
}

// The socket's file name: the pipe name folded (pipe names ignore case),
// with every byte outside a plain set written as %XX.
bool SocketName(std::string_view pipe, std::string* name) {
  if (pipe.size() <= kPrefix.size() || !StartsWithNoCase(pipe, kPrefix)) return false;
  name->clear();
  for (char c : ToLower(pipe.substr(kPrefix.size()))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
      *name += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      *name += escaped;
    }
  }
  return name->size() < 200;
}

// The folder of the sockets, opened once: addresses go through
// /proc/self/fd/N/NAME, which fits the short address field however long the
// machine root's path is.
int SocketFolder() {
  static int fd = [] {
    std::string folder = host::Machine::Get().StatePath("pipes/.folder");
    folder.resize(folder.size() - std::string_view("/.folder").size());
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }();
  return fd;
}

bool Address(const std::string& name, sockaddr_un* address, std::string* hostPath) {
  int folder = SocketFolder();
  if (folder < 0) return false;
  std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  if (path.size() >= sizeof address->sun_path) return false;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  path.copy(address->sun_path, path.size());
  *hostPath = host::Machine::Get().Root() + "/pipes/" + name;
  return true;
}

Error Fail(Error error) {
  SetLastError(error);
  return error;
}

// Receives one packet whole; its size first, then the bytes. 0 bytes means
// the other end has gone.
bool ReceivePacket(int fd, std::string* packet) {
  ssize_t size;
  do size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
  while (size < 0 && errno == EINTR);
  if (size <= 0) return false;
  packet->assign(static_cast<std::size_t>(size), '\0');
  ssize_t got;
  do got = ::recv(fd, packet->data(), packet->size(), 0);
  while (got < 0 && errno == EINTR);
  return got == size;
}

bool SendPacket(int fd, char tag, std::string_view payload) {
  std::string packet(1, tag);
  packet += payload;
  ssize_t sent;
  do sent = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_EOR);
  while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(packet.size());
}

// A received data packet as a message of at most `limit` bytes.
Error TakeMessage(const std::string& packet, std::size_t limit, std::string* message) {
  if (packet.empty() || packet[0] != kData) return kErrorInvalidData;
  std::string_view payload = std::string_view(packet).substr(1);
  *message = std::string(payload.substr(0, limit));
  return payload.size() > limit ? kErrorMoreData : kOk;
}

}  // namespace

void PipeHandleTraits::Close(Value value) { ::close(static_cast<int>(value)); }

Error CallNamedPipe(std::string_view pipe, std::string_view request, std::size_t replyLimit,
                    std::string* reply, std::uint32_t timeout) {
  reply->clear();
  std::string name, hostPath;
  sockaddr_un address;
  if (!SocketName(pipe, &name) || !Address(name, &address, &hostPath))
    return Fail(kErrorInvalidName);
  // As the system's call waits for a free instance, a connection that an
  // instance dropped before serving it (its server closed it to make the
  // next) is made again while the time allows.
  const std::uint32_t start = TickCount();
  ScopedHandle<PipeHandleTraits> socket;
  std::string packet;
  for (;;) {
    socket.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) return Fail(kErrorNotEnoughMemory);
    const int fd = static_cast<int>(socket.Get());
    std::uint32_t spent = TickCount() - start;
    // Never 0 for a later attempt: that would wait for ever.
    const std::uint32_t left = timeout == 0 ? 0 : spent >= timeout ? 1 : timeout - spent;
    timeval wait{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait,
                 sizeof wait);  // a full backlog waits that long
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return Fail(errno == EAGAIN || errno == EINPROGRESS ? kErrorSemTimeout : kErrorFileNotFound);
    // Connected once an instance takes the client.
    spent = TickCount() - start;
    pollfd poller{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&poller, 1, spent >= timeout ? 0 : static_cast<int>(timeout - spent));
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return Fail(kErrorSemTimeout);
    if (ReceivePacket(fd, &packet) && packet == std::string(1, kGreeting)) break;
    if (TickCount() - start >= timeout) return Fail(kErrorPipeBusy);
    Sleep(10);
  }
  const int fd = static_cast<int>(socket.Get());
  if (!SendPacket(fd, kData, request)) return Fail(kErrorNoData);
  if (!ReceivePacket(fd, &packet)) return Fail(kErrorBrokenPipe);
  Error error = TakeMessage(packet, replyLimit, reply);
  return error ? Fail(error) : kOk;
}

Error NamedPipeServer::Create(std::string_view pipe, std::uint32_t maxInstances,
                              NamedPipeServer* out) {
  out->Close();
  std::string name, hostPath;
  sockaddr_un address;
  if (!SocketName(pipe, &name) || !Address(name, &address, &hostPath))
    return Fail(kErrorInvalidName);
  if (maxInstances == 0) return Fail(kErrorInvalidParameter);
  std::lock_guard lock(TableLock());
  auto found = Listeners().find(name);
  if (found == Listeners().end()) {
    Listener listener;
    listener.fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener.fd < 0) return Fail(kErrorNotEnoughMemory);
    const sockaddr* where = reinterpret_cast<const sockaddr*>(&address);
    if (::bind(listener.fd, where, sizeof address) != 0 && errno == EADDRINUSE) {
      // A socket left by a server that ended is no pipe; a live one belongs
      // to another process's server.
      int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      bool live = probe >= 0 && ::connect(probe, where, sizeof address) == 0;
      if (probe >= 0) ::close(probe);
      if (live) {
        ::close(listener.fd);
        return Fail(kErrorAccessDenied);
      }
      ::unlink(hostPath.c_str());
      if (::bind(listener.fd, where, sizeof address) != 0) {
        ::close(listener.fd);
        return Fail(kErrorAccessDenied);
      }
    }
    if (::listen(listener.fd, 64) != 0) {
      ::close(listener.fd);
      ::unlink(hostPath.c_str());
      return Fail(kErrorAccessDenied);
    }
    listener.maxInstances = maxInstances;
    found = Listeners().emplace(name, listener).first;
  } else if (found->second.instances >= found->second.maxInstances) {
    return Fail(kErrorPipeBusy);
  }
  int instance = ::fcntl(found->second.fd, F_DUPFD_CLOEXEC, 0);
  if (instance < 0) return Fail(kErrorNotEnoughMemory);
  ++found->second.instances;
  out->m_handle.Reset(instance);
  out->m_strName = name;
  return kOk;
}

Error NamedPipeServer::Connect() {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  if (m_client.IsValid()) return kOk;
  for (;;) {
    int client = ::accept4(static_cast<int>(m_handle.Get()), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return Fail(kErrorInvalidHandle);
    }
    if (SendPacket(client, kGreeting, {})) {
      m_client.Reset(client);
      return kOk;
    }
    ::close(client);  // a client that gave up waiting
  }
}

Error NamedPipeServer::Read(std::size_t limit, std::string* message) {
  message->clear();
  if (!m_client.IsValid()) return Fail(kErrorPipeNotConnected);
  std::string packet;
  if (!ReceivePacket(static_cast<int>(m_client.Get()), &packet)) return Fail(kErrorBrokenPipe);
  Error error = TakeMessage(packet, limit, message);
  return error ? Fail(error) : kOk;
}

Error NamedPipeServer::Write(std::string_view message) {
  if (!m_client.IsValid()) return Fail(kErrorPipeNotConnected);
  return SendPacket(static_cast<int>(m_client.Get()), kData, message) ? kOk : Fail(kErrorNoData);
}

Error NamedPipeServer::ClientSessionId(std::uint32_t* session) const {
  if (!m_client.IsValid()) return Fail(kErrorPipeNotConnected);
  // The emulated machine has one user session, the one every client runs in.
  *session = CurrentSessionId();
  return kOk;
}

Error NamedPipeServer::Disconnect() {
  if (!m_client.IsValid()) return Fail(kErrorPipeNotConnected);
  // Sent packets stay readable after the close: nothing to flush.
  m_client.Reset();
  return kOk;
}

void NamedPipeServer::Close() {
  m_client.Reset();
  if (!m_handle.IsValid()) return;
  m_handle.Reset();
  std::lock_guard lock(TableLock());
  auto found = Listeners().find(m_strName);
  if (found != Listeners().end() && --found->second.instances == 0) {
    ::close(found->second.fd);
    std::string hostPath;
    sockaddr_un address;
    if (Address(m_strName, &address, &hostPath)) ::unlink(hostPath.c_str());
    Listeners().erase(found);
  }
  m_strName.clear();
}

}  // namespace os
