// The Windows steps of the process chain that belong to the product's
// services, drivers and resident components, its registrations, its shell
// integration and its configuration defaults, gathered for the chain. The
// services, drivers and registrations have headers of their own.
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

// Shortcuts and shell integration (shell_integration.cpp; the shortcut
// operations themselves, RemoveProgramGroup and DeleteDesktopShortcut among
// them, in winops/shortcuts.h).
// The product's links for all users, then its shell registration; 0.
std::uint32_t InstallShortcutsAndHelp();
// The context-menu handler (unless setup.ini's "UseCtxMenu" is 0) and, on
// the NT line, the tray program's start at logon; 0.
std::uint32_t RegisterShellIntegration();
// RegisterShellIntegration for an installation older than the 64-bit shell
// extension on 64-bit Windows; 0.
std::uint32_t RefreshShellIntegration();
// The Start-menu groups and desktop links of earlier versions; 0.
std::uint32_t RemoveEarlierShortcuts();
// The end of the product's removal from the registry at uninstallation: the
// context-menu handler, the tray program's start value, the Start-menu group
// and the desktop links; 0.
std::uint32_t RemoveShellIntegration();
// The screen saver copied into the native system folder, when the program
// part is requested and the registration of the installed files gave 0; a
// failure is logged, never returned. From the new file: one whose
// replacement waits for the restart is copied from its replacement.
std::uint32_t CopyScreenSaver(std::uint32_t registrationResult);
// The product's access list on the screen saver of the native system folder
// (with the file-system redirection off, so not on its 32-bit namesake),
// when it is there; the result of RestrictFileAccess, 0 when it is not.
std::uint32_t RestrictScreenSaverAccess();

// Configuration defaults (config_defaults.cpp): vorda4.ini's defaults at an
// installation, with oem.ini; the newer build's keys when update packages
// are installed. Both 0.
std::uint32_t WriteInstallDefaults();
std::uint32_t WriteUpdateDefaults();
