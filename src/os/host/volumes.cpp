// Drives, volumes and reparse points of the emulated machine. Each drive
// letter with a folder in the machine root (and Z:, the host's own files) is
// a volume named as Wine names them, "Volume{00000000-0000-0000-0000-
// 0000000000XX}" with XX the letter's code; <root>/volumes/{GUID} holds the
// volumes without a letter. A host symbolic link is a reparse point: one to
// a volume's root a mount point, one to another folder a junction, any
// other a symbolic link.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "os/host/machine.h"
#include "os/shell.h"
#include "os/text.h"

namespace os {
namespace {

using host::Machine;

struct Volume {
  char letter = 0;   // 0 for a volume without a drive letter
  std::string guid;  // "{...}", lower case
  std::string host;  // its root folder
};

std::string LetterGuid(char letter) {
  char text[48];
  std::snprintf(text, sizeof text, "{00000000-0000-0000-0000-0000000000%02x}",
                static_cast<unsigned>(std::toupper(static_cast<unsigned char>(letter))));
  return text;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every volume in the order of their device numbers: the lettered ones by
// letter, then the others by name.
std::vector<Volume> Volumes() {
  const Machine& machine = Machine::Get();
  std::vector<Volume> volumes;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const std::string host = letter == 'z' ? "/" : machine.Root() + "/" + std::string(1, letter);
    if (letter == 'z' || IsFolder(host) || machine.Settings().driveTypes.count(letter))
      volumes.push_back({letter, LetterGuid(letter), host});
  }
  std::vector<std::string> names;
  if (DIR* dir = ::opendir((machine.Root() + "/volumes").c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] == '{') names.push_back(ToLower(entry->d_name));
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    volumes.push_back({0, name, machine.Root() + "/volumes/" + name});
  return volumes;
}

// "a/b/../c" without its "." and ".." components.
std::string Lexical(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::uint32_t GetDriveType(std::string_view rootText) {
  std::string root(rootText);
  for (char& c : root)
    if (c == '/') c = '\\';
  if (root.rfind("\\\\?\\", 0) == 0) root.erase(0, 4);
  if (root.empty()) root = Machine::Get().CurrentDirectory().substr(0, 3);
  if (root.size() > 7 && EqualsNoCase(root.substr(0, 7), "Volume{")) {
    std::size_t close = root.find('}');
    if (close == std::string::npos || close + 1 < root.size() - 1) return kDriveNoRootDir;
    std::string guid = ToLower(root.substr(6, close - 5));
    for (const Volume& volume : Volumes())
      if (volume.guid == guid) return kDriveFixed;
    return kDriveNoRootDir;
  }
  if (root.rfind("\\\\", 0) == 0) {
    // A share: "\\server\share\" and nothing after it.
    std::size_t server = root.find('\\', 2);
    std::size_t share = server == std::string::npos ? server : root.find('\\', server + 1);
    if (server == std::string::npos || server == 2 || share == server + 1 ||
        (share != std::string::npos && share + 1 != root.size()))
      return kDriveNoRootDir;
    Machine::HostPath resolved = Machine::Get().Resolve(root);
    return resolved.valid && IsFolder(resolved.path) ? kDriveRemote : kDriveNoRootDir;
  }
  if (root.size() < 2 || root[1] != ':' || !std::isalpha(static_cast<unsigned char>(root[0])) ||
      root.size() > 3 || (root.size() == 3 && root[2] != '\\'))
    return kDriveNoRootDir;
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(root[0])));
  const auto& types = Machine::Get().Settings().driveTypes;
  if (auto it = types.find(letter); it != types.end()) return it->second;
  if (letter == 'z' || IsFolder(Machine::Get().Root() + "/" + std::string(1, letter)))
    return kDriveFixed;
  return kDriveNoRootDir;
}

std::uint32_t GetLogicalDrives() {
  std::uint32_t mask = 0;
  for (const Volume& volume : Volumes())
    if (volume.letter) mask |= 1u << (volume.letter - 'a');
  return mask;
}

Error QueryDosDevice(std::u16string_view name16, std::u16string* device) {
  const std::string name = ToLower(FromUtf16(name16));
  const std::vector<Volume> volumes = Volumes();
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const Volume& volume = volumes[i];
    const bool byLetter = volume.letter && name == std::string(1, volume.letter) + ":";
    if (byLetter || name == "volume" + volume.guid) {
      *device = ToUtf16("\\Device\\HarddiskVolume" + std::to_string(i + 1));
      return kOk;
    }
  }
  return kErrorFileNotFound;
}

Error ReadReparsePoint(std::u16string_view path16, ReparsePoint* point) {
  const Machine& machine = Machine::Get();
  Machine::HostPath resolved = machine.Resolve(FromUtf16(path16));
  if (!resolved.valid) return kErrorInvalidName;
  struct stat st;
  if (::lstat(resolved.path.c_str(), &st) != 0) {
    std::string folder = resolved.path.substr(0, resolved.path.find_last_of('/'));
    return IsFolder(folder.empty() ? "/" : folder) ? kErrorFileNotFound : kErrorPathNotFound;
  }
  if (!S_ISLNK(st.st_mode)) return kErrorNotAReparsePoint;
  std::string target(static_cast<std::size_t>(st.st_size) + 256, '\0');
  ssize_t length = ::readlink(resolved.path.c_str(), target.data(), target.size());
  if (length < 0) return kErrorNotAReparsePoint;
  target.resize(static_cast<std::size_t>(length));
  if (target.empty() || target[0] != '/')
    target = resolved.path.substr(0, resolved.path.find_last_of('/')) + "/" + target;
  target = Trimmed(Lexical(target));
  *point = ReparsePoint();
  for (const Volume& volume : Volumes()) {
    if (volume.letter != 'z' && Trimmed(volume.host) == target) {
      point->tag = kReparseTagMountPoint;
      point->substituteName = ToUtf16("\\??\\Volume" + volume.guid + "\\");
      return kOk;
    }
  }
  const std::string windows = machine.WindowsPathOf(target);
  point->tag = IsFolder(target) ? kReparseTagMountPoint : kReparseTagSymlink;
  point->substituteName = ToUtf16("\\??\\" + windows);
  point->printName = ToUtf16(windows);
  return kOk;
}

}  // namespace os
