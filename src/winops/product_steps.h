// The Windows steps of the process chain that belong to the product's
// services, drivers and resident components, its registrations, its shell
// integration and its configuration defaults. The steps this build does not
// carry yet log one line saying so and succeed, so that the chain around
// them runs whole; those that answer a question answer as on a machine where
// the thing asked for is absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Services.
std::uint32_t InstallProductServices();
std::uint32_t RemoveProductServices();
std::uint32_t RemoveMailScanner();
bool IsServiceRunning(std::string_view name);
std::uint32_t StopServiceAndWait(std::string_view name);
std::uint32_t UninstallService(std::string_view name);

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
