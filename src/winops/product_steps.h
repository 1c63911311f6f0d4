// The Windows steps of the process chain that belong to the product's
// services, drivers and resident components, its registrations, its shell
// integration and its configuration defaults. This build does not carry
// them yet: each step logs one line saying so and succeeds, so that the
// chain around them runs whole. The steps that answer a question answer as
// on a machine where the thing asked for is absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Services.
#include "winops/services.h"

// Drivers and resident components.
std::uint32_t InstallResidentComponents(bool selected);
std::uint32_t RemoveResidentComponents(bool selected);
std::uint32_t InstallFileSystemDrivers();
std::uint32_t RemoveOldSystemLibraries();
std::uint32_t RemoveNetworkShieldDriver();
// Whether the product's self-protection driver answers.
bool IsSelfProtectionActive();

// Registration.
std::uint32_t CopyAdminSettings();
std::uint32_t WriteProductRegistrations(bool install);
std::uint32_t CleanProductRegistry();
std::uint32_t RegisterInstalledFiles();
std::uint32_t UnregisterRemovedFiles();
std::uint32_t WriteUninstallInfo(bool install);
std::uint32_t ProtectProductFiles();
void ClearOutlookExtensionCache();
std::uint32_t UnregisterComServer(std::string_view path);
std::uint32_t ReleaseSharedDllRef(std::string_view path);
// The folder of The Bat! mail client; empty when it is not installed.
std::string FindTheBatFolder();

// Shortcuts and shell integration.
std::uint32_t InstallShortcutsAndHelp();
std::uint32_t RefreshShellIntegration();
std::uint32_t RemoveEarlierShortcuts();
std::uint32_t InstallScreenSaver();
std::uint32_t RemoveProgramGroup(std::string_view name);
std::uint32_t DeleteDesktopShortcut(std::string_view name);

// Configuration defaults.
std::uint32_t WriteInstallDefaults();
std::uint32_t WriteUpdateDefaults();
