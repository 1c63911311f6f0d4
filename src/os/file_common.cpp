// File helpers built on the platform's File, the same on every platform.
#include "os/file.h"

namespace os {

// If the file does not open, `content` keeps its old value. After a read it holds just the bytes
// that arrived, even when the read failed.
bool ReadWholeFile(std::string_view path, std::string* content, Error* error) {
  Error status;
  File file = File::Open(path, FileAccess::kRead, FileDisposition::kOpenExisting, kShareAll, &status);
  if (!file.IsOpen()) {
    if (error) *error = status;
    return false;
  }
  std::uint64_t size = 0;
  file.GetSize(&size);
  content->assign(size, '\0');
  std::uint32_t done = 0;
  status = file.Read(content->data(), static_cast<std::uint32_t>(size), &done);
  // Cuts off the zero filler when fewer bytes came than the size promised.
  content->resize(done);
  if (error) *error = status;
  return status == kOk;
}

Error WriteWholeFile(std::string_view path, std::string_view content) {
  Error status;
  File file = File::Open(path, FileAccess::kWrite, FileDisposition::kCreateAlways, kShareNone, &status);
  if (!file.IsOpen()) return status;
  std::uint32_t done = 0;
  status = file.Write(content.data(), static_cast<std::uint32_t>(content.size()), &done);
  // A write that succeeds but takes fewer bytes than asked counts as a full disk.
  if (status == kOk && done != content.size()) status = kErrorDiskFull;
  return status;
}

Error RemoveLink(std::string_view path) {
  Error error = kOk;
  std::uint32_t attributes = GetFileAttributes(path, &error);
  if (attributes == kInvalidAttributes) return error;
  // Without the reparse point attribute nothing is deleted, so a plain file or folder stays.
  if (!(attributes & kAttrReparsePoint)) return kErrorNotAReparsePoint;
  return (attributes & kAttrDirectory) ? RemoveDirectory(path) : DeleteFile(path);
}

Error GetDiskFreeSpace(std::string_view root, std::uint64_t* freeBytes) {
  if (HasGetDiskFreeSpaceEx()) {
    DiskSpace space;
    if (Error error = GetDiskFreeSpaceEx(root, &space)) return error;
    *freeBytes = space.availableToCaller;
    return kOk;
  }
  // The first factor is widened, so the whole product is 64 bits: 10,000,000 free clusters of 8
  // sectors of 512 bytes give 40,960,000,000, more than 32 bits hold.
  DiskClusters clusters;
  if (Error error = GetDiskFreeSpaceClusters(root, &clusters)) return error;
  *freeBytes =
      std::uint64_t{clusters.freeClusters} * clusters.sectorsPerCluster * clusters.bytesPerSector;
  return kOk;
}

}  // namespace os
