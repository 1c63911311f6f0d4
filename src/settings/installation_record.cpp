// What an installation records before it makes anything: the product's
// folders that were there before it, and the installed state itself.
#include <string>

#include "log/setup_log.h"
#include "os/file.h"
#include "os/registry.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "winops/base/registry_ops.h"

namespace {

constexpr auto kHklm = os::RegRoot::kLocalMachine;
constexpr const char* kFoldersBefore = "FoldersBeforeInstall";

}  // namespace

void SGW32::RecordInstallation() {
  if (m_bZeroFootprint) return;
  std::uint32_t there = 0;
  if (os::PathExists(m_strInstallFolder)) there |= kInstallFolderBefore;
  if (os::PathExists(ExpandPath("%SETUPPATH%"))) there |= kSetupFolderBefore;
  if (os::PathExists(ExpandPath("%RWPATH%"))) there |= kDataFolderBefore;
  std::string folder;
  const bool sameFolder =
      GetRegString(kHklm, m_strProductKey, "Vorda4ProgramFolder", &folder, 260, false) == os::kOk &&
      os::EqualsNoCase(folder, m_strInstallFolder);
  std::uint32_t recorded = 0;
  if (sameFolder &&
      GetRegDword(kHklm, m_strProductKey, kFoldersBefore, &recorded, false) == os::kOk) {
    // An earlier installation into this folder that failed or was killed
    // made some of them: those are the product's.
    there &= recorded;
  } else if (sameFolder && m_nOldVersion >= 0) {
    // Installed by a build that recorded nothing: its folders are the
    // product's, as an uninstallation without a record takes them.
    there = 0;
  }
  LogMessage(kLogNrm, kLogGeneral, "RecordInstallation: %s, folders there before: 0x%X",
             m_strInstallFolder.c_str(), there);
  SetRegDword(kHklm, m_strProductKey, kFoldersBefore, there, true);
  if (m_nOldVersion < 0)
    (void)SaveRegistry();
  else
    SetRegString(kHklm, m_strProductKey, "Vorda4ProgramFolder", m_strInstallFolder, true);
}

std::uint32_t SGW32::FoldersBeforeInstall() const {
  std::uint32_t recorded = 0;
  if (m_bZeroFootprint ||
      GetRegDword(kHklm, m_strProductKey, kFoldersBefore, &recorded, false) != os::kOk)
    return 0;
  return recorded;
}
