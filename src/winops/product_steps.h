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
#include "winops/registration.h"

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
