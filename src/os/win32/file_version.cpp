/*
 * Reads version resources from files in three steps: ask for the size, load the block into a
 * buffer of the caller's, then pick out the fixed part. The size from the first step must be used
 * for the buffer and the second call, and the third works on the loaded block alone.
 */
#include "os/file_version.h"

#include <cstring>
#include <string>

#include "os/win32/support.h"
// After windows.h: the version functions and their structures.
#include <winver.h>
#undef GetFileVersionInfo
#undef GetFileVersionInfoSize

namespace os {

using win32::Z;

std::uint32_t GetFileVersionInfoSize(std::string_view path, Error* error) {
  DWORD handle = 0;
  // Size 0 stands for failure, including a file without version data. The handle is required by
  // the signature but carries nothing.
  DWORD size = ::GetFileVersionInfoSizeA(Z(path).c_str(), &handle);
  if (error) *error = size ? kOk : ::GetLastError();
  return size;
}

Error GetFileVersionInfo(std::string_view path, std::uint32_t size, void* data) {
  return ::GetFileVersionInfoA(Z(path).c_str(), 0, size, data) ? kOk : ::GetLastError();
}

bool VerQueryRoot(const void* data, std::uint32_t /*size*/, FixedFileInfo* info) {
  void* value = nullptr;
  UINT length = 0;
  char root[] = "\\";
  // The root block \"\\\" holds the fixed information. The pointer returned leads into the
  // caller's data, so the fields are copied out, after checking that a full structure is there.
  if (!::VerQueryValueA(data, root, &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO))
    return false;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  *info =
      FixedFileInfo{fixed->dwSignature,     fixed->dwStrucVersion,     fixed->dwFileVersionMS,
                    fixed->dwFileVersionLS, fixed->dwProductVersionMS, fixed->dwProductVersionLS,
                    fixed->dwFileFlagsMask, fixed->dwFileFlags,        fixed->dwFileOS,
                    fixed->dwFileType,      fixed->dwFileSubtype,      fixed->dwFileDateMS,
                    fixed->dwFileDateLS};
  return true;
}

}  // namespace os
