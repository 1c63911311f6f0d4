#include "winops/product_removal.h"

#include <algorithm>
#include <map>
#include <string>

#include "log/setup_log.h"
#include "os/file.h"
#include "os/text.h"
#include "product/product_tables.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Whether `path` is `folder` or lies below it (ignoring case).
bool IsWithin(std::string_view path, std::string_view folder) {
  if (path.size() < folder.size() || !os::EqualsNoCase(path.substr(0, folder.size()), folder))
    return false;
  return path.size() == folder.size() || path[folder.size()] == '\\';
}

std::string Parent(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace

bool RemoveFolderIfEmpty(std::string_view folder) {
  if (!IsDirectory(folder)) return true;
  if (os::RemoveDirectory(folder) == os::kOk) return true;
  std::vector<os::FindData> entries;
  (void)os::FindFiles(JoinPath(folder, "*"), &entries);
  for (const os::FindData& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    if (!IsPending(JoinPath(folder, entry.name), false)) return false;
  }
  // Empty once the restart has deleted what is held now.
  ScheduleOnReboot(folder, nullptr);
  return true;
}

std::uint32_t RemoveInstalledProduct() {
  const SGW32P& sg = TheSettings();
  const std::string install = sg.ExpandPath("%ROPATH%");
  std::uint32_t result = 0;
  // Folders the file table puts files in below the product's folders: the
  // deepest first, so that a parent is tried after its children.
  std::map<std::string, std::string> folders;  // by the lower-case form
  for (const FileEntry& file : FileTable()) {
    const std::string path = sg.ExpandPath(file.m_pszFolder, file.m_pszName);
    // A file marked to be kept stays where it is shared with the system (the
    // accessibility library the product brings where Windows lacks it);
    // in the product's own folder it goes with the folder.
    const bool kept = (file.m_dwFlags & kFileKeep) && !IsWithin(path, install);
    if (FileExists(path) && !IsDirectory(path) && !kept) {
      LogMessage(kLogNrm, kLogFile, "Removing file: %s", path.c_str());
      if (os::Error error = RemoveFile(path, true, true, false)) result = error;
    }
    for (std::string folder = Parent(path);
         IsWithin(folder, install) && folder.size() > install.size(); folder = Parent(folder))
      folders.emplace(Lower(folder), folder);
  }
  // What the product made for itself: packages, state, logs, the database.
  for (const char* own : {"%SETUPPATH%", "%RWPATH%"}) {
    const std::string folder = sg.ExpandPath(own);
    if (!IsDirectory(folder)) continue;
    if (os::Error error = RemoveTree(folder, "*.*", true, true)) result = error;
  }
  std::vector<std::string> ordered;
  for (const auto& [key, folder] : folders) ordered.push_back(folder);
  std::sort(ordered.begin(), ordered.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : ordered) (void)RemoveFolderIfEmpty(folder);
  if (!RemoveFolderIfEmpty(install)) {
    LogMessage(kLogNrm, kLogFile, "Uninstall: %s holds files that are not the product's, it stays",
               install.c_str());
  } else if (os::EqualsNoCase(install, sg.ExpandPath("%PRGFILES%\\Merak Software\\Vorda4"))) {
    // The maker's folder of the default place, once no other product of
    // the maker is in it.
    (void)RemoveFolderIfEmpty(Parent(install));
  }
  return result;
}

std::uint32_t RemoveKnownFiles(std::string_view folder, const std::vector<const char*>& names,
                               const std::vector<const char*>& ownFolders) {
  std::uint32_t result = 0;
  for (const char* name : names) {
    const std::string path = JoinPath(folder, name);
    if (!FileExists(path) || IsDirectory(path)) continue;
    if (os::Error error = RemoveFile(path, true, true, false)) result = error;
  }
  for (const char* own : ownFolders) {
    const std::string path = JoinPath(folder, own);
    if (!IsDirectory(path)) continue;
    if (os::Error error = RemoveTree(path, "*.*", true, true)) result = error;
  }
  (void)RemoveFolderIfEmpty(folder);
  return result;
}
