/*
 * Opens TCP connections through Winsock and hands them out as HttpConnection objects whose calls
 * go straight to the socket they own. WinsockTcpConnect resolves the host with ResolveHost, checks
 * the port, then creates, binds and connects a socket. The first step that fails ends the attempt
 * with its error code, and *connection is set only after the last one succeeded.
 */
#include "log/setup_log.h"
#include "net/http_connection.h"
#include "os/socket.h"

namespace {

class SocketConnection final : public HttpConnection {
 public:
  explicit SocketConnection(os::TcpSocket socket) : m_socket(std::move(socket)) {}
  // Runs while m_socket still exists, since members are destroyed after this body.
  ~SocketConnection() override { (void)m_socket.ShutdownReceive(); }

  std::uint32_t WaitWritable(std::uint32_t milliseconds, bool* ready) override {
    return m_socket.WaitWritable(milliseconds, ready);
  }
  std::uint32_t WaitReadable(std::uint32_t milliseconds, bool* ready) override {
    return m_socket.WaitReadable(milliseconds, ready);
  }
  std::uint32_t Send(const void* data, std::uint32_t count, std::uint32_t* sent) override {
    return m_socket.Send(data, count, sent);
  }
  std::uint32_t Receive(void* buffer, std::uint32_t count, std::uint32_t* received) override {
    return m_socket.Receive(buffer, count, received);
  }
  std::uint32_t ReceiveNow(void* buffer, std::uint32_t count, std::uint32_t* received,
                           bool* ready) override {
    return m_socket.ReceiveNow(buffer, count, received, ready);
  }

 private:
  os::TcpSocket m_socket;
};

}  // namespace

std::uint32_t ResolveHost(std::string_view host, std::uint32_t* address) {
  bool found = !host.empty() && host[0] >= '0' && host[0] <= '9'
                   ? os::ParseDottedIPv4(host, address)
                   : os::ResolveIPv4(host, address);
  return found ? 0 : os::kWsaHostNotFound;
}

std::uint32_t WinsockTcpConnect(std::string_view host, std::uint32_t port,
                                std::unique_ptr<HttpConnection>* connection) {
  std::uint32_t address = 0;
  if (std::uint32_t error = ResolveHost(host, &address)) return error;
  // Must come before the cast to 16 bits below, which would turn 65616 into port 80.
  if (port == 0 || port > 65535) return os::kWsaAddressNotAvailable;
  os::TcpSocket socket;
  if (os::Error error = os::TcpSocket::Create(&socket)) {
    LogMessage(kLogMin, kLogInternet,
               "ERROR:WinsockTcpConnect, socket( AF_INET, SOCK_STREAM, 0 ) returned 0x%08X", error);
    return error;
  }
  if (os::Error error = socket.Bind(0, 0)) {
    LogMessage(kLogMin, kLogInternet, "ERROR:WinsockTcpConnect, bind( ) returned 0x%08X", error);
    return error;
  }
  // A failed connect is left to the caller to report; unlike the two steps above it writes no log
  // line.
  if (os::Error error = socket.Connect(address, static_cast<std::uint16_t>(port))) return error;
  *connection = std::make_unique<SocketConnection>(std::move(socket));
  return 0;
}
