// The protocol code of the socket path against scripted peers: how a URL is
// split, the exact request bytes, the response reader over every split and
// ending a server can produce, the SOCKS 4 handshake, and which result each
// outcome gives.
#include <gtest/gtest.h>

#include <string>

#include "net/http_exchange.h"
#include "net/http_request.h"
#include "net/net_results.h"
#include "net/url_split.h"
#include "net/zuzaza.h"
#include "scripted_connection.h"

namespace {

using vtest::RecordingSink;
using vtest::ScriptedConnection;

// Collects the body in memory. With m_failure set it returns that error before storing anything,
// as a full disk would.
class StringWriter final : public BodyWriter {
 public:
  std::uint32_t Write(const void* data, std::uint32_t count) override {
    if (m_failure) return m_failure;
    m_body.append(static_cast<const char*>(data), count);
    return 0;
  }
  std::string m_body;
  std::uint32_t m_failure = 0;
};

// The letters run in order and start again after z, so a piece that is lost, doubled or out of
// place changes the text and not just its length.
std::string Body(std::size_t size) {
  std::string body;
  for (std::size_t i = 0; i < size; ++i) body += static_cast<char>('a' + i % 26);
  return body;
}

// The access type decides two things separately. Direct and undecided access connect to the URL's
// own host, the two proxy types to the proxy; and only an HTTP proxy gets the full URL as request
// path, since SOCKS passes the bytes through to the server.
TEST(ParseUrl, HostTextPortAndRequestPathByAccessType) {
  struct Case {
    const char* url;
    std::int32_t access;
    // The host text keeps the port exactly as written, even "abc" or 0, while the port used to
    // connect falls back to 80 for both of these.
    const char *hostText, *connectHost;
    std::uint32_t connectPort;
    const char* path;
  } cases[] = {
      {"http://upd.example/iupd4x/servers.def", kAccessDirect, "upd.example", "upd.example", 80,
       "/iupd4x/servers.def"},
      {"http://127.0.0.1:8081/a/b.vpu", kAccessUndecided, "127.0.0.1:8081", "127.0.0.1", 8081,
       "/a/b.vpu"},
      {"http://host:0/x", kAccessDirect, "host:0", "host", 80, "/x"},
      {"http://host:abc/x", kAccessDirect, "host:abc", "host", 80, "/x"},
      {"http://host", kAccessDirect, "host", "host", 80, "/"},
      {"http://host:8081/x", kAccessSocks, "host:8081", "socks.lan", 1080, "/x"},
      {"http://host:8081/x?y", kAccessHttpProxy, "host:8081", "socks.lan", 1080,
       "http://host:8081/x?y"},
  };
  for (const Case& c : cases) {
    // The proxy's host and port are passed in each case, so the direct ones also show that they
    // are ignored there.
    UrlSplit split = ParseUrl(c.url, c.access, "socks.lan", 1080);
    EXPECT_EQ(split.hostText, c.hostText) << c.url;
    EXPECT_EQ(split.connectHost, c.connectHost) << c.url;
    EXPECT_EQ(split.connectPort, c.connectPort) << c.url;
    EXPECT_EQ(split.requestPath, c.path) << c.url;
  }
  // The number doesn't fit in 32 bits. It stops at the largest value instead of wrapping round to
  // some other port that looks valid.
  EXPECT_EQ(PortOfHostText("h:99999999999"), 0xFFFFFFFFu);
}

TEST(RequestBytes, GetAndPostAsTheServersReceiveThem) {
  // An empty last argument leaves out the Proxy-Authorization line altogether instead of sending
  // it without a value.
  EXPECT_EQ(BuildGetRequest("/p/servers.def", "127.0.0.1:8081", "Zuzaza/4.80 (ed_std-1290;p)", ""),
            "GET /p/servers.def HTTP/1.0\r\nHost: 127.0.0.1:8081\r\nPragma: no-cache\r\n"
            "User-Agent: Zuzaza/4.80 (ed_std-1290;p)\r\n\r\n");
  // The credentials arrive already encoded and are copied as they stand after "Basic".
  EXPECT_EQ(BuildGetRequest("http://h/x", "h", "A", "dTpw"),
            "GET http://h/x HTTP/1.0\r\nHost: h\r\nPragma: no-cache\r\nUser-Agent: A\r\n"
            "Proxy-Authorization: Basic dTpw\r\n\r\n");
  // The head ends with its empty line and holds no body; the length is the number passed in, so
  // the caller must send exactly 12 bytes after it.
  EXPECT_EQ(BuildPostHead("/stats", "h:81", "A", "application/x-www-form-urlencoded", 12, ""),
            "POST /stats HTTP/1.0\r\nHost: h:81\r\nUser-Agent: A\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n\r\n");
}

// The heads are in lower case because that is the form the response reader keeps. Basic counts
// even when another scheme is offered first, but not when the word stands in some other header, as
// in x-note.
TEST(ProxyAuthenticate, BasicOnlyWhereAProxyAuthenticateLineOffersIt) {
  struct Case {
    const char* head;
    std::int32_t kind;
  } cases[] = {
      {"http/1.0 407 x\r\nproxy-authenticate: basic realm=\"p\"\r\n", kAuthBasic},
      {"http/1.0 407 x\r\nproxy-authenticate: ntlm\r\nproxy-authenticate: basic realm=\"p\"\r\n",
       kAuthBasic},
      {"http/1.0 407 x\r\nproxy-authenticate: ntlm\r\n", kAuthOther},
      {"http/1.0 407 x\r\nproxy-authenticate: negotiate\r\nx-note: basic\r\n", kAuthOther},
      {"http/1.0 407 x\r\n", kAuthOther},
      {"", kAuthOther},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseProxyAuthenticate(c.head), c.kind) << c.head;
}

// One scripted answer and what the reader must make of it. The status field depends on the
// outcome: an HTTP status for an answer, a socket error or 0 for a transfer that failed.
struct ResponseCase {
  const char* name;
  // A plain function pointer takes only lambdas that capture nothing, so the scripts use the
  // namespace constant kTwenty.
  void (*script)(ScriptedConnection&);
  std::uint32_t outcome, status;
  std::string body;
};

// Has to stand above kResponses: the table copies it while it is being initialised, and within a
// file that happens from top to bottom.
const std::string kTwenty = Body(20);

const ResponseCase kResponses[] = {
    {"head split into single bytes",
     [](ScriptedConnection& c) {
       // The empty line that ends the head is spread over four receives, so the reader has to find
       // it across pieces.
       c.Bytewise("HTTP/1.0 200 OK\r\nContent-Length: 20\r\nServer: s\r\n\r\n" + kTwenty);
     },
     kOutcomeOk, 200, kTwenty},
    {"head and body in one piece, an idle second between",
     [](ScriptedConnection& c) {
       // The header's name is in lower case and has several spaces before its value; both must
       // still give 20. Status 206 counts as success like 200.
       c.Idle().Data("HTTP/1.1 206 Partial\r\ncontent-length:   20\r\n\r\n" + kTwenty);
     },
     kOutcomeOk, 206, kTwenty},
    {"no Content-Length: the body runs to the close",
     [](ScriptedConnection& c) { c.Data("HTTP/1.0 200 OK\r\n\r\n" + kTwenty).Data(kTwenty); },
     kOutcomeOk, 200, kTwenty + kTwenty},
    {"bytes past the Content-Length are dropped",
     [](ScriptedConnection& c) {
       // Of the 20 bytes delivered the writer gets the first 5, "abcde", although all of them
       // arrive in one receive.
       c.Data("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n" + kTwenty);
     },
     kOutcomeOk, 200, kTwenty.substr(0, 5)},
    {"a 2xx body shorter than its length failed",
     [](ScriptedConnection& c) {
       // The script ends with an orderly close after 20 of 30 bytes. The reader itself reports
       // 10054 for it, so a short body looks like a reset connection to the caller.
       c.Data("HTTP/1.0 200 OK\r\nContent-Length: 30\r\n\r\n" + kTwenty);
     },
     kOutcomeTransferFailed, 10054, kTwenty},
    {"404: nothing written",
     [](ScriptedConnection& c) {
       // The error page is kept from the writer, so it can't end up in the file being downloaded.
       c.Data("HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
     },
     kOutcomeHttpStatus, 404, ""},
    {"an 8192-byte head without its empty line has no status",
     [](ScriptedConnection& c) {
       std::string head = "HTTP/1.0 200 OK\r\n";
       while (head.size() < 8192) head += "X-Filler: ffffffffffffffffffff\r\n";
       // The first piece fills the limit exactly and the end of the head comes after it. The
       // status line was complete by then, but 200 is not reported.
       c.Data(head.substr(0, 8192)).Data("\r\n\r\nbody");
     },
     kOutcomeHttpStatus, 0, ""},
    {"a close in the middle of the head after the status line",
     [](ScriptedConnection& c) { c.Data("HTTP/1.0 200 OK\r\nContent-Le"); }, kOutcomeHttpStatus, 0,
     ""},
    {"a close before the status line is complete",
     [](ScriptedConnection& c) { c.Data("HTTP/1.0 20"); }, kOutcomeTransferFailed, 0, ""},
    {"a close before any byte", [](ScriptedConnection&) {}, kOutcomeTransferFailed, 0, ""},
    {"a reset in the middle of the body",
     [](ScriptedConnection& c) {
       // The 20 bytes that came before the reset have already been written and stay there, so
       // discarding a partial file is up to the caller.
       c.Data("HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n" + kTwenty).Fail(10054);
     },
     kOutcomeTransferFailed, 10054, kTwenty},
};

TEST(ReadResponse, EverySplitAndEnding) {
  for (const ResponseCase& c : kResponses) {
    ScriptedConnection connection;
    c.script(connection);
    RecordingSink sink;
    HttpExchange exchange(connection, sink, 0);
    StringWriter writer;
    // Several cases expect 0, so a start value of 0 would hide a reader that forgets to set the
    // status.
    std::uint32_t status = 12345;
    EXPECT_EQ(exchange.ReadResponse(&writer, &status), c.outcome) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(writer.m_body, c.body) << c.name;
  }
}

TEST(ReadResponse, ProgressEventsFollowTheBody) {
  ScriptedConnection connection;
  connection.Data("HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n" + kTwenty.substr(0, 8))
      .Idle()
      .Data(kTwenty.substr(8));
  RecordingSink sink;
  HttpExchange exchange(connection, sink, 0);
  StringWriter writer;
  std::uint32_t status = 0;
  ASSERT_EQ(exchange.ReadResponse(&writer, &status), kOutcomeOk);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> events;
  for (const auto& e : sink.Events()) events.emplace_back(e.event, e.value);
  // Each piece of the body gives an advance by its own size and then the position reached: 8 and
  // 8, later 12 and 20. The idle second gives an advance of 0 without a position, which still
  // gives the sink a chance to cancel.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {kProgressItemStart, 20},   {kProgressTotalAdvance, 8},  {kProgressItemPosition, 8},
      {kProgressTotalAdvance, 0}, {kProgressTotalAdvance, 12}, {kProgressItemPosition, 20}};
  EXPECT_EQ(events, expected);

  // Without a length nothing tells a position or a size.
  ScriptedConnection unsized;
  unsized.Data("HTTP/1.0 200 OK\r\n\r\n" + kTwenty);
  RecordingSink quiet;
  HttpExchange second(unsized, quiet, 0);
  ASSERT_EQ(second.ReadResponse(&writer, &status), kOutcomeOk);
  EXPECT_EQ(quiet.Count(kProgressItemStart), 0);
  EXPECT_EQ(quiet.Count(kProgressItemPosition), 0);
  // With no length announced, a caller can't tell a complete body from one that was cut off by a
  // close.
  EXPECT_FALSE(second.LengthAnnounced());
}

TEST(ReadResponse, AProxysDemandKeepsItsHeadInLowerCase) {
  ScriptedConnection connection;
  connection.Data(
      "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
      "realm=\"P\"\r\n\r\n");
  RecordingSink sink;
  HttpExchange exchange(connection, sink, 0);
  std::uint32_t status = 0;
  // No writer is needed for an answer whose body is not kept.
  EXPECT_EQ(exchange.ReadResponse(nullptr, &status), kOutcomeHttpStatus);
  EXPECT_EQ(status, 407u);
  // The kept head has the form ParseProxyAuthenticate expects: lower case, without the closing
  // empty line. The realm is lowered too, from "P" to "p", so it can't serve where its case
  // matters.
  EXPECT_EQ(
      exchange.AuthenticateHead(),
      "http/1.0 407 proxy authentication required\r\nproxy-authenticate: basic realm=\"p\"\r\n");
}

TEST(ReadResponse, AFailingWriterEndsTheTransferWithItsError) {
  ScriptedConnection connection;
  connection.Data("HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n" + kTwenty);
  RecordingSink sink;
  HttpExchange exchange(connection, sink, 0);
  StringWriter writer;
  // The writer's own error is passed on as the status, with an outcome that sets it apart from a
  // network failure.
  writer.m_failure = 112;
  std::uint32_t status = 0;
  EXPECT_EQ(exchange.ReadResponse(&writer, &status), kOutcomeLibraryFailed);
  EXPECT_EQ(status, 112u);
}

TEST(ReadResponse, ASilentServerIsWaitedForUntilTheSinkCancelsOrTheLimitPasses) {
  {
    ScriptedConnection connection;
    // Many more idle seconds than either limit below, so the script can't run out and end the wait
    // with a close.
    connection.Idle(50);
    RecordingSink sink;
    sink.CancelAt(kProgressTotalAdvance, 3);
    HttpExchange exchange(connection, sink, 0);
    std::uint32_t status = 0;
    // A cancel leaves the reader as an exception and not as an outcome, so the code that calls it
    // has to be ready to unwind.
    EXPECT_THROW(exchange.ReadResponse(nullptr, &status), UserAbort);
    EXPECT_EQ(sink.Count(kProgressTotalAdvance), 3);
  }
  {
    ScriptedConnection connection;
    connection.Idle(50);
    RecordingSink sink;
    // The last argument is the number of idle seconds in a row that are accepted. The fourth one
    // ends the wait with 10060, the usual socket code for a timeout.
    HttpExchange exchange(connection, sink, 4);
    std::uint32_t status = 0;
    EXPECT_EQ(exchange.ReadResponse(nullptr, &status), kOutcomeTransferFailed);
    EXPECT_EQ(status, 10060u);
    EXPECT_EQ(sink.Count(kProgressTotalAdvance), 4);
  }
  {
    // Data in between starts the count again.
    ScriptedConnection connection;
    // Six idle seconds in all exceed the limit of 4, but neither run of 3 does. The status line
    // between them is enough to start the count again, even though the head is not complete.
    connection.Idle(3).Data("HTTP/1.0 200 OK\r\n").Idle(3).Data("\r\n" + kTwenty);
    RecordingSink sink;
    HttpExchange exchange(connection, sink, 4);
    StringWriter writer;
    std::uint32_t status = 0;
    EXPECT_EQ(exchange.ReadResponse(&writer, &status), kOutcomeOk);
    EXPECT_EQ(writer.m_body, kTwenty);
  }
}

// The second byte of the reply decides: 0x5a grants the connection, and other codes come back as
// the status, such as 0x5b as 91. The port and address that a reply may carry make no difference.
TEST(SocksConnect, RequestBytesAndReplies) {
  struct Case {
    const char* user;
    // Replies contain zero bytes, so they are built with an explicit length; a plain literal would
    // end at the first zero.
    std::string reply;
    std::uint32_t outcome, status;
  } cases[] = {
      {"", std::string("\0\x5a\0\0\0\0\0\0", 8), 0, 0},
      {"bob", std::string("\0\x5a\x1f\x91\x7f\0\0\x01", 8), 0, 0},
      {"", std::string("\0\x5b\0\0\0\0\0\0", 8), kOutcomeHttpStatus, 91},
      {"", std::string("\0\x5c\0\0\0\0\0\0", 8), kOutcomeHttpStatus, 92},
      {"", std::string("\0\x5d\0\0\0\0\0\0", 8), kOutcomeHttpStatus, 93},
      // The proxy hangs up before its answer is complete: nothing granted.
      {"", std::string("\0\x5a\0", 3), kOutcomeConnectFailed, 10054},
      {"", "", kOutcomeConnectFailed, 10054},
  };
  for (const Case& c : cases) {
    ScriptedConnection connection;
    // One byte per receive makes the handshake gather all eight bytes before it judges the reply.
    connection.Bytewise(c.reply);
    RecordingSink sink;
    HttpExchange exchange(connection, sink, 0);
    std::uint32_t status = 0;
    EXPECT_EQ(exchange.SocksConnect("127.0.0.1:8081", c.user, &status), c.outcome)
        << c.user << c.reply.size();
    EXPECT_EQ(status, c.status) << c.user << c.reply.size();
    std::string expected =
        std::string("\x04\x01\x1f\x91\x7f\0\0\x01", 8) + c.user + std::string(1, '\0');
    EXPECT_EQ(connection.Sent(), expected);
  }
  // Port 80 by default; the empty user makes the message 9 bytes long.
  ScriptedConnection connection;
  connection.Data(std::string("\0\x5a\0\0\0\0\0\0", 8));
  RecordingSink sink;
  HttpExchange exchange(connection, sink, 0);
  std::uint32_t status = 0;
  EXPECT_EQ(exchange.SocksConnect("10.1.2.3", "", &status), 0u);
  // The port bytes 0x00 0x50 are 80, and 0x0a is the 10 that begins the address.
  EXPECT_EQ(connection.Sent(), std::string("\x04\x01\x00\x50\x0a\x01\x02\x03\x00", 9));
  // A host that does not resolve never reaches the proxy.
  ScriptedConnection unused;
  HttpExchange third(unused, sink, 0);
  // The message carries an address and not a name, so the host is resolved on this side first. A
  // failure there gives 11001, the socket code for an unknown host.
  EXPECT_EQ(third.SocksConnect("1nvalid:81", "", &status), kOutcomeConnectFailed);
  EXPECT_EQ(status, 11001u);
  EXPECT_EQ(unused.Sent(), "");
}

// The same status can mean different things depending on who answered. A 407 asks for credentials
// only when an HTTP proxy is in use, and 91 to 93 are refusals only from a SOCKS proxy; with
// direct access 93 is an ordinary HTTP error.
TEST(TransferResult, OutcomesStatusesAndWhoAnswered) {
  struct Case {
    // For a library failure the status is itself the result, so 112 passes through unchanged.
    // Connect and transfer failures drop their socket code and share one result.
    std::uint32_t outcome, status;
    std::int32_t access;
    std::uint32_t result;
  } cases[] = {
      {kOutcomeOk, 200, kAccessDirect, 0},
      {kOutcomeConnectFailed, 10061, kAccessDirect, kNetCannotConnect},
      {kOutcomeTransferFailed, 10054, kAccessDirect, kNetCannotConnect},
      {kOutcomeLibraryFailed, 112, kAccessDirect, 112},
      {kOutcomeCancelled, 0, kAccessDirect, 1223},
      {kOutcomeHttpStatus, 404, kAccessDirect, kNetHttpError},
      {kOutcomeHttpStatus, 0, kAccessDirect, kNetHttpError},
      {kOutcomeHttpStatus, 503, kAccessHttpProxy, kNetCannotConnect},
      {kOutcomeHttpStatus, 407, kAccessHttpProxy, kNetProxyAuthentication},
      {kOutcomeHttpStatus, 407, kAccessDirect, kNetHttpError},
      {kOutcomeHttpStatus, 407, kAccessSocks, kNetHttpError},
      {kOutcomeHttpStatus, 91, kAccessSocks, kNetCannotConnect},
      {kOutcomeHttpStatus, 92, kAccessSocks, kNetCannotConnect},
      {kOutcomeHttpStatus, 93, kAccessSocks, kNetProxyAuthentication},
      {kOutcomeHttpStatus, 93, kAccessDirect, kNetHttpError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TransferResult(c.outcome, c.status, c.access), c.result)
        << c.outcome << " " << c.status << " " << c.access;
}

}  // namespace
