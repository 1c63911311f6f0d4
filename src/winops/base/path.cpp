/*
 * Builds, splits and checks Windows paths purely as text; the disk is not consulted, so a result
 * says nothing about whether a file exists. The splitting helpers look for backslashes only, while
 * the folder check also takes slashes as separators. That check passes each component to
 * IsPlainFileName, which in turn rejects device names through IsDeviceName.
 */
#include "winops/base/path.h"

#include <cctype>

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (name.empty()) return std::string(folder);
  std::string result(folder);
  // A quoted folder loses its closing quote here and gets it back behind the name, so that "C:\My
  // Dir" in quotes joined with a.exe stays one quoted path.
  if (result.back() == '"') result.pop_back();
  bool endsWithSeparator = !result.empty() && result.back() == '\\';
  bool addSeparator = !endsWithSeparator && name.front() != '\\';
  if (name.front() == ':') {
    // "C:\dir" + ":name": the name replaces the folder's last character.
    if (!result.empty()) result.pop_back();
    addSeparator = false;
  }
  if (addSeparator) result += '\\';
  result += name;
  if (result.front() == '"') result += '"';
  return result;
}

std::string PathRoot(std::string_view path) {
  std::string root;
  if (!path.empty() && path.front() == '\\') {
    // "\\server\share\rest": up to the backslash after the share name.
    std::size_t server = path.find('\\', 2);
    // For \\srv\pkg\a.txt the searches stop at 5 and 9, and the first 9 characters are \\srv\pkg.
    // Without a backslash after the share, the whole text is kept.
    std::size_t share = server == std::string_view::npos ? server : path.find('\\', server + 1);
    root = std::string(path.substr(0, share));
  } else {
    root = std::string(path.substr(0, 2));
  }
  return root + '\\';
}

std::string FolderOf(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  // The separator belongs to neither half: C:\a\b.txt splits into C:\a and b.txt. Without a
  // backslash the folder is empty and FileNameOf returns the whole text.
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string FileNameOf(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

// The system's device names, which refer to the device in every folder and
// with any extension.
bool IsDeviceName(std::string_view name) {
  // Cut at the first dot, not the last, then strip blanks: "nul .tar.gz" is compared as NUL.
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"})
    if (base == device) return true;
  // Exactly one digit from 1 to 9 counts, so COM1 is a device while COM0 and COM10 are not.
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the control character
    // test; unsigned, they pass.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
      return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsDeviceName(name);
}

bool IsRelativeSubfolder(std::string_view folder) {
  if (folder.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = folder.find_first_of("\\/", start);
    // An empty component fails the check, which rules out leading, trailing and doubled
    // separators. For the last component `end` is npos, and substr cuts the huge count down to
    // what is left.
    if (!IsPlainFileName(folder.substr(start, end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}
