// What a SOCKS 4 proxy answers, read by the socket path's handshake: the
// input is the proxy's bytes, one receive each, after which it closes.
#include <cstdint>
#include <string>

#include "net/http_exchange.h"
#include "net/net_results.h"
#include "scripted_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64) return 0;
  vtest::ScriptedConnection connection;
  connection.Bytewise(std::string(reinterpret_cast<const char*>(data), size));
  vtest::RecordingSink sink;
  HttpExchange exchange(connection, sink, 2);
  std::uint32_t status = 0;
  std::uint32_t outcome = exchange.SocksConnect("127.0.0.1:8081", "user", &status);
  if (size < 8 && outcome != kOutcomeConnectFailed) __builtin_trap();
  if (outcome == kOutcomeOk && (size < 8 || data[1] != 90)) __builtin_trap();
  if (outcome == kOutcomeHttpStatus && status != data[1]) __builtin_trap();
  return 0;
}
