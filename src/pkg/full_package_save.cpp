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

Result WriteCompressed(ByteStream& stream, const CompressedContent& compressed) {
  if (!stream.Write(kFullPackageMagic, kMagicSize, nullptr) ||
      !WriteU32(stream, compressed.contentLength) || !WriteU32(stream, compressed.length))
    return WriteError(stream);
  std::uint32_t written = 0;
  if (!stream.Write(compressed.data.get(), compressed.length, &written))
    return WriteError(stream);
  return written == compressed.length ? 0 : os::kErrorDiskFull;
}

}  // namespace

std::uint64_t FullPackageBound(std::uint32_t length) {
  return kFullHeaderSize + CompressBound(length);
}

CompressedContent CompressContent(const std::uint8_t* content, std::uint32_t length) {
  CompressedContent compressed;
  compressed.contentLength = length;
  const std::uint64_t bound = CompressBound(length);
  if (bound <= 0xFFFFFFFFu) compressed.data.reset(new (std::nothrow) std::uint8_t[bound]);
  if (!compressed.data) {
    compressed.result = os::kErrorNotEnoughMemory;
    return compressed;
  }
  uLongf compressedLength = static_cast<uLongf>(bound);
  compressed.zlibStatus = compress2(compressed.data.get(), &compressedLength, content, length, 9);
  if (compressed.zlibStatus != Z_OK) {
    compressed.result = ERR_BAD_PACKAGE;
    return compressed;
  }
  compressed.length = static_cast<std::uint32_t>(compressedLength);
  return compressed;
}

Result SaveFullPackage(ByteStream& stream, const std::uint8_t* content, std::uint32_t length,
                       int* zlibStatus) {
  const CompressedContent compressed = CompressContent(content, length);
  if (zlibStatus) *zlibStatus = compressed.zlibStatus;
  return compressed.result ? compressed.result : WriteCompressed(stream, compressed);
}

Result SaveFullPackage(std::string_view path, const std::uint8_t* content, std::uint32_t length,
                       int* zlibStatus) {
  const CompressedContent compressed = CompressContent(content, length);
  if (zlibStatus) *zlibStatus = compressed.zlibStatus;
  return SaveCompressedPackage(path, compressed);
}

Result SaveCompressedPackage(std::string_view path, const CompressedContent& compressed) {
  if (compressed.result) return compressed.result;
  FileStream stream;
  if (Result result = stream.Create(path)) return result;
  Result result = WriteCompressed(stream, compressed);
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
