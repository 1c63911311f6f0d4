// The registry structures several steps share: startup entries, the hives
// of every user profile, the virtual device driver list of the DOS
// subsystem, application paths and shell context-menu handlers. Each call
// opens and closes its keys; log lines use the category "registry".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/registry.h"

// A value under "...\CurrentVersion\Run" (or "RunOnce") whose data is the
// program's quoted 8.3 path, a blank and the arguments.
os::Error CreateStartupEntry(os::RegRoot root, std::string_view valueName, std::string_view program,
                             std::string_view arguments, bool runOnce, bool log);
bool DeleteStartupEntry(os::RegRoot root, std::string_view valueName, bool runOnce);

// The registry of one user: a profile of the profile list (its hive file
// loaded below HKEY_USERS as "Qv_" + the profile's name; a logged-on user's
// hive, loaded already, opened where the system loaded it), or without a
// profile the default user (flag set) or HKEY_CURRENT_USER. `loadedName`
// receives the name the caller unloads (RegKey::UnloadHive) when it is not
// empty. A closed key when the user's registry cannot be opened.
os::RegKey OpenUserHive(const char* profileName, const os::RegKey& profileList, bool defaultUser,
                        std::string* loadedName);
// DeleteRegKeyTree of the path in the registry of every profile, of the
// current user and of the default user.
void DeleteKeyInAllUserHives(std::string_view keyPath);

// The "VDD" list of the DOS subsystem's virtual device drivers (HKEY_LOCAL_
// MACHINE, key "VirtualDeviceDrivers" of the control set), on the NT line
// only (elsewhere nothing happens).
os::Error AddToVDDs(std::string_view path);
// Removes every entry that ends with `text` (ignoring case).
bool RemoveFromVDDs(std::string_view text);
// Tidies registry data in place: no zero bytes around it; a multi-string
// ends with two zero bytes and holds no empty strings, anything else ends
// with one zero byte and holds none inside. The length used (a multi-string
// with both terminators, 2 for an empty list), never above `bufferSize`.
std::uint32_t NormalizeMultiString(char* buffer, std::uint32_t type, std::uint32_t dataLength,
                                   std::uint32_t bufferSize);

// "App Paths" of HKEY_LOCAL_MACHINE: "Path" and the default value.
os::Error AddAppPath(std::string_view folder, std::string_view program, bool log);
// Removes the registration only when it points to that folder.
os::Error RemoveAppPath(std::string_view folder, std::string_view program, bool log);

// A context-menu handler for all files and folders, in the 64-bit view on
// 64-bit Windows, with a 32-bit library too when `library32` is given.
os::Error RegisterContextMenuHandler(std::string_view name, std::string_view classId,
                                     std::string_view library, bool log, const char* library32);
void UnregisterContextMenuHandler(std::string_view name, std::string_view classId);
