// Files of the emulated machine: Windows paths resolved inside the machine root.
#include "os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "os/clock.h"
#include "os/host/database.h"
#include "os/host/file_state.h"
#include "os/host/machine.h"
#include "os/host/posix.h"
#include "os/host/short_names.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/text.h"

namespace os {
namespace {

using host::Machine;

// FILETIME (100 ns since 1601) of a Unix time.
constexpr std::uint64_t kEpochDifference = 116444736000000000ull;
// A negative tv_sec wraps in the unsigned arithmetic and the addition brings it back, so times
// before 1970 convert too. One second after the Unix epoch gives 116444736010000000.
std::uint64_t ToFileTime(const timespec& ts) {
  return static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull + kEpochDifference +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}
// A value before 1970 is clamped to Unix time 0. The remainder counts 100 ns units, hence the
// factor 100: the epoch plus 15000000 gives 1 s and 500000000 ns.
timespec FromFileTime(std::uint64_t value) {
  std::uint64_t unix100 = value > kEpochDifference ? value - kEpochDifference : 0;
  return timespec{static_cast<time_t>(unix100 / 10000000ull),
                  static_cast<long>(unix100 % 10000000ull) * 100};
}

// The result has no trailing slash except for the root itself: "/a/b" gives "/a", while "/a" and a
// name without a slash both give "/".
std::string ParentOf(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : hostPath.substr(0, slash);
}

// stat follows symbolic links, so a link to a folder counts as a folder, and a link whose target
// is gone does not.
bool HostIsDirectory(const std::string& hostPath) {
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT means "path not found" when the folder is missing too.
Error MissingError(const std::string& hostPath) {
  return HostIsDirectory(ParentOf(hostPath)) ? kErrorFileNotFound : kErrorPathNotFound;
}

// The path serves only to tell the two kinds of ENOENT apart. The error number comes in by value,
// so the stat made by MissingError cannot disturb it even when the caller passes errno.
Error ErrnoError(int error, const std::string& hostPath) {
  return error == ENOENT ? MissingError(hostPath) : host::ErrorFromErrno(error);
}

// Returning through here keeps the result and the thread's last error equal. Work run under
// WithState returns plain codes, and its caller passes the outcome here once the transaction is
// over.
Error Fail(Error error) {
  SetLastError(error);
  return error;
}

// Resolves a path for reading, or for changing when `write` is set.
bool ResolvePath(std::string_view path, bool write, Machine::HostPath* resolved, Error* error) {
  *resolved = Machine::Get().Resolve(path);
  if (!resolved->valid) {
    *error = path.empty() ? kErrorPathNotFound : kErrorInvalidName;
    return false;
  }
  // Read-only places are refused here, before the caller has touched the host, so callers that
  // change something must pass true for `write`.
  if (write && !resolved->writable) {
    *error = kErrorAccessDenied;
    return false;
  }
  return true;
}

// For callers that need just the path and not what the lookup found on the way. On failure
// `hostPath` keeps its old value.
bool ResolvePath(std::string_view path, bool write, std::string* hostPath, Error* error) {
  Machine::HostPath resolved;
  if (!ResolvePath(path, write, &resolved, error)) return false;
  *hostPath = std::move(resolved.path);
  return true;
}

// Windows wildcard matching, ignoring case; "*.*" matches every name.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.*" needs its own test because the loop below would ask for a real dot, which a name like
  // README does not have.
  if (pattern == "*.*" || pattern == "*") return true;
  // starP is the last '*' seen and starN the place in the name where its match currently ends. On
  // a mismatch the star swallows one more character and matching resumes behind it. "*.tmp" on
  // "a.b.tmp" first tries the dot at index 1, fails on 'b', moves the star on and succeeds with
  // the dot at index 3.
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || EqualsNoCase(pattern.substr(p, 1), name.substr(n, 1)))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  // With the name used up, leftover stars match nothing, and one dot at the very end is forgiven:
  // "README." matches "README". A dot with more pattern behind it still counts as a mismatch.
  while (p < pattern.size() &&
         (pattern[p] == '*' || (pattern[p] == '.' && p + 1 == pattern.size())))
    ++p;
  return p == pattern.size();
}

// The attribute bits kept in the machine database; read-only of a file is
// its mode bit.
constexpr std::uint32_t kStoredBits = kAttrHidden | kAttrSystem | kAttrArchive;

// Runs `work(db)` in one write transaction of the machine database, so that
// the sharing check, the change and its bookkeeping are one step for every
// process of the machine. Without a database the work runs alone.
template <typename Work>
Error WithState(Work&& work) {
  // The lock is held for the whole of `work`, so threads of this process take turns even when no
  // database opens. In that case `work` receives a null db and has to cope with it.
  std::lock_guard lock(host::Database::Lock());
  if (!host::Database::Open()) return work(nullptr);
  return host::Database::Transaction(true, work);
}

// The counterpart of WithState for lookups: the same lock and the same null db, but the
// transaction is not opened for writing.
template <typename Work>
Error ReadState(Work&& work) {
  std::lock_guard lock(host::Database::Lock());
  if (!host::Database::Open()) return work(nullptr);
  return host::Database::Transaction(false, work);
}

// The machine's reparse points are the host's symbolic links inside the
// root: a link reports its own attributes, a folder's when its target is
// one (as a junction or a directory link does), and never its target's.
std::uint32_t LinkAttributes(sqlite3* db, const std::string& hostPath) {
  // HostIsDirectory looks through the link, so this is the one place where the target matters. A
  // link with no target is reported like a link to a file.
  std::uint32_t attributes =
      kAttrReparsePoint | (HostIsDirectory(hostPath) ? kAttrDirectory : kAttrArchive);
  // Hidden and system are the only stored bits taken over; directory and archive have already been
  // decided by the kind of target.
  if (db)
    if (std::optional<std::uint32_t> stored = host::StoredAttributes(db, host::FileKey(hostPath)))
      attributes |= *stored & (kAttrHidden | kAttrSystem);
  return attributes;
}

// `st` is the entry's own status (lstat): a link's attributes are the link's.
std::uint32_t AttributesOf(sqlite3* db, const std::string& hostPath, const struct stat& st) {
  // Links must leave before the mode tests below, because the permission bits of a link say
  // nothing about the file it names.
  if (S_ISLNK(st.st_mode)) return LinkAttributes(db, hostPath);
  bool folder = S_ISDIR(st.st_mode);
  std::uint32_t attributes = folder ? kAttrDirectory : 0;
  // Keep "nothing stored" apart from "stored as 0": a file without a record counts as archive,
  // while a stored 0 means the archive bit was cleared on purpose.
  std::optional<std::uint32_t> stored =
      db ? host::StoredAttributes(db, host::FileKey(hostPath)) : std::nullopt;
  if (stored)
    attributes |= *stored & (kStoredBits | (folder ? kAttrReadOnly : 0));
  else if (!folder)
    attributes |= kAttrArchive;
  // Read-only has two homes. For a file it is the missing owner write bit, for a folder the stored
  // bit merged above, since a folder's mode is left alone by SetFileAttributes.
  if (!folder && !(st.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
  // Normal stands for the absence of other bits, so a writable file with a stored 0 reports
  // kAttrNormal rather than 0.
  return attributes ? attributes : kAttrNormal;
}

// A file without a record gets the same archive default as in AttributesOf. The stored value comes
// back unmasked, so callers pick the bits they need.
std::uint32_t StoredBitsOf(sqlite3* db, const std::string& hostPath) {
  if (!db) return kAttrArchive;
  return host::StoredAttributes(db, host::FileKey(hostPath)).value_or(kAttrArchive);
}

// A listing's size of an entry (lstat): a link has none of its own.
std::uint64_t SizeOf(const struct stat& st) {
  return S_ISLNK(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
}

// Folders do not count as read-only here whatever their mode, and just the owner's write bit is
// looked at, the one SetFileAttributes sets again.
bool IsReadOnly(const struct stat& st) { return !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR); }

// Deleting needs the right to delete the file or to delete children of its
// folder.
Error CheckDeleteAccess(sqlite3* db, const std::string& hostPath) {
  // Either right is enough. When both are missing, the error returned is the one from the parent
  // folder's check. Without a database there are no rights to test.
  if (!db || host::CheckFileAccess(db, hostPath, kAccessDelete) == kOk) return kOk;
  return host::CheckFileAccess(db, ParentOf(hostPath), kFileDeleteChild);
}

// The open handles of this process: file descriptor -> its entry in the
// machine's open-file table.
struct OpenHandle {
  // Zero means that no open was recorded in the database; Close then skips the database.
  std::int64_t id = 0;
  // The file's key as it was at opening, kept so that SetTimes and GetTimes can find the stored
  // creation time from the descriptor alone.
  std::string key;
};
// The mutex guards the map. It is released before the database lock is taken, so the two are not
// held together and their order cannot cause a deadlock.
struct HandleTable {
  std::mutex mutex;
  std::map<int, OpenHandle> handles;
};
// A function-local static is built on first use, so files opened while other static objects are
// being constructed already find a working table.
HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// Returns a copy, because the entry may be erased by another thread as soon as the lock is gone.
// An unknown descriptor gives an empty key, which callers must test before using it.
std::string KeyOfHandle(std::intptr_t fd) {
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  auto it = table.handles.find(static_cast<int>(fd));
  return it == table.handles.end() ? std::string() : it->second.key;
}

// Appends one pair to the system's pending operations, as MoveFileEx does:
// "\??\" paths, "!" in front of a destination that may be replaced, an
// empty destination for a deletion.
Error AppendPendingOperation(std::string_view source, std::string_view target,
                             std::uint32_t flags) {
  const host::MachineSettings& settings = Machine::Get().Settings();
  if (!settings.HasFunction("MoveFileExA")) return Fail(kErrorCallNotImplemented);
  if (!settings.administrator) return Fail(kErrorAccessDenied);
  if (source.empty()) return Fail(kErrorInvalidParameter);
  std::string pair = "\\??\\" + GetFullPathName(source);
  pair.push_back('\0');
  if (!target.empty()) {
    if (flags & kMoveReplaceExisting) pair += '!';
    pair += "\\??\\" + GetFullPathName(target);
  }
  // This zero is written for an empty target too, so a deletion ends in two zeros in a row and the
  // list keeps its two strings per operation.
  pair.push_back('\0');
  // Reading the old list and writing the longer one share one write transaction; otherwise a pair
  // added by another process in between would be lost.
  return host::Database::Transaction(true, [&](sqlite3*) -> Error {
    RegKey key;
    if (Error error = RegKey::Create(RegRoot::kLocalMachine,
                                     "System\\CurrentControlSet\\Control\\Session Manager",
                                     kKeyQueryValue | kKeySetValue, &key))
      return error;
    std::uint32_t type = 0, size = 0;
    std::string data;
    // The first query asks for the size alone, the second fills the buffer. A missing or empty
    // value leaves `data` empty, and the list starts with this pair.
    if (key.QueryValue("PendingFileRenameOperations", &type, nullptr, &size) == kOk && size) {
      data.assign(size, '\0');
      key.QueryValue("PendingFileRenameOperations", &type, data.data(), &size);
      data.resize(size);
    }
    // Drop the list's terminating zero (only that one: a deletion's empty
    // destination ends in a zero too), append, terminate again.
    if (!data.empty() && data.back() == '\0') data.pop_back();
    // A list holding one deletion, "A" and three zeros, has lost one by now and keeps "A" with
    // two, which is still a whole pair, so the new one starts at the right place.
    data += pair;
    data.push_back('\0');
    return key.SetValue("PendingFileRenameOperations", kRegMultiSz, data.data(),
                        static_cast<std::uint32_t>(data.size()));
  });
}

}  // namespace

// The entry is taken out of the table before the descriptor is closed. Once closed, the host may
// give the same number to another thread's Open, and a later erase would remove that new file's
// entry.
void FileHandleTraits::Close(Value value) {
  OpenHandle handle;
  {
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    auto it = table.handles.find(static_cast<int>(value));
    if (it != table.handles.end()) {
      handle = it->second;
      table.handles.erase(it);
    }
  }
  // The sharing record goes first and the descriptor last, so the file is still open on the host
  // while other processes may already be told that it is free.
  if (handle.id) {
    std::lock_guard lock(host::Database::Lock());
    if (host::Database::Open())
      host::Database::Transaction(true, [&](sqlite3* db) -> Error {
        host::ForgetOpen(db, handle.id);
        return kOk;
      });
  }
  ::close(static_cast<int>(value));
}

// Everything that can be refused from the path and the host status is refused first; then the
// sharing check, the open and its record run as one step under WithState. The returned File is
// open only when the status is kOk.
File File::Open(std::string_view path, FileAccess access, FileDisposition disposition,
                std::uint32_t share, Error* error) {
  File file;
  Error status = kOk;
  std::string hostPath;
  // Any disposition other than kOpenExisting may create or empty a file, so it needs a writable
  // place even when the handle itself is read-only.
  bool writes = access != FileAccess::kRead || disposition != FileDisposition::kOpenExisting;
  if (!ResolvePath(path, writes, &hostPath, &status)) {
    if (error) *error = Fail(status);
    return file;
  }
  struct stat st;
  bool exists = ::stat(hostPath.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    if (error) *error = Fail(kErrorAccessDenied);
    return file;
  }
  bool writeAccess = access != FileAccess::kRead;
  // A read-only file may still be opened for reading. Emptying it through kCreateAlways counts as
  // writing, whatever access the handle asks for.
  if (exists && (writeAccess || disposition == FileDisposition::kCreateAlways) && IsReadOnly(st)) {
    if (error) *error = Fail(kErrorAccessDenied);
    return file;
  }
  std::uint32_t openAccess =
      (access != FileAccess::kWrite ? host::kOpenRead : 0) | (writeAccess ? host::kOpenWrite : 0);
  // O_CLOEXEC keeps the descriptor from living on in a program started by exec, where the handle
  // table would know nothing of it.
  int flags = O_CLOEXEC;
  flags |= access == FileAccess::kRead    ? O_RDONLY
           : access == FileAccess::kWrite ? O_WRONLY
                                          : O_RDWR;
  // kOpenExisting adds no flag, so a missing file fails with ENOENT. With kCreateNew, O_EXCL makes
  // the host test and create in one step, and an existing file fails with EEXIST.
  switch (disposition) {
    case FileDisposition::kOpenExisting:
      break;
    case FileDisposition::kOpenAlways:
      flags |= O_CREAT;
      break;
    case FileDisposition::kCreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
    case FileDisposition::kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
  }
  // Both live outside the lambda: the failure path below must be able to close a descriptor that
  // was opened before the transaction failed, and the handle table needs the id.
  int fd = -1;
  std::int64_t id = 0;
  std::string key = host::FileKey(hostPath);
  // The checks must come before ::open, since O_TRUNC empties the file at that moment and a later
  // refusal could not bring the content back.
  status = WithState([&](sqlite3* db) -> Error {
    if (db && exists) {
      // Replacing a hidden or system file needs those attributes given,
      // which this interface never does.
      if (disposition == FileDisposition::kCreateAlways &&
          (StoredBitsOf(db, hostPath) & (kAttrHidden | kAttrSystem)))
        return kErrorAccessDenied;
      std::uint32_t rights = (openAccess & host::kOpenRead ? kFileReadData : 0) |
                             (openAccess & host::kOpenWrite ? kFileWriteData : 0);
      // kCreateAlways destroys the old content, so it needs the right to write data even if the
      // caller asks to read only.
      if (disposition == FileDisposition::kCreateAlways) rights |= kFileWriteData;
      if (Error denied = host::CheckFileAccess(db, hostPath, rights)) return denied;
      if (Error shared = host::CheckSharing(db, key, openAccess, share)) return shared;
    } else if (db && (flags & O_CREAT)) {
      // Reached when the file is missing and the flags would make it. A missing file under
      // kOpenExisting skips this and gets its error from ::open.
      if (Error denied = host::CheckCreateAccess(db, hostPath, false)) return denied;
    }
    fd = ::open(hostPath.c_str(), flags, 0644);
    if (fd < 0) return errno == EEXIST ? kErrorFileExists : ErrnoError(errno, hostPath);
    if (db) {
      if (!exists) {
        host::DropState(db, key);  // nothing of an earlier file of that name
        host::RecordCreator(db, key);
      }
      // The record carries both the access taken and the sharing granted, the same two values
      // CheckSharing was given above. Close removes it by this id.
      id = host::RecordOpen(db, key, openAccess, share);
      // Writing marks the file for the next backup.
      if (writeAccess) {
        // A file without stored attributes already reads as archive, so a record is rewritten just
        // when it exists and lacks the bit.
        std::optional<std::uint32_t> stored = host::StoredAttributes(db, key);
        if (stored && !(*stored & kAttrArchive))
          host::StoreAttributes(db, key, *stored | kAttrArchive);
      }
    }
    return kOk;
  });
  if (status != kOk) {
    // The transaction can fail after ::open succeeded. The descriptor is not yet owned by a File,
    // so it has to be closed by hand.
    if (fd >= 0) ::close(fd);
    if (error) *error = Fail(status);
    return file;
  }
  {
    // The entry is in place before m_handle takes the descriptor, so that closing the handle finds
    // an id to forget.
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    table.handles[fd] = OpenHandle{id, key};
  }
  file.m_handle.Reset(fd);
  if (error) *error = kOk;
  return file;
}

// Reads on until `count` bytes are there or the file ends, because one host read may return less.
// The end of the file is a success: with 40 bytes left and 100 asked for, *done is 40 and the
// result kOk. After an error *done still holds what had arrived.
Error File::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
  *done = 0;
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  auto* bytes = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t got = ::read(static_cast<int>(m_handle.Get()), bytes + *done, count - *done);
    if (got < 0) {
      // A signal interrupted the call before it moved any data, so the same read is simply
      // repeated.
      if (errno == EINTR) continue;
      return Fail(host::ErrorFromErrno(errno));
    }
    if (got == 0) break;
    *done += static_cast<std::uint32_t>(got);
  }
  return kOk;
}

// Repeats partial writes until all bytes are out. On an error *done tells how many were written
// before it, and the file position has moved by that many.
Error File::Write(const void* buffer, std::uint32_t count, std::uint32_t* done) {
  *done = 0;
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  const auto* bytes = static_cast<const char*>(buffer);
  while (*done < count) {
    ssize_t wrote = ::write(static_cast<int>(m_handle.Get()), bytes + *done, count - *done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return Fail(host::ErrorFromErrno(errno));
    }
    *done += static_cast<std::uint32_t>(wrote);
  }
  return kOk;
}

// A position beyond the end is accepted and does not change the size by itself; a later Write or
// Truncate there does. `position` may be null.
Error File::Seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* position) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  int whence = origin == SeekOrigin::kBegin     ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  off_t result = ::lseek(static_cast<int>(m_handle.Get()), offset, whence);
  if (result < 0)
    return Fail(kErrorInvalidParameter);  // a negative position, as Windows reports it
  if (position) *position = static_cast<std::uint64_t>(result);
  return kOk;
}

Error File::GetSize(std::uint64_t* size) {
  struct stat st;
  if (!IsOpen() || ::fstat(static_cast<int>(m_handle.Get()), &st) != 0)
    return Fail(kErrorInvalidHandle);
  *size = static_cast<std::uint64_t>(st.st_size);
  return kOk;
}

// The file ends at the current position afterwards, which can also make it longer: position 10 in
// a 4-byte file adds six zero bytes. Callers seek first.
Error File::Truncate() {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  int fd = static_cast<int>(m_handle.Get());
  // A seek by 0 from the current place moves nothing and just returns the position.
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(fd, position) != 0) return Fail(host::ErrorFromErrno(errno));
  return kOk;
}

Error File::Flush() {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  ::fdatasync(static_cast<int>(m_handle.Get()));
  return kOk;
}

// A null pointer leaves that time as it is. The three values live in two places, access and write
// on the host and creation in the database.
Error File::SetTimes(const std::uint64_t* creation, const std::uint64_t* access,
                     const std::uint64_t* write) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  timespec times[2];
  // futimens takes the access time first and the modification time second; UTIME_OMIT tells it to
  // keep the old value.
  times[0] = access ? FromFileTime(*access) : timespec{0, UTIME_OMIT};
  times[1] = write ? FromFileTime(*write) : timespec{0, UTIME_OMIT};
  if (::futimens(static_cast<int>(m_handle.Get()), times) != 0)
    return Fail(host::ErrorFromErrno(errno));
  // The host file system keeps no creation time: the machine database does.
  if (creation) {
    std::string key = KeyOfHandle(m_handle.Get());
    WithState([&](sqlite3* db) -> Error {
      if (db && !key.empty()) host::StoreCreationTime(db, key, *creation);
      return kOk;
    });
  }
  return kOk;
}

// Each pointer may be null. The database is asked just when the creation time is wanted; with none
// stored, the last write time stands in for it.
Error File::GetTimes(std::uint64_t* creation, std::uint64_t* access, std::uint64_t* write) {
  struct stat st;
  if (!IsOpen() || ::fstat(static_cast<int>(m_handle.Get()), &st) != 0)
    return Fail(kErrorInvalidHandle);
  if (creation) {
    std::optional<std::uint64_t> stored;
    std::string key = KeyOfHandle(m_handle.Get());
    ReadState([&](sqlite3* db) -> Error {
      if (db && !key.empty()) stored = host::StoredCreationTime(db, key);
      return kOk;
    });
    *creation = stored.value_or(ToFileTime(st.st_mtim));
  }
  if (access) *access = ToFileTime(st.st_atim);
  if (write) *write = ToFileTime(st.st_mtim);
  return kOk;
}

std::uint32_t GetFileAttributes(std::string_view path, Error* error) {
  Error status;
  Machine::HostPath resolved;
  if (!ResolvePath(path, false, &resolved, &status)) {
    if (error) *error = Fail(status);
    return kInvalidAttributes;
  }
  const std::string& hostPath = resolved.path;
  // What the lookup found on its way is the status of the path itself; a
  // symbolic link is a reparse point with attributes of its own.
  using Found = Machine::HostPath::Found;
  struct stat st;
  // The lookup has already seen the folder and missed the name, so the answer is "file not found"
  // without asking the host again.
  if (resolved.found == Found::kMissingInFolder) {
    if (error) *error = Fail(kErrorFileNotFound);
    return kInvalidAttributes;
  }
  // Reusing the status found by the lookup saves a system call. In the remaining case lstat is
  // used and not stat, so that AttributesOf can still recognise a link.
  if (resolved.found == Found::kEntry) {
    st = resolved.status;
  } else if (::lstat(hostPath.c_str(), &st) != 0) {
    status = ErrnoError(errno, hostPath);
    if (error) *error = Fail(status);
    return kInvalidAttributes;
  }
  std::uint32_t attributes = 0;
  ReadState([&](sqlite3* db) -> Error {
    attributes = AttributesOf(db, hostPath, st);
    return kOk;
  });
  if (error) *error = kOk;
  return attributes;
}

// A file's read-only bit goes to its mode, the other kept bits to the database. Unlike
// GetFileAttributes this follows a link: stat and chmod both work on its target.
Error SetFileAttributes(std::string_view path, std::uint32_t attributes) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, true, &hostPath, &status)) return Fail(status);
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return Fail(ErrnoError(errno, hostPath));
  bool folder = S_ISDIR(st.st_mode);
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all three write bits, clearing it gives back the owner's alone: 0644
  // becomes 0444 and then 0644 again, but 0664 also comes back as 0644.
  if (!folder) mode = (attributes & kAttrReadOnly) ? (mode & ~0222) : (mode | S_IWUSR);
  if (::chmod(hostPath.c_str(), mode) != 0) return Fail(host::ErrorFromErrno(errno));
  status = WithState([&](sqlite3* db) -> Error {
    // Bits outside the kept set are dropped without an error. Read-only is stored for folders
    // alone, because for a file the mode set above is the single source.
    if (db)
      host::StoreAttributes(db, host::FileKey(hostPath),
                            attributes & (kStoredBits | (folder ? kAttrReadOnly : 0)));
    return kOk;
  });
  return status ? Fail(status) : kOk;
}

bool PathExists(std::string_view path) { return GetFileAttributes(path) != kInvalidAttributes; }

// A link to a folder counts as well, since LinkAttributes gives it the directory bit.
bool DirectoryExists(std::string_view path) {
  std::uint32_t attributes = GetFileAttributes(path);
  return attributes != kInvalidAttributes && (attributes & kAttrDirectory);
}

// Follows a link to its target's size, whereas a FindFiles listing reports 0 for the link itself.
Error GetFileSize(std::string_view path, std::uint64_t* size) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, false, &hostPath, &status)) return Fail(status);
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return Fail(ErrnoError(errno, hostPath));
  *size = static_cast<std::uint64_t>(st.st_size);
  return kOk;
}

// The result is in Unix seconds, not a FILETIME as in File::GetTimes.
Error GetFileWriteTime(std::string_view path, std::uint32_t* seconds) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, false, &hostPath, &status)) return Fail(status);
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return Fail(ErrnoError(errno, hostPath));
  *seconds = static_cast<std::uint32_t>(st.st_mtim.tv_sec);
  return kOk;
}

Error CreateDirectory(std::string_view path) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, true, &hostPath, &status)) return Fail(status);
  // Answers the common case before any right is checked. mkdir below reports the same error if
  // another process makes the entry in the meantime.
  if (::access(hostPath.c_str(), F_OK) == 0) return Fail(kErrorAlreadyExists);
  status = WithState([&](sqlite3* db) -> Error {
    if (Error denied = host::CheckCreateAccess(db, hostPath, true)) return denied;
    if (::mkdir(hostPath.c_str(), 0755) != 0)
      return errno == EEXIST ? kErrorAlreadyExists : ErrnoError(errno, hostPath);
    if (db) {
      std::string key = host::FileKey(hostPath);
      // Leftovers of an earlier entry with this name must go before the creator is recorded; the
      // other way round the new record would be dropped with them.
      host::DropState(db, key);
      host::RecordCreator(db, key);
    }
    return kOk;
  });
  return status ? Fail(status) : kOk;
}

Error RemoveDirectory(std::string_view path) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, true, &hostPath, &status)) return Fail(status);
  struct stat st;
  // Decided by lstat, since a link and a real folder need different calls below: unlink removes
  // the link, while rmdir works on real folders and refuses one that is not empty.
  const bool link = ::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  // A link to a folder goes itself, whatever the folder holds; a link to a
  // file is no folder.
  if (link && !HostIsDirectory(hostPath)) return Fail(kErrorDirectory);
  status = WithState([&](sqlite3* db) -> Error {
    // The rights are tested just for something that is a folder. A missing path or a plain file
    // goes on to rmdir, whose error number then says which of the two it was.
    if (db && HostIsDirectory(hostPath))
      if (Error denied = CheckDeleteAccess(db, hostPath)) return denied;
    if ((link ? ::unlink(hostPath.c_str()) : ::rmdir(hostPath.c_str())) != 0)
      return errno == ENOTDIR ? kErrorDirectory : ErrnoError(errno, hostPath);
    if (db) host::DropState(db, host::FileKey(hostPath));
    return kOk;
  });
  return status ? Fail(status) : kOk;
}

Error DeleteFile(std::string_view path) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, true, &hostPath, &status)) return Fail(status);
  struct stat st;
  // lstat, so that the tests below and the unlink concern the same entry, the link and not its
  // target.
  if (::lstat(hostPath.c_str(), &st) != 0) return Fail(ErrnoError(errno, hostPath));
  // A link to a file goes itself; a link to a folder is a folder here.
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR) ||
      (S_ISLNK(st.st_mode) && HostIsDirectory(hostPath)))
    return Fail(kErrorAccessDenied);
  status = WithState([&](sqlite3* db) -> Error {
    std::string key = host::FileKey(hostPath);
    if (db) {
      if (Error denied = CheckDeleteAccess(db, hostPath)) return denied;
      // The deletion is presented as an open that wants kOpenDelete and shares everything, so it
      // adds no restriction of its own to those of the handles already open.
      if (Error shared = host::CheckSharing(db, key, host::kOpenDelete, kShareAll)) return shared;
    }
    if (::unlink(hostPath.c_str()) != 0) return host::ErrorFromErrno(errno);
    if (db) host::DropState(db, key);
    return kOk;
  });
  return status ? Fail(status) : kOk;
}

// The copy, its checks and its bookkeeping run in a single write transaction, so other writers of
// the machine database may have to wait until a large file is through.
Error CopyFile(std::string_view source, std::string_view target, bool failIfExists) {
  Error status;
  std::string from, to;
  if (!ResolvePath(source, false, &from, &status) || !ResolvePath(target, true, &to, &status))
    return Fail(status);
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return Fail(ErrnoError(errno, from));
  if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
  struct stat existing;
  // stat follows a link, so a target that is a link to a file is judged, and later overwritten, as
  // the file it names.
  bool targetExists = ::stat(to.c_str(), &existing) == 0;
  if (targetExists) {
    if (failIfExists) return Fail(kErrorFileExists);
    if (S_ISDIR(existing.st_mode) || !(existing.st_mode & S_IWUSR)) return Fail(kErrorAccessDenied);
  }
  status = WithState([&](sqlite3* db) -> Error {
    std::string fromKey = host::FileKey(from), toKey = host::FileKey(to);
    // Read before the target is touched and stored at the end, as the content and the attributes
    // travel by separate ways.
    std::uint32_t attributes = StoredBitsOf(db, from);
    if (db) {
      if (Error denied = host::CheckFileAccess(db, from, kFileReadData)) return denied;
      if (Error shared = host::CheckSharing(db, fromKey, host::kOpenRead, kShareRead | kShareWrite))
        return shared;
      if (targetExists) {
        // The system refuses to copy over a hidden or read-only file.
        if (StoredBitsOf(db, to) & kAttrHidden) return kErrorAccessDenied;
        if (Error denied = host::CheckFileAccess(db, to, kFileWriteData)) return denied;
        if (Error shared =
                host::CheckSharing(db, toKey, host::kOpenWrite, kShareRead | kShareWrite))
          return shared;
      } else if (Error denied = host::CheckCreateAccess(db, to, false)) {
        return denied;
      }
    }
    // The whole source is in memory before the target is opened with O_TRUNC. A failed read
    // therefore leaves the old target intact, and a copy onto itself does not read an emptied
    // file.
    std::string content;
    if (!host::ReadHostFile(from, &content)) return host::ErrorFromErrno(errno);
    // The mode applies to a newly made target; an existing one keeps its own. A 0444 source causes
    // no trouble, because the mode of a new file does not limit the descriptor that created it.
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (fd < 0) return ErrnoError(errno, to);
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        // Fetched before ::close, which may overwrite errno.
        Error written = host::ErrorFromErrno(errno);
        ::close(fd);
        return written;
      }
      done += static_cast<std::size_t>(wrote);
    }
    // Set after the last write, which would otherwise move the modification time again. The values
    // date from before the source was read.
    timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
    // The copy carries the source's attributes and is marked for backup.
    if (db) {
      // A replaced file keeps its records, its creator among them; just a new one starts from a
      // clean state.
      if (!targetExists) {
        host::DropState(db, toKey);
        host::RecordCreator(db, toKey);
      }
      host::StoreAttributes(db, toKey, (attributes & kStoredBits) | kAttrArchive);
    }
    return kOk;
  });
  return status ? Fail(status) : kOk;
}

namespace {

// Shared by MoveFile and MoveFileEx. It first tries a rename, which keeps the file and its
// content, and falls back to a copy and a delete when the flags allow it.
Error MoveWithFlags(std::string_view source, std::string_view target, std::uint32_t flags) {
  Error status;
  std::string from, to;
  if (!ResolvePath(source, true, &from, &status)) return Fail(status);
  struct stat st;
  // The source is looked at by lstat, so a link is moved as a link. It is also tested before the
  // target, so a missing source is reported even with an empty target.
  if (::lstat(from.c_str(), &st) != 0) return Fail(ErrnoError(errno, from));
  if (target.empty()) return Fail(kErrorInvalidParameter);
  if (!ResolvePath(target, true, &to, &status)) return Fail(status);
  struct stat existing;
  // When both names resolve to the same host path, nothing is replaced and no replace flag is
  // needed.
  bool replaces = ::lstat(to.c_str(), &existing) == 0 && from != to;
  if (replaces) {
    if (!(flags & kMoveReplaceExisting)) return Fail(kErrorAlreadyExists);
    // kMoveReplaceExisting covers writable files alone; a folder or a read-only file in the way
    // stops the move.
    if (S_ISDIR(existing.st_mode) || !(existing.st_mode & S_IWUSR)) return Fail(kErrorAccessDenied);
  }
  // Carries the "other file system" outcome out of the lambda, which itself returns kOk so that
  // the transaction ends normally.
  bool copied = false;
  status = WithState([&](sqlite3* db) -> Error {
    std::string fromKey = host::FileKey(from), toKey = host::FileKey(to);
    if (db) {
      if (Error denied = CheckDeleteAccess(db, from)) return denied;
      // A folder moves only while nothing in it is open.
      if (S_ISDIR(st.st_mode)
              ? host::AnyOpenBelow(db, fromKey)
              : host::CheckSharing(db, fromKey, host::kOpenDelete, kShareAll) != kOk)
        return S_ISDIR(st.st_mode) ? kErrorAccessDenied : kErrorSharingViolation;
      // The new name is an entry made in the target's folder, and a file
      // it replaces is deleted: both need their rights, whatever the
      // rights of the source.
      if (Error denied = host::CheckCreateAccess(db, to, S_ISDIR(st.st_mode))) return denied;
      if (replaces)
        if (Error denied = CheckDeleteAccess(db, to)) return denied;
      // A target in use cannot be replaced.
      if (replaces && host::CheckSharing(db, toKey, host::kOpenDelete, kShareAll) != kOk)
        return kErrorAccessDenied;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
      // EXDEV is the host's refusal to rename across file systems. The copy has to wait until this
      // transaction is over, because CopyFile and DeleteFile each run one of their own.
      if (errno == EXDEV && (flags & kMoveCopyAllowed)) {
        copied = true;
        return kOk;
      }
      return ErrnoError(errno, to);
    }
    // The stored attributes and other state are filed under the path's key, so they must follow
    // the rename, and just after it has succeeded.
    if (db) host::MoveState(db, fromKey, toKey);
    return kOk;
  });
  if (status) return Fail(status);
  if (copied) {
    // The false is right because an existing target has passed the replace tests above. If the
    // copy fails the source stays; if the delete fails both files exist. A folder is refused by
    // CopyFile, so it does not cross file systems.
    if (Error error = CopyFile(source, target, false)) return error;
    return DeleteFile(source);
  }
  return kOk;
}

}  // namespace

// Without flags an existing target is an error, and so is a move to another file system.
Error MoveFile(std::string_view source, std::string_view target) {
  return MoveWithFlags(source, target, 0);
}

Error MoveFileEx(std::string_view source, std::string_view target, std::uint32_t flags) {
  // The 9x line has MoveFileA only.
  if (!host::Machine::Get().Settings().HasFunction("MoveFileExA"))
    return Fail(kErrorCallNotImplemented);
  // A delayed move only records the pair; the source need not exist yet.
  if (flags & kMoveDelayUntilReboot) return AppendPendingOperation(source, target, flags);
  return MoveWithFlags(source, target, flags);
}

// Splits the pattern at its last separator into a folder and a mask: "C:\DATA\*.txt" gives
// "C:\DATA\" and "*.txt". Without a separator the current folder is searched. Wildcards work in
// the mask alone.
Error FindFiles(std::string_view pattern, std::vector<FindData>* entries) {
  entries->clear();
  std::string text(pattern);
  std::size_t slash = text.find_last_of("\\/");
  // The separator stays with the folder, since "C:\" is the root while "C:" alone would mean
  // something else.
  std::string folder = slash == std::string::npos ? std::string(".") : text.substr(0, slash + 1);
  std::string mask = slash == std::string::npos ? text : text.substr(slash + 1);
  Error status;
  std::string hostFolder;
  if (!ResolvePath(folder, false, &hostFolder, &status)) return Fail(status);
  if (mask.find_first_of("*?") == std::string::npos) {
    // No wildcard: the one named entry, found ignoring case.
    std::string hostPath;
    if (!ResolvePath(text, false, &hostPath, &status)) return Fail(status);
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) != 0) return Fail(ErrnoError(errno, hostPath));
    ReadState([&](sqlite3* db) -> Error {
      // The name is cut from the resolved host path, so the entry shows the spelling on the disk
      // and not the one the caller typed.
      entries->push_back({host::Utf8ToAnsi(hostPath.substr(hostPath.find_last_of('/') + 1)),
                          AttributesOf(db, hostPath, st), SizeOf(st), ToFileTime(st.st_mtim)});
      return kOk;
    });
    return kOk;
  }
  DIR* dir = ::opendir(hostFolder.c_str());
  // ENOENT here concerns the folder being listed, hence "path not found"; a listing without a
  // match is reported differently at the end.
  if (!dir) return Fail(errno == ENOENT ? kErrorPathNotFound : host::ErrorFromErrno(errno));
  bool isDriveRoot = folder.size() <= 3 && folder.size() >= 2 && folder[1] == ':';
  ReadState([&](sqlite3* db) -> Error {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = host::Utf8ToAnsi(entry->d_name);
      // A drive root has no "." and ".." entries on Windows. Other folders keep them, so "*" in an
      // empty subfolder still finds something.
      if ((name == "." || name == "..") && isDriveRoot) continue;
      if (!WildcardMatch(mask, name)) continue;
      // Built from the raw host name: `name` has been converted to the ANSI code page and may no
      // longer name the file on the host.
      std::string child = hostFolder + "/" + entry->d_name;
      struct stat st;
      // An entry deleted between readdir and this call is left out rather than failing the whole
      // listing.
      if (::lstat(child.c_str(), &st) != 0) continue;
      entries->push_back({name, AttributesOf(db, child, st), SizeOf(st), ToFileTime(st.st_mtim)});
    }
    return kOk;
  });
  ::closedir(dir);
  if (entries->empty()) return Fail(kErrorFileNotFound);
  return kOk;
}

// Claims a name by creating the file. With folder C:\TEMP, prefix "abcd" and number 1A2B the
// result is C:\TEMP\abc1A2B.tmp, as three characters of the prefix are used.
Error GetTempFileName(std::string_view folder, std::string_view prefix, std::string* path) {
  std::string base(folder);
  if (!base.empty() && base.back() != '\\') base += '\\';
  std::string head(prefix.substr(0, 3));
  static std::uint32_t counter = 0;
  // The counter makes calls within the same clock tick start at different numbers. Four hex digits
  // limit the range to 0xFFFF.
  std::uint32_t unique = (TickCount() + ++counter) & 0xFFFF;
  for (std::uint32_t tries = 0; tries < 0x10000; ++tries, unique = (unique + 1) & 0xFFFF) {
    // The search wraps from FFFF to 0 and leaves 0 out, so up to 65535 names are tried.
    if (unique == 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, "%X.tmp", unique);
    std::string candidate = base + head + name;
    Error status;
    // kCreateNew tests and creates in one step, so two processes cannot get the same name. The
    // handle closes on return and the empty file stays behind to hold the name.
    File file =
        File::Open(candidate, FileAccess::kWrite, FileDisposition::kCreateNew, kShareNone, &status);
    if (file.IsOpen()) {
      *path = candidate;
      return kOk;
    }
    // Another number helps just when the name is taken. A missing folder or a denied access would
    // fail for every one, so the search ends at once.
    if (status != kErrorFileExists) return status;
  }
  return Fail(kErrorFileExists);
}

// TMP wins over TEMP, and the Windows folder is the last resort. The result ends in a backslash
// unless it is empty, so callers can append a name directly.
std::string TempDirectory() {
  std::string temp;
  if (!GetEnvironment("TMP", &temp) && !GetEnvironment("TEMP", &temp)) temp = WindowsDirectory();
  if (!temp.empty() && temp.back() != '\\') temp += '\\';
  return temp;
}

std::string GetShortPathName(std::string_view path, Error* error) {
  Error status = kOk;
  std::string hostPath;
  bool resolved = ResolvePath(path, false, &hostPath, &status);
  if (resolved && !PathExists(path)) status = MissingError(hostPath);
  if (status) {
    if (error) *error = Fail(status);
    return {};
  }
  if (error) *error = kOk;
  std::string text(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  bool drive = text.size() >= 3 && text[1] == ':' && text[2] == '\\';
  // Only plain absolute paths of the machine's drives have 8.3 names.
  if (!Machine::Get().Settings().shortNames || !drive || std::tolower(text[0]) == 'z' ||
      text.find("\\.") != std::string::npos)
    return text;
  // Each component's alias in its folder, the folder found as the program
  // sees it (with the file-system redirection where it applies).
  std::string out = text.substr(0, 2);
  // Skips "C:\". `out` holds "C:" so far, and each round appends a separator and one component.
  std::size_t pos = 3;
  while (pos <= text.size()) {
    std::size_t end = text.find('\\', pos);
    if (end == std::string::npos) end = text.size();
    std::string component = text.substr(pos, end - pos);
    // Doubled separators and a trailing one give empty components, which add nothing.
    if (!component.empty()) {
      // `out` already consists of short names, so each round resolves the aliases made by the
      // earlier ones. If the first component became PROGRA~1, the second is looked up in
      // C:\PROGRA~1\.
      Machine::HostPath folder = Machine::Get().Resolve(out + "\\");
      Machine::HostPath entry = Machine::Get().Resolve(out + "\\" + component);
      // The alias is asked for by the stored name, which may differ from the caller's spelling in
      // case or be the long form of an alias the caller gave.
      std::string name = host::Utf8ToAnsi(entry.path.substr(entry.path.find_last_of('/') + 1));
      out += "\\" + host::ShortNameOf(folder.path, name);
    }
    pos = end + 1;
  }
  // The loop drops the trailing separator; it is put back here, which also turns "C:" into "C:\"
  // for a root.
  if (text.back() == '\\') out += '\\';
  return out;
}

// Works on the text alone and looks at no file, so the path need not exist; AppendPendingOperation
// relies on that.
std::string GetFullPathName(std::string_view path) {
  std::string text(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  // Paths with these two prefixes are taken literally, so apart from the slashes nothing in them
  // is resolved.
  if (text.rfind("\\\\?\\", 0) == 0 || text.rfind("\\\\.\\", 0) == 0) return text;
  std::string absolute;
  if (text.size() >= 2 && text[1] == ':') {
    absolute = text;
  } else if (text.rfind("\\\\", 0) == 0) {
    absolute = text;
  } else {
    // With the current folder C:\WORK, "\a" takes just the drive and becomes C:\a, while "a"
    // becomes C:\WORK\a. At a root the folder already ends in a separator, and none is added.
    std::string cwd = Machine::Get().CurrentDirectory();
    absolute = !text.empty() && text[0] == '\\' ? cwd.substr(0, 2) + text
                                                : cwd + (cwd.back() == '\\' ? "" : "\\") + text;
  }
  // The root ("C:\" or "\\server\share\") stays; below it "." and ".."
  // go and runs of separators become one.
  std::size_t rootEnd = 0;
  if (absolute.rfind("\\\\", 0) == 0) {
    // In "\\server\share\a" the separators after server and share are at 8 and 14, so the root is
    // 15 characters long. Without the second one there is nothing below the root and the text is
    // returned as it is.
    std::size_t server = absolute.find('\\', 2);
    std::size_t share = server == std::string::npos ? server : absolute.find('\\', server + 1);
    if (share == std::string::npos) return absolute;
    rootEnd = share + 1;
  } else {
    if (absolute.size() < 3 || absolute[2] != '\\') return absolute;  // "C:" alone, "C:x"
    rootEnd = 3;
  }
  std::vector<std::string> parts;
  std::size_t pos = rootEnd;
  // "C:\a\.\b\..\\c\" yields a, then b, which ".." removes, then c. The empty parts are skipped
  // and the result is C:\a\c\.
  while (pos <= absolute.size()) {
    std::size_t end = absolute.find('\\', pos);
    if (end == std::string::npos) end = absolute.size();
    std::string part = absolute.substr(pos, end - pos);
    if (part == "..") {
      // At the root there is nothing left to remove, so surplus ".." parts are ignored and the
      // path cannot climb above it.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string full = absolute.substr(0, rootEnd);
  for (std::size_t i = 0; i < parts.size(); ++i) full += (i ? "\\" : "") + parts[i];
  const char last = absolute.back();
  // A separator at the end is kept, except when no part remains, because the root already ends in
  // one.
  if (!parts.empty() && last == '\\') full += '\\';
  return full;
}

std::string GetLongPathName(std::string_view path, Error* error) {
  Error status = kOk;
  std::string hostPath;
  bool resolved = ResolvePath(path, false, &hostPath, &status);
  if (resolved && !PathExists(path)) status = MissingError(hostPath);
  if (!status && !resolved) status = kErrorPathNotFound;
  if (status) {
    if (error) *error = Fail(status);
    return {};
  }
  if (error) *error = kOk;
  std::string text(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  bool drive = text.size() >= 3 && text[1] == ':' && text[2] == '\\';
  // Relative paths, network paths and drive Z are handed back with just their slashes changed.
  if (!drive || std::tolower(static_cast<unsigned char>(text[0])) == 'z') return text;
  // Each component as its folder stores it (an 8.3 alias becomes the name
  // it stands for); "." and ".." stay as written.
  std::string out = text.substr(0, 2);
  std::size_t pos = 3;
  while (pos <= text.size()) {
    std::size_t end = text.find('\\', pos);
    if (end == std::string::npos) end = text.size();
    std::string component = text.substr(pos, end - pos);
    if (component == "." || component == "..") {
      out += "\\" + component;
    } else if (!component.empty()) {
      // The component is looked up below the long names found so far, and the last part of the
      // host path is the stored name, whether the caller gave an alias or another case.
      Machine::HostPath entry = Machine::Get().Resolve(out + "\\" + component);
      out += "\\" + host::Utf8ToAnsi(entry.path.substr(entry.path.find_last_of('/') + 1));
    }
    pos = end + 1;
  }
  if (text.back() == '\\' && out.size() > 2) out += '\\';
  // A root has no components, so `out` is still "C:" and needs its separator; for longer paths the
  // line before has handled it.
  if (out.size() == 2) out += '\\';
  return out;
}

namespace {

// The volume of a root path: the host file system's figures, or the size
// machine.ini gives the drive.
Error QueryVolume(std::string_view root, DiskSpace* space) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(root, false, &hostPath, &status)) return Fail(status);
  struct statvfs info;
  // A drive that does not exist is a path that does not.
  if (::statvfs(hostPath.c_str(), &info) != 0)
    return Fail(errno == ENOENT ? kErrorPathNotFound : host::ErrorFromErrno(errno));
  const auto& volumes = Machine::Get().Settings().volumes;
  // Zero marks a path without a drive letter, which then gets the host's figures. The letter is
  // lowered because the volumes are looked up by lower-case letter.
  char drive = root.size() >= 2 && root[1] == ':' ? static_cast<char>(std::tolower(root[0])) : 0;
  // statvfs has run before this even though its figures go unused here: a configured drive whose
  // folder is missing must still fail.
  if (auto it = volumes.find(drive); drive && it != volumes.end()) {
    space->availableToCaller = space->totalFree = it->second.free;
    space->total = it->second.total;
    return kOk;
  }
  // f_bavail leaves out the blocks reserved for the superuser and f_bfree includes them, so the
  // caller may have less than the total free space. All three counts are in units of f_frsize.
  space->availableToCaller = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  space->totalFree = static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize;
  space->total = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
  return kOk;
}

}  // namespace

bool HasGetDiskFreeSpaceEx() {
  return Machine::Get().Settings().HasFunction("GetDiskFreeSpaceExA");
}

Error GetDiskFreeSpaceEx(std::string_view root, DiskSpace* space) {
  if (!HasGetDiskFreeSpaceEx()) return Fail(kErrorInvalidOrdinal);
  return QueryVolume(root, space);
}

Error GetDiskFreeSpaceClusters(std::string_view root, DiskClusters* clusters) {
  DiskSpace space;
  if (Error error = QueryVolume(root, &space)) return error;
  // 4 KiB clusters of 512-byte sectors, as a freshly formatted volume has.
  clusters->bytesPerSector = 512;
  // 8 sectors of 512 bytes make the 4096 by which `count` divides; the three numbers must change
  // together.
  clusters->sectorsPerCluster = 8;
  // Rounds down to whole clusters and stops at the largest 32-bit count, reached at about 16 TiB.
  // 10 GiB gives 2621440 clusters.
  auto count = [](std::uint64_t bytes) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / 4096, 0xFFFFFFFFu));
  };
  clusters->freeClusters = count(space.availableToCaller);
  clusters->totalClusters = count(space.total);
  return kOk;
}

namespace {

// The drive letter of "C:", "C:\" or a volume name "Volume{...-C}".
char DriveOf(std::string_view device) {
  // Whatever stands before the colon is returned in upper case, letter or not, so QueryDosDevice
  // checks the range. Zero means that no known form was recognised.
  if (device.size() >= 2 && device[1] == ':') return static_cast<char>(std::toupper(device[0]));
  if (StartsWithNoCase(device, "Volume{") && device.size() >= 3 && device.back() == '}')
    return static_cast<char>(std::toupper(device[device.size() - 2]));
  return 0;
}

bool DriveExists(char drive) {
  Machine::HostPath root = Machine::Get().Resolve(std::string(1, drive) + ":\\");
  struct stat st;
  return root.valid && ::stat(root.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// C: is volume 1, D: is 2 and Z: is 24; A: and B: follow as 25 and 26, so no two letters share a
// number.
Error QueryDosDevice(std::string_view device, std::string* target) {
  char drive = DriveOf(device);
  // The range test also catches the 0 of an unrecognised name, before DriveExists would build a
  // path from it.
  if (drive < 'A' || drive > 'Z' || !DriveExists(drive)) return Fail(kErrorFileNotFound);
  *target = "\\Device\\HarddiskVolume" +
            std::to_string(drive >= 'C' ? drive - 'C' + 1 : drive - 'A' + 25);
  return kOk;
}

Error GetVolumeNameForVolumeMountPoint(std::string_view mountPoint, std::string* volume) {
  if (!Machine::Get().Settings().HasFunction("GetVolumeNameForVolumeMountPointA"))
    return Fail(kErrorInvalidOrdinal);
  // Drive roots only: the emulated volumes have no mount points below them.
  if (mountPoint.size() != 3 || mountPoint[1] != ':' || mountPoint[2] != '\\')
    return Fail(kErrorNotAReparsePoint);
  // DriveOf raises the letter, so "c:\" and "C:\" get the same volume name. The letter stands just
  // before the closing brace, where DriveOf looks for it in a "Volume{...}" name.
  char drive = DriveOf(mountPoint);
  if (!DriveExists(drive)) return Fail(kErrorFileNotFound);
  *volume = std::string("\\\\?\\Volume{5a6f6e65-0000-4000-8000-00000000000") + drive + "}\\";
  return kOk;
}

// Turns redirection off for the calling thread until the object dies. It must be destroyed on the
// same thread, and nested objects in reverse order.
FsRedirectionOff::FsRedirectionOff() {
  if (!Machine::Get().Settings().Is64Bit()) return;
  bool& disabled = Machine::RedirectionDisabledOnThisThread();
  // Stored inverted: true means redirection was on before. A nested object stores false, so its
  // end leaves redirection off and the outer one turns it on again.
  m_previous = !disabled;
  disabled = true;
  m_active = true;
}

// Does nothing if the constructor returned early, as it does on a machine that is not 64-bit.
FsRedirectionOff::~FsRedirectionOff() {
  if (m_active) Machine::RedirectionDisabledOnThisThread() = !m_previous;
}

}  // namespace os
