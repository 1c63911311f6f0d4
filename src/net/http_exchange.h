// The protocol of one connection of the socket path: sending with its
// one-second writability wait, receiving in one-second slices that keep the
// progress sink informed (and let it cancel), the response reader and the
// SOCKS 4 handshake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_connection.h"

class ProgressSink;

// Thrown when the progress sink asks to cancel; the request functions of
// the HTTP client catch it and return 1223.
struct UserAbort {};

// Where the body of a 2xx response goes.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // 0 or the error that ends the transfer.
  virtual std::uint32_t Write(const void* data, std::uint32_t count) = 0;
};

class HttpExchange {
 public:
  // `silenceLimit`: seconds without a byte after which a receive fails as a
  // dropped connection (10060); 0 waits until the sink cancels.
  // `minimumRate`: bytes a second that the peer must deliver on average over
  // each stretch of `silenceLimit` seconds, or the receive fails the same
  // way; 0 (or no silence limit) sets no rate.
  HttpExchange(HttpConnection& connection, ProgressSink& sink, std::uint32_t silenceLimit,
               std::uint32_t minimumRate = 0);

  // Every byte, each send after at most one second's wait for the socket:
  // 0, 1460 when it never became writable, or the socket error.
  std::uint32_t SendAll(std::string_view data);
  // One send of at most `count` bytes after that wait.
  std::uint32_t SendOnce(const void* data, std::uint32_t count, std::uint32_t* sent);

  // Reads one response through an 8192-byte buffer: a transport outcome,
  // with the HTTP status (or the socket error) in *status. The body of a 2xx
  // response goes to `writer` when one is given. A 407 head stays for
  // AuthenticateHead().
  std::uint32_t ReadResponse(BodyWriter* writer, std::uint32_t* status);
  // After connecting to a SOCKS 4 proxy: asks it for the host text's host
  // and port (default 80) for `user`. 0 when granted; 1 when the host does
  // not resolve or the proxy ends before its 8-byte answer; 3 with its reply
  // code in *status when it refuses.
  std::uint32_t SocksConnect(std::string_view hostText, std::string_view user,
                             std::uint32_t* status);

  // Whether event 0 was raised with the length the response gave.
  bool LengthAnnounced() const { return m_bLengthAnnounced; }
  // Whether a receive failed because the peer fell silent or too slow.
  bool GaveUp() const { return m_bGaveUp; }
  const std::string& AuthenticateHead() const { return m_strAuthenticateHead; }
  std::uint32_t BodyBytes() const { return m_dwBodyBytes; }

 private:
  // 0 with *received (0: the peer closed), or the error; 10060 after the
  // silence limit.
  std::uint32_t ReceiveSome(void* buffer, std::uint32_t count, std::uint32_t* received);
  std::uint32_t DeliverBody(BodyWriter* writer, const char* data, std::uint32_t count);
  void Notify(std::uint32_t event, std::uint32_t value);
  // Counts received bytes into the current stretch of the rate; false when
  // a stretch ended below the minimum rate.
  bool RateKept(std::uint32_t received);

  HttpConnection& m_connection;
  ProgressSink& m_sink;
  std::uint32_t m_dwSilenceLimit;
  std::uint32_t m_dwMinimumRate;
  bool m_bGaveUp = false;
  bool m_bStretchStarted = false;
  std::uint32_t m_dwStretchStart = 0;
  std::uint64_t m_qwStretchBytes = 0;
  bool m_bLengthAnnounced = false;
  bool m_bFlowing = false;
  bool m_bDeliver = false;
  bool m_bLengthKnown = false;
  std::uint32_t m_dwContentLength = 0;
  std::uint32_t m_dwBodyBytes = 0;
  std::string m_strAuthenticateHead;
};
