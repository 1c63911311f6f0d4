// The Windows steps of the process chain that belong to the product's
// services, drivers and resident components, its registrations, its shell
// integration and its configuration defaults. The services, drivers and
// registrations have headers of their own; the shell and configuration
// steps that this build does not carry yet log one line saying so and
// succeed, so that the chain around them runs whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Services.
#include "winops/services.h"

// Drivers and resident components.
#include "winops/drivers.h"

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
