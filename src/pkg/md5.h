// MD5 digests (RFC 1321, from libgcrypt) of files, buffers and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/byte_stream.h"
#include "pkg/errors.h"

namespace pkg {

inline constexpr std::size_t kMd5Size = 16;

// MD5 of the file's bytes from `start` to `end`. An end of 0 or less counts
// from the end of the file (0 is the end). A start below 0, an end below the
// start or past the file → ERR_BAD_PACKAGE. The digest is zeroed first.
Result ComputeFileMD5(std::uint8_t* digest, std::string_view path, std::int64_t start,
                      std::int64_t end);
// The same over an open stream.
Result ComputeStreamMD5(std::uint8_t* digest, ByteStream& stream, std::int64_t start,
                        std::int64_t end);

void ComputeBufferMD5(std::uint8_t* digest, const void* data, std::size_t length);

// MD5 of the printable bytes of a text. Without a prefix (null) every byte
// 0x20..0x7F counts and all others are dropped, so line ends and high bytes
// never matter. With a prefix, lines whose text after their first non-blank
// byte begins with the prefix are left out, and the first non-blank byte of
// every line never counts.
void ComputeTextMD5(std::uint8_t* digest, const void* data, std::size_t length,
                    const char* prefix);

}  // namespace pkg
