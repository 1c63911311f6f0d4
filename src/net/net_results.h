// The program's own result codes of the network layer.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kNetCannotConnect = 0x20000004;
inline constexpr std::uint32_t kNetProxyAuthentication = 0x20000005;
inline constexpr std::uint32_t kNetHttpError = 0x20000006;

// What a request function tells the front ends of the HTTP client.
enum TransportOutcome : std::uint32_t {
  kOutcomeOk = 0,
  kOutcomeConnectFailed = 1,
  kOutcomeTransferFailed = 2,
  kOutcomeHttpStatus = 3,  // not 2xx, or a refusal of the SOCKS proxy
  kOutcomeLibraryFailed = 4,
  kOutcomeCancelled = 1223,
};
