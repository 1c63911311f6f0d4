// The program's own result codes beside the system's error codes, and the
// two tests every layer asks of a code.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kResultSomethingDone = 0x20000000;
inline constexpr std::uint32_t kResultNothingDone = 0x20000001;
inline constexpr std::uint32_t kResultNoRights = 0x20000008;
inline constexpr std::uint32_t kResultAnotherInstance = 0x2000000A;
inline constexpr std::uint32_t kResultNoServer = 0x2000000C;
inline constexpr std::uint32_t kResultNewerSetupNeeded = 0x2000000F;
inline constexpr std::uint32_t kResultNewSetup = 0x20000010;
inline constexpr std::uint32_t kResultRestartRequired = 0x20000012;
inline constexpr std::uint32_t kResultOlderVersion = 0x20000013;
inline constexpr std::uint32_t kResultNotAvailable = 0x20000019;
inline constexpr std::uint32_t kResultServersMaintenance = 0x2000001B;
inline constexpr std::uint32_t kResultCancelled = 1223;

// All codes but success, 145, the two "done" codes, a new setup and a
// required restart are failures.
constexpr bool IsError(std::uint32_t code) {
  return code != 0 && code != 145 && code != kResultSomethingDone && code != kResultNothingDone &&
         code != kResultNewSetup && code != kResultRestartRequired;
}

// The failures that move an update to the next server.
constexpr bool IsRetryable(std::uint32_t code) {
  return code == 2 || code == 1460 || (code >= 0x20000002 && code <= 0x20000006);
}
