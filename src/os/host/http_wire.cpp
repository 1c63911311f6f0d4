/*
 * Carries HTTP exchanges over one TCP connection: request bytes go out as given, and each answer
 * is split into a parsed head and a body freed of its framing. Everything received goes through
 * one buffer, so bytes that arrive beyond the head or a chunk wait there for the next read.
 * Parsing a head also sets the framing state that the body reads depend on, so the head comes
 * first. The body must be read or skipped to its end before the next head is read from the same
 * connection.
 */
#include "os/host/http_wire.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "os/inet.h"
#include "os/text.h"

namespace os::host {
namespace {

constexpr std::size_t kHeadLimit = 65536;

Error LibraryError(Error socketError) {
  switch (socketError) {
    case kWsaTimedOut:
      return kInetTimeout;
    case kWsaConnectionReset:
      return kInetConnectionReset;
    default:
      return kInetConnectionAborted;
  }
}

// The word must be lower case, since only the value is folded. A missing field counts as not
// containing it.
bool Contains(const std::string* value, std::string_view word) {
  return value && ToLower(*value).find(word) != std::string::npos;
}

}  // namespace

// Names are stored in lower case by ReadHead, so the name asked for must be lower case too. The
// first of repeated fields wins.
const std::string* HttpHead::Find(std::string_view name) const {
  for (const auto& [field, value] : fields)
    if (field == name) return &value;
  return nullptr;
}

std::vector<std::string> HttpHead::All(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [field, value] : fields)
    if (field == name) values.push_back(value);
  return values;
}

Error HttpWire::Open(std::string_view host, std::uint16_t port, std::uint32_t timeout,
                     std::unique_ptr<HttpWire>* out) {
  out->reset();
  std::uint32_t address = 0;
  bool dotted = !host.empty() && host[0] >= '0' && host[0] <= '9';
  if (dotted ? !ParseDottedIPv4(host, &address) : !ResolveIPv4(host, &address))
    return kInetNameNotResolved;
  TcpSocket socket;
  if (TcpSocket::Create(&socket) != kOk || socket.Connect(address, port) != kOk)
    return kInetCannotConnect;
  out->reset(new HttpWire(std::move(socket), timeout));
  return kOk;
}

Error HttpWire::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    std::uint32_t sent = 0;
    if (Error error = m_socket.Send(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &sent))
      return LibraryError(error);
    // Without this, a send that takes nothing and reports no error would loop forever.
    if (sent == 0) return kInetConnectionAborted;
    bytes.remove_prefix(sent);
  }
  return kOk;
}

// Waits once and appends at most one piece to the buffer. The timeout thus bounds each wait, not a
// whole head or body.
Error HttpWire::Fill(bool* closed) {
  *closed = false;
  bool ready = false;
  if (Error error = m_socket.WaitReadable(m_dwTimeout, &ready)) return LibraryError(error);
  if (!ready) return kInetTimeout;
  char piece[8192];
  std::uint32_t received = 0;
  if (Error error = m_socket.Receive(piece, sizeof piece, &received)) return LibraryError(error);
  *closed = received == 0;
  m_buffer.append(piece, received);
  return kOk;
}

Error HttpWire::ReadHead(HttpHead* head) {
  *head = HttpHead();
  std::size_t end = std::string::npos;
  while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
    // Tested before each further read, so the buffer can pass the limit by up to one piece of 8192
    // bytes.
    if (m_buffer.size() > kHeadLimit) return kInetInvalidServerResponse;
    bool closed = false;
    if (Error error = Fill(&closed)) return error;
    if (closed) return kInetInvalidServerResponse;
  }
  // Keeps the line end of the last line, so every search for a line end below succeeds. For
  // "HTTP/1.1 200 OK" without fields, end is 15, the text has 17 characters and the field loop
  // starts at 17, so it does not run.
  std::string text = m_buffer.substr(0, end + 2);
  m_buffer.erase(0, end + 4);
  std::size_t eol = text.find("\r\n");
  std::string status = text.substr(0, eol);
  if (status.compare(0, 5, "HTTP/") != 0 || status.find(' ') == std::string::npos)
    return kInetInvalidServerResponse;
  head->http11 = status.compare(0, 8, "HTTP/1.0") != 0;
  head->status =
      static_cast<std::uint32_t>(std::strtoul(status.c_str() + status.find(' ') + 1, nullptr, 10));
  for (std::size_t pos = eol + 2; pos < text.size();) {
    std::size_t next = text.find("\r\n", pos);
    std::string line = text.substr(pos, next - pos);
    pos = next + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = line.find_first_not_of(" \t", colon + 1);
    head->fields.emplace_back(ToLower(line.substr(0, colon)),
                              value == std::string::npos ? std::string() : line.substr(value));
  }
  const std::string* connection = head->Find("connection");
  const std::string* proxyConnection = head->Find("proxy-connection");
  // HTTP/1.1 connections persist unless told to close; HTTP/1.0 ones close unless told to persist.
  m_bKeepAlive =
      head->http11 ? !Contains(connection, "close") && !Contains(proxyConnection, "close")
                   : Contains(connection, "keep-alive") || Contains(proxyConnection, "keep-alive");
  m_bChunked = Contains(head->Find("transfer-encoding"), "chunked");
  const std::string* length = head->Find("content-length");
  // Chunked framing overrides a content length. Zero left then makes the first ReadBody fetch a
  // chunk size.
  m_bLengthKnown = !m_bChunked && length;
  m_qwLeft = m_bLengthKnown ? std::strtoull(length->c_str(), nullptr, 10) : 0;
  // These statuses never carry a body, even when a content length is present.
  const bool empty = head->status == 204 || head->status == 304 || (head->status / 100) == 1;
  m_bBodyDone = empty || (m_bLengthKnown && m_qwLeft == 0);
  // A body that only the close ends leaves nothing to use again.
  if (!m_bChunked && !m_bLengthKnown && !empty) m_bKeepAlive = false;
  return kOk;
}

Error HttpWire::NextChunk() {
  std::size_t eol;
  while ((eol = m_buffer.find("\r\n")) == std::string::npos) {
    bool closed = false;
    if (Error error = Fill(&closed)) return error;
    if (closed) return kInetConnectionAborted;
  }
  // Parsing stops at the first character that is not a hex digit, so "1a;x" gives 26 and the
  // extension is ignored.
  m_qwLeft = std::strtoull(m_buffer.c_str(), nullptr, 16);
  m_buffer.erase(0, eol + 2);
  if (m_qwLeft != 0) return kOk;
  // The last chunk: its trailer ends with an empty line.
  while (m_buffer.compare(0, 2, "\r\n") != 0) {
    std::size_t end = m_buffer.find("\r\n");
    if (end != std::string::npos) {
      m_buffer.erase(0, end + 2);
      continue;
    }
    bool closed = false;
    if (Error error = Fill(&closed)) return error;
    if (closed) break;
  }
  if (m_buffer.compare(0, 2, "\r\n") == 0) m_buffer.erase(0, 2);
  m_bBodyDone = true;
  return kOk;
}

// May deliver less than asked for. With a nonzero count, success with zero bytes read means the
// body has ended.
Error HttpWire::ReadBody(void* buffer, std::uint32_t count, std::uint32_t* read) {
  *read = 0;
  if (m_bBodyDone || count == 0) return kOk;
  if (m_bChunked && m_qwLeft == 0) {
    if (Error error = NextChunk()) return error;
    if (m_bBodyDone) return kOk;
  }
  if (m_buffer.empty()) {
    bool closed = false;
    if (Error error = Fill(&closed)) return error;
    if (closed) {
      // Whatever the length said, the close ends what there is to read.
      m_bBodyDone = true;
      m_bKeepAlive = false;
      return kOk;
    }
  }
  std::uint64_t take = std::min<std::uint64_t>(count, m_buffer.size());
  // Keeps chunk framing or a following response in the buffer out of the caller's data.
  if (m_bChunked || m_bLengthKnown) take = std::min(take, m_qwLeft);
  std::memcpy(buffer, m_buffer.data(), static_cast<std::size_t>(take));
  m_buffer.erase(0, static_cast<std::size_t>(take));
  *read = static_cast<std::uint32_t>(take);
  if (m_bChunked) {
    m_qwLeft -= take;
    if (m_qwLeft == 0) {
      // The CR LF after the chunk's data.
      while (m_buffer.size() < 2) {
        bool closed = false;
        if (Error error = Fill(&closed)) return error;
        if (closed) break;
      }
      m_buffer.erase(0, std::min<std::size_t>(2, m_buffer.size()));
    }
  } else if (m_bLengthKnown) {
    m_qwLeft -= take;
    m_bBodyDone = m_qwLeft == 0;
  }
  return kOk;
}

// Leaves the buffer at the start of the next response when the connection stays open.
Error HttpWire::SkipBody() {
  char piece[8192];
  for (;;) {
    std::uint32_t read = 0;
    if (Error error = ReadBody(piece, sizeof piece, &read)) return error;
    if (read == 0) return kOk;
  }
}

}  // namespace os::host
