#include "winops/install_folder.h"

#include "os/dialog.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "winops/base/registry_ops.h"

std::string NormalizePathSeparators(std::string_view path, std::size_t capacity) {
  if (capacity == 0) return {};
  if (path.size() > capacity - 1) path = path.substr(0, capacity - 1);
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // A lead byte of the ANSI code page takes its trail byte along, which
    // may look like a separator.
    if (os::IsLeadByte(c) && i + 1 < path.size()) {
      out += c;
      out += path[++i];
      continue;
    }
    if (c == '/') c = '\\';
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out += c;
  }
  return out;
}

namespace {

std::string WithBackslash(std::string folder) {
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

}  // namespace

bool IsValidInstallFolder(std::string_view path) {
  if (path.size() < 4) return false;
  // The Windows folder itself as well as everything below it.
  const std::string windows = WithBackslash(os::WindowsDirectory());
  if (os::StartsWithNoCase(path, windows) ||
      os::EqualsNoCase(WithBackslash(std::string(path)), windows))
    return false;
  std::string programFiles;
  if (GetRegString(os::RegRoot::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion",
                   "ProgramFilesDir", &programFiles, 260, false) == os::kOk &&
      !programFiles.empty() && os::EqualsNoCase(path, programFiles))
    return false;
  std::string profile;
  if (os::GetEnvironment("USERPROFILE", &profile) && !profile.empty() &&
      os::StartsWithNoCase(path, profile))
    return false;
  // A network path is no fixed drive.
  const bool network = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
  if (network && !TheSettings().m_bIgnoreDriveType) return false;
  return true;
}

std::uint32_t DisplayPathOf(std::string_view path, std::string* out) {
  *out = std::string(path);
  return 0;
}

bool BrowseForFolder(std::uintptr_t owner, std::string_view caption, std::string_view title,
                     std::string* out, bool networkRoot, std::string_view initial) {
  return os::BrowseForFolder(owner, caption, title, initial, networkRoot, out);
}
