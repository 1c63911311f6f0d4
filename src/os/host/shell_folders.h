// The special folders of the emulated Windows: where a Windows of the
// machine's version keeps the user's and all users' desktop, Start menu and
// profile. The machine's seed writes them as the "Shell Folders" values,
// SHGetSpecialFolderPath answers with them.
#pragma once

#include <string>

#include "os/host/machine.h"

namespace os::host {

// The folder of a CSIDL on this machine, empty when its Windows has none
// (the 9x line keeps no all-users folders and knows no profile folder).
std::string SpecialFolderOf(const MachineSettings& settings, int csidl);

// The values of "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell
// Folders" of the user (HKEY_CURRENT_USER) and of the machine.
struct ShellFolderValue {
  const char* name;
  int csidl;
};
inline constexpr ShellFolderValue kUserShellFolders[] = {{"Desktop", 0x10},
                                                         {"Personal", 0x05},
                                                         {"AppData", 0x1A},
                                                         {"Start Menu", 0x0B},
                                                         {"Programs", 0x02}};
inline constexpr ShellFolderValue kCommonShellFolders[] = {
    {"Common Desktop", 0x19}, {"Common Start Menu", 0x16}, {"Common Programs", 0x17}};

}  // namespace os::host
