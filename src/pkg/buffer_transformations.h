// The expanded form of the virus database and its way back to final bytes.
//
//   S (4), the raw area (S bytes), O (4), records, then type 0, one byte, CRC-32 (4)
//   record 1, 16-byte payload: source offset, count, target offset, capacity:
//            compress2 level 9 of raw[source ..] into output[target ..]
//   record 2, 13-byte payload: source offset, count, target offset, mask:
//            output[target + k] = raw[source + k] XOR mask
#pragma once

#include <cstdint>

#include "pkg/errors.h"
#include "pkg/package_content.h"

namespace pkg {

inline constexpr std::uint8_t kRecordEnd = 0;
inline constexpr std::uint8_t kRecordCompress = 1;
inline constexpr std::uint8_t kRecordMask = 2;
inline constexpr std::uint8_t kCompressPayload = 16;
inline constexpr std::uint8_t kMaskPayload = 13;

// Builds the final bytes; on success `output` owns them. `zlibStatus` (may be
// null) receives the code of a failed compression.
Result PerformBufferTransformations(const std::uint8_t* expanded, std::uint32_t length,
                                    PackageContent* output, int* zlibStatus);

}  // namespace pkg
