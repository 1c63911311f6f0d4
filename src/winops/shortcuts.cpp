/*
 * Finds a shell folder in the registry, joins a group or link name to it, and saves or deletes the
 * file there. Desktop and Start menu calls go through DesktopFolder or GroupFolder, which log and
 * return an empty string when the registry gives no full path; their callers test for that before
 * they touch the disk. The creating calls then share CreateShortcut. No folder is remembered
 * between calls, so a removal finds its link only with the same group, name and flags as the
 * creation.
 */
#include "winops/shortcuts.h"

#include "log/setup_log.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/shell.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"

namespace {

constexpr const char* kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr std::uint32_t kFolderCapacity = 260;

// An all-users request on the 9x line gets the current user's folder.
os::Error ShellFolder(const char* commonValue, const char* userValue, bool allUsers,
                      std::string* out, std::uint32_t capacity) {
  // Root and value name switch together: a "Common ..." value is read only under the local
  // machine, a user value only under the current user.
  if (allUsers && TheSettings().OsIs(OS_NT))
    return GetRegString(os::RegRoot::kLocalMachine, kShellFolders, commonValue, out, capacity,
                        false);
  return GetRegString(os::RegRoot::kCurrentUser, kShellFolders, userValue, out, capacity, false);
}

// A shell folder the links may go into: a full path. Anything else would put
// them, or take them away, relative to the current folder.
bool IsKnownFolder(const std::string& folder) {
  // The size test comes first so that indexes 1 and 2 exist. "C:\" just passes; "C:" and "C:temp"
  // fail because they depend on the drive's current folder. An empty string fails both tests, so a
  // missing value needs no check of its own.
  return (folder.size() >= 3 && folder[1] == ':' && folder[2] == '\\') ||
         folder.rfind("\\\\", 0) == 0;
}

std::string DesktopFolder(bool allUsers, const char* step) {
  // The getter's error is dropped because the text itself decides: a failed read and a relative
  // path end in the same log line.
  std::string folder;
  (void)GetDesktopFolder(&folder, kFolderCapacity, allUsers);
  if (IsKnownFolder(folder)) return folder;
  LogMessage(kLogMin, kLogFile, "%s: the %s desktop folder is unknown", step,
             allUsers ? "common" : "user's");
  return {};
}

std::string GroupFolder(std::string_view group, bool allUsers, bool programs, const char* step) {
  std::string folder;
  (void)GetStartMenuFolder(&folder, kFolderCapacity, allUsers, programs);
  // Checked before the join: callers look only for an empty result, and a group name joined to an
  // empty folder could hide the failure.
  if (IsKnownFolder(folder)) return JoinPath(folder, group);
  LogMessage(kLogMin, kLogFile, "%s: the %s %s folder is unknown", step,
             allUsers ? "common" : "user's", programs ? "programs" : "Start menu");
  return {};
}

}  // namespace

os::Error GetDesktopFolder(std::string* out, std::uint32_t capacity, bool allUsers) {
  return ShellFolder("Common Desktop", "Desktop", allUsers, out, capacity);
}

os::Error GetStartMenuFolder(std::string* out, std::uint32_t capacity, bool allUsers,
                             bool programs) {
  // `programs` picks the pair of values, ShellFolder picks one of the pair. With both flags set,
  // NT reads "Common Programs" and 9x reads "Programs".
  return programs ? ShellFolder("Common Programs", "Programs", allUsers, out, capacity)
                  : ShellFolder("Common Start Menu", "Start Menu", allUsers, out, capacity);
}

os::Error CreateShortcut(std::string_view folder, std::string_view file, std::string_view arguments,
                         std::string_view workingFolder, std::string_view linkPath,
                         std::string_view iconPath, const char* description) {
  const std::string linkFolder = FolderOf(linkPath);
  os::Error result = os::kOk;
  // A link path without a backslash names no folder, so there is nothing to create and the result
  // stays kOk. A failure here does not stop the save below, which is still tried and logs its own
  // outcome.
  if (linkPath.find('\\') != std::string_view::npos) result = CreateDirectoryTree(linkFolder);
  os::ShellLink link;
  link.path = JoinPath(folder, file);
  link.arguments = arguments;
  link.workingDirectory = workingFolder;
  link.iconPath = iconPath;
  // Null and "" differ: null leaves the description unset and tells SaveShellLink so, while ""
  // counts as a description that was given.
  if (description) link.description = description;
  // A string_view need not end in a zero, which %s relies on, hence the copy.
  const std::string target(file);
  if (std::uint32_t error = os::SaveShellLink(link, description != nullptr, linkPath))
    LogMessage(kLogMin, kLogFile, "Shortcut for %s NOT installed in %s, error code: 0x%08X",
               target.c_str(), linkFolder.c_str(), error);
  else
    LogMessage(kLogVrb, kLogFile, "Shortcut for %s installed in %s", target.c_str(),
               linkFolder.c_str());
  return result;
}

os::Error CreateDesktopShortcut(std::string_view folder, std::string_view file,
                                std::string_view arguments, std::string_view workingFolder,
                                std::string_view linkName, std::string_view iconPath,
                                const char* description, bool allUsers) {
  const std::string desktop = DesktopFolder(allUsers, "CreateDesktopShortcut");
  if (!desktop.empty())
    (void)CreateShortcut(folder, file, arguments, workingFolder, JoinPath(desktop, linkName),
                         iconPath, description);
  // kOk even when the folder is unknown or the link could not be saved; the log alone tells.
  return os::kOk;
}

os::Error CreateStartMenuShortcut(std::string_view group, std::string_view folder,
                                  std::string_view file, std::string_view arguments,
                                  std::string_view workingFolder, std::string_view linkName,
                                  std::string_view iconPath, const char* description, bool allUsers,
                                  bool programs) {
  // The group is part of the link path, so CreateShortcut makes its folder on first use.
  const std::string groupFolder = GroupFolder(group, allUsers, programs, "CreateStartMenuShortcut");
  if (!groupFolder.empty())
    (void)CreateShortcut(folder, file, arguments, workingFolder, JoinPath(groupFolder, linkName),
                         iconPath, description);
  return os::kOk;
}

std::string StartMenuGroupFolder(std::string_view group, bool allUsers, bool programs) {
  return GroupFolder(group, allUsers, programs, "StartMenuGroupFolder");
}

bool DeleteDesktopShortcut(std::string_view linkName, bool allUsers) {
  const std::string desktop = DesktopFolder(allUsers, "DeleteDesktopShortcut");
  // The empty test must stay on the left: it keeps DeleteFile from getting a bare link name, which
  // would be looked up in the current folder.
  return !desktop.empty() && os::DeleteFile(JoinPath(desktop, linkName)) == os::kOk;
}

bool DeleteStartMenuEntry(std::string_view group, std::string_view fileName, bool allUsers,
                          bool programs) {
  const std::string groupFolder = GroupFolder(group, allUsers, programs, "DeleteStartMenuEntry");
  return !groupFolder.empty() && os::DeleteFile(JoinPath(groupFolder, fileName)) == os::kOk;
}

os::Error RemoveProgramGroup(std::string_view group, bool allUsers, bool programs) {
  const std::string groupFolder = GroupFolder(group, allUsers, programs, "RemoveProgramGroup");
  // An unknown shell folder counts as success, so that RemoveTree does not run its "*.*" mask on
  // an empty path.
  if (groupFolder.empty()) return os::kOk;
  return RemoveTree(groupFolder, "*.*", false, false);
}

// The old file goes first because profile writes replace single keys and would leave its other
// entries in place. The results of all three steps are dropped.
os::Error CreateInternetShortcut(std::string_view path, std::string_view baseAddress,
                                 std::string_view address) {
  (void)RemoveFile(path, true, false, false);
  (void)os::WriteProfileString(path, "DEFAULT", "BASEURL", baseAddress);
  (void)os::WriteProfileString(path, "InternetShortcut", "URL", address);
  return os::kOk;
}
