/*
 * Measures free space on a path's volume by querying its root.
 */
#include "winops/disk.h"

#include "log/setup_log.h"
#include "os/file.h"
#include "winops/path.h"

std::uint64_t GetDiskFreeBytes(std::string_view path) {
  std::string root = PathRoot(path);
  std::uint64_t freeBytes = 0;
  os::Error error = os::GetDiskFreeSpace(root, &freeBytes);
  if (error != os::kOk) {
    LogMessage(kLogVrb, kLogFile, "Error GetDiskFreeSpaceEx(%s):0x%08X", root.c_str(), error);
    // A failed query yields 2 GiB (2147483648 bytes), not zero.
    return 0x80000000u;
  }
  return freeBytes;
}
