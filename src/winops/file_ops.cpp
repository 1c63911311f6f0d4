#include "winops/file_ops.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "log/setup_log.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/file_version.h"
#include "os/text.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/security_ops.h"

namespace {

constexpr int kAttempts = 10;

// The pause after a failed attempt: a file in use gets longer to come free.
void PauseAfter(os::Error error) { os::Sleep(error == os::kErrorSharingViolation ? 200 : 20); }

// The error of the failed call, which the retry loops leave as the thread's
// last error for their callers.
bool Failed(os::Error error) {
  os::SetLastError(error);
  return false;
}

// Puts the source in the target's place so that the target's name holds
// the old file or the new one at every moment: a move that fails leaves the
// old file as it was (a source held by a scanner is the common case).
os::Error ReplaceWith(std::string_view source, std::string_view target) {
  if (!os::PathExists(target)) return os::MoveFile(source, target);
  os::Error error = os::MoveFileEx(source, target, os::kMoveReplaceExisting);
  if (error == os::kErrorNotSameDevice) {
    // From another volume the new file is copied beside the target first,
    // so that the replacement itself is one step on the target's volume.
    std::string staged;
    if ((error = TempNameBeside(&staged, target))) return error;
    if (staged.empty()) return os::kErrorNotSameDevice;
    error = os::CopyFile(source, staged, false);
    if (!error) error = os::MoveFileEx(staged, target, os::kMoveReplaceExisting);
    if (error) {
      os::DeleteFile(staged);
      return error;
    }
    // As a move between volumes does, a source that cannot go stays.
    os::DeleteFile(source);
    return os::kOk;
  }
  if (error != os::kErrorCallNotImplemented) return error;
  // The 9x line has no replacing move: the old file steps aside and comes
  // back when the new one cannot take its place.
  std::string aside;
  if ((error = TempNameBeside(&aside, target))) return error;
  if (aside.empty()) return os::kErrorCallNotImplemented;
  if ((error = os::MoveFile(target, aside))) return error;
  if ((error = os::MoveFile(source, target))) {
    os::MoveFile(aside, target);
    return error;
  }
  os::DeleteFile(aside);
  return os::kOk;
}

}  // namespace

bool FileExists(std::string_view path) {
  os::Error error = os::kOk;
  return os::GetFileAttributes(path, &error) != os::kInvalidAttributes ||
         error == os::kErrorAccessDenied;
}

bool IsDirectory(std::string_view path) {
  std::uint32_t attributes = os::GetFileAttributes(path);
  return attributes != os::kInvalidAttributes && (attributes & os::kAttrDirectory);
}

bool IsReparsePoint(std::string_view path) {
  std::uint32_t attributes = os::GetFileAttributes(path);
  return attributes != os::kInvalidAttributes && (attributes & os::kAttrReparsePoint);
}

bool IsFileWritable(std::string_view path) {
  if (!FileExists(path)) return true;
  os::SetFileAttributes(path, os::kAttrNormal);
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kOpenExisting,
                                 os::kShareNone, &error);
  if (file.IsOpen()) return true;
  LogMessage(kLogNrm, kLogFile, "File %s not writable. Error 0x%08x", std::string(path).c_str(),
             error);
  return false;
}

bool CopyFileWithRetry(std::string_view source, std::string_view target, bool failIfExists) {
  os::Error error = os::kOk;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    os::SetFileAttributes(target, 0);
    if ((error = os::CopyFile(source, target, failIfExists)) == os::kOk) return true;
    PauseAfter(error);
  }
  return Failed(error);
}

bool MoveFileWithRetry(std::string_view source, std::string_view target) {
  os::Error error = os::kOk;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    os::SetFileAttributes(target, 0);
    if ((error = ReplaceWith(source, target)) == os::kOk) return true;
    PauseAfter(error);
  }
  return Failed(error);
}

bool DeleteFileWithRetry(std::string_view path) {
  ResetFileSecurity(path);
  os::Error error = os::kOk;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    os::SetFileAttributes(path, 0);
    if ((error = os::DeleteFile(path)) == os::kOk) return true;
    os::Sleep(200);
  }
  return Failed(error);
}

bool CopyFileNative(std::string_view source, std::string_view target, bool failIfExists) {
  os::Error error = os::kOk;
  {
    os::FsRedirectionOff native;
    error = os::CopyFile(source, target, failIfExists);
  }
  return error == os::kOk || Failed(error);
}

bool DeleteFileNative(std::string_view path) {
  os::Error error = os::kOk;
  {
    os::FsRedirectionOff native;
    error = os::DeleteFile(path);
  }
  return error == os::kOk || Failed(error);
}

os::Error GetFileVersion(std::string_view path, bool fileVersion, std::uint32_t* high,
                         std::uint32_t* low) {
  os::Error error = os::kOk;
  std::uint32_t size = os::GetFileVersionInfoSize(path, &error);
  if (!size) return error ? error : os::kErrorResourceTypeNotFound;
  std::vector<char> block;
  try {
    block.resize(std::size_t{size} + 16);
  } catch (const std::bad_alloc&) {
    return os::kErrorNotEnoughMemory;
  }
  if ((error = os::GetFileVersionInfo(path, size, block.data()))) return error;
  os::FixedFileInfo info;
  if (!os::VerQueryRoot(block.data(), size, &info)) return os::kErrorResourceTypeNotFound;
  *high = fileVersion ? info.fileVersionMs : info.productVersionMs;
  *low = fileVersion ? info.fileVersionLs : info.productVersionLs;
  return os::kOk;
}

os::Error RemoveLinesContaining(std::string_view file, std::string_view text) {
  std::string needle = os::ToUpper(text);
  std::string content;
  {
    os::Error error = os::kOk;
    os::File stream = os::File::Open(file, os::FileAccess::kRead, os::FileDisposition::kOpenAlways,
                                     os::kShareRead, &error);
    if (!stream.IsOpen()) return error;
    std::uint64_t size = 0;
    stream.GetSize(&size);
    try {
      content.resize(size);
    } catch (const std::bad_alloc&) {
      return os::kErrorNotEnoughMemory;
    }
    std::uint32_t done = 0;
    if ((error = stream.Read(content.data(), static_cast<std::uint32_t>(size), &done)))
      return error;
    content.resize(done);
  }
  if (!content.empty() && content.back() == 0x1A) content.pop_back();
  // Delete the line holding each match: from after the line feed before it
  // through its own line feed.
  while (!needle.empty()) {
    std::size_t hit = os::ToUpper(content).find(needle);
    if (hit == std::string::npos) break;
    std::size_t lineFeed = content.rfind('\n', hit);
    std::size_t start = lineFeed == std::string::npos ? 0 : lineFeed + 1;
    std::size_t end = content.find('\n', hit);
    content.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  }
  return ReplaceFileText(file, content);
}

os::Error ReplaceFileText(std::string_view path, std::string_view text) {
  std::string temporary;
  os::Error error = WriteNewFileBeside(path, text, &temporary);
  if (!error) error = ReplaceWith(temporary, path);
  if (error && !temporary.empty()) (void)os::DeleteFile(temporary);
  return error;
}

os::Error CreateNewFileBeside(std::string_view path, os::FileAccess access, os::File* file,
                              std::string* name) {
  os::Error error = os::kOk;
  for (std::uint32_t attempt = 0; attempt < 100 && !file->IsOpen(); ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08X.tmp", os::TickCount() + attempt * 0x9E3779B9u);
    *name = std::string(path) + suffix;
    *file = os::File::Open(*name, access, os::FileDisposition::kCreateNew, os::kShareNone, &error);
    if (error != os::kErrorFileExists && error != os::kErrorAlreadyExists) break;
  }
  if (file->IsOpen()) return os::kOk;
  return error ? error : os::kErrorFileExists;
}

os::Error WriteNewFileBeside(std::string_view path, std::string_view text, std::string* temporary) {
  temporary->clear();
  os::File file;
  std::string name;
  os::Error error = CreateNewFileBeside(path, os::FileAccess::kWrite, &file, &name);
  if (error) return error;
  const char* data = text.data();
  for (std::size_t left = text.size(); !error && left > 0;) {
    std::uint32_t done = 0;
    error =
        file.Write(data, static_cast<std::uint32_t>(std::min<std::size_t>(left, 1u << 20)), &done);
    if (!error && done == 0) error = os::kErrorDiskFull;
    data += done;
    left -= done;
  }
  if (!error) error = file.Flush();
  file.Close();
  if (error)
    (void)os::DeleteFile(name);
  else
    *temporary = name;
  return error;
}

os::Error CreateDirectoryTree(std::string_view path, const os::SecurityAttributes* attributes) {
  if (path.empty()) return os::kErrorInvalidParameter;
  if (os::PathExists(path)) return os::kOk;
  if (path.find('\\') == std::string_view::npos) return os::kErrorInvalidParameter;
  std::string root = PathRoot(path);
  // Back up to the deepest folder that exists, never into the root.
  std::string existing(path);
  while (!IsDirectory(existing)) {
    std::size_t cut = existing.rfind('\\');
    if (cut == std::string::npos || cut < root.size()) {
      existing = root;
      break;
    }
    existing.resize(cut);
  }
  // Then make every further component.
  for (std::size_t pos = existing.size(); pos < path.size();) {
    std::size_t next = path.find('\\', pos + 1);
    if (next == std::string_view::npos) next = path.size();
    std::string folder(path.substr(0, next));
    if (!folder.empty() && folder.back() != '\\') {
      if (attributes)
        os::CreateDirectory(folder, attributes);
      else
        os::CreateDirectory(folder);
    }
    pos = next;
  }
  return IsDirectory(path) ? os::kOk : os::kErrorPathNotFound;
}

bool IsFolderEmpty(std::string_view folder) {
  std::vector<os::FindData> entries;
  if (os::FindFiles(JoinPath(folder, "*.*"), &entries) != os::kOk) return true;
  for (const os::FindData& entry : entries)
    if (entry.name != "." && entry.name != "..") return false;
  return true;
}

os::Error TempNameBeside(std::string* out, std::string_view path) {
  out->clear();
  std::size_t slash = path.rfind('\\');
  if (slash == std::string_view::npos) return os::kOk;
  std::string name;
  if (os::Error error = os::GetTempFileName(path.substr(0, slash), path.substr(slash + 1), &name))
    return error;
  // Only the name is wanted: the file the system made for it goes at once.
  os::DeleteFile(name);
  *out = name;
  return os::kOk;
}

os::Error ShortPath(std::string_view path, std::string* out, std::uint32_t capacity, bool quote) {
  if (!out || capacity == 0) return os::kErrorInvalidParameter;
  auto fit = [&](std::string text) {
    if (text.size() > capacity - 1) text.resize(capacity - 1);
    return text;
  };
  auto quoted = [&](std::string_view text) {
    return quote && (text.empty() || text.front() != '"') ? "\"" + std::string(text) + "\""
                                                          : std::string(text);
  };
  std::uint32_t disabled = 0;
  GetRegDword(os::RegRoot::kLocalMachine, "System\\CurrentControlSet\\Control\\FileSystem",
              "NtfsDisable8dot3NameCreation", &disabled, false);
  if (disabled) {
    *out = fit(quoted(path));
    return os::kOk;
  }
  std::string shortForm = os::GetShortPathName(path);
  if (!shortForm.empty() && shortForm.size() < capacity) {
    *out = shortForm;
    return os::kOk;
  }
  // A file that does not exist yet: the folder's 8.3 form and the long name.
  std::size_t slash = path.rfind('\\');
  if (slash != std::string_view::npos) {
    std::string folder = os::GetShortPathName(path.substr(0, slash));
    std::string_view name = path.substr(slash + 1);
    if (!folder.empty() && folder.size() < 260 && folder.size() + 1 + name.size() < capacity) {
      *out = folder + "\\" + std::string(name);
      return os::kOk;
    }
  }
  *out = fit(quoted(path));
  return os::kOk;
}

std::string ShortPathOrPath(std::string_view path) {
  std::string out;
  ShortPath(path, &out, 260, false);
  return out.empty() ? std::string(path) : out;
}
