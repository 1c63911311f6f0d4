// Files and folders with Windows semantics: backslash paths, attributes,
// sharing modes, delayed moves. On the host machine the paths live inside the
// machine root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

inline constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFF;
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;
// A junction, mount point or symbolic link: the attributes are the link's own
// (with kAttrDirectory for a link to a folder), not its target's.
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;

enum class FileAccess { kRead, kWrite, kReadWrite };
enum class FileDisposition {
  kOpenExisting,   // fails when missing
  kOpenAlways,     // creates when missing
  kCreateAlways,   // creates or truncates
  kCreateNew,      // fails when it exists
};
inline constexpr std::uint32_t kShareNone = 0;
inline constexpr std::uint32_t kShareRead = 1;
inline constexpr std::uint32_t kShareWrite = 2;
inline constexpr std::uint32_t kShareDelete = 4;
inline constexpr std::uint32_t kShareAll = kShareRead | kShareWrite | kShareDelete;

enum class SeekOrigin { kBegin = 0, kCurrent = 1, kEnd = 2 };

struct FileHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return -1; }
  static void Close(Value value);
};

// An open file (CreateFileA and friends).
class File {
 public:
  File() = default;
  static File Open(std::string_view path, FileAccess access, FileDisposition disposition,
                   std::uint32_t share, Error* error);

  bool IsOpen() const { return m_handle.IsValid(); }
  // Reads up to `count` bytes; `*done` tells how many came (0 at the end).
  Error Read(void* buffer, std::uint32_t count, std::uint32_t* done);
  Error Write(const void* buffer, std::uint32_t count, std::uint32_t* done);
  Error Seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* position = nullptr);
  Error GetSize(std::uint64_t* size);
  Error Truncate();  // SetEndOfFile at the current position
  Error Flush();     // FlushFileBuffers
  // Times as FILETIME values (100-ns units since 1601); null leaves one alone.
  Error SetTimes(const std::uint64_t* creation, const std::uint64_t* access,
                 const std::uint64_t* write);
  Error GetTimes(std::uint64_t* creation, std::uint64_t* access, std::uint64_t* write);
  void Close() { m_handle.Reset(); }

 private:
  ScopedHandle<FileHandleTraits> m_handle;
};

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(std::string_view path, std::string* content, Error* error = nullptr);
// Creates or truncates a file and writes `content`.
Error WriteWholeFile(std::string_view path, std::string_view content);

std::uint32_t GetFileAttributes(std::string_view path, Error* error = nullptr);
Error SetFileAttributes(std::string_view path, std::uint32_t attributes);
bool PathExists(std::string_view path);
bool DirectoryExists(std::string_view path);
Error GetFileSize(std::string_view path, std::uint64_t* size);
// Last-write time in seconds since 1970.
Error GetFileWriteTime(std::string_view path, std::uint32_t* seconds);

Error CreateDirectory(std::string_view path);
// RemoveDirectory on a link to a folder removes the link, whatever the
// folder holds; DeleteFile on a link to a file removes the link and refuses
// (5) a link to a folder.
Error RemoveDirectory(std::string_view path);
Error DeleteFile(std::string_view path);
// Removes a reparse point itself, never what it points to: RemoveDirectory
// for a link to a folder, DeleteFile for a link to a file.
// kErrorNotAReparsePoint for anything else.
Error RemoveLink(std::string_view path);
Error CopyFile(std::string_view source, std::string_view target, bool failIfExists);
Error MoveFile(std::string_view source, std::string_view target);
inline constexpr std::uint32_t kMoveReplaceExisting = 1;
inline constexpr std::uint32_t kMoveCopyAllowed = 2;
inline constexpr std::uint32_t kMoveDelayUntilReboot = 4;
// MoveFileExA; an empty target with the delay flag schedules a deletion.
// With the delay flag nothing moves now: the pair is appended to the
// system's pending operations (administrators only; the 9x line has no
// MoveFileExA at all: kErrorCallNotImplemented). On the host machine
// RestartEmulatedMachine (restart.h) carries them out.
Error MoveFileEx(std::string_view source, std::string_view target, std::uint32_t flags);

// One entry of a folder listing (FindFirstFileA/FindNextFileA).
struct FindData {
  std::string name;
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t writeTime = 0;  // FILETIME
};
// Lists the entries matching a pattern such as "C:\dir\*.vpu" ("." and ".."
// included where the system reports them). kErrorFileNotFound when none.
Error FindFiles(std::string_view pattern, std::vector<FindData>* entries);

// GetTempFileNameA in `folder` with `prefix`: creates the file, returns its name.
Error GetTempFileName(std::string_view folder, std::string_view prefix, std::string* path);
// GetTempPathA.
std::string TempDirectory();
// GetShortPathNameA; empty on failure. The host machine makes 8.3 names
// the way the system does ("PROGRA~1"), unless machine.ini turns them off,
// and accepts them in every path.
std::string GetShortPathName(std::string_view path, Error* error = nullptr);
// GetFullPathNameA: absolute, "." and ".." taken out, runs of separators
// made one.
std::string GetFullPathName(std::string_view path);
// GetLongPathNameA (looked up by name: Windows 95 and NT 4 lack it): every
// component in its long form; empty with *error set when a component does
// not exist.
std::string GetLongPathName(std::string_view path, Error* error = nullptr);

// Free bytes available to the caller on the volume of `root`
// (GetDiskFreeSpaceExA when the system has it, else GetDiskFreeSpaceA).
Error GetDiskFreeSpace(std::string_view root, std::uint64_t* freeBytes);
// Whether kernel32 exports GetDiskFreeSpaceExA (looked up at run time: the
// first release of Windows 95 lacks it).
bool HasGetDiskFreeSpaceEx();
struct DiskSpace {
  std::uint64_t availableToCaller = 0;
  std::uint64_t total = 0;
  std::uint64_t totalFree = 0;
};
// GetDiskFreeSpaceExA, looked up by name: kErrorInvalidOrdinal when missing.
Error GetDiskFreeSpaceEx(std::string_view root, DiskSpace* space);
// GetDiskFreeSpaceA: the volume in clusters.
struct DiskClusters {
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t freeClusters = 0;
  std::uint32_t totalClusters = 0;
};
Error GetDiskFreeSpaceClusters(std::string_view root, DiskClusters* clusters);

// One entry of the system's pending file operations (the NT line's
// "PendingFileRenameOperations" value, which MoveFileEx with the delay flag
// appends to): paths without their "\??\" prefix; an empty destination is a
// deletion.
struct PendingFileOperation {
  std::string source;
  std::string destination;
  bool replaceExisting = false;  // the destination was written with "!"
};
// The pending operations in the order the system carries them out; none
// when the value is missing.
Error ReadPendingFileOperations(std::vector<PendingFileOperation>* operations);

// QueryDosDeviceA: the kernel device behind a drive ("C:") or a volume name
// ("Volume{...}"), such as "\Device\HarddiskVolume1". On the host machine
// drive C: is volume 1, D: volume 2 and so on, as long as its folder exists.
Error QueryDosDevice(std::string_view device, std::string* target);
// GetVolumeNameForVolumeMountPointA, looked up by name (kErrorInvalidOrdinal
// without it): the "\?\Volume{...}" name of the volume mounted at a drive
// root or a mount-point folder (given with a trailing backslash); 4390 for a
// folder that is no mount point. The host machine has no mount points
// below its drive roots.
Error GetVolumeNameForVolumeMountPoint(std::string_view mountPoint, std::string* volume);

// The file-system redirection of 32-bit programs on 64-bit Windows, switched
// off for the lifetime of the object (Wow64EnableWow64FsRedirection).
class FsRedirectionOff {
 public:
  FsRedirectionOff();
  ~FsRedirectionOff();
  FsRedirectionOff(const FsRedirectionOff&) = delete;
  FsRedirectionOff& operator=(const FsRedirectionOff&) = delete;
  bool Active() const { return m_active; }

 private:
  bool m_active = false;
  bool m_previous = true;
};

// The C runtime's file functions (_open and friends) with errno results, for
// the byte streams whose errors are mapped from errno.
namespace crt {
inline constexpr int kReadOnly = 0x1;
inline constexpr int kReadWrite = 0x2;
inline constexpr int kCreate = 0x4;
inline constexpr int kTruncate = 0x8;
inline constexpr int kAppend = 0x10;
inline constexpr int kWriteOnly = 0x20;
// Returns a descriptor, or -1 with *errnoOut set.
int Open(std::string_view path, int flags, int* errnoOut);
// Return the count transferred, or -1 with *errnoOut set.
long Read(int fd, void* buffer, unsigned count, int* errnoOut);
long Write(int fd, const void* buffer, unsigned count, int* errnoOut);
std::int64_t Seek(int fd, std::int64_t offset, int origin, int* errnoOut);
std::int64_t Size(int fd, int* errnoOut);
int Commit(int fd);
int Close(int fd);
int Remove(std::string_view path, int* errnoOut);
// What tells one state of an open file from another, for a check whose
// verdict is kept while the file stays as it was: a file that is rewritten
// or replaced has another identity, whatever time it is given back.
struct FileIdentity {
  std::uint64_t size = 0;
  std::uint64_t writeTime = 0;   // 100-ns units
  std::uint64_t changeTime = 0;  // of the file's record, where the system keeps one (0 else)
  std::uint64_t volume = 0, index = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool Identify(int fd, FileIdentity* identity);
}  // namespace crt

}  // namespace os
