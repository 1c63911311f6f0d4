#include "winops/product_steps.h"

#include "log/setup_log.h"

namespace {

// The 0 serves two readings: status functions hand it on as success, while the bool functions
// compare it with 0 and so answer false. Returning another value here would turn those answers to
// true as well as report failures.
std::uint32_t NotInThisBuild(const char* step) {
  LogMessage(kLogVrb, kLogSystem, "%s: not part of this build", step);
  return 0;
}

}  // namespace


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
