#include "os/file.h"

#include <vector>

#include "os/win32/support.h"

namespace os {

using win32::Lookup;
using win32::Z;

namespace {

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The system call is written as the argument, so it has finished before GetLastError runs, while
// temporaries such as Z(path) live until the whole expression ends and cannot disturb the error
// code.
Error ResultOf(BOOL ok) { return ok ? kOk : ::GetLastError(); }

// High and low halves form one number: high 1 and low 5 give 4294967301. Split undoes this, its
// first cast keeping the low 32 bits.
std::uint64_t Join(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
FILETIME Split(std::uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace

void FileHandleTraits::Close(Value value) { ::CloseHandle(AsHandle(value)); }

File File::Open(std::string_view path, FileAccess access, FileDisposition disposition,
                std::uint32_t share, Error* error) {
  DWORD desired = access == FileAccess::kRead    ? GENERIC_READ
                  : access == FileAccess::kWrite ? GENERIC_WRITE
                                                 : GENERIC_READ | GENERIC_WRITE;
  DWORD creation = OPEN_EXISTING;
  switch (disposition) {
    case FileDisposition::kOpenExisting:
      creation = OPEN_EXISTING;
      break;
    case FileDisposition::kOpenAlways:
      creation = OPEN_ALWAYS;
      break;
    case FileDisposition::kCreateAlways:
      creation = CREATE_ALWAYS;
      break;
    case FileDisposition::kCreateNew:
      creation = CREATE_NEW;
      break;
  }
  DWORD shareMode = 0;
  if (share & kShareRead) shareMode |= FILE_SHARE_READ;
  if (share & kShareWrite) shareMode |= FILE_SHARE_WRITE;
  if (share & kShareDelete) shareMode |= FILE_SHARE_DELETE;
  HANDLE handle = ::CreateFileA(Z(path).c_str(), desired, shareMode, nullptr, creation,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  File file;
  if (handle == INVALID_HANDLE_VALUE) {
    if (error) *error = ::GetLastError();
    return file;
  }
  file.m_handle.Reset(reinterpret_cast<std::intptr_t>(handle));
  if (error) *error = kOk;
  return file;
}

Error File::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
  DWORD got = 0;
  // At the end of a disk file ReadFile succeeds with 0 bytes, so kOk together with a count of 0
  // means that no data is left.
  Error result = ResultOf(::ReadFile(AsHandle(m_handle.Get()), buffer, count, &got, nullptr));
  *done = got;
  return result;
}

Error File::Write(const void* buffer, std::uint32_t count, std::uint32_t* done) {
  DWORD wrote = 0;
  Error result = ResultOf(::WriteFile(AsHandle(m_handle.Get()), buffer, count, &wrote, nullptr));
  *done = wrote;
  return result;
}

Error File::Seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* position) {
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  DWORD method = origin == SeekOrigin::kBegin     ? FILE_BEGIN
                 : origin == SeekOrigin::kCurrent ? FILE_CURRENT
                                                  : FILE_END;
  if (!::SetFilePointerEx(AsHandle(m_handle.Get()), distance, &result, method))
    return ::GetLastError();
  if (position) *position = static_cast<std::uint64_t>(result.QuadPart);
  return kOk;
}

Error File::GetSize(std::uint64_t* size) {
  LARGE_INTEGER result;
  if (!::GetFileSizeEx(AsHandle(m_handle.Get()), &result)) return ::GetLastError();
  *size = static_cast<std::uint64_t>(result.QuadPart);
  return kOk;
}

// Sets the end of the file at the current position, so callers Seek to the wanted length first.
// This can lengthen a file as well as cut it.
Error File::Truncate() { return ResultOf(::SetEndOfFile(AsHandle(m_handle.Get()))); }

Error File::Flush() { return ResultOf(::FlushFileBuffers(AsHandle(m_handle.Get()))); }

Error File::SetTimes(const std::uint64_t* creation, const std::uint64_t* access,
                     const std::uint64_t* write) {
  // A null argument is passed on as null, which leaves that time on the file unchanged. The zero
  // FILETIME is just a filler in that case.
  FILETIME c = creation ? Split(*creation) : FILETIME{};
  FILETIME a = access ? Split(*access) : FILETIME{};
  FILETIME w = write ? Split(*write) : FILETIME{};
  return ResultOf(::SetFileTime(AsHandle(m_handle.Get()), creation ? &c : nullptr,
                                access ? &a : nullptr, write ? &w : nullptr));
}

Error File::GetTimes(std::uint64_t* creation, std::uint64_t* access, std::uint64_t* write) {
  FILETIME c{}, a{}, w{};
  if (!::GetFileTime(AsHandle(m_handle.Get()), &c, &a, &w)) return ::GetLastError();
  // Each output is optional, and none is written if the query fails.
  if (creation) *creation = Join(c);
  if (access) *access = Join(a);
  if (write) *write = Join(w);
  return kOk;
}

std::uint32_t GetFileAttributes(std::string_view path, Error* error) {
  DWORD attributes = ::GetFileAttributesA(Z(path).c_str());
  // The failure value is also the return value, so a caller that passes no error pointer can still
  // tell failure from real attributes.
  if (error) *error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : kOk;
  return attributes;
}

Error SetFileAttributes(std::string_view path, std::uint32_t attributes) {
  return ResultOf(::SetFileAttributesA(Z(path).c_str(), attributes));
}

// True for directories as well as files. A failed query, such as one for lack of access, counts as
// not existing.
bool PathExists(std::string_view path) { return GetFileAttributes(path) != kInvalidAttributes; }

bool DirectoryExists(std::string_view path) {
  std::uint32_t attributes = GetFileAttributes(path);
  // The invalid value is tested first because INVALID_FILE_ATTRIBUTES has every bit set and would
  // pass the directory test.
  return attributes != kInvalidAttributes && (attributes & kAttrDirectory);
}

Error GetFileSize(std::string_view path, std::uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(Z(path).c_str(), GetFileExInfoStandard, &data))
    return ::GetLastError();
  *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return kOk;
}

Error GetFileWriteTime(std::string_view path, std::uint32_t* seconds) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(Z(path).c_str(), GetFileExInfoStandard, &data))
    return ::GetLastError();
  std::uint64_t value = Join(data.ftLastWriteTime);
  *seconds = static_cast<std::uint32_t>((value - 116444736000000000ull) / 10000000ull);
  return kOk;
}

Error CreateDirectory(std::string_view path) {
  return ResultOf(::CreateDirectoryA(Z(path).c_str(), nullptr));
}
Error RemoveDirectory(std::string_view path) {
  return ResultOf(::RemoveDirectoryA(Z(path).c_str()));
}
Error DeleteFile(std::string_view path) { return ResultOf(::DeleteFileA(Z(path).c_str())); }

Error CopyFile(std::string_view source, std::string_view target, bool failIfExists) {
  // With failIfExists false an existing target is overwritten.
  return ResultOf(::CopyFileA(Z(source).c_str(), Z(target).c_str(), failIfExists));
}

Error MoveFile(std::string_view source, std::string_view target) {
  // Unlike CopyFile there is no choice here: MoveFileA fails if the target exists. Replacing needs
  // MoveFileEx with the matching flag.
  return ResultOf(::MoveFileA(Z(source).c_str(), Z(target).c_str()));
}

Error MoveFileEx(std::string_view source, std::string_view target, std::uint32_t flags) {
  // An empty target becomes null, which together with the delay-until-reboot flag asks the system
  // to delete the source at the next start. The local string keeps the pointer valid during the
  // call.
  std::string to = Z(target);
  return ResultOf(::MoveFileExA(Z(source).c_str(), to.empty() ? nullptr : to.c_str(), flags));
}

Error FindFiles(std::string_view pattern, std::vector<FindData>* entries) {
  entries->clear();
  WIN32_FIND_DATAA data;
  // A pattern that matches nothing arrives here as an error, with the list already emptied.
  HANDLE find = ::FindFirstFileA(Z(pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError();
  // FindFirstFileA has already delivered the first entry, so it is stored before the next is asked
  // for. Entries for \".\" and \"..\" are kept if the system reports them.
  do {
    entries->push_back({data.cFileName, data.dwFileAttributes,
                        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                        Join(data.ftLastWriteTime)});
  } while (::FindNextFileA(find, &data));
  ::FindClose(find);
  return kOk;
}

Error GetTempFileName(std::string_view folder, std::string_view prefix, std::string* path) {
  char buffer[MAX_PATH + 1] = {};
  // The 0 lets the system choose a unique number, and it then also creates the empty file. On
  // success the name is therefore taken, and the caller has a file to remove.
  if (!::GetTempFileNameA(Z(folder).c_str(), Z(prefix).c_str(), 0, buffer)) return ::GetLastError();
  *path = buffer;
  return kOk;
}

std::string TempDirectory() {
  char buffer[MAX_PATH + 1] = {};
  DWORD length = ::GetTempPathA(MAX_PATH, buffer);
  // On success the length leaves out the NUL; a buffer that is too small yields the needed size
  // instead. Both 0 and an oversized length give an empty string.
  return length && length < MAX_PATH ? std::string(buffer, length) : std::string();
}

std::string GetShortPathName(std::string_view path, Error* error) {
  char buffer[MAX_PATH + 1] = {};
  DWORD length = ::GetShortPathNameA(Z(path).c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    // A nonzero length here means the path did not fit. The system sets no error for that case, so
    // one is supplied.
    if (error) *error = length ? kErrorInsufficientBuffer : ::GetLastError();
    return {};
  }
  if (error) *error = kOk;
  return std::string(buffer, length);
}

std::string GetFullPathName(std::string_view path) {
  char buffer[MAX_PATH + 1] = {};
  char* file = nullptr;
  DWORD length = ::GetFullPathNameA(Z(path).c_str(), MAX_PATH, buffer, &file);
  // Falls back to the path as given if it cannot be expanded or does not fit. The file itself need
  // not exist.
  return length && length < MAX_PATH ? std::string(buffer, length) : std::string(path);
}

std::string GetLongPathName(std::string_view path, Error* error) {
  using Fn = DWORD(WINAPI*)(LPCSTR, LPSTR, DWORD);
  auto fn = Lookup<Fn>("kernel32.dll", "GetLongPathNameA");
  if (!fn) {
    if (error) *error = kErrorInvalidOrdinal;
    return {};
  }
  char buffer[MAX_PATH + 1] = {};
  DWORD length = fn(Z(path).c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    if (error) *error = length ? kErrorInsufficientBuffer : ::GetLastError();
    return {};
  }
  if (error) *error = kOk;
  return std::string(buffer, length);
}

namespace {
using GetDiskFreeSpaceExFunction = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER,
                                                 PULARGE_INTEGER);
// The lookup by name spares the program a fixed import, which would keep it from loading where
// kernel32 lacks the function.
GetDiskFreeSpaceExFunction DiskFreeSpaceEx() {
  return Lookup<GetDiskFreeSpaceExFunction>("kernel32.dll", "GetDiskFreeSpaceExA");
}
}  // namespace

bool HasGetDiskFreeSpaceEx() { return DiskFreeSpaceEx() != nullptr; }

Error GetDiskFreeSpaceEx(std::string_view root, DiskSpace* space) {
  GetDiskFreeSpaceExFunction function = DiskFreeSpaceEx();
  if (!function) return ERROR_INVALID_ORDINAL;
  ULARGE_INTEGER available, total, totalFree;
  if (!function(Z(root).c_str(), &available, &total, &totalFree)) return ::GetLastError();
  // Under disk quotas the caller's share can be smaller than the total free space, so the two are
  // reported apart.
  space->availableToCaller = available.QuadPart;
  space->total = total.QuadPart;
  space->totalFree = totalFree.QuadPart;
  return kOk;
}

// Yields the raw factors, not bytes. With 8 sectors per cluster, 512 bytes per sector and 1000
// free clusters, the free space is 8 * 512 * 1000 = 4096000 bytes.
Error GetDiskFreeSpaceClusters(std::string_view root, DiskClusters* clusters) {
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  if (!::GetDiskFreeSpaceA(Z(root).c_str(), &sectors, &bytes, &free, &total))
    return ::GetLastError();
  *clusters = DiskClusters{sectors, bytes, free, total};
  return kOk;
}

Error QueryDosDevice(std::string_view device, std::string* target) {
  char buffer[1024] = {};
  DWORD length = ::QueryDosDeviceA(Z(device).c_str(), buffer, sizeof buffer);
  if (length == 0) return ::GetLastError();
  *target = buffer;  // the first of the names
  return kOk;
}

Error GetVolumeNameForVolumeMountPoint(std::string_view mountPoint, std::string* volume) {
  using Function = BOOL(WINAPI*)(LPCSTR, LPSTR, DWORD);
  auto function = Lookup<Function>("kernel32.dll", "GetVolumeNameForVolumeMountPointA");
  if (!function) return ERROR_INVALID_ORDINAL;
  char buffer[520] = {};
  if (!function(Z(mountPoint).c_str(), buffer, sizeof buffer)) return ::GetLastError();
  *volume = buffer;
  return kOk;
}

// Switches off the redirection of system folders that a 32-bit process gets on 64-bit Windows. The
// setting belongs to the calling thread, so the object must be destroyed on the thread that built
// it.
FsRedirectionOff::FsRedirectionOff() {
  using IsWow64 = BOOL(WINAPI*)(HANDLE, PBOOL);
  using Enable = BOOLEAN(WINAPI*)(BOOLEAN);
  auto isWow64 = Lookup<IsWow64>("kernel32.dll", "IsWow64Process");
  BOOL wow64 = FALSE;
  // Returns early unless the process really runs under WOW64; the destructor then has nothing to
  // restore.
  if (!isWow64 || !isWow64(::GetCurrentProcess(), &wow64) || !wow64) return;
  auto enable = Lookup<Enable>("kernel32.dll", "Wow64EnableWow64FsRedirection");
  if (!enable) return;
  // Keeps the call's result so that the destructor can hand the same state back.
  m_previous = enable(FALSE) != 0;
  m_active = true;
}

FsRedirectionOff::~FsRedirectionOff() {
  if (!m_active) return;
  using Enable = BOOLEAN(WINAPI*)(BOOLEAN);
  if (auto enable = Lookup<Enable>("kernel32.dll", "Wow64EnableWow64FsRedirection"))
    enable(m_previous ? TRUE : FALSE);
}

}  // namespace os
