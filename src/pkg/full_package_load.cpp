/*
 * Reads a full package in the order of its header: magic, the two lengths, then the compressed
 * data. The lengths are tested against the stream before they size any buffer, and the content is
 * inflated into a local object that reaches the caller only on success, so a failed load leaves
 * the caller's content reset.
 */
#include <zlib.h>

#include <cstring>

#include "pkg/declared_length.h"
#include "pkg/file_stream.h"
#include "pkg/full_package.h"

namespace pkg {

Result LoadFullPackage(ByteStream& stream, PackageContent* content, int* zlibStatus) {
  content->Reset();
  char magic[kMagicSize];
  if (stream.Seek(0, kSeekBegin) != 0 || !stream.Read(magic, kMagicSize, nullptr) ||
      std::memcmp(magic, kFullPackageMagic, kMagicSize) != 0)
    return ERR_BAD_PACKAGE;
  std::uint32_t length, compressedLength;
  if (!ReadU32(stream, &length) || !ReadU32(stream, &compressedLength)) return ERR_BAD_PACKAGE;
  if (!DeclaredLengthsFit(stream, length, compressedLength)) return ERR_BAD_PACKAGE;
  PackageContent inflated;
  if (!inflated.Allocate(length, false)) return os::kErrorNotEnoughMemory;
  AcquiredSpan compressed(stream, compressedLength);
  if (!compressed) return os::kErrorNotEnoughMemory;
  // Passes the buffer's capacity in and receives the number of bytes produced.
  uLongf inflatedLength = length;
  int status = uncompress(inflated.m_pbtData.get(), &inflatedLength, compressed.Get(),
                          compressedLength);
  if (zlibStatus) *zlibStatus = status;
  if (status != Z_OK) return ERR_BAD_PACKAGE;
  // A stream may inflate to less than the header declares: with 100 declared and 90 produced, the
  // content's length is 90.
  inflated.m_dwLength = static_cast<std::uint32_t>(inflatedLength);
  *content = std::move(inflated);
  return 0;
}

Result LoadFullPackage(std::string_view path, PackageContent* content, int* zlibStatus) {
  // Reset here as well, since a failed open returns before the stream overload runs.
  content->Reset();
  FileStream stream;
  if (Result result = stream.Open(path)) return result;
  return LoadFullPackage(stream, content, zlibStatus);
}

}  // namespace pkg
