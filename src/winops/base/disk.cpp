#include "winops/base/disk.h"

#include "log/setup_log.h"
#include "os/file.h"
#include "winops/base/path.h"

namespace {
constexpr std::uint64_t kUnknown = 0x80000000u;  // 2 GiB: what an unknown volume counts as
}  // namespace

std::uint64_t GetDiskFreeBytes(std::string_view path) {
  std::string root = PathRoot(path);
  // The first Windows 95 has only the call that counts in clusters.
  if (os::HasGetDiskFreeSpaceEx()) {
    os::DiskSpace space;
    if (os::Error error = os::GetDiskFreeSpaceEx(root, &space)) {
      LogMessage(kLogVrb, kLogFile, "Error GetDiskFreeSpaceEx(%s):0x%08X", root.c_str(), error);
      return kUnknown;
    }
    return space.availableToCaller;
  }
  os::DiskClusters clusters;
  if (os::Error error = os::GetDiskFreeSpaceClusters(root, &clusters)) {
    LogMessage(kLogVrb, kLogFile, "Error GetDiskFreeSpace(%s):0x%08X", root.c_str(), error);
    return kUnknown;
  }
  return std::uint64_t{clusters.sectorsPerCluster} * clusters.bytesPerSector *
         clusters.freeClusters;
}
