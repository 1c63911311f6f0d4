#include "net/http_exchange.h"

#include <cstring>

#include "log/setup_log.h"
#include "net/http_request.h"
#include "net/net_results.h"
#include "net/url_split.h"
#include "os/clock.h"
#include "os/socket.h"
#include "settings/progress.h"

namespace {

constexpr std::uint32_t kBufferSize = 8192;
constexpr std::uint32_t kSliceMilliseconds = 1000;
constexpr std::uint32_t kSendWaitMilliseconds = 1000;
constexpr std::uint32_t kErrorTimeout = 1460;

}  // namespace

HttpExchange::HttpExchange(HttpConnection& connection, ProgressSink& sink,
                           std::uint32_t silenceLimit, std::uint32_t minimumRate)
    : m_connection(connection),
      m_sink(sink),
      m_dwSilenceLimit(silenceLimit),
      m_dwMinimumRate(silenceLimit != 0 ? minimumRate : 0) {}

bool HttpExchange::RateKept(std::uint32_t received) {
  if (m_dwMinimumRate == 0) return true;
  const std::uint32_t now = os::TickCount();
  if (!m_bStretchStarted) {
    m_bStretchStarted = true;
    m_dwStretchStart = now;
  }
  m_qwStretchBytes += received;
  // A byte now and then keeps a silence limit from ever striking; what
  // bounds such a peer is the bytes each stretch of that length brings.
  const std::uint32_t elapsed = now - m_dwStretchStart;
  if (elapsed < m_dwSilenceLimit * 1000ull) return true;
  const std::uint64_t wanted = std::uint64_t{m_dwMinimumRate} * m_dwSilenceLimit;
  if (m_qwStretchBytes < wanted) {
    LogMessage(kLogNrm, kLogInternet,
               "ZUZAZA: %u bytes in %u s, below %u bytes a second, giving up the connection",
               static_cast<unsigned>(m_qwStretchBytes), static_cast<unsigned>(elapsed / 1000),
               static_cast<unsigned>(m_dwMinimumRate));
    m_bGaveUp = true;
    return false;
  }
  m_dwStretchStart = now;
  m_qwStretchBytes = 0;
  return true;
}

void HttpExchange::Notify(std::uint32_t event, std::uint32_t value) {
  if (m_sink.OnProgressEvent(event, value, nullptr) == -1) throw UserAbort{};
}

std::uint32_t HttpExchange::SendOnce(const void* data, std::uint32_t count, std::uint32_t* sent) {
  *sent = 0;
  bool ready = false;
  if (std::uint32_t error = m_connection.WaitWritable(kSendWaitMilliseconds, &ready)) return error;
  if (!ready) return kErrorTimeout;
  return m_connection.Send(data, count, sent);
}

std::uint32_t HttpExchange::SendAll(std::string_view data) {
  while (!data.empty()) {
    std::uint32_t sent = 0;
    if (std::uint32_t error = SendOnce(data.data(), static_cast<std::uint32_t>(data.size()), &sent))
      return error;
    // A successful send that took nothing would repeat this loop forever, so it counts as an
    // aborted connection.
    if (sent == 0) return os::kWsaConnectionAborted;
    data.remove_prefix(sent);
  }
  return 0;
}

std::uint32_t HttpExchange::ReceiveSome(void* buffer, std::uint32_t count,
                                        std::uint32_t* received) {
  *received = 0;
  if (!RateKept(0)) return os::kWsaTimedOut;
  // While data flows, the next piece is usually there already: taken
  // without a wait, it saves a call for every 8 KB.
  if (m_bFlowing) {
    bool ready = false;
    if (std::uint32_t error = m_connection.ReceiveNow(buffer, count, received, &ready))
      return error;
    if (ready) {
      m_bFlowing = *received > 0;
      // The close ends the response, however slow it came.
      return *received == 0 || RateKept(*received) ? 0 : os::kWsaTimedOut;
    }
  }
  for (std::uint32_t idle = 0;;) {
    bool ready = false;
    if (std::uint32_t error = m_connection.WaitReadable(kSliceMilliseconds, &ready)) return error;
    if (ready) {
      std::uint32_t error = m_connection.Receive(buffer, count, received);
      m_bFlowing = error == 0 && *received > 0;
      if (error == 0 && *received > 0 && !RateKept(*received)) return os::kWsaTimedOut;
      return error;
    }
    // The heartbeat of an idle second, which is also where the user cancels.
    Notify(kProgressTotalAdvance, 0);
    if (m_dwSilenceLimit != 0 && ++idle >= m_dwSilenceLimit) {
      LogMessage(kLogNrm, kLogInternet,
                 "ZUZAZA: nothing received for %u s, giving up the connection",
                 static_cast<unsigned>(idle));
      m_bGaveUp = true;
      return os::kWsaTimedOut;
    }
    if (!RateKept(0)) return os::kWsaTimedOut;
  }
}

std::uint32_t HttpExchange::DeliverBody(BodyWriter* writer, const char* data, std::uint32_t count) {
  // A body ends at its length: bytes after it belong to no file.
  if (m_bLengthKnown && count > m_dwContentLength - m_dwBodyBytes)
    count = m_dwContentLength - m_dwBodyBytes;
  if (count == 0) return 0;
  m_dwBodyBytes += count;
  // Bytes are counted even when they are not delivered, so ReadResponse also finds the end of an
  // error page's body.
  if (!m_bDeliver || !writer) return 0;
  if (std::uint32_t error = writer->Write(data, count)) return error;
  Notify(kProgressTotalAdvance, count);
  if (m_bLengthKnown) Notify(kProgressItemPosition, m_dwBodyBytes);
  return 0;
}

std::uint32_t HttpExchange::ReadResponse(BodyWriter* writer, std::uint32_t* status) {
  *status = 0;
  // The per-response state starts afresh here. The announced flag is not reset: once a length has
  // been reported it stays set for this object.
  m_bDeliver = false;
  m_bLengthKnown = false;
  m_dwContentLength = 0;
  m_dwBodyBytes = 0;
  m_strAuthenticateHead.clear();
  char buffer[kBufferSize];
  std::uint32_t used = 0;
  bool headComplete = false;
  bool headTooLarge = false;
  for (;;) {
    // Checked before receiving, since a peer that keeps the connection open after the last body
    // byte would otherwise leave the loop waiting. Without a known length, only the peer's close
    // ends the body.
    if (headComplete && m_bLengthKnown && m_dwBodyBytes >= m_dwContentLength) break;
    std::uint32_t received = 0;
    // Head bytes are appended until the blank line turns up, as it may arrive split over several
    // receives. After that, each body piece reuses the whole buffer.
    char* target = headComplete ? buffer : buffer + used;
    std::uint32_t room = headComplete ? kBufferSize : kBufferSize - used;
    if (std::uint32_t error = ReceiveSome(target, room, &received)) {
      *status = error;
      return kOutcomeTransferFailed;
    }
    if (received == 0) break;
    if (headComplete) {
      if (std::uint32_t error = DeliverBody(writer, buffer, received)) {
        *status = error;
        return kOutcomeLibraryFailed;
      }
      continue;
    }
    used += received;
    std::string_view seen(buffer, used);
    std::size_t end = seen.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      // A full buffer has to stop here, since the next receive would have no room left.
      if (used == kBufferSize) {
        headTooLarge = true;
        break;
      }
      continue;
    }
    // The cut at end + 2 keeps the CR LF of the last header line and drops the blank line.
    ResponseHead head = ParseResponseHead(seen.substr(0, end + 2));
    headComplete = true;
    *status = head.status;
    m_bLengthKnown = head.lengthKnown;
    m_dwContentLength = head.contentLength;
    m_bDeliver = head.status >= 200 && head.status <= 299;
    if (head.lengthKnown) {
      Notify(kProgressItemStart, head.contentLength);
      m_bLengthAnnounced = true;
    }
    if (head.status == 407) m_strAuthenticateHead = std::move(head.lowered);
    // The receive that completed the head may already hold body bytes. With 300 bytes used and the
    // blank line's marker found at 180, the body starts at 184 and 116 bytes are passed on.
    std::uint32_t first = used - static_cast<std::uint32_t>(end + 4);
    if (std::uint32_t error = DeliverBody(writer, buffer + end + 4, first)) {
      *status = error;
      return kOutcomeLibraryFailed;
    }
  }
  if (!headComplete) {
    // A connection that ends before the status line has told nothing; a head
    // that never ends (or fills the buffer) is a response without a status.
    if (!headTooLarge && !HasStatusLine(std::string_view(buffer, used))) {
      *status = 0;
      return kOutcomeTransferFailed;
    }
    *status = 0;
    return kOutcomeHttpStatus;
  }
  // Outside 2xx the status is the result, even when the body was cut short.
  if (!m_bDeliver) return kOutcomeHttpStatus;
  // A short body can be noticed only against a known length; without one, the peer's close counts
  // as a normal end.
  if (m_bLengthKnown && m_dwBodyBytes < m_dwContentLength) {
    LogMessage(kLogNrm, kLogInternet, "ZUZAZA: the body ended after %u of %u bytes",
               static_cast<unsigned>(m_dwBodyBytes), static_cast<unsigned>(m_dwContentLength));
    *status = os::kWsaConnectionReset;
    return kOutcomeTransferFailed;
  }
  return kOutcomeOk;
}

std::uint32_t HttpExchange::SocksConnect(std::string_view hostText, std::string_view user,
                                         std::uint32_t* status) {
  std::uint32_t port = PortOfHostText(hostText);
  std::uint32_t address = 0;
  if (std::uint32_t error = ResolveHost(HostOfHostText(hostText), &address)) {
    *status = error;
    return kOutcomeConnectFailed;
  }
  std::string request;
  // SOCKS 4 request: version 4, command 1 (connect), port, address, then the user name ended by a
  // zero byte.
  request += '\x04';
  request += '\x01';
  // The port goes high byte first: 80 is sent as 00 50.
  request += static_cast<char>((port >> 8) & 0xFF);
  request += static_cast<char>(port & 0xFF);
  // The address goes lowest byte first, so 0x0100007F is sent as 7F 00 00 01, which is 127.0.0.1.
  for (int i = 0; i < 4; ++i) request += static_cast<char>((address >> (8 * i)) & 0xFF);
  request.append(user);
  request += '\0';
  if (std::uint32_t error = SendAll(request)) {
    *status = error;
    return kOutcomeConnectFailed;
  }
  unsigned char reply[8];
  std::uint32_t got = 0;
  // The answer may come in pieces. Asking only for the missing bytes leaves whatever follows it to
  // the next read.
  while (got < sizeof reply) {
    std::uint32_t received = 0;
    std::uint32_t error = ReceiveSome(reply + got, sizeof reply - got, &received);
    if (error || received == 0) {
      // A proxy that hangs up before its answer granted nothing.
      *status = error ? error : os::kWsaConnectionReset;
      return kOutcomeConnectFailed;
    }
    got += received;
  }
  // The second byte is the reply code, and 90 means granted.
  if (reply[1] != 90) {
    *status = reply[1];
    return kOutcomeHttpStatus;
  }
  return 0;
}
