// The product's registrations in Windows: the entry in the list of
// installed programs, its COM servers and the shared-library counts of its
// libraries, file types, application path, event-log source, the copy of an
// administrator's settings, the protection of its files, the extensions for
// mail clients, the script-scanner hook, and their removal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class BitSet;

std::uint32_t WriteUninstallInfo();
// The uninstallation's removal of the product's keys and registrations.
std::uint32_t RemoveProductRegistration();

// Registers the installed files of the selection: `currentBefore` (null
// during an installation) holds the files that were current before this
// run, which are left as they are.
std::uint32_t RegisterInstalledFiles(const BitSet* currentBefore);
// Before the files of the selection are placed: notes the shared libraries
// that are there already without a count, whose owner then counts as a user
// when the product counts them.
void NoteUncountedSharedLibraries();
// Unregisters the files of the selection (uninstallation) or of the
// components no longer selected (change).
std::uint32_t UnregisterRemovedFiles();

std::uint32_t RegisterComServer(std::string_view path, bool deferred, std::string_view entryName);
std::uint32_t RegisterComServer64(std::string_view path, bool deferred, std::string_view entryName);
std::uint32_t UnregisterComServer(std::string_view path, bool force);
std::uint32_t UnregisterComServer64(std::string_view path);
std::uint32_t AddSharedDllRef(std::string_view path);
std::uint32_t ReleaseSharedDllRef(std::string_view path);

std::uint32_t WriteProductKeyValues();
// File types, application path, event-log source, "OemBundle".
std::uint32_t WriteProductRegistrations();
std::uint32_t ProtectProductFiles(std::string_view folder);
std::uint32_t CopyAdminSettings();

std::uint32_t InstallMailClientExtension();
std::uint32_t RemoveMailClientExtension();
std::uint32_t ClearOutlookExtensionCache();
// The folder of The Bat! mail client (empty when it is not installed).
std::uint32_t FindTheBatFolder(std::string* folder, std::uint32_t capacity);
std::uint32_t InstallTheBatPlugin(std::string_view programFolder);
std::uint32_t RemoveTheBatPlugin(bool removeFile);

std::uint32_t RefreshScriptScannerHook();
std::uint32_t RemoveScriptScannerHook();

// Removes the product's entry of that class from the Security Center
// ("AntiVirusProduct", "AntiSpywareProduct"); a missing entry is no error.
std::int32_t RemoveSecurityCenterEntries(std::string_view instanceGuid);
