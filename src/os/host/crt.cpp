// The C runtime file functions on the emulated machine: POSIX descriptors on
// paths resolved inside the machine root, with POSIX errno values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/file.h"
#include "os/host/database.h"
#include "os/host/file_state.h"
#include "os/host/machine.h"
#include "os/security.h"

namespace os::crt {
namespace {

// The machine's access check and bookkeeping around a host call, as the
// runtime's calls of the system do them. Without a database the call runs
// alone.
template <typename Work>
int Checked(bool write, int* errnoOut, Work&& work) {
  // A failure of the work travels in `result`, not in the returned Error, so the transaction
  // commits either way. If no transaction begins, the caller gets -1 with EIO. After a success
  // *errnoOut may still hold EIO, so it means something only next to a -1.
  std::lock_guard lock(host::Database::Lock());
  if (!host::Database::Open()) return work(nullptr);
  int result = -1;
  *errnoOut = EIO;  // unless the work runs
  host::Database::Transaction(write, [&](sqlite3* db) -> Error {
    result = work(db);
    return kOk;
  });
  return result;
}

}  // namespace

// Resolves the path, refuses a write where the machine allows none, then checks the rights, opens
// the file and notes a new file's creator in one transaction. The descriptor belongs to the
// caller, who ends it with Close.
int Open(std::string_view path, int flags, int* errnoOut) {
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(path);
  bool writes = flags & (kReadWrite | kWriteOnly | kCreate | kTruncate | kAppend);
  if (!resolved.valid) {
    *errnoOut = ENOENT;
    return -1;
  }
  if (writes && !resolved.writable) {
    *errnoOut = EACCES;
    return -1;
  }
  // kReadWrite wins over kWriteOnly; with neither, the file opens for reading, even when kCreate
  // or kTruncate is set.
  int mode = (flags & kReadWrite) ? O_RDWR : (flags & kWriteOnly) ? O_WRONLY : O_RDONLY;
  if (flags & kCreate) mode |= O_CREAT;
  if (flags & kTruncate) mode |= O_TRUNC;
  if (flags & kAppend) mode |= O_APPEND;
  const std::string& hostPath = resolved.path;
  return Checked(writes, errnoOut, [&](sqlite3* db) -> int {
    struct stat st;
    // Asked before the open, since afterwards a created file could not be told from an old one.
    bool exists = ::stat(hostPath.c_str(), &st) == 0;
    if (db && exists) {
      std::uint32_t rights = (mode & O_ACCMODE) == O_RDONLY   ? kFileReadData
                             : (mode & O_ACCMODE) == O_WRONLY ? kFileWriteData
                                                              : kFileReadData | kFileWriteData;
      // Truncating changes the data, so a read-only open with kTruncate needs both the read and
      // the write right.
      if (flags & kTruncate) rights |= kFileWriteData;
      if (host::CheckFileAccess(db, hostPath, rights) != kOk) {
        *errnoOut = EACCES;
        return -1;
      }
    } else if (db && (flags & kCreate) && host::CheckCreateAccess(db, hostPath, false) != kOk) {
      *errnoOut = EACCES;
      return -1;
    }
    // The descriptor does not pass on through exec, and a new file is open to its owner alone.
    int fd = ::open(hostPath.c_str(), mode | O_CLOEXEC, 0600);
    if (fd < 0) {
      *errnoOut = errno;
      return -1;
    }
    // State kept under this key goes before the creator is recorded; the other way round, the drop
    // could take the new record with it.
    if (db && !exists) {
      std::string key = host::FileKey(hostPath);
      host::DropState(db, key);
      host::RecordCreator(db, key);
    }
    return fd;
  });
}

// A call interrupted by a signal is repeated. The count may be less than asked, and 0 means the
// end of the file.
long Read(int fd, void* buffer, unsigned count, int* errnoOut) {
  ssize_t got;
  do got = ::read(fd, buffer, count);
  while (got < 0 && errno == EINTR);
  if (got < 0) *errnoOut = errno;
  return static_cast<long>(got);
}

// May write less than `count`; the caller has to send the rest.
long Write(int fd, const void* buffer, unsigned count, int* errnoOut) {
  ssize_t wrote;
  do wrote = ::write(fd, buffer, count);
  while (wrote < 0 && errno == EINTR);
  if (wrote < 0) *errnoOut = errno;
  return static_cast<long>(wrote);
}

// An origin other than 0 or 1 counts from the end.
std::int64_t Seek(int fd, std::int64_t offset, int origin, int* errnoOut) {
  off_t result = ::lseek(fd, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
  if (result < 0) *errnoOut = errno;
  return result;
}

std::int64_t Size(int fd, int* errnoOut) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *errnoOut = errno;
    return -1;
  }
  return st.st_size;
}

int Commit(int fd) { return ::fsync(fd); }

bool Identify(int fd, FileIdentity* identity) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // Times become 100 ns ticks since 1970: 2 s and 550 ns give 20,000,005, the part below a tick
  // being dropped.
  auto ticks = [](const struct timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 10000000u +
           static_cast<std::uint64_t>(t.tv_nsec) / 100u;
  };
  identity->size = static_cast<std::uint64_t>(st.st_size);
  identity->writeTime = ticks(st.st_mtim);
  // A time set back through SetFileTime still moves the change time on.
  identity->changeTime = ticks(st.st_ctim);
  identity->volume = static_cast<std::uint64_t>(st.st_dev);
  identity->index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

int Close(int fd) { return ::close(fd); }

int Remove(std::string_view path, int* errnoOut) {
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(path);
  if (!resolved.valid || !resolved.writable) {
    *errnoOut = resolved.valid ? EACCES : ENOENT;
    return -1;
  }
  const std::string& hostPath = resolved.path;
  return Checked(true, errnoOut, [&](sqlite3* db) -> int {
    // Deleting needs the right to delete the file or to delete children of
    // its folder.
    std::size_t slash = hostPath.find_last_of('/');
    if (db && host::CheckFileAccess(db, hostPath, kAccessDelete) != kOk &&
        host::CheckFileAccess(db, hostPath.substr(0, slash), kFileDeleteChild) != kOk) {
      *errnoOut = EACCES;
      return -1;
    }
    int result = ::unlink(hostPath.c_str());
    if (result != 0) {
      *errnoOut = errno;
      return result;
    }
    // Comes after the unlink has worked; a file that stays keeps its state.
    if (db) host::DropState(db, host::FileKey(hostPath));
    return 0;
  });
}

}  // namespace os::crt
