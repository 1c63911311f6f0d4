// The product in the shell: its Start-menu group, its desktop link, its
// context-menu handler, the tray program's start at logon and its screen
// saver in the native system folder; their removal, and that of the links
// of earlier versions.
#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/text.h"
#include "product/configuration_tables.h"
#include "product/part_names.h"
#include "product/product.h"
#include "product/product_tables.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/product_steps.h"
#include "winops/registry_structures.h"
#include "winops/security_ops.h"
#include "winops/shortcuts.h"

namespace {

constexpr const char* kGroup = "vorda! Antivirus";
constexpr const char* kLink = "vorda! Antivirus.lnk";
constexpr const char* kHandler = "vorda";
constexpr const char* kTrayValue = "vorda!";
constexpr const char* kScreenSaver = "VordaSS.scr";
// The first setup build whose shell extension has its 64-bit library.
constexpr std::int32_t kFirstBuildWith64BitShell = 731;

std::string InProgramFolder(const SGW32P& sg, const char* file) {
  return JoinPath(sg.m_strInstallFolder, file);
}

// The maker's web site for the run's language.
const char* WebSite(const SGW32P& sg) {
  const std::uint16_t language = sg.m_wLanguage == 3082 ? 0x040A : sg.m_wLanguage;
  for (const LanguageEntry& entry : LanguageTable())
    if (entry.m_wLanguage == language && entry.m_bCzechAddresses)
      return TheAddresses().m_pszWebCzech;
  return TheAddresses().m_pszWebInternational;
}

// The file of this run's scheduled rename onto `path`: the new content that
// replaces it at the restart. Empty when none is scheduled.
std::string PendingReplacementOf(const std::string& path) {
  const std::string asShort = ShortPathOrPath(path);
  const std::string asDestination = JoinPath(ShortPathOrPath(FolderOf(path)), FileNameOf(path));
  std::string source;
  for (const DeferredRename& rename : TheDeferredRenameList())
    if (os::EqualsNoCase(rename.m_szDestination.View(), asShort) ||
        os::EqualsNoCase(rename.m_szDestination.View(), asDestination))
      source = rename.m_szSource.View();
  return source;
}

}  // namespace

std::uint32_t InstallShortcutsAndHelp() {
  const SGW32P& sg = TheSettings();
  const std::string program = InProgramFolder(sg, "zohVorda.exe");
  (void)CreateStartMenuShortcut(kGroup, sg.m_strInstallFolder, "zohVorda.exe", "",
                                sg.m_strInstallFolder, kLink, program, "", true, true);
  std::string help, web;
  (void)sg.LoadString(22005, &help);
  if (!help.empty())
    (void)CreateStartMenuShortcut(kGroup, sg.ExpandPath("%LANGPATH%\\Help"), "help.chm", "",
                                  sg.ExpandPath("%LANGPATH%\\help"), help,
                                  sg.ExpandPath("%LANGPATH%\\Help\\help.chm"), "", true, true);
  (void)sg.LoadString(22003, &web);
  const std::string group = StartMenuGroupFolder(kGroup, true, true);
  if (!web.empty() && !group.empty())
    (void)CreateInternetShortcut(JoinPath(group, web), WebSite(sg), WebSite(sg));
  (void)CreateDesktopShortcut(sg.m_strInstallFolder, "zohVorda.exe", "", sg.m_strInstallFolder,
                              kLink, program, "", true);
  return RegisterShellIntegration();
}

std::uint32_t RegisterShellIntegration() {
  const SGW32P& sg = TheSettings();
  if (os::GetProfileInt(sg.SetupIniPath(), "Common", "UseCtxMenu", 1) != 0) {
    if (sg.OsIs(OS_AMD64)) {
      const std::string library32 = InProgramFolder(sg, "zohShell.dll");
      (void)RegisterContextMenuHandler(kHandler, kShellExtensionClassId,
                                       InProgramFolder(sg, "zohShA64.dll"), true,
                                       library32.c_str());
    } else {
      (void)RegisterContextMenuHandler(kHandler, kShellExtensionClassId,
                                       InProgramFolder(sg, "zohShell.dll"), true, nullptr);
    }
  }
  if (sg.OsIs(OS_NT))
    (void)CreateStartupEntry(os::RegRoot::kLocalMachine, kTrayValue,
                             InProgramFolder(sg, "zohDisp.exe"), "", false, true);
  return 0;
}

std::uint32_t RefreshShellIntegration() {
  const SGW32P& sg = TheSettings();
  if (sg.m_nOldVersion < kFirstBuildWith64BitShell && sg.OsIs(OS_AMD64))
    (void)RegisterShellIntegration();
  return 0;
}

std::uint32_t RemoveEarlierShortcuts() {
  (void)RemoveProgramGroup(kGroup, true, true);
  (void)RemoveProgramGroup("vorda!", true, true);
  (void)DeleteDesktopShortcut("vorda!.lnk", true);
  (void)DeleteDesktopShortcut("vorda!.lnk", false);
  return 0;
}

std::uint32_t RemoveShellIntegration() {
  UnregisterContextMenuHandler(kHandler, kShellExtensionClassId);
  // The handler's own class key, once nothing else is in it.
  for (const char* key : {"vorda\\ShellEx", "vorda"}) {
    os::RegKey opened;
    std::string name;
    if (os::RegKey::Open(os::RegRoot::kClassesRoot, key, os::kKeyRead | ViewFlags(RegView::k64),
                         &opened) == os::kOk &&
        opened.EnumKey(0, &name) == os::kErrorNoMoreItems &&
        opened.EnumValue(0, &name) == os::kErrorNoMoreItems) {
      opened.Close();
      (void)DeleteRegKeyTree64(os::RegRoot::kClassesRoot, key);
    }
  }
  // The tray program's start, which this step's registration wrote.
  (void)DeleteStartupEntry(os::RegRoot::kLocalMachine, kTrayValue, false);
  (void)RemoveProgramGroup(kGroup, true, true);
  (void)DeleteDesktopShortcut("vorda!.lnk", true);
  (void)DeleteDesktopShortcut(kLink, true);
  return 0;
}

std::uint32_t CopyScreenSaver(std::uint32_t registrationResult) {
  const SGW32P& sg = TheSettings();
  if (!(sg.m_dwRequestedParts & (1u << PART_PROGRAM)) || registrationResult != 0) return 0;
  // The screen saver where the product's files put it, when the selection
  // has it.
  const BitSet files = Product::FilesOfComponents(TheProduct().m_selection);
  const auto table = FileTable();
  std::string source;
  for (std::uint32_t f = 0; f < table.size(); ++f)
    if (files.Test(f) && os::EqualsNoCase(table[f].m_pszName, kScreenSaver))
      source = sg.ExpandPath(table[f].m_pszFolder, table[f].m_pszName);
  const std::string target = sg.ExpandPath("%SYS64%", kScreenSaver);
  // On 32-bit Windows the system folder is the native one: it is there.
  if (source.empty() || os::EqualsNoCase(source, target)) return 0;
  // A screen saver whose replacement waits for the restart is still the old
  // one: the new one is the file that replaces it then.
  if (const std::string replacement = PendingReplacementOf(source); !replacement.empty())
    source = replacement;
  if (CopyFileNative(source, target, false))
    LogConcat(kLogVrb, kLogSystem, "File copied: ", target);
  else
    LogMessage(kLogMin, kLogSystem, "Error copying file %s (0x%08X)", target.c_str(),
               os::LastError());
  return 0;
}

std::uint32_t RestrictScreenSaverAccess() {
  const std::string path = TheSettings().ExpandPath("%SYS64%", kScreenSaver);
  os::FsRedirectionOff native;
  return FileExists(path) ? RestrictFileAccess(path) : 0;
}
