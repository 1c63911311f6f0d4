// Version resources of program files (GetFileVersionInfoSizeA,
// GetFileVersionInfoA, VerQueryValueA). On the host machine the resource is
// read out of the file's PE resource section, so Windows programs built with
// a version resource report it there too.
#pragma once

#include <cstdint>
#include <string_view>

#include "os/error.h"

namespace os {

// VS_FIXEDFILEINFO.
struct FixedFileInfo {
  std::uint32_t signature = 0;  // 0xFEEF04BD
  std::uint32_t structVersion = 0;
  std::uint32_t fileVersionMs = 0, fileVersionLs = 0;
  std::uint32_t productVersionMs = 0, productVersionLs = 0;
  std::uint32_t fileFlagsMask = 0, fileFlags = 0;
  std::uint32_t fileOs = 0, fileType = 0, fileSubtype = 0;
  std::uint32_t fileDateMs = 0, fileDateLs = 0;
};
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// The size of the version resource; 0 with *error set when the file is
// missing (2) or has none (1812 or 1813).
std::uint32_t GetFileVersionInfoSize(std::string_view path, Error* error);
// Reads the resource into `data` (at most `size` bytes).
Error GetFileVersionInfo(std::string_view path, std::uint32_t size, void* data);
// VerQueryValueA of the root block "\\"; false when the block holds none.
bool VerQueryRoot(const void* data, std::uint32_t size, FixedFileInfo* info);

}  // namespace os
