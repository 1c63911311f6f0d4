// What an HTTP server sends, read by the socket path's response reader: the
// input is the server's bytes, cut into receives of sizes the first byte
// chooses, with idle seconds between some of them. The head of a 407 goes on
// to the proxy-authentication parser.
#include <cstdint>
#include <string>

#include "log/setup_log.h"
#include "net/http_exchange.h"
#include "net/http_request.h"
#include "net/net_results.h"
#include "scripted_connection.h"

namespace {

class CountingWriter final : public BodyWriter {
 public:
  std::uint32_t Write(const void*, std::uint32_t count) override {
    m_bytes += count;
    return 0;
  }
  std::uint64_t m_bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const unsigned seed = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  vtest::ScriptedConnection connection;
  std::size_t pos = 0;
  for (unsigned i = 0; pos < bytes.size(); ++i) {
    std::size_t piece = 1 + (seed * (i + 7)) % (seed % 2 ? 13 : 3000);
    connection.Data(bytes.substr(pos, piece));
    pos += piece;
    if ((seed >> (i % 8)) & 1 && i % 5 == 0) connection.Idle();
  }
  vtest::RecordingSink sink;
  HttpExchange exchange(connection, sink, 2);
  CountingWriter writer;
  std::uint32_t status = 0;
  std::uint32_t outcome = exchange.ReadResponse(&writer, &status);
  if (outcome != kOutcomeOk && outcome != kOutcomeTransferFailed && outcome != kOutcomeHttpStatus)
    __builtin_trap();
  if (outcome == kOutcomeOk && (status < 200 || status > 299)) __builtin_trap();
  if (writer.m_bytes > bytes.size()) __builtin_trap();
  if (outcome != kOutcomeOk && outcome != kOutcomeTransferFailed && writer.m_bytes != 0)
    __builtin_trap();
  if (!exchange.AuthenticateHead().empty()) {
    std::int32_t kind = ParseProxyAuthenticate(exchange.AuthenticateHead());
    if (kind != 1 && kind != 2) __builtin_trap();
  }
  ParseResponseHead(bytes);
  // The reader's log lines would pile up over the run.
  TheLog().ClearEntries();
  return 0;
}
