// The program's own result codes of the network layer.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kNetCannotConnect = 0x20000004;
inline constexpr std::uint32_t kNetProxyAuthentication = 0x20000005;
inline constexpr std::uint32_t kNetHttpError = 0x20000006;
// The connection settings need the system HTTP library (the Internet
// Explorer settings, NTLM or another scheme a proxy demands), which this
// setup does not use: a limitation of this computer, not of a server.
inline constexpr std::uint32_t kNetSystemLibraryNeeded = 0x20000020;

// What a request function tells the front ends of the HTTP client.
enum TransportOutcome : std::uint32_t {
  kOutcomeOk = 0,
  kOutcomeConnectFailed = 1,
  kOutcomeTransferFailed = 2,
  kOutcomeHttpStatus = 3,  // not 2xx, or a refusal of the SOCKS proxy
  kOutcomeLibraryFailed = 4,
  kOutcomeSystemLibraryNeeded = 5,  // the request needs the system HTTP library
  kOutcomeCancelled = 1223,
};
