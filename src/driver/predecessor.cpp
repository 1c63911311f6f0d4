/*
 * Detects the older generation of the product and removes it, and compares version texts for the
 * Internet Explorer check. Detection rests on a single registry value under kPredecessorKey.
 * RemovePredecessor reads the install folder from that same key, undoes services, startup entries,
 * drivers, shortcuts and files, and deletes the key at the very end. It ignores the results of its
 * steps, so a caller learns the outcome by calling IsPredecessorInstalled again.
 */
#include "driver/predecessor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/setup_process.h"
#include "log/setup_log.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/product_removal.h"
#include "winops/product_steps.h"
#include "winops/registry_structures.h"
#include "winops/shortcuts.h"
#include "winops/system_ops.h"

namespace {

constexpr os::RegRoot kHklm = os::RegRoot::kLocalMachine;

// What the older generation installed, by name.
const std::vector<const char*> kPredecessorPrograms = {
    "v32Main.exe", "v32Scan.exe", "v32Upd.exe", "v32Mail.exe", "v32Sched.exe", "v32Conf.exe"};
// Its files, and what its programs write into its own subfolders: the
// databases, logs, quarantined files, skins and temporary files.
const std::vector<std::string> kPredecessorFiles = {
    "v32Main.exe",       "v32Scan.exe",  "v32Upd.exe", "v32Mail.exe",  "v32Sched.exe",
    "v32Conf.exe",       "v32PopWz.exe", "v32Svc.exe", "v32Ctl.ocx",   "v32Vdd.dll",
    "v32Eng.dll",        "v32Shell.dll", "v32Res.dll", "Vorda32.ini",  "Vorda32.log",
    "Uninst.exe",        "Uninst.dat",   "ReadMe.txt", "Bases\\*.dat", "Log\\*.log",
    "Quarantine\\*.qua", "Skins\\*.skn", "Temp\\*.tmp"};
// Each name serves twice in RemovePredecessor: with ".sys" added as a file in the drivers folder,
// and as the name of a service key.
const char* const kPredecessorDrivers[] = {"v32Mon", "v32Flt", "v32Tdi"};

}  // namespace

// Only the "Version" value is looked at, not the files. As the key goes last in RemovePredecessor,
// a removal cut short before that point is still detected on the next run.
bool IsPredecessorInstalled() { return RegValueExists(kHklm, kPredecessorKey, "Version"); }

std::uint32_t RemovePredecessor() {
  const SGW32P& sg = TheSettings();
  const bool nt = sg.OsIs(OS_NT);
  // The folder must be read before the key is deleted below. If it stays empty, the steps that
  // need a path are skipped and the others still run.
  std::string folder;
  (void)GetRegString(kHklm, kPredecessorKey, "ROPath", &folder, 260, true);
  LogMessage(kLogNrm, kLogGeneral, "RemovePredecessor: '%s'", folder.c_str());

  if (!folder.empty()) {
    // Its mail wizard undoes the redirection of the mail programs.
    std::string wizard = "\"" + JoinPath(folder, "v32PopWz.exe") + "\" /a-";
    if (FileExists(JoinPath(folder, "v32PopWz.exe")))
      (void)RunProcess(wizard, true, false, nullptr, true, HelperWaitLimit());
  }
  // The service has a different name on the NT line than on 9x. It is stopped before it is
  // uninstalled, and the update service is handled on NT only.
  const char* service = nt ? "Vorda32Service" : "Vorda32";
  if (IsServiceRunning(service)) (void)StopServiceAndWait(service);
  (void)UninstallService(service);
  if (nt) (void)UninstallService("Vorda32Update");
  (void)DeleteRegValue(kHklm, "SOFTWARE\\Microsoft\\Exchange\\Client\\Extensions", "vorda! 3");
  (void)ClearOutlookExtensionCache();
  (void)DeleteStartupEntry(kHklm, "Vorda32MailServer", false);
  (void)DeleteStartupEntry(os::RegRoot::kCurrentUser, "Vorda32MailServer", false);
  (void)DeleteStartupEntry(kHklm, "Vorda32", false);
  const std::string system = sg.ExpandPath("%SYS%");
  if (nt) {
    // The registration is withdrawn here while the file is still in place; the file itself goes
    // later with RemoveKnownFiles.
    if (!folder.empty()) (void)RemoveFromVDDs(JoinPath(folder, "v32Vdd.dll"));
    (void)RemoveLinesContaining(JoinPath(system, "config.nt"), "v32Dos.sys");
    // File and service key are removed independently, so a driver file that cannot be deleted does
    // not keep its key.
    for (const char* driver : kPredecessorDrivers) {
      (void)RemoveFile(JoinPath(JoinPath(system, "drivers"), std::string(driver) + ".sys"), true,
                       true, false);
      (void)DeleteRegKeyTree(kHklm, std::string("SYSTEM\\CurrentControlSet\\Services\\") + driver);
    }
  }
  DeleteKeyInAllUserHives("AppEvents\\Schemes\\Apps\\Vorda32");
  // This has to come before RemoveKnownFiles, which deletes v32Ctl.ocx, the file that is being
  // unregistered.
  if (!folder.empty()) (void)UnregisterComServer(JoinPath(folder, "v32Ctl.ocx"), false);
  (void)ReleaseSharedDllRef(JoinPath(system, "v32Cmn.dll"));
  (void)RemoveFile(JoinPath(system, "Vorda32.scr"), true, true, false);
  UnregisterContextMenuHandler("Vorda32", "{5E2A7B1C-3D44-4B6A-9E21-7C0F3A8D5B61}");
  // Its group and desktop link: all users' on the NT line, the user's on 9x.
  (void)RemoveProgramGroup("vorda! Antivirus 3", true, true);
  (void)DeleteDesktopShortcut("vorda! Antivirus 3.lnk", true);
  // Runs over the programs only, a shorter list than kPredecessorFiles, because just these have
  // their application paths removed.
  if (!folder.empty())
    for (const char* program : kPredecessorPrograms) (void)RemoveAppPath(folder, program, true);
  (void)DeleteRegValue(kHklm, "Software\\Merak Software\\Setup", "Vorda32");
  (void)DeleteRegKeyTree(kHklm, "SOFTWARE\\Classes\\Applications\\v32Main.exe");
  // Its folder may be one the user chose and keeps other files in: only
  // what the older generation put there goes, and a folder once it is empty.
  if (!folder.empty()) (void)RemoveKnownFiles(folder, kPredecessorFiles);
  (void)DeleteRegKeyTree(kHklm,
                         "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vorda! 3");
  (void)DeleteRegKeyTree(kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorda32");
  (void)DeleteRegKeyTree(os::RegRoot::kCurrentUser, kPredecessorKey);
  (void)DeleteRegKeyTree(kHklm, kPredecessorKey);
  return 0;
}

// Compares only the first two numbers, as numbers and not as text. Against 4 and 1, "4.72.3110"
// passes because 72 is at least 1, "6.0.2900" passes on its major number alone, and "4.0.1" fails.
bool VersionTextAtLeast(const char* version, std::uint32_t major, std::uint32_t minor) {
  const char* first = std::strchr(version, '.');
  // Two dots are required, so a text such as "5.5" is refused whatever its numbers are.
  const char* second = first ? std::strchr(first + 1, '.') : nullptr;
  if (!second) return false;
  // A sign is no version: "-1" reads as 0, as an absent number does.
  const long have = std::max(0L, std::strtol(version, nullptr, 10));
  // The conversion stops at the second dot, so nothing after it plays a part.
  const long haveMinor = std::max(0L, std::strtol(first + 1, nullptr, 10));
  return static_cast<unsigned long>(have) > major ||
         (static_cast<unsigned long>(have) == major &&
          static_cast<unsigned long>(haveMinor) >= minor);
}

bool IeAtLeast(std::uint32_t major, std::uint32_t minor) {
  std::string version;
  // A version that cannot be read counts as too old.
  if (GetRegString(kHklm, "Software\\Microsoft\\Internet Explorer", "Version", &version, 260,
                   false) != os::kOk)
    return false;
  return VersionTextAtLeast(version.c_str(), major, minor);
}
