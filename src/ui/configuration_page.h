// The rules of the configuration page that do not need the page.
#pragma once

#include <cstdint>
#include <string>

// The speed choices: "33 Kbit/s" ... "1 Mbit/s", "Unlimited".
inline constexpr std::uint32_t kSpeedChoiceCount = 7;
const char* SpeedChoiceText(std::uint32_t choice);
std::uint32_t SpeedChoiceBits(std::uint32_t choice);  // bits per second
// The choice a stored speed (kbit/s, "DownloadSettings"/"Speed") preselects,
// and the speed a choice stores; a stored choice preselects itself again.
std::uint32_t SpeedChoiceOf(std::uint32_t kbits);
std::uint32_t SpeedSettingOf(std::uint32_t choice);

// "%u s", "%u m, %02u s" or "%u h, %02u m, %02us": the time `bytes` take at
// `bitsPerSecond`.
std::string DownloadTimeText(std::uint64_t bytes, std::uint32_t bitsPerSecond);
