// The lengths a package header declares are checked against what the file
// can hold before anything is allocated for them: a broken or hostile header
// must not cost gigabytes of memory and seconds before it fails.
#pragma once

#include <cstdint>

#include "pkg/byte_stream.h"

namespace pkg {

// The most bytes one deflate stream inflates to per compressed byte: runs of
// 258-byte matches coded in two bits each.
inline constexpr std::uint64_t kMaxInflateRatio = 1032;

// Whether `compressed` bytes follow the stream's position and `inflated`
// bytes can come out of them.
bool DeclaredLengthsFit(ByteStream& stream, std::uint32_t inflated, std::uint32_t compressed);

}  // namespace pkg
