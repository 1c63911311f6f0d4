// The C runtime's own file functions, with the runtime's errno values.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "os/file.h"
#include "os/win32/support.h"

namespace os::crt {

int Open(std::string_view path, int flags, int* errnoOut) {
  // kReadWrite wins over kWriteOnly, and with neither flag the file is opened for reading.
  int mode = (flags & kReadWrite) ? _O_RDWR : (flags & kWriteOnly) ? _O_WRONLY : _O_RDONLY;
  if (flags & kCreate) mode |= _O_CREAT;
  if (flags & kTruncate) mode |= _O_TRUNC;
  if (flags & kAppend) mode |= _O_APPEND;
  // A string_view need not end in NUL, so the path is copied before the runtime sees it.
  std::string name(path);
  // Binary mode turns off line end translation, so byte counts and offsets match the file on disk.
  // The permission bits matter just when the file is created.
  int fd = ::_open(name.c_str(), mode | _O_BINARY, _S_IREAD | _S_IWRITE);
  // The caller's errno slot is written on failure alone; after a success it keeps its old content.
  if (fd < 0) *errnoOut = errno;
  return fd;
}

long Read(int fd, void* buffer, unsigned count, int* errnoOut) {
  int got = ::_read(fd, buffer, count);
  if (got < 0) *errnoOut = errno;
  return got;
}

long Write(int fd, const void* buffer, unsigned count, int* errnoOut) {
  int wrote = ::_write(fd, buffer, count);
  if (wrote < 0) *errnoOut = errno;
  return wrote;
}

std::int64_t Seek(int fd, std::int64_t offset, int origin, int* errnoOut) {
  // An origin other than 0 or 1 counts from the end of the file.
  std::int64_t result = ::_lseeki64(fd, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
  if (result < 0) *errnoOut = errno;
  return result;
}

std::int64_t Size(int fd, int* errnoOut) {
  std::int64_t size = ::_filelengthi64(fd);
  if (size < 0) *errnoOut = errno;
  return size;
}

int Commit(int fd) { return ::_commit(fd); }

namespace {

// The native calls of the NT line tell a file's times, change time (which no
// program can set), size and index from the handle alone; the 9x line has
// none of them. GetFileInformationByHandle would also ask for the volume's
// serial number, a round trip to the volume's driver under Wine for every
// file.
struct IoStatus {
  LONG status;
  ULONG_PTR information;
};
struct BasicInformation {
  LARGE_INTEGER creation, access, write, change;
  ULONG attributes;
};
struct StandardInformation {
  LARGE_INTEGER allocation, end;
  ULONG links;
  BOOLEAN deletePending, directory;
};
struct InternalInformation {
  LARGE_INTEGER index;
};
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
constexpr int kFileBasicInformation = 4;
constexpr int kFileStandardInformation = 5;
constexpr int kFileInternalInformation = 6;

template <typename Information>
bool Query(HANDLE handle, int kind, Information* information) {
  static const auto query = reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  IoStatus status{};
  return query && query(handle, &status, information, sizeof *information, kind) >= 0;
}

}  // namespace

bool Identify(int fd, FileIdentity* identity) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  BasicInformation basic{};
  StandardInformation standard{};
  InternalInformation internal{};
  // Without a change time (a volume that keeps none) a file rewritten and
  // given its old write time back would look the same: no identity then.
  if (handle == INVALID_HANDLE_VALUE || !Query(handle, kFileBasicInformation, &basic) ||
      !Query(handle, kFileStandardInformation, &standard) ||
      !Query(handle, kFileInternalInformation, &internal) || basic.change.QuadPart == 0)
    return false;
  identity->size = static_cast<std::uint64_t>(standard.end.QuadPart);
  identity->writeTime = static_cast<std::uint64_t>(basic.write.QuadPart);
  identity->changeTime = static_cast<std::uint64_t>(basic.change.QuadPart);
  identity->volume = 0;  // the path names the volume
  identity->index = static_cast<std::uint64_t>(internal.index.QuadPart);
  return true;
}

int Close(int fd) { return ::_close(fd); }

int Remove(std::string_view path, int* errnoOut) {
  std::string name(path);
  int result = ::remove(name.c_str());
  if (result != 0) *errnoOut = errno;
  return result;
}

}  // namespace os::crt
