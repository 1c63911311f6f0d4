#include "winops/product_steps.h"

#include "log/setup_log.h"

namespace {

std::uint32_t NotInThisBuild(const char* step) {
  LogMessage(kLogVrb, kLogSystem, "%s: not part of this build", step);
  return 0;
}

}  // namespace


std::uint32_t InstallResidentComponents(bool) {
  return NotInThisBuild("InstallResidentComponents");
}
std::uint32_t RemoveResidentComponents(bool) { return NotInThisBuild("RemoveResidentComponents"); }
std::uint32_t InstallFileSystemDrivers() { return NotInThisBuild("InstallFileSystemDrivers"); }
std::uint32_t RemoveOldSystemLibraries() { return NotInThisBuild("RemoveOldSystemLibraries"); }
std::uint32_t RemoveNetworkShieldDriver() { return NotInThisBuild("RemoveNetworkShieldDriver"); }
bool IsSelfProtectionActive() { return NotInThisBuild("IsSelfProtectionActive") != 0; }

std::uint32_t CopyAdminSettings() { return NotInThisBuild("CopyAdminSettings"); }
std::uint32_t WriteProductRegistrations(bool) {
  return NotInThisBuild("WriteProductRegistrations");
}
std::uint32_t CleanProductRegistry() { return NotInThisBuild("CleanProductRegistry"); }
std::uint32_t RegisterInstalledFiles() { return NotInThisBuild("RegisterInstalledFiles"); }
std::uint32_t UnregisterRemovedFiles() { return NotInThisBuild("UnregisterRemovedFiles"); }
std::uint32_t WriteUninstallInfo(bool) { return NotInThisBuild("WriteUninstallInfo"); }
std::uint32_t ProtectProductFiles() { return NotInThisBuild("ProtectProductFiles"); }
void ClearOutlookExtensionCache() { (void)NotInThisBuild("ClearOutlookExtensionCache"); }
std::uint32_t UnregisterComServer(std::string_view) {
  return NotInThisBuild("UnregisterComServer");
}
std::uint32_t ReleaseSharedDllRef(std::string_view) {
  return NotInThisBuild("ReleaseSharedDllRef");
}
std::string FindTheBatFolder() {
  (void)NotInThisBuild("FindTheBatFolder");
  return {};
}

std::uint32_t InstallShortcutsAndHelp() { return NotInThisBuild("InstallShortcutsAndHelp"); }
std::uint32_t RefreshShellIntegration() { return NotInThisBuild("RefreshShellIntegration"); }
std::uint32_t RemoveEarlierShortcuts() { return NotInThisBuild("RemoveEarlierShortcuts"); }
std::uint32_t InstallScreenSaver() { return NotInThisBuild("InstallScreenSaver"); }
std::uint32_t RemoveProgramGroup(std::string_view) { return NotInThisBuild("RemoveProgramGroup"); }
std::uint32_t DeleteDesktopShortcut(std::string_view) {
  return NotInThisBuild("DeleteDesktopShortcut");
}

std::uint32_t WriteInstallDefaults() { return NotInThisBuild("WriteInstallDefaults"); }
std::uint32_t WriteUpdateDefaults() { return NotInThisBuild("WriteUpdateDefaults"); }
