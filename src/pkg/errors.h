// Result codes of the package library: Windows system error codes (0 is
// success) and the program's own codes for bad signatures and packages.
#pragma once

#include <cstdint>

#include "os/error.h"

namespace pkg {

using Result = std::uint32_t;

// Block missing, malformed, of the wrong kind, not the expected value, or not verifying.
inline constexpr Result ERR_BAD_SIGNATURE = 0x2000000B;
// Malformed input: bad magic, bad byte range, zlib failure, bad command stream.
inline constexpr Result ERR_BAD_PACKAGE = 0x20000011;

// The C runtime's errno as a system error code, for every failure of the byte
// streams and of the functions that open files through the C runtime.
Result MapErrno(int error);

// "ERROR_BAD_SIGNATURE" and the like, for the maker's tools and for tests.
const char* ResultName(Result result);

}  // namespace pkg
