// Full packages: the zlib-compressed content behind a fixed header, followed
// by the binary signature block.
//
//   0   16  "MRKsetupFPkgFile"
//   16  4   content length L
//   20  4   compressed length C
//   24  C   the content as one zlib stream (compress2, level 9)
//   24+C 48 signature block over bytes 0 .. 24+C-1
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "pkg/byte_stream.h"
#include "pkg/errors.h"
#include "pkg/package_content.h"

namespace pkg {

inline constexpr char kFullPackageMagic[] = "MRKsetupFPkgFile";
inline constexpr std::uint32_t kMagicSize = 16;
inline constexpr std::uint32_t kFullHeaderSize = 24;

// Loads and inflates a full package. `zlibStatus` (may be null) receives the
// return value of zlib's uncompress. A compressed length beyond the file, or
// a content length no deflate stream of that length reaches, is refused
// (ERR_BAD_PACKAGE) before anything is allocated.
Result LoadFullPackage(std::string_view path, PackageContent* content, int* zlibStatus);
Result LoadFullPackage(ByteStream& stream, PackageContent* content, int* zlibStatus);

// Writes the header and the compressed content, no signature block: the
// caller appends the maker's signature. Only setup carries the writers.
Result SaveFullPackage(std::string_view path, const std::uint8_t* content, std::uint32_t length,
                       int* zlibStatus);
Result SaveFullPackage(ByteStream& stream, const std::uint8_t* content, std::uint32_t length,
                       int* zlibStatus);
// The most bytes SaveFullPackage writes for a content of `length` bytes.
std::uint64_t FullPackageBound(std::uint32_t length);

// The compressed stream of a full package, made apart from the writing: it
// touches no file and no shared state, so that it can run on another thread
// while the caller goes on.
struct CompressedContent {
  Result result = 0;  // ERR_BAD_PACKAGE when zlib failed, kErrorNotEnoughMemory
  int zlibStatus = 0;  // compress2's answer
  std::unique_ptr<std::uint8_t[]> data;
  std::uint32_t length = 0;         // compressed bytes
  std::uint32_t contentLength = 0;  // the content's own length
};
CompressedContent CompressContent(const std::uint8_t* content, std::uint32_t length);
// SaveFullPackage with the compression done already; a failed compression
// writes nothing and answers its result.
Result SaveCompressedPackage(std::string_view path, const CompressedContent& compressed);

// Writes content bytes offset .. offset+size-1 to a new file.
Result ExtractMember(const PackageContent& content, std::uint32_t offset, std::uint32_t size,
                     std::string_view path);

}  // namespace pkg
