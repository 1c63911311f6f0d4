#include "updlink/program_folder.h"

#include <cstdint>

#include "os/ini.h"
#include "os/library.h"
#include "os/registry.h"

namespace updlink {
namespace {

// A string value of the product key, read only after a first query has shown
// that it exists and fits; a value that does not fit is no folder.
bool ReadFolderValue(const os::RegKey& key, std::string_view name, std::string* folder) {
  std::uint32_t type = 0, size = 0;
  if (key.QueryValue(name, &type, nullptr, &size) != os::kOk) return false;
  if ((type != os::kRegSz && type != os::kRegExpandSz) || size > kMaxPath) return false;
  char buffer[kMaxPath + 1] = {};
  size = kMaxPath;
  if (key.QueryValue(name, &type, buffer, &size) != os::kOk) return false;
  *folder = std::string(buffer);  // up to the terminator, which the buffer always has
  return !folder->empty();
}

// The folder above the one the library was loaded from (the library lives in
// the setup folder).
std::string FolderAboveLibrary() {
  std::string path = os::ModulePathOf(reinterpret_cast<const void*>(&FolderAboveLibrary));
  for (int cut = 0; cut < 2; ++cut) {
    std::size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos) return {};
    path.resize(slash);
  }
  return path;
}

}  // namespace

std::string OemName(const char* oem) { return oem ? std::string(oem) : std::string(); }

std::string ProductKey(std::string_view oem) {
  if (oem.empty()) return "Software\\Merak Software\\Vorda\\4.0";
  return "Software\\Merak Software\\Vorda\\" + std::string(oem) + "\\4.0";
}

bool SetupPath(const std::string& programFolder, std::string_view name, std::string* path) {
  *path = programFolder + "\\setup\\" + std::string(name);
  return path->size() < kMaxPath;
}

bool FindProgramFolder(std::string_view oem, std::string* folder) {
  folder->clear();
  std::string provisional = FolderAboveLibrary(), ini;
  if (!provisional.empty() && SetupPath(provisional, "setup.ini", &ini) &&
      os::GetProfileInt(ini, "Common", "ZeroFootprint", 0) != 0) {
    *folder = provisional;
    return true;
  }
  os::RegKey key;
  if (os::RegKey::Open(os::RegRoot::kLocalMachine, ProductKey(oem), os::kKeyQueryValue, &key) !=
      os::kOk)
    return false;
  return ReadFolderValue(key, "Vorda4ProgramFolder", folder) ||
         ReadFolderValue(key, "Vorda4ProgramPath", folder);
}

}  // namespace updlink
