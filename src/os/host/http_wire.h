// The emulated machine's HTTP library on the wire: one HTTP/1.1 connection
// over the machine's sockets, a request head out, a response head in, and
// the body by its length, in chunks or up to the close. Failures are the
// library's error codes (120xx), as WinInet reports them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/error.h"
#include "os/socket.h"

namespace os::host {

struct HttpHead {
  std::uint32_t status = 0;
  bool http11 = false;
  std::vector<std::pair<std::string, std::string>> fields;  // names in lower case
  // The first value of a field, or null.
  const std::string* Find(std::string_view name) const;
  std::vector<std::string> All(std::string_view name) const;
};

class HttpWire {
 public:
  // A connection to the host (a name or a dotted address) and port whose
  // receives fail with kInetTimeout after `timeout` milliseconds without a
  // byte: kInetNameNotResolved, kInetCannotConnect.
  static Error Open(std::string_view host, std::uint16_t port, std::uint32_t timeout,
                    std::unique_ptr<HttpWire>* out);

  Error Send(std::string_view bytes);
  // The response head; its body follows through ReadBody.
  Error ReadHead(HttpHead* head);
  // Up to `count` bytes of the body; *read 0 at its end.
  Error ReadBody(void* buffer, std::uint32_t count, std::uint32_t* read);
  // Reads the rest of the body, so that the connection can carry another
  // request.
  Error SkipBody();
  // Whether the peer keeps the connection open for another request.
  bool Reusable() const { return m_bKeepAlive && m_bBodyDone; }

 private:
  HttpWire(TcpSocket socket, std::uint32_t timeout)
      : m_socket(std::move(socket)), m_dwTimeout(timeout) {}
  // More bytes into the buffer; *closed when the peer ended the connection.
  Error Fill(bool* closed);
  Error NextChunk();

  TcpSocket m_socket;
  std::uint32_t m_dwTimeout;
  std::string m_buffer;  // received, not yet consumed
  bool m_bKeepAlive = false;
  bool m_bBodyDone = false;
  bool m_bChunked = false;
  bool m_bLengthKnown = false;
  std::uint64_t m_qwLeft = 0;  // of the body, or of the current chunk
};

}  // namespace os::host
