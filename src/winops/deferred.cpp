#include "winops/deferred.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "log/setup_log.h"
#include "os/file.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/file_ops.h"
#include "winops/security_ops.h"

namespace {

constexpr const char* kSessionManager = "System\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kSharedDlls = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr std::uint32_t kDelayedReplace = os::kMoveReplaceExisting | os::kMoveDelayUntilReboot;
constexpr std::size_t kWininitLimit = 32768;

// A scheduled rename's destination: the folder's 8.3 form and the long
// name, so that a destination that does not exist yet has a short folder.
std::string DestinationForm(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  if (slash == std::string_view::npos) return std::string(path);
  std::string folder;
  ShortPath(path.substr(0, slash), &folder, 260, false);
  return JoinPath(folder, path.substr(slash + 1));
}

// Whether a field of the lists names the path. The plain 8.3 form is what
// deletions keep; renames keep their destination with the long name, which
// differs for an existing file with a long name: both forms count.
// The forms are asked for at the first comparison: most runs schedule
// nothing, and a short name costs a folder listing.
class ListedPath {
 public:
  explicit ListedPath(std::string_view path) : m_strPath(path) {}
  bool operator()(const PathField& field) const {
    if (!m_bFormed) {
      m_strShort = ShortPathOrPath(m_strPath);
      m_strDestination = DestinationForm(m_strPath);
      m_bFormed = true;
    }
    return os::EqualsNoCase(field.View(), m_strShort) ||
           os::EqualsNoCase(field.View(), m_strDestination);
  }

 private:
  std::string m_strPath;
  mutable bool m_bFormed = false;
  mutable std::string m_strShort;
  mutable std::string m_strDestination;
};

bool RenamePendingTo(const ListedPath& target) {
  for (const DeferredRename& rename : TheDeferredRenameList())
    if (target(rename.m_szDestination)) return true;
  return false;
}

bool PendingInThisRun(std::string_view path) {
  ListedPath listed(path);
  if (RenamePendingTo(listed)) return true;
  for (const PathField& deletion : TheDeferredDeleteList())
    if (listed(deletion)) return true;
  return false;
}

// A file the run puts in place after asking for its deletion: the later
// request wins, so the restart must not delete the new file.
void DropPendingDeletion(const ListedPath& target) {
  DeferredDeleteList& deletions = TheDeferredDeleteList();
  deletions.erase(std::remove_if(deletions.begin(), deletions.end(), target), deletions.end());
}

// The NT line: the sources of the system's pending-operations value.
bool PendingInRegistry(std::string_view path) {
  os::RegKey key;
  if (os::RegKey::Open(os::RegRoot::kLocalMachine, kSessionManager, os::kKeyRead, &key) != os::kOk)
    return false;
  std::uint32_t type = 0, size = 0;
  if (key.QueryValue("PendingFileRenameOperations", &type, nullptr, &size) != os::kOk) return false;
  std::string data(std::size_t{size} + 1, '\0');
  if (key.QueryValue("PendingFileRenameOperations", &type, data.data(), &size) != os::kOk)
    return false;
  data.resize(size);
  std::string pattern = os::ToUpper("\\??\\" + ShortPathOrPath(path));
  std::string wanted = os::ToUpper(path);
  bool source = true;
  for (std::size_t pos = 0; pos < data.size();) {
    std::size_t end = data.find('\0', pos);
    if (end == std::string::npos) end = data.size();
    std::string entry = os::ToUpper(std::string_view(data).substr(pos, end - pos));
    pos = end + 1;
    if (source) {
      if (entry.empty()) break;
      if (entry.find(wanted) != std::string::npos || entry == pattern) return true;
    }
    source = !source;
  }
  return false;
}

// The 9x line: WININIT.INI in the Windows folder.
bool PendingInWininit(std::string_view path) {
  std::string text;
  os::Error error = os::kOk;
  if (!os::ReadWholeFile(JoinPath(os::WindowsDirectory(), "WININIT.INI"), &text, &error))
    return false;
  if (text.size() > kWininitLimit) text.resize(kWininitLimit);
  if (!text.empty() && text.back() == 0x1A) text.pop_back();
  text = os::ToUpper(text);
  return text.find("=" + os::ToUpper(ShortPathOrPath(path))) != std::string::npos ||
         os::FindNoCase(text, path) != std::string::npos;
}

}  // namespace

PathField::PathField(std::string_view text) {
  m_szPath.fill('\0');
  std::memcpy(m_szPath.data(), text.data(), std::min(text.size(), kSize - 1));
}

DeferredRenameList& TheDeferredRenameList() {
  static DeferredRenameList list;
  return list;
}

DeferredDeleteList& TheDeferredDeleteList() {
  static DeferredDeleteList list;
  return list;
}

os::Error MoveFileOrDefer(std::string_view source, const char* target, bool allowDefer,
                          bool deferOnly, bool clearAttributes) {
  if (!FileExists(source)) return os::kErrorFileNotFound;
  SGW32P& settings = TheSettings();
  if (target) {
    // Files installed outside the data and setup folders carry the
    // product's protected list.
    std::string data = settings.ExpandPath("%RWPATH%"), setup = settings.ExpandPath("%SETUPPATH%");
    if (!os::StartsWithNoCase(source, data) && !os::StartsWithNoCase(source, setup))
      RestrictFileAccess(source);
  }
  if (clearAttributes) {
    os::SetFileAttributes(source, os::kAttrNormal);
    if (target && *target) os::SetFileAttributes(target, os::kAttrNormal);
  }
  os::Error code = os::kOk;
  if (target) {
    std::string_view to(target);
    if (std::size_t slash = to.rfind('\\'); slash != std::string_view::npos)
      code = CreateDirectoryTree(to.substr(0, slash));
  }
  if (!deferOnly) {
    if (target) {
      // A replacing move: the old file goes only once the new one has its
      // place.
      if (MoveFileWithRetry(source, target)) {
        LogMessage(kLogNrm, kLogFile, "Direct move of file: %s", target);
        DropPendingDeletion(ListedPath(target));
        return code;
      }
      LogMessage(kLogNrm, kLogFile, "Error direct moving file: %s", target);
    } else if (os::DeleteFile(source) == os::kOk) {
      LogMessage(kLogNrm, kLogFile, "Direct delete of file: %s", std::string(source).c_str());
      return code;
    }
  }
  LogText(kLogDbg, kLogFile, "filRenameOnReboot:!bSuccess");
  if (!allowDefer) return os::LastError();
  LogText(kLogDbg, kLogFile, "filRenameOnReboot:bOnReboot");
  // Anything scheduled needs the restart, and a log that tells about it.
  auto scheduled = [&settings] {
    settings.m_bNeedReboot = true;
    settings.m_bNoLog = false;
  };
  if (target) {
    // The new content waits under a free name beside the target.
    std::string temporary;
    TempNameBeside(&temporary, target);
    if (!MoveFileWithRetry(source, temporary)) {
      // A source that another program holds open (a scanner reading the
      // freshly extracted file) does not move, but its copy can wait there
      // instead; the source itself goes with the restart.
      os::Error moved = os::LastError();
      if (!CopyFileWithRetry(source, temporary, true)) {
        os::DeleteFile(temporary);
        return moved;
      }
      if (os::DeleteFile(source) != os::kOk && !IsPending(source, false)) {
        ScheduleOnReboot(source, nullptr);
        scheduled();
      }
    }
    ListedPath listed(target);
    if (RenamePendingTo(listed)) return code;  // the rename scheduled first stands
    DropPendingDeletion(listed);
    ScheduleOnReboot(temporary, target);
  } else {
    if (IsPending(source, false)) return code;
    ScheduleOnReboot(source, nullptr);
  }
  scheduled();
  return code;
}

bool IsHeldFileError(os::Error error) {
  return error == os::kErrorSharingViolation || error == os::kErrorAccessDenied ||
         error == os::kErrorLockViolation;
}

void DeferReplacement(std::string_view source, std::string_view target) {
  // A rename of the source that an earlier run or this one scheduled stands.
  if (!IsPending(target, false) && !IsPending(source, true)) {
    std::string to(target);
    ScheduleOnReboot(source, to.c_str());
  }
  SGW32P& settings = TheSettings();
  settings.m_bNeedReboot = true;
  settings.m_bNoLog = false;
}

os::Error ReplaceFileOrDefer(std::string_view source, std::string_view target, bool* deferred) {
  if (deferred) *deferred = false;
  if (!FileExists(source)) return os::kErrorFileNotFound;
  if (MoveFileWithRetry(source, target)) return os::kOk;
  const os::Error error = os::LastError();
  if (!IsHeldFileError(error)) return error;
  // Held: the source waits for the restart.
  DeferReplacement(source, target);
  if (deferred) *deferred = true;
  return os::kOk;
}

os::Error ReplaceThroughStaging(std::string_view fresh, std::string_view staging,
                                std::string_view target, bool allowDefer,
                                const std::function<bool()>& writeInPlace, Placement* placement) {
  *placement = Placement::kReplaced;
  if (!FileExists(fresh)) return os::kErrorFileNotFound;
  if (!MoveFileWithRetry(fresh, staging)) return os::LastError();
  if (MoveFileWithRetry(staging, target)) return os::kOk;
  const os::Error error = os::LastError();
  if (!IsHeldFileError(error)) return error;
  if (writeInPlace && writeInPlace()) {
    // The content is in place: its copy under the staging name, which a
    // rename of an earlier run may still name, goes.
    (void)os::DeleteFile(staging);
    *placement = Placement::kWrittenInPlace;
    return os::kOk;
  }
  if (!allowDefer) {
    // A staging file that no rename waits for is of no use to anybody.
    if (!IsPending(staging, true)) (void)os::DeleteFile(staging);
    return error;
  }
  DeferReplacement(staging, target);
  *placement = Placement::kDeferred;
  return os::kOk;
}

os::Error DeleteFileOrDefer(std::string_view path, bool allowDefer, bool deferOnly) {
  os::Error error = MoveFileOrDefer(path, nullptr, allowDefer, deferOnly, true);
  return error == os::kErrorFileNotFound ? os::kOk : error;
}

os::Error RemoveFile(std::string_view path, bool clearAttributes, bool allowDefer, bool deferOnly) {
  if (!FileExists(path)) return os::kOk;
  std::string name(path);
  std::uint32_t count = 0;
  if (GetRegDword(os::RegRoot::kLocalMachine, kSharedDlls, name.c_str(), &count, false) ==
          os::kOk &&
      count != 0) {
    LogConcat(kLogVrb, kLogFile, "Ignoring remove shared file:", path);
    return os::kOk;
  }
  // A link goes itself, at once or not at all: its security, its attributes
  // and a deletion at the restart would reach what it points to.
  if (IsReparsePoint(path)) {
    os::Error error = os::RemoveLink(path);
    LogMessage(kLogNrm, kLogFile, error ? "Link not removed: %s (0x%08X)" : "Removed link: %s",
               name.c_str(), error);
    return error;
  }
  // The running administrator may delete it even when its list or owner
  // forbade that.
  ResetFileSecurity(path);
  GrantFileAccess(path, os::SecurityObject::kFile, "Administrators", false);
  if (clearAttributes) os::SetFileAttributes(path, os::kAttrNormal);
  return DeleteFileOrDefer(path, allowDefer, deferOnly);
}

void ScheduleOnReboot(std::string_view source, const char* destination) {
  std::string from = ShortPathOrPath(source);
  if (destination) {
    std::string to = DestinationForm(destination);
    TheDeferredRenameList().push_back(DeferredRename{PathField(to), PathField(from)});
    LogMessage(kLogVrb, kLogSystem, "Rename on reboot(%s,%s)", from.c_str(), to.c_str());
  } else {
    TheDeferredDeleteList().push_back(PathField(from));
    LogMessage(kLogVrb, kLogSystem, "Delete on reboot(%s)", from.c_str());
  }
}

bool IsPending(std::string_view path, bool inSystem) {
  if (!inSystem) return PendingInThisRun(path);
  return TheSettings().OsIs(OS_9X) ? PendingInWininit(path) : PendingInRegistry(path);
}

bool HasPendingOperations(bool inSystem) {
  if (!inSystem) return !TheDeferredRenameList().empty() || !TheDeferredDeleteList().empty();
  if (TheSettings().OsIs(OS_9X)) {
    std::string text;
    return os::ReadWholeFile(JoinPath(os::WindowsDirectory(), "WININIT.INI"), &text) &&
           !text.empty();
  }
  os::RegKey key;
  if (os::RegKey::Open(os::RegRoot::kLocalMachine, kSessionManager, os::kKeyRead, &key) != os::kOk)
    return false;
  std::uint32_t type = 0, size = 0;
  return key.QueryValue("PendingFileRenameOperations", &type, nullptr, &size) == os::kOk &&
         size > 2;
}

os::Error CommitDeferred(const std::vector<std::string>& exemptPaths) {
  DeferredRenameList& renames = TheDeferredRenameList();
  DeferredDeleteList& deletions = TheDeferredDeleteList();
  if (renames.empty() && deletions.empty()) return os::kOk;
  // A file a rename replaces needs no deletion; an exempt path gets none.
  // The exempt paths are given as they are, the list holds 8.3 forms: both
  // count.
  DeferredDeleteList kept;
  for (const PathField& deletion : deletions) {
    bool drop = false;
    for (const DeferredRename& rename : renames)
      drop = drop || os::EqualsNoCase(deletion.View(), rename.m_szDestination.View());
    for (const std::string& exempt : exemptPaths)
      drop = drop || os::EqualsNoCase(deletion.View(), exempt) ||
             os::EqualsNoCase(deletion.View(), ShortPathOrPath(exempt));
    if (!drop) kept.push_back(deletion);
  }
  // A folder goes only once what is in it went, also what was scheduled
  // after the folder: deeper paths first, the order kept otherwise.
  auto depth = [](const PathField& path) {
    return std::count(path.View().begin(), path.View().end(), '\\');
  };
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const PathField& a, const PathField& b) { return depth(a) > depth(b); });
  deletions = kept;

  os::Error recorded = os::kOk;
  if (!TheSettings().OsIs(OS_9X)) {
    // Deletions stand before the renames in the system's list.
    for (const PathField& deletion : deletions) {
      LogMessage(kLogVrb, kLogFile, "MoveFileEx(%s, NULL)", deletion.c_str());
      if (os::Error error = os::MoveFileEx(deletion.View(), "", kDelayedReplace)) recorded = error;
    }
    for (const DeferredRename& rename : renames) {
      LogMessage(kLogVrb, kLogFile, "MoveFileEx(%s, %s)", rename.m_szSource.c_str(),
                 rename.m_szDestination.c_str());
      if (os::Error error = os::MoveFileEx(rename.m_szSource.View(), rename.m_szDestination.View(),
                                           kDelayedReplace))
        recorded = error;
    }
    return recorded;
  }
  // The 9x line: each line goes to the end of the section, below what an
  // earlier run asked for and not yet carried out, so that the restart
  // follows the order of the requests; the deletions stand first.
  std::string wininit = JoinPath(os::WindowsDirectory(), "WININIT.INI");
  auto insert = [&](std::string line) {
    if (line.size() > PathField::kSize - 1) line.resize(PathField::kSize - 1);
    LogText(kLogVrb, kLogFile, line);
    recorded = InsertAfterSection(wininit, "[rename]", line);
  };
  for (const PathField& deletion : deletions)
    insert("nul=" + std::string(deletion.View()) + "\r\n");
  for (const DeferredRename& rename : renames)
    insert(std::string(rename.m_szDestination.View()) + "=" +
           std::string(rename.m_szSource.View()) + "\r\n");
  return recorded;
}

os::Error InsertAfterSection(std::string_view file, std::string_view header,
                             std::string_view line) {
  os::Error error = os::kOk;
  os::File stream = os::File::Open(file, os::FileAccess::kReadWrite,
                                   os::FileDisposition::kOpenAlways, os::kShareRead, &error);
  if (!stream.IsOpen()) return error;
  std::uint64_t size = 0;
  stream.GetSize(&size);
  std::string text;
  try {
    text.reserve(size + 1024);
    text.resize(size);
  } catch (const std::bad_alloc&) {
    return os::kErrorNotEnoughMemory;
  }
  std::uint32_t done = 0;
  if ((error = stream.Read(text.data(), static_cast<std::uint32_t>(size), &done))) return error;
  text.resize(done);
  text = os::ToLower(text);
  std::string section = os::ToLower(header);
  std::size_t at = text.find(section);
  if (at == std::string::npos) {
    text += "\r\n" + section;
    at = text.size() - section.size();
  }
  if (at + section.size() == text.size()) text += "\r\n";
  // The section ends where the next one begins, or with the text (before
  // a final Ctrl-Z).
  std::size_t end = text.find("\n[", at + section.size());
  if (end != std::string::npos) {
    ++end;
  } else {
    end = text.size();
    if (text.back() == 0x1A) --end;
  }
  if (text[end - 1] != '\n') {
    text.insert(end, "\r\n");
    end += 2;
  }
  text.insert(end, line);
  if ((error = stream.Seek(0, os::SeekOrigin::kBegin))) return error;
  if ((error = stream.Write(text.data(), static_cast<std::uint32_t>(text.size()), &done)))
    return error;
  return done == text.size() ? os::kOk : os::kErrorDiskFull;
}
