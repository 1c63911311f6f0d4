// The log excerpt that follows a run which moved much data: the tail of
// "setup.log", compressed, posted to the current server's log URL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// At most this much of the log's end is sent, and the compressed form must
// fit the same size.
inline constexpr std::uint32_t kLogTailLimit = 204800;
// A run uploads its log tail only after more than this many HTTP bytes.
inline constexpr std::uint32_t kLogTailTraffic = 0x900000;

// Whether a run sends its log tail: a log URL and more than the traffic limit.
bool ShouldUploadLogTail(std::string_view logsUrl, std::uint32_t httpBytes);
// The last kLogTailLimit bytes of a file (all of a shorter one); false when
// it cannot be read.
bool ReadLogTail(std::string_view path, std::string* tail);
// The upload body: the tail's length (u32, little-endian), then the tail as
// one zlib stream at level 9. False when the compressed tail does not fit
// kLogTailLimit bytes or compressing fails.
bool BuildLogTailBody(std::string_view tail, std::string* body);
