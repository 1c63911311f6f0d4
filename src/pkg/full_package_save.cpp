/*
 * Writes full packages and extracts single members of a content to files. Both forms of
 * SaveFullPackage go through WritePackage, which compresses the whole content in memory between
 * writing the magic and the lengths. The path form also owns the file, so it can delete it when
 * compression fails.
 */
#include <zlib.h>

#include <memory>
#include <new>

#include "pkg/file_stream.h"
#include "pkg/full_package.h"

namespace pkg {
namespace {

// The output bound of the original packer: L / 1000 + L + 12.
std::uint64_t CompressBound(std::uint32_t length) {
  // Widened to 64 bits before adding, so the sum cannot wrap: 1,000,000 bytes give 1,000 +
  // 1,000,000 + 12 = 1,001,012.
  return static_cast<std::uint64_t>(length) / 1000 + length + 12;
}

Result WriteError(ByteStream& stream) {
  // Only a FileStream can name its error; for another stream, or when no error was recorded, a
  // failed write counts as a full disk.
  auto* file = dynamic_cast<FileStream*>(&stream);
  return file && file->LastError() ? file->LastError() : os::kErrorDiskFull;
}

// Writes header and stream; `*compressFailed` tells a zlib failure apart.
Result WritePackage(ByteStream& stream, const std::uint8_t* content, std::uint32_t length,
                    int* zlibStatus, bool* compressFailed) {
  *compressFailed = false;
  if (!stream.Write(kFullPackageMagic, kMagicSize, nullptr)) return WriteError(stream);
  const std::uint64_t bound = CompressBound(length);
  // The compressed length has to fit the header's 32-bit field, so a larger bound is turned down
  // before allocating.
  if (bound > 0xFFFFFFFFu) return os::kErrorNotEnoughMemory;
  std::unique_ptr<Bytef[]> compressed(new (std::nothrow) Bytef[bound]);
  if (!compressed) return os::kErrorNotEnoughMemory;
  uLongf compressedLength = static_cast<uLongf>(bound);
  int status = compress2(compressed.get(), &compressedLength, content, length, 9);
  if (zlibStatus) *zlibStatus = status;
  if (status != Z_OK) {
    *compressFailed = true;
    return ERR_BAD_PACKAGE;
  }
  // The lengths can only follow now, as the compressed one is unknown until compress2 returns.
  if (!WriteU32(stream, length) ||
      !WriteU32(stream, static_cast<std::uint32_t>(compressedLength)))
    return WriteError(stream);
  std::uint32_t written = 0;
  if (!stream.Write(compressed.get(), static_cast<std::uint32_t>(compressedLength), &written))
    return WriteError(stream);
  return written == compressedLength ? 0 : os::kErrorDiskFull;
}

}  // namespace

std::uint64_t FullPackageBound(std::uint32_t length) {
  return kFullHeaderSize + CompressBound(length);
}

Result SaveFullPackage(ByteStream& stream, const std::uint8_t* content, std::uint32_t length,
                       int* zlibStatus) {
  // The flag is ignored here: the stream belongs to the caller, who decides what happens to the
  // magic already written.
  bool compressFailed;
  return WritePackage(stream, content, length, zlibStatus, &compressFailed);
}

Result SaveFullPackage(std::string_view path, const std::uint8_t* content, std::uint32_t length,
                       int* zlibStatus) {
  FileStream stream;
  if (Result result = stream.Create(path)) return result;
  bool compressFailed;
  Result result = WritePackage(stream, content, length, zlibStatus, &compressFailed);
  // A half-written package is never left behind as if it were one.
  if (compressFailed) stream.SetDeleteOnClose(true);
  // Closing carries out the deletion requested above.
  stream.Close();
  return result;
}

Result ExtractMember(const PackageContent& content, std::uint32_t offset, std::uint32_t size,
                     std::string_view path) {
  // The sum is taken in 64 bits: offset 0xFFFFFFFF with size 2 would wrap to 1 in 32 bits and
  // pass. Checking before Create also keeps a bad range from truncating an existing file.
  if (static_cast<std::uint64_t>(offset) + size > content.Length()) return ERR_BAD_PACKAGE;
  FileStream stream;
  if (Result result = stream.Create(path)) return result;
  Result result = 0;
  // An empty member skips the write and still leaves an empty file.
  if (size && !stream.Write(content.Data() + offset, size, nullptr))
    result = stream.LastError() ? stream.LastError() : os::kErrorDiskFull;
  stream.Close();
  return result;
}

}  // namespace pkg
