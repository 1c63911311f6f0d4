// Version resources read straight out of a PE file: the resource of type 16,
// its first name and first language, is the VS_VERSIONINFO block, which is
// all the version functions need.
#include "os/file_version.h"

#include <cstring>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/host/pe_resources.h"

namespace os {
namespace {

// Callers check the range first, as the index is not checked here. The casts to unsigned char keep
// a byte such as 0xFF from widening to 0xFFFFFFFF.
std::uint32_t Le16(const std::string& data, std::size_t at) {
  return static_cast<unsigned char>(data[at]) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8);
}
std::uint32_t Le32(const std::string& data, std::size_t at) {
  return Le16(data, at) | (Le16(data, at + 2) << 16);
}

// The first name and language of the version type.
Error ReadVersionBlock(std::string_view path, std::string* block) {
  return host::ReadImageResource(path, host::kResourceVersion, host::kResourceAny,
                                 host::kResourceAny, block);
}

}  // namespace

// Parses the whole file, as GetFileVersionInfo does again. On failure the code goes both to the
// last error and to the optional error argument, and the size is 0.
std::uint32_t GetFileVersionInfoSize(std::string_view path, Error* error) {
  std::string block;
  Error status = ReadVersionBlock(path, &block);
  if (status) {
    SetLastError(status);
    if (error) *error = status;
    return 0;
  }
  if (error) *error = kOk;
  return static_cast<std::uint32_t>(block.size());
}

Error GetFileVersionInfo(std::string_view path, std::uint32_t size, void* data) {
  std::string block;
  if (Error status = ReadVersionBlock(path, &block)) {
    SetLastError(status);
    return status;
  }
  // A short buffer gets the first size bytes and still kOk; if the buffer is longer than the
  // block, its remaining bytes stay unchanged.
  std::memcpy(data, block.data(), block.size() < size ? block.size() : size);
  return kOk;
}

bool VerQueryRoot(const void* data, std::uint32_t size, FixedFileInfo* info) {
  // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO" in
  // UTF-16, padding to 32 bits, then VS_FIXEDFILEINFO.
  if (!data || size < 6 + 32 + 2 + sizeof(FixedFileInfo)) return false;
  std::string block(static_cast<const char*>(data), size);
  std::uint32_t valueLength = Le16(block, 2);
  static const char16_t kKey[] = u"VS_VERSION_INFO";
  // Sixteen units take in the terminating zero after the 15 characters, so a longer key with the
  // same beginning does not match.
  for (std::size_t i = 0; i < 16; ++i)
    if (Le16(block, 6 + 2 * i) != static_cast<std::uint32_t>(kKey[i])) return false;
  // Header and key take 38 bytes; rounding up to a multiple of four gives (38 + 3) & ~3 = 40.
  std::size_t value = (6 + 32 + 3) & ~std::size_t{3};
  if (valueLength < sizeof(FixedFileInfo) || value + sizeof(FixedFileInfo) > size) return false;
  std::uint32_t fields[13];
  for (std::size_t i = 0; i < 13; ++i) fields[i] = Le32(block, value + 4 * i);
  // The caller's info is written only after this last test, so a false result leaves it untouched.
  if (fields[0] != kFixedFileInfoSignature) return false;
  *info =
      FixedFileInfo{fields[0], fields[1], fields[2], fields[3],  fields[4],  fields[5], fields[6],
                    fields[7], fields[8], fields[9], fields[10], fields[11], fields[12]};
  return true;
}

}  // namespace os
