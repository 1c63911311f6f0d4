#include "winops/install_folder.h"

#include <cctype>

#include "log/setup_log.h"
#include "os/file.h"
#include "os/registry.h"
#include "os/shell.h"
#include "os/system.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/file_ops.h"

namespace {

constexpr os::Error kErrorBadArguments = 160;
constexpr os::Error kErrorReparseTagMismatch = 4393;
constexpr os::Error kErrorNotFound = 1168;
constexpr std::size_t kJunctionCapacity = 8192;
constexpr int kJunctionDepth = 4;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool EqualsNoCase16(std::u16string_view a, std::u16string_view b) {
  return os::EqualsNoCase(os::FromUtf16(a), os::FromUtf16(b));
}

// `folder` and `name` with one backslash between them.
std::u16string Join16(const std::u16string& folder, std::u16string_view name) {
  if (folder.empty() || folder.back() == u'\\') return folder + std::u16string(name);
  return folder + u'\\' + std::u16string(name);
}

bool IsVistaOrLater(const SGW32P& sg) { return sg.OsIs(OS_NT) && sg.m_osvi.major >= 6; }

// The name Windows shows for a folder entry, from its localized resource or
// its display name; false when neither gives one.
bool ShownName(os::ShellNames& names, const std::u16string& path, std::u16string* name) {
  if (names.HasLocalizedName()) {
    std::u16string module;
    int id = 0;
    if (names.LocalizedName(path, &module, &id) == 0) {
      if (id == 0) {
        *name = module;
        return true;
      }
      const std::u16string expanded = os::ToUtf16(os::ExpandEnvironment(os::FromUtf16(module)));
      if (os::LoadStringFromModule(expanded, static_cast<std::uint32_t>(id), name) == os::kOk)
        return true;
    }
  }
  return names.HasDisplayName() && names.DisplayName(path, name) == 0;
}

// The entry of `folder` that Windows shows under the name `shown`.
bool FindShownEntry(os::ShellNames& names, const std::u16string& folder, std::u16string_view shown,
                    std::u16string* real, std::uint32_t* attributes) {
  std::vector<os::FindData> entries;
  if (os::FindFiles(os::FromUtf16(Join16(folder, u"*.*")), &entries) != os::kOk) return false;
  for (const os::FindData& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::u16string path = Join16(folder, os::ToUtf16(entry.name));
    std::u16string name;
    if (ShownName(names, path, &name) && EqualsNoCase16(name, shown)) {
      *real = path;
      *attributes = entry.attributes;
      return true;
    }
  }
  return false;
}

// "\\?\" and the drive path with "/" turned into "\", "." components taken
// out and ".." components resolved against the one before them.
std::u16string LongForm(std::u16string_view path) {
  std::u16string out = std::u16string(path.substr(0, 2)) + u'\\';
  std::vector<std::u16string> parts;
  std::size_t pos = 3;
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::u16string part(path.substr(pos, end - pos));
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? u"\\" : u"") + parts[i];
  return u"\\\\?\\" + out;
}

// Without trailing backslashes, a root ("C:\", "\\server\share\") kept whole.
std::string Trimmed(std::string path) {
  const std::size_t root = PathRoot(path).size();
  while (path.size() > root && path.back() == '\\') path.pop_back();
  return path;
}

bool IsAtOrBelow(const std::string& path, const std::string& folder) {
  const std::string base = Trimmed(folder);
  if (base.empty()) return false;
  return os::EqualsNoCase(path, base) ||
         os::StartsWithNoCase(path, base.back() == '\\' ? base : base + "\\");
}

// Every component that exists in its long form, the rest as written.
std::string LongNames(const std::string& path) {
  std::string head = Trimmed(path), tail;
  const std::string root = PathRoot(head);
  while (!head.empty()) {
    std::string found = os::GetLongPathName(head);
    if (!found.empty()) return tail.empty() ? found : JoinPath(found, tail);
    if (head.size() <= root.size()) break;
    const std::string folder = FolderOf(head);
    tail = tail.empty() ? FileNameOf(head) : JoinPath(FileNameOf(head), tail);
    head = folder.size() < root.size() ? root : folder;
  }
  return path;
}

// The real path of a folder: full, in long names, its display names and
// junctions resolved, without trailing backslashes. kErrorFilenameTooLong
// (with the full path in `out`) when it does not fit the install folder's
// field.
os::Error RealFolder(std::string_view path, std::string* out) {
  const std::string full = LongNames(os::GetFullPathName(path));
  std::string display;
  os::Error error = DisplayPathOf(full, &display);
  *out = Trimmed(error == kErrorFilenameTooLong ? full : display);
  return error == kErrorFilenameTooLong || out->size() >= kInstallFolderCapacity
             ? kErrorFilenameTooLong
             : os::kOk;
}

// Whether the folder can be written: a file made there and taken away, or,
// for a folder that is not there yet, its first missing folder made below
// the nearest one that is, and taken away again.
os::Error ProbeWritable(const std::string& folder) {
  if (os::DirectoryExists(folder)) {
    std::string probe;
    if (os::Error error = os::GetTempFileName(folder, "vst", &probe)) return error;
    (void)os::DeleteFile(probe);
    return os::kOk;
  }
  std::string missing = folder;
  for (;;) {
    std::string parent = FolderOf(missing);
    if (parent.empty()) break;
    if (parent.size() == 2 && parent[1] == ':') parent += '\\';
    if (os::DirectoryExists(parent) || parent.size() < PathRoot(folder).size()) break;
    missing = FolderOf(missing);
  }
  if (os::Error error = os::CreateDirectory(missing)) return error;
  (void)os::RemoveDirectory(missing);
  return os::kOk;
}

}  // namespace

std::string NormalizePathSeparators(std::string_view path, std::size_t capacity) {
  std::string out;
  if (capacity == 0) return out;
  path = path.substr(0, capacity - 1);
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (os::IsLeadByte(c) && i + 1 < path.size()) {
      out += c;
      out += path[++i];
      continue;
    }
    if (c == '/') c = '\\';
    // A network path keeps its two leading backslashes.
    if (c == '\\' && !out.empty() && out.back() == '\\' && !(out.size() == 1 && i == 1)) continue;
    out += c;
  }
  return out;
}

int PathRootLength(std::u16string_view path, std::size_t* length, std::uint32_t* driveType) {
  *length = 0;
  if (path.empty()) return -1;
  // Through the next backslash at or after `from`, or the whole text.
  auto through = [&](std::size_t from) {
    std::size_t at = path.find(u'\\', from);
    return at == std::u16string_view::npos ? path.size() : at + 1;
  };
  int prefix = 0;
  if (StartsWith(path, u"\\\\?\\")) {
    prefix = 4;
    const std::u16string_view unc = path.substr(4, 4);
    if (unc.size() == 4 && EqualsNoCase16(unc.substr(0, 3), u"UNC") && unc[3] == u'\\') {
      prefix = 8;
      std::size_t server = path.find(u'\\', 8);
      *length = server == std::u16string_view::npos ? path.size() : through(server + 1);
    } else {
      *length = through(4);
    }
  } else if (StartsWith(path, u"\\\\.\\")) {
    prefix = 4;
    if (path.size() >= 6 && IsLetter(path[4]) && path[5] == u':')
      *length = path.size() > 6 && path[6] == u'\\' ? 7 : 6;
    else
      *length = path.size();
  } else if (StartsWith(path, u"\\\\")) {
    std::size_t server = path.find(u'\\', 2);
    *length = server == std::u16string_view::npos ? path.size() : through(server + 1);
  } else if (path.size() >= 2 && IsLetter(path[0]) && path[1] == u':') {
    *length = path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  } else {
    std::size_t at = 0;
    while (at < path.size() && !IsSeparator(path[at])) ++at;
    *length = at < path.size() ? at + 1 : path.size();
  }
  if (driveType) *driveType = os::GetDriveType(os::FromUtf16(path.substr(0, *length)));
  return prefix;
}

os::Error ReadJunctionTarget(std::u16string_view path, std::u16string* out, std::size_t capacity) {
  if (path.empty()) return kErrorBadArguments;
  const SGW32P& sg = TheSettings();
  if (!sg.OsIs(OS_NT) || sg.m_osvi.major < 4) return os::kErrorCallNotImplemented;
  const bool drivePath =
      path.size() >= 3 && IsLetter(path[0]) && path[1] == u':' && IsSeparator(path[2]);
  os::ReparsePoint point;
  if (os::Error error =
          os::ReadReparsePoint(drivePath ? LongForm(path) : std::u16string(path), &point))
    return error;
  if (point.tag != os::kReparseTagMountPoint) return kErrorReparseTagMismatch;
  if (point.substituteName.size() >= capacity) return os::kErrorInsufficientBuffer;
  *out = point.substituteName;
  if (!StartsWith(*out, u"\\??\\") || !EqualsNoCase16(out->substr(4, 7), u"Volume{")) return 0;
  // A mounted volume is named by a drive letter of the same device: the
  // first at or after the asked path's own letter, else the last before it.
  std::u16string volume = out->substr(4);
  if (!volume.empty() && volume.back() == u'\\') volume.pop_back();
  std::u16string device, letterDevice;
  bool found = false;
  if (os::QueryDosDevice(volume, &device) == os::kOk) {
    const char asked = drivePath ? static_cast<char>(std::toupper(static_cast<int>(path[0]))) : 0;
    const std::uint32_t drives = os::GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (!(drives & (1u << (letter - 'A')))) continue;
      const std::u16string name = os::ToUtf16(std::string(1, letter) + ":");
      if (os::QueryDosDevice(name, &letterDevice) != os::kOk || letterDevice != device) continue;
      *out = name;
      found = true;
      if (letter >= asked) break;
    }
  }
  if (found) return 0;
  // A volume without a drive letter has no shorter name: the folder it is
  // mounted on is the real path.
  out->clear();
  return kErrorNotFound;
}

os::Error ResolveDisplayPath(std::u16string_view path, std::u16string* out, int depth) {
  std::size_t rootLength = 0;
  if (PathRootLength(path, &rootLength, nullptr) < 0 || rootLength == 0) {
    *out = path;
    return os::kErrorInvalidName;
  }
  *out = path.substr(0, rootLength);
  if (IsSeparator(out->back())) out->pop_back();
  *out += u'\\';
  std::u16string_view rest = path.substr(rootLength);
  while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
  const bool trailing = !rest.empty() && IsSeparator(rest.back());
  const bool shell = IsVistaOrLater(TheSettings());
  os::ShellNames names;
  os::Error result = os::kOk;
  std::size_t pos = 0;
  while (pos < rest.size() && result == os::kOk) {
    std::size_t end = pos;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::u16string_view component = rest.substr(pos, end - pos);
    pos = end < rest.size() ? end + 1 : end;
    if (component.empty()) continue;
    std::u16string candidate = Join16(*out, component);
    os::Error error = os::kOk;
    std::uint32_t attributes = os::GetFileAttributes(os::FromUtf16(candidate), &error);
    if (attributes == os::kInvalidAttributes &&
        !(shell && (names.HasLocalizedName() || names.HasDisplayName()) &&
          FindShownEntry(names, *out, component, &candidate, &attributes))) {
      *out = candidate;
      result = error ? error : os::kErrorFileNotFound;
      break;
    }
    if (!(attributes & os::kAttrReparsePoint)) {
      *out = candidate;
      continue;
    }
    std::u16string target;
    os::Error junction = ReadJunctionTarget(candidate, &target, kJunctionCapacity);
    if (junction == kErrorNotFound) {
      *out = candidate;
    } else if (junction != os::kOk) {
      *out = candidate;
      result = junction;
    } else {
      if (StartsWith(target, u"\\??\\")) target.erase(0, 4);
      if (depth > 0)
        result = ResolveDisplayPath(target, out, depth - 1);
      else
        *out = target;
    }
  }
  if (result != os::kOk && pos < rest.size()) {
    if (out->empty() || out->back() != u'\\') *out += u'\\';
    *out += rest.substr(pos);
  }
  // The path keeps its last backslash, also where the walk stopped at its
  // last component.
  if (trailing && !out->empty() && out->back() != u'\\') *out += u'\\';
  return result;
}

os::Error DisplayPathOf(std::string_view path, std::string* out) {
  const SGW32P& sg = TheSettings();
  if (!sg.OsIs(OS_NT) || !sg.OsAtLeast(4, 1)) {
    *out = path;
    return os::kOk;
  }
  std::u16string resolved;
  const os::Error result = ResolveDisplayPath(os::ToUtf16(path), &resolved, kJunctionDepth);
  std::string text = os::FromUtf16(resolved);
  if (text.size() >= kInstallFolderCapacity) {
    *out = path;
    return kErrorFilenameTooLong;
  }
  *out = std::move(text);
  return result;
}

bool IsValidInstallFolder(std::string_view path) {
  const SGW32P& sg = TheSettings();
  std::string folder;
  (void)RealFolder(path, &folder);
  if (folder.size() < 4 || os::EqualsNoCase(folder, Trimmed(PathRoot(folder)))) return false;
  if (IsAtOrBelow(folder, os::WindowsDirectory())) return false;
  // Program Files and Common Files of the 64-bit and the 32-bit world.
  for (RegView view : {RegView::k64, RegView::k32}) {
    for (const char* value : {"ProgramFilesDir", "CommonFilesDir"}) {
      std::string system;
      if (GetRegString(os::RegRoot::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion",
                       value, &system, 260, false, view) == os::kOk &&
          !system.empty() && os::EqualsNoCase(folder, Trimmed(system)))
        return false;
    }
  }
  // The user's profile and what is below it, and the folder of the profiles.
  std::string profile;
  if (os::GetSpecialFolderPath(os::kCsidlProfile, &profile) && !profile.empty()) {
    if (IsAtOrBelow(folder, profile)) return false;
    const std::string profiles = FolderOf(Trimmed(profile));
    if (!profiles.empty() && os::EqualsNoCase(folder, profiles)) return false;
  }
  return sg.m_bIgnoreDriveType || os::GetDriveType(PathRoot(folder)) == os::kDriveFixed;
}

bool BrowseForFolder(std::uintptr_t owner, std::string_view caption, std::string_view title,
                     std::string* out, bool networkRoot, std::string_view initial) {
  os::FolderBrowserRequest request;
  request.owner = owner;
  request.caption = caption;
  request.title = title;
  request.networkRoot = networkRoot;
  if (!initial.empty()) {
    const std::string root = PathRoot(initial);
    request.initial = initial;
    if (request.initial.size() > root.size()) {
      while (request.initial.size() > root.size() && request.initial.back() == '\\')
        request.initial.pop_back();
    } else {
      request.initial = root;
    }
  }
  return os::BrowseForFolder(request, out);
}

os::Error CheckInstallFolder(SGW32P& sg, std::uint32_t* messageId) {
  const std::string typed = NormalizePathSeparators(sg.m_strInstallFolder);
  std::string folder;
  if (RealFolder(typed, &folder) != os::kOk) {
    LogMessage(kLogMin, kLogFile, "CheckInstallFolder: '%s' is too long for an install folder",
               typed.c_str());
    *messageId = 2251;
    return kErrorFilenameTooLong;
  }
  if (!IsValidInstallFolder(folder)) {
    LogMessage(kLogMin, kLogFile, "CheckInstallFolder: '%s' cannot take the product",
               folder.c_str());
    *messageId = 2256;
    return os::kErrorDirectory;
  }
  const std::uint32_t attributes = os::GetFileAttributes(folder);
  if (attributes != os::kInvalidAttributes && !(attributes & os::kAttrDirectory)) {
    LogMessage(kLogMin, kLogFile, "CheckInstallFolder: a file is in the way of '%s'",
               folder.c_str());
    *messageId = 2251;
    return os::kErrorDirectory;
  }
  if (os::Error error = ProbeWritable(folder)) {
    LogMessage(kLogMin, kLogFile, "CheckInstallFolder: '%s' cannot be written, error 0x%08X",
               folder.c_str(), error);
    *messageId = 2251;
    return error;
  }
  if (folder != sg.m_strInstallFolder)
    LogMessage(kLogNrm, kLogFile, "CheckInstallFolder: '%s' is '%s'", sg.m_strInstallFolder.c_str(),
               folder.c_str());
  sg.m_strInstallFolder = folder;
  *messageId = 0;
  return os::kOk;
}
