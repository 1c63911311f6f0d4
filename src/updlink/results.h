// The results of the exports and the codes of setup they look at.
#pragma once

#include <cstdint>

namespace updlink {

using Result = std::uint32_t;

inline constexpr Result kOk = 0;
inline constexpr Result kBadServiceReply = 1;  // the update service answered with a wrong length
inline constexpr Result kLaunchFailed = 2;
inline constexpr Result kNoProgramFolder = 3;
inline constexpr Result kTooManySelfUpdates = 4;
inline constexpr Result kSetupFailed = 5;
inline constexpr Result kBadArgument = 7;
inline constexpr Result kBufferTooSmall = 8;
inline constexpr Result kNoValue = 9;
inline constexpr Result kOutOfMemory =
    14;  // an export that could not get memory (ERROR_OUTOFMEMORY)
inline constexpr Result kBrokenPackage = 0x20000011;

// Exit codes of setup.
inline constexpr std::uint32_t kSomethingDone = 0x20000000;
inline constexpr std::uint32_t kNothingDone = 0x20000001;
inline constexpr std::uint32_t kNewSetup = 0x20000010;  // setup replaced itself: run again
inline constexpr std::uint32_t kCancelled = 1223;

// Exit codes a launch failure puts in the exit-code output.
inline constexpr std::uint32_t kNoFreeCopyName = static_cast<std::uint32_t>(-2);
inline constexpr std::uint32_t kCommandTooLong = static_cast<std::uint32_t>(-3);

inline bool IsFinalSuccess(std::uint32_t exitCode) {
  return exitCode == kSomethingDone || exitCode == kNothingDone;
}

}  // namespace updlink
