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

// What setup itself keeps in the setup folder beside the file table's files:
// its state, its logs and the summary, the packages and descriptions, the
// server definitions with their last good copy, the interface library, the
// staged and the private copies of the setup program, the reboot signal, the
// copied self-extracting package, the administrator files of the
// additional-files list (the folder "admin", %ADMINPATH%, is setup's), and
// what a killed write left beside its file or what waits under its staging
// name (".new") for the restart. Anything else there is somebody
// else's.
const char* const kSetupFolderFiles[] = {"setup.ini",
                                         "setup.log",
                                         "SetupDbg.log",
                                         "summary.txt",
                                         "reboot*.txt",
                                         "*.vpu",
                                         "servers.def",
                                         "servers_mirror.def",
                                         "*.lkg",
                                         "addfiles_ed_std.def",
                                         "updlink.dll",
                                         "updlink.ovr",
                                         "setup.ovr",
                                         "vorda.setup",
                                         "vorda??.setup",
                                         "*.tmp",
                                         "*.new",
                                         "Sfx\\vorda.setup",
                                         "admin\\*"};
// The data files setup names: the virus database with its replacement
// waiting for the restart, the news page, the response file, the product's
// configuration, the copy of the log, the spooled submissions, and what a
// killed write or the rights test left.
const char* const kDataFolderFiles[] = {"400.vps*",         "Bulletin.htm*", "mrkResp.dat",
                                        "mrkResp1.dat",     "vorda4.ini",    "Log\\Setup.log",
                                        "spool\\suspic\\*", "*.tmp"};
// In the install folder beside the file table's files: temporary names of
// files placed there (a killed installation leaves them) and the rights
// test's file.
const char* const kInstallFolderFiles[] = {"*.tmp"};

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

// A name against a pattern of "*" and "?", ignoring case. The listing's own
// matching is not enough: it also matches the 8.3 alias ("*.vpu" finds
// "notes.vpubak" by "NOTES~1.VPU").
bool Matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || os::EqualsNoCase(pattern.substr(p, 1), name.substr(n, 1)))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether a folder between `root` and `path` (both excluded) is a link: what
// lies behind it is not the product's.
bool ThroughLink(std::string_view root, std::string_view path) {
  for (std::string folder = Parent(path); folder.size() > root.size() && IsWithin(folder, root);
       folder = Parent(folder))
    if (IsReparsePoint(folder)) return true;
  return false;
}

// Folders by their lower-case form, so that each is tried once.
using FolderSet = std::map<std::string, std::string>;

// The subfolders of `root` down to `folder`.
void AddFolders(std::string_view root, std::string folder, FolderSet* folders) {
  for (; folder.size() > root.size() && IsWithin(folder, root); folder = Parent(folder))
    folders->emplace(Lower(folder), folder);
}

// Removes the files of `root` that the names (with patterns) give; the
// subfolders they name go to `folders`.
std::uint32_t RemoveNamedFiles(std::string_view root, const std::vector<std::string>& names,
                               FolderSet* folders) {
  std::uint32_t result = 0;
  for (const std::string& name : names) {
    const std::size_t slash = name.rfind('\\');
    const std::string folder =
        slash == std::string::npos ? std::string(root) : JoinPath(root, name.substr(0, slash));
    const std::string mask = slash == std::string::npos ? name : name.substr(slash + 1);
    AddFolders(root, folder, folders);
    if (!IsDirectory(folder) || ThroughLink(root, JoinPath(folder, mask))) continue;
    std::vector<os::FindData> entries;
    (void)os::FindFiles(JoinPath(folder, mask), &entries);
    for (const os::FindData& entry : entries) {
      if ((entry.attributes & os::kAttrDirectory) || !Matches(mask, entry.name)) continue;
      const std::string path = JoinPath(folder, entry.name);
      LogMessage(kLogNrm, kLogFile, "Removing file: %s", path.c_str());
      if (os::Error error = RemoveFile(path, true, true, false)) result = error;
    }
  }
  return result;
}

std::vector<std::string> Names(const char* const* first, const char* const* last) {
  return std::vector<std::string>(first, last);
}

// Tries the folders deepest first, so that a parent comes after its
// children; none of `kept`.
void RemoveEmptyFolders(const FolderSet& folders, const std::vector<std::string>& kept) {
  std::vector<std::string> ordered;
  for (const auto& entry : folders) {
    const std::string& folder = entry.second;
    const bool keep = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      return os::EqualsNoCase(k, folder);
    });
    if (!keep) ordered.push_back(folder);
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : ordered) (void)RemoveFolderIfEmpty(folder);
}

}  // namespace

bool RemoveFolderIfEmpty(std::string_view folder) {
  if (!IsDirectory(folder)) return true;
  if (IsReparsePoint(folder)) return false;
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
  const std::string setup = sg.ExpandPath("%SETUPPATH%");
  const std::string data = sg.ExpandPath("%RWPATH%");
  const std::uint32_t before = sg.FoldersBeforeInstall();
  std::uint32_t result = 0;
  FolderSet folders;
  for (const FileEntry& file : FileTable()) {
    const std::string path = sg.ExpandPath(file.m_pszFolder, file.m_pszName);
    const bool inside = IsWithin(path, install);
    // A file marked to be kept stays where it is shared with the system (the
    // accessibility library the product brings where Windows lacks it);
    // in the product's own folder it goes with the folder.
    const bool kept = (file.m_dwFlags & kFileKeep) && !inside;
    if (inside) AddFolders(install, Parent(path), &folders);
    if (kept || (inside && ThroughLink(install, path))) continue;
    if (FileExists(path) && !IsDirectory(path)) {
      LogMessage(kLogNrm, kLogFile, "Removing file: %s", path.c_str());
      if (os::Error error = RemoveFile(path, true, true, false)) result = error;
    }
  }
  // What setup made for itself in its own folders.
  const struct {
    const std::string& root;
    std::vector<std::string> names;
  } own[] = {{setup, Names(std::begin(kSetupFolderFiles), std::end(kSetupFolderFiles))},
             {data, Names(std::begin(kDataFolderFiles), std::end(kDataFolderFiles))},
             {install, Names(std::begin(kInstallFolderFiles), std::end(kInstallFolderFiles))}};
  for (const auto& [root, names] : own) {
    if (!IsDirectory(root) ||
        (IsWithin(root, install) && ThroughLink(install, JoinPath(root, "x"))))
      continue;
    if (std::uint32_t error = RemoveNamedFiles(root, names, &folders)) result = error;
    AddFolders(install, root, &folders);
  }
  // The folders the installation found stay, also when they are empty now.
  std::vector<std::string> kept;
  if (before & kSetupFolderBefore) kept.push_back(setup);
  if (before & kDataFolderBefore) kept.push_back(data);
  RemoveEmptyFolders(folders, kept);
  if (before & kInstallFolderBefore) {
    LogMessage(kLogNrm, kLogFile, "Uninstall: %s was there before the installation, it stays",
               install.c_str());
  } else if (!RemoveFolderIfEmpty(install)) {
    LogMessage(kLogNrm, kLogFile, "Uninstall: %s holds files that are not the product's, it stays",
               install.c_str());
  } else if (os::EqualsNoCase(install, sg.ExpandPath("%PRGFILES%\\Merak Software\\Vorda4"))) {
    // The maker's folder of the default place, once no other product of
    // the maker is in it.
    (void)RemoveFolderIfEmpty(Parent(install));
  }
  return result;
}

std::uint32_t RemoveKnownFiles(std::string_view folder, const std::vector<std::string>& names) {
  if (!IsDirectory(folder)) return 0;
  FolderSet folders;
  std::uint32_t result = RemoveNamedFiles(folder, names, &folders);
  RemoveEmptyFolders(folders, {});
  (void)RemoveFolderIfEmpty(folder);
  return result;
}
