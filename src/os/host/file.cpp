// Files of the emulated machine: Windows paths resolved inside the machine root.
#include "os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/clock.h"
#include "os/host/machine.h"
#include "os/system.h"
#include "os/host/posix.h"
#include "os/text.h"

namespace os {
namespace {

using host::Machine;

// FILETIME (100 ns since 1601) of a Unix time.
constexpr std::uint64_t kEpochDifference = 116444736000000000ull;
std::uint64_t ToFileTime(const timespec& ts) {
  return static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull + kEpochDifference +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}
timespec FromFileTime(std::uint64_t value) {
  std::uint64_t unix100 = value > kEpochDifference ? value - kEpochDifference : 0;
  return timespec{static_cast<time_t>(unix100 / 10000000ull),
                  static_cast<long>(unix100 % 10000000ull) * 100};
}

std::string ParentOf(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : hostPath.substr(0, slash);
}

bool HostIsDirectory(const std::string& hostPath) {
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT means "path not found" when the folder is missing too.
Error MissingError(const std::string& hostPath) {
  return HostIsDirectory(ParentOf(hostPath)) ? kErrorFileNotFound : kErrorPathNotFound;
}

Error ErrnoError(int error, const std::string& hostPath) {
  return error == ENOENT ? MissingError(hostPath) : host::ErrorFromErrno(error);
}

Error Fail(Error error) {
  SetLastError(error);
  return error;
}

// Resolves a path for reading, or for changing when `write` is set.
bool ResolvePath(std::string_view path, bool write, std::string* hostPath, Error* error) {
  Machine::HostPath resolved = Machine::Get().Resolve(path);
  if (!resolved.valid) {
    *error = path.empty() ? kErrorPathNotFound : kErrorInvalidName;
    return false;
  }
  if (write && !resolved.writable) {
    *error = kErrorAccessDenied;
    return false;
  }
  *hostPath = std::move(resolved.path);
  return true;
}

// Windows wildcard matching, ignoring case; "*.*" matches every name.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || EqualsNoCase(pattern.substr(p, 1), name.substr(n, 1)))) {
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
  while (p < pattern.size() && (pattern[p] == '*' || (pattern[p] == '.' && p + 1 == pattern.size())))
    ++p;
  return p == pattern.size();
}

std::uint32_t AttributesOf(const struct stat& st) {
  std::uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
  return attributes;
}

bool IsReadOnly(const std::string& hostPath) {
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
}

}  // namespace

void FileHandleTraits::Close(Value value) { ::close(static_cast<int>(value)); }

File File::Open(std::string_view path, FileAccess access, FileDisposition disposition,
                std::uint32_t /*share*/, Error* error) {
  File file;
  Error status = kOk;
  std::string hostPath;
  bool writes = access != FileAccess::kRead || disposition != FileDisposition::kOpenExisting;
  if (!ResolvePath(path, writes, &hostPath, &status)) {
    if (error) *error = Fail(status);
    return file;
  }
  if (HostIsDirectory(hostPath)) {
    if (error) *error = Fail(kErrorAccessDenied);
    return file;
  }
  if (access != FileAccess::kRead && IsReadOnly(hostPath)) {
    if (error) *error = Fail(kErrorAccessDenied);
    return file;
  }
  int flags = O_CLOEXEC;
  flags |= access == FileAccess::kRead ? O_RDONLY : access == FileAccess::kWrite ? O_WRONLY : O_RDWR;
  switch (disposition) {
    case FileDisposition::kOpenExisting: break;
    case FileDisposition::kOpenAlways: flags |= O_CREAT; break;
    case FileDisposition::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case FileDisposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  int fd = ::open(hostPath.c_str(), flags, 0644);
  if (fd < 0) {
    status = errno == EEXIST ? kErrorFileExists : ErrnoError(errno, hostPath);
    if (error) *error = Fail(status);
    return file;
  }
  file.m_handle.Reset(fd);
  if (error) *error = kOk;
  return file;
}

Error File::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
  *done = 0;
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  auto* bytes = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t got = ::read(static_cast<int>(m_handle.Get()), bytes + *done, count - *done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(host::ErrorFromErrno(errno));
    }
    if (got == 0) break;
    *done += static_cast<std::uint32_t>(got);
  }
  return kOk;
}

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

Error File::Seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* position) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  int whence = origin == SeekOrigin::kBegin ? SEEK_SET : origin == SeekOrigin::kCurrent ? SEEK_CUR : SEEK_END;
  off_t result = ::lseek(static_cast<int>(m_handle.Get()), offset, whence);
  if (result < 0) return Fail(kErrorInvalidParameter);  // a negative position, as Windows reports it
  if (position) *position = static_cast<std::uint64_t>(result);
  return kOk;
}

Error File::GetSize(std::uint64_t* size) {
  struct stat st;
  if (!IsOpen() || ::fstat(static_cast<int>(m_handle.Get()), &st) != 0) return Fail(kErrorInvalidHandle);
  *size = static_cast<std::uint64_t>(st.st_size);
  return kOk;
}

Error File::Truncate() {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  int fd = static_cast<int>(m_handle.Get());
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(fd, position) != 0) return Fail(host::ErrorFromErrno(errno));
  return kOk;
}

Error File::Flush() {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  ::fdatasync(static_cast<int>(m_handle.Get()));
  return kOk;
}

Error File::SetTimes(const std::uint64_t* /*creation*/, const std::uint64_t* access,
                     const std::uint64_t* write) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  timespec times[2];
  times[0] = access ? FromFileTime(*access) : timespec{0, UTIME_OMIT};
  times[1] = write ? FromFileTime(*write) : timespec{0, UTIME_OMIT};
  if (::futimens(static_cast<int>(m_handle.Get()), times) != 0) return Fail(host::ErrorFromErrno(errno));
  return kOk;
}

Error File::GetTimes(std::uint64_t* creation, std::uint64_t* access, std::uint64_t* write) {
  struct stat st;
  if (!IsOpen() || ::fstat(static_cast<int>(m_handle.Get()), &st) != 0) return Fail(kErrorInvalidHandle);
  if (creation) *creation = ToFileTime(st.st_mtim);
  if (access) *access = ToFileTime(st.st_atim);
  if (write) *write = ToFileTime(st.st_mtim);
  return kOk;
}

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
  if (status == kOk && done != content.size()) status = kErrorDiskFull;
  return status;
}

std::uint32_t GetFileAttributes(std::string_view path, Error* error) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, false, &hostPath, &status)) {
    if (error) *error = Fail(status);
    return kInvalidAttributes;
  }
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) {
    status = ErrnoError(errno, hostPath);
    if (error) *error = Fail(status);
    return kInvalidAttributes;
  }
  if (error) *error = kOk;
  return AttributesOf(st);
}

Error SetFileAttributes(std::string_view path, std::uint32_t attributes) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, true, &hostPath, &status)) return Fail(status);
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return Fail(ErrnoError(errno, hostPath));
  mode_t mode = st.st_mode & 07777;
  if (!S_ISDIR(st.st_mode)) mode = (attributes & kAttrReadOnly) ? (mode & ~0222) : (mode | S_IWUSR);
  if (::chmod(hostPath.c_str(), mode) != 0) return Fail(host::ErrorFromErrno(errno));
  return kOk;
}

bool PathExists(std::string_view path) { return GetFileAttributes(path) != kInvalidAttributes; }

bool DirectoryExists(std::string_view path) {
  std::uint32_t attributes = GetFileAttributes(path);
  return attributes != kInvalidAttributes && (attributes & kAttrDirectory);
}

Error GetFileSize(std::string_view path, std::uint64_t* size) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, false, &hostPath, &status)) return Fail(status);
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return Fail(ErrnoError(errno, hostPath));
  *size = static_cast<std::uint64_t>(st.st_size);
  return kOk;
}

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
  if (::mkdir(hostPath.c_str(), 0755) != 0)
    return Fail(errno == EEXIST ? kErrorAlreadyExists : ErrnoError(errno, hostPath));
  return kOk;
}

Error RemoveDirectory(std::string_view path) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, true, &hostPath, &status)) return Fail(status);
  if (::rmdir(hostPath.c_str()) != 0)
    return Fail(errno == ENOTDIR ? kErrorDirectory : ErrnoError(errno, hostPath));
  return kOk;
}

Error DeleteFile(std::string_view path) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(path, true, &hostPath, &status)) return Fail(status);
  struct stat st;
  if (::lstat(hostPath.c_str(), &st) != 0) return Fail(ErrnoError(errno, hostPath));
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return Fail(kErrorAccessDenied);
  if (::unlink(hostPath.c_str()) != 0) return Fail(host::ErrorFromErrno(errno));
  return kOk;
}

Error CopyFile(std::string_view source, std::string_view target, bool failIfExists) {
  Error status;
  std::string from, to;
  if (!ResolvePath(source, false, &from, &status) || !ResolvePath(target, true, &to, &status))
    return Fail(status);
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return Fail(ErrnoError(errno, from));
  if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
  struct stat existing;
  if (::stat(to.c_str(), &existing) == 0) {
    if (failIfExists) return Fail(kErrorFileExists);
    if (S_ISDIR(existing.st_mode) || !(existing.st_mode & S_IWUSR)) return Fail(kErrorAccessDenied);
  }
  std::string content;
  if (!host::ReadHostFile(from, &content)) return Fail(host::ErrorFromErrno(errno));
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (fd < 0) return Fail(ErrnoError(errno, to));
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      Error written = host::ErrorFromErrno(errno);
      ::close(fd);
      return Fail(written);
    }
    done += static_cast<std::size_t>(wrote);
  }
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(fd, times);
  ::close(fd);
  return kOk;
}

Error MoveFile(std::string_view source, std::string_view target) {
  return MoveFileEx(source, target, 0);
}

Error MoveFileEx(std::string_view source, std::string_view target, std::uint32_t flags) {
  Error status;
  std::string from, to;
  if (!ResolvePath(source, true, &from, &status)) return Fail(status);
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return Fail(ErrnoError(errno, from));
  if (flags & kMoveDelayUntilReboot) return Fail(kErrorNotSupported);
  if (target.empty()) return Fail(kErrorInvalidParameter);
  if (!ResolvePath(target, true, &to, &status)) return Fail(status);
  struct stat existing;
  if (::lstat(to.c_str(), &existing) == 0 && from != to) {
    if (!(flags & kMoveReplaceExisting)) return Fail(kErrorAlreadyExists);
    if (S_ISDIR(existing.st_mode) || !(existing.st_mode & S_IWUSR)) return Fail(kErrorAccessDenied);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    if (errno == EXDEV && (flags & kMoveCopyAllowed)) {
      Error copied = CopyFile(source, target, false);
      if (copied != kOk) return copied;
      ::unlink(from.c_str());
      return kOk;
    }
    return Fail(ErrnoError(errno, to));
  }
  return kOk;
}

Error FindFiles(std::string_view pattern, std::vector<FindData>* entries) {
  entries->clear();
  std::string text(pattern);
  std::size_t slash = text.find_last_of("\\/");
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
    if (::stat(hostPath.c_str(), &st) != 0) return Fail(ErrnoError(errno, hostPath));
    entries->push_back({host::Utf8ToAnsi(hostPath.substr(hostPath.find_last_of('/') + 1)), AttributesOf(st),
                        static_cast<std::uint64_t>(st.st_size), ToFileTime(st.st_mtim)});
    return kOk;
  }
  DIR* dir = ::opendir(hostFolder.c_str());
  if (!dir) return Fail(errno == ENOENT ? kErrorPathNotFound : host::ErrorFromErrno(errno));
  bool isDriveRoot = folder.size() <= 3 && folder.size() >= 2 && folder[1] == ':';
  while (dirent* entry = ::readdir(dir)) {
    std::string name = host::Utf8ToAnsi(entry->d_name);
    if ((name == "." || name == "..") && isDriveRoot) continue;
    if (!WildcardMatch(mask, name)) continue;
    struct stat st;
    if (::stat((hostFolder + "/" + entry->d_name).c_str(), &st) != 0) continue;
    entries->push_back({name, AttributesOf(st), static_cast<std::uint64_t>(st.st_size),
                        ToFileTime(st.st_mtim)});
  }
  ::closedir(dir);
  if (entries->empty()) return Fail(kErrorFileNotFound);
  return kOk;
}

Error GetTempFileName(std::string_view folder, std::string_view prefix, std::string* path) {
  std::string base(folder);
  if (!base.empty() && base.back() != '\\') base += '\\';
  std::string head(prefix.substr(0, 3));
  static std::uint32_t counter = 0;
  std::uint32_t unique = (TickCount() + ++counter) & 0xFFFF;
  for (std::uint32_t tries = 0; tries < 0x10000; ++tries, unique = (unique + 1) & 0xFFFF) {
    if (unique == 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, "%X.tmp", unique);
    std::string candidate = base + head + name;
    Error status;
    File file = File::Open(candidate, FileAccess::kWrite, FileDisposition::kCreateNew, kShareNone, &status);
    if (file.IsOpen()) {
      *path = candidate;
      return kOk;
    }
    if (status != kErrorFileExists) return status;
  }
  return Fail(kErrorFileExists);
}

std::string TempDirectory() {
  std::string temp;
  if (!GetEnvironment("TMP", &temp) && !GetEnvironment("TEMP", &temp)) temp = WindowsDirectory();
  if (!temp.empty() && temp.back() != '\\') temp += '\\';
  return temp;
}

std::string GetShortPathName(std::string_view path, Error* error) {
  // The emulated volumes keep no 8.3 names: the short form is the long path.
  if (!PathExists(path)) {
    if (error) *error = Fail(kErrorFileNotFound);
    return {};
  }
  if (error) *error = kOk;
  return std::string(path);
}

std::string GetFullPathName(std::string_view path) {
  std::string text(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  if (text.size() >= 2 && text[1] == ':') return text;
  if (text.rfind("\\\\", 0) == 0) return text;
  std::string cwd = Machine::Get().CurrentDirectory();
  if (!text.empty() && text[0] == '\\') return cwd.substr(0, 2) + text;
  return cwd + (cwd.back() == '\\' ? "" : "\\") + text;
}

Error GetDiskFreeSpace(std::string_view root, std::uint64_t* freeBytes) {
  Error status;
  std::string hostPath;
  if (!ResolvePath(root, false, &hostPath, &status)) return Fail(status);
  struct statvfs info;
  if (::statvfs(hostPath.c_str(), &info) != 0) return Fail(ErrnoError(errno, hostPath));
  *freeBytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  return kOk;
}

FsRedirectionOff::FsRedirectionOff() {
  if (!Machine::Get().Settings().Is64Bit()) return;
  bool& disabled = Machine::RedirectionDisabledOnThisThread();
  m_previous = !disabled;
  disabled = true;
  m_active = true;
}

FsRedirectionOff::~FsRedirectionOff() {
  if (m_active) Machine::RedirectionDisabledOnThisThread() = !m_previous;
}

}  // namespace os
