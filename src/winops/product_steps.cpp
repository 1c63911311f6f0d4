#include "winops/product_steps.h"

#include "log/setup_log.h"

namespace {

std::uint32_t NotInThisBuild(const char* step) {
  LogMessage(kLogVrb, kLogSystem, "%s: not part of this build", step);
  return 0;
}

}  // namespace

std::uint32_t InstallProductServices() { return NotInThisBuild("InstallProductServices"); }
std::uint32_t RemoveProductServices() { return NotInThisBuild("RemoveProductServices"); }
std::uint32_t RemoveMailScanner() { return NotInThisBuild("RemoveMailScanner"); }
bool IsServiceRunning(std::string_view) { return NotInThisBuild("IsServiceRunning") != 0; }
std::uint32_t StopServiceAndWait(std::string_view) { return NotInThisBuild("StopServiceAndWait"); }
std::uint32_t UninstallService(std::string_view) { return NotInThisBuild("UninstallService"); }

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
