#include "net/setup_temp.h"

#include <vector>

#include "log/setup_log.h"
#include "os/file.h"
#include "os/system.h"
#include "os/text.h"
#include "os/thread.h"
#include "settings/settings_record.h"
#include "winops/base/disk.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/security_ops.h"

namespace {

constexpr const char* kFolderPattern = "_ed_stdI.tm~*";
constexpr const char* kLockName = "setup.lok";

struct SetupTempState {
  os::File lock;
  std::string lockPath;
  bool createdFolder = false;
  bool mayRemoveStale = false;
  std::string programFolder;
};

SetupTempState& State() {
  static SetupTempState state;
  return state;
}

// The run's folder name: the six X of the pattern become a letter and the
// last five digits of the thread id, the letter chosen so that no such folder
// exists yet.
std::string UniqueFolder() {
  char digits[8];
  // Thread 1234567 gives "34567" and thread 42 gives "00042", so a first try is
  // "_ed_stdI.tm~a34567". If all 26 letters are taken, the name with "a" is returned although it
  // exists.
  std::snprintf(digits, sizeof digits, "%05u", os::Thread::CurrentId() % 100000);
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string candidate = ChooseTempBase(std::string("_ed_stdI.tm~") + letter + digits, false);
    if (!os::PathExists(candidate)) return candidate;
  }
  return ChooseTempBase(std::string("_ed_stdI.tm~a") + digits, false);
}

// Another setup keeps its lock file open for writing while it runs; opening
// it without sharing writes fails then.
bool HeldByRunningSetup(const std::string& folder) {
  std::string lock = JoinPath(folder, kLockName);
  if (!os::PathExists(lock)) return false;
  os::Error error = os::kOk;
  os::File probe = os::File::Open(lock, os::FileAccess::kRead, os::FileDisposition::kOpenExisting,
                                  os::kShareRead, &error);
  // Only a sharing violation means held; without a lock file, or after another open error, the
  // folder counts as abandoned.
  return !probe.IsOpen() && error == os::kErrorSharingViolation;
}

// Every setup folder in the system's temporary folder but `own` that no
// running setup holds. Any user can make entries there: one of such a name
// that is a link goes as a link (RemoveTree), never what it points to.
void RemoveFoldersOfOtherRuns(const std::string& own, bool allowDefer) {
  std::string base = ChooseTempBase({}, false);
  std::vector<os::FindData> found;
  if (os::FindFiles(JoinPath(base, kFolderPattern), &found) != os::kOk) return;
  for (const os::FindData& entry : found) {
    if (!(entry.attributes & os::kAttrDirectory)) continue;
    std::string folder = JoinPath(base, entry.name);
    // The name test is needed at the end of the run, when RemoveSetupTemp has already closed the
    // lock that would mark the own folder as held.
    if (!own.empty() && os::EqualsNoCase(folder, own)) continue;
    if (HeldByRunningSetup(folder)) {
      LogMessage(kLogDbg, kLogFile, "Temp folder in use by another setup: %s", folder.c_str());
      continue;
    }
    (void)RemoveTree(folder, "*.*", true, allowDefer);
  }
}

// A new program file parked beside its target waits for the restart as the
// source of a rename: in this run's list or in the system's.
bool WaitsForRestart(const std::string& path) {
  if (IsPending(path, false) || IsPending(path, true)) return true;
  std::string key = ShortPathOrPath(path);
  for (const DeferredRename& rename : TheDeferredRenameList())
    if (os::EqualsNoCase(rename.m_szSource.View(), key) ||
        os::EqualsNoCase(rename.m_szSource.View(), path))
      return true;
  return false;
}

// Files whose extension starts with "tmp", below the program folder but not
// below the data folder.
void RemoveLeftoverTempFiles(const std::string& folder, const std::string& dataFolder) {
  if (os::EqualsNoCase(folder, dataFolder)) return;
  std::vector<os::FindData> entries;
  if (os::FindFiles(JoinPath(folder, "*"), &entries) != os::kOk) return;
  for (const os::FindData& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    // A link is nobody's temporary file, and what it points to is not below
    // the program folder.
    if (entry.attributes & os::kAttrReparsePoint) continue;
    std::string path = JoinPath(folder, entry.name);
    if (entry.attributes & os::kAttrDirectory) {
      RemoveLeftoverTempFiles(path, dataFolder);
      continue;
    }
    std::size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos || entry.name.compare(dot + 1, 3, "tmp") != 0) continue;
    if (WaitsForRestart(path)) continue;
    if (os::DeleteFile(path) == os::kOk) LogMessage(kLogDbg, kLogFile, "%s", path.c_str());
  }
}

}  // namespace

std::string ChooseTempBase(std::string_view name, bool create, std::uint32_t* error) {
  if (error) *error = 0;
  std::string base;
  if (!os::GetEnvironment("TEMP", &base) && !os::GetEnvironment("TMP", &base)) {
    // An unset variable stays in the text unexpanded, which is how the comparison detects it.
    std::string drive = os::ExpandEnvironment("%SYSTEMDRIVE%");
    base = drive != "%SYSTEMDRIVE%" ? drive + "\\TEMP" : "C:\\TEMP";
  }
  base = os::ExpandEnvironment(base);
  if (!os::DirectoryExists(base)) {
    // The fallback base is created even when create is false. If that fails, the base path is
    // returned with the error, while a failure further down returns an empty string.
    base = "C:\\TEMP";
    std::uint32_t made = CreateDirectoryTree(base);
    if (made != 0) {
      if (error) *error = made;
      return base;
    }
  }
  std::string path = name.empty() ? base : JoinPath(base, name);
  if (create && !os::DirectoryExists(path)) {
    std::uint32_t made = CreateDirectoryTree(path);
    if (made != 0) {
      if (error) *error = made;
      return {};
    }
    GrantEveryoneFullAccess(path);
  }
  return path;
}

std::uint32_t CreateSetupTemp() {
  SGW32P& sg = TheSettings();
  SetupTempState& state = State();
  if (!sg.m_strTempFolder.empty()) return 0;
  std::string folder = UniqueFolder();
  // The path stays in the settings even when creation fails; createdFolder is what later permits
  // RemoveSetupTemp to delete the folder.
  sg.m_strTempFolder = folder;
  std::uint32_t made = CreateDirectoryTree(folder);
  if (made == 0 || made == 183) {
    state.createdFolder = true;
  } else {
    LogMessage(kLogMin, kLogFile, "Error while creating folder: %s (0x%08X)", folder.c_str(), made);
  }
  state.lockPath = JoinPath(folder, kLockName);
  os::Error error;
  // Write access held in State makes the probe of HeldByRunningSetup fail in another setup, so the
  // handle must stay open until RemoveSetupTemp.
  state.lock =
      os::File::Open(state.lockPath, os::FileAccess::kReadWrite, os::FileDisposition::kCreateAlways,
                     os::kShareRead | os::kShareWrite, &error);
  state.programFolder = sg.ExpandPath("%ROPATH%");
  LogMessage(kLogMin, kLogFile, "Using temp: %s (%dM free)", folder.c_str(),
             static_cast<int>(GetDiskFreeBytes(folder) / 1048576));
  return 0;
}

void RemoveStaleSetupTemps() {
  SetupTempState& state = State();
  state.mayRemoveStale = true;
  RemoveFoldersOfOtherRuns(TheSettings().m_strTempFolder, false);
}

void RemoveSetupTemp() {
  SetupTempState& state = State();
  SGW32P& sg = TheSettings();
  // The open lock file would keep the folder from being removed, so it is closed and deleted
  // first.
  if (state.lock.IsOpen()) {
    state.lock.Close();
    (void)os::DeleteFile(state.lockPath);
  }
  if (state.createdFolder && !sg.m_strTempFolder.empty())
    (void)RemoveTree(sg.m_strTempFolder, "*.*", true, true);
  if (state.mayRemoveStale) RemoveFoldersOfOtherRuns(sg.m_strTempFolder, true);
  if (state.createdFolder && !state.programFolder.empty())
    RemoveLeftoverTempFiles(state.programFolder, sg.ExpandPath("%RWPATH%"));
  // Cleared so that a second call deletes nothing more.
  state.createdFolder = false;
  state.mayRemoveStale = false;
}
