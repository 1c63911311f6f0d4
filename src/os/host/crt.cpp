// The C runtime file functions on the emulated machine: POSIX descriptors on
// paths resolved inside the machine root, with POSIX errno values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/file.h"
#include "os/host/machine.h"

namespace os::crt {

int Open(std::string_view path, int flags, int* errnoOut) {
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(path);
  // A flag that could change the file counts as writing, kCreate included, even where the
  // descriptor itself will be read-only.
  bool writes = flags & (kReadWrite | kWriteOnly | kCreate | kTruncate | kAppend);
  if (!resolved.valid) {
    *errnoOut = ENOENT;
    return -1;
  }
  if (writes && !resolved.writable) {
    *errnoOut = EACCES;
    return -1;
  }
  // kReadWrite wins over kWriteOnly; with neither, the file opens for reading, so kCreate alone
  // gives O_RDONLY | O_CREAT.
  int mode = (flags & kReadWrite) ? O_RDWR : (flags & kWriteOnly) ? O_WRONLY : O_RDONLY;
  if (flags & kCreate) mode |= O_CREAT;
  if (flags & kTruncate) mode |= O_TRUNC;
  if (flags & kAppend) mode |= O_APPEND;
  // O_CLOEXEC keeps the descriptor out of programs started with exec; mode 0600 matters only when
  // the call creates the file.
  int fd = ::open(resolved.path.c_str(), mode | O_CLOEXEC, 0600);
  if (fd < 0) *errnoOut = errno;
  return fd;
}

long Read(int fd, void* buffer, unsigned count, int* errnoOut) {
  ssize_t got;
  // EINTR means a signal came before any byte was transferred, so repeating the call loses
  // nothing.
  do got = ::read(fd, buffer, count);
  while (got < 0 && errno == EINTR);
  if (got < 0) *errnoOut = errno;
  return static_cast<long>(got);
}

long Write(int fd, const void* buffer, unsigned count, int* errnoOut) {
  ssize_t wrote;
  // Interrupted calls are repeated as in Read, but a partial write is not continued: the caller
  // has to compare the count.
  do wrote = ::write(fd, buffer, count);
  while (wrote < 0 && errno == EINTR);
  if (wrote < 0) *errnoOut = errno;
  return static_cast<long>(wrote);
}

std::int64_t Seek(int fd, std::int64_t offset, int origin, int* errnoOut) {
  off_t result = ::lseek(fd, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
  if (result < 0) *errnoOut = errno;
  return result;
}

// fstat gives the size without moving the file position, as seeking to the end would.
std::int64_t Size(int fd, int* errnoOut) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *errnoOut = errno;
    return -1;
  }
  return st.st_size;
}

int Commit(int fd) { return ::fsync(fd); }

int Close(int fd) { return ::close(fd); }

int Remove(std::string_view path, int* errnoOut) {
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(path);
  if (!resolved.valid || !resolved.writable) {
    *errnoOut = resolved.valid ? EACCES : ENOENT;
    return -1;
  }
  int result = ::unlink(resolved.path.c_str());
  if (result != 0) *errnoOut = errno;
  return result;
}

}  // namespace os::crt
