// The emulated Windows machine of the host build: one folder (the machine
// root) holds its drives, its settings and its persistent state.
//
//   <root>/machine.ini   Windows version, edition, 64-bit flag, names, environment
//   <root>/c/ ...        drive C: (every drive letter is a folder of its own)
//   <root>/unc/server/share/ ...  UNC paths
//   <root>/machine.db    registry and the other persistent state (SQLite)
//
// Paths outside the root appear as drive Z:, read-only, so that the real
// machine is never written.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "os/system.h"

namespace os::host {

struct MachineSettings {
  VersionInfo version;
  std::uint16_t servicePackNumber = 0;  // high byte major, low byte minor
  std::string productType;              // "WinNT", "ServerNT", "LanmanNT"
  std::uint16_t architecture = 0;       // 0 x86, 6 IA64, 9 AMD64
  std::string windowsFolder;            // e.g. "C:\WINDOWS"
  std::string computerName;
  std::string userName;
  std::string userDomain;
  std::string userSid;
  std::uint16_t language = 1033;
  std::string registeredOwner, registeredOrganization;
  bool administrator = true;  // whether the user is an administrator ([Machine] Administrator)
  // Whether this process runs as LocalSystem, as a service program and the
  // programs it starts do (VORDA_LOCAL_SYSTEM=1): an administrator then,
  // whatever the logged-on user is.
  bool localSystem = false;
  // The emulated process environment, names compared ignoring case.
  std::map<std::string, std::string, bool (*)(const std::string&, const std::string&)> environment{
      &LessNoCase};
  // More user accounts with a profile and a hive file of their own
  // ([Users] name=SID), not logged on.
  struct Account {
    std::string name;
    std::string sid;
  };
  std::vector<Account> otherUsers;
  // Functions of the system libraries this Windows lacks besides those its
  // version lacks ([Machine] MissingFunctions=name,name).
  std::vector<std::string> missingFunctions;
  // System libraries this Windows lacks ([Machine] MissingLibraries=name,name;
  // "wininet.dll" is the only one the emulation knows to leave out).
  std::vector<std::string> missingLibraries;
  // The accounts of the network's domain ([DomainAccounts] DOMAIN\user=password)
  // and the number of bad passwords in a row that locks one out ([Domain]
  // LockoutThreshold, 0 for never).
  struct DomainAccount {
    std::string domain, user, password;
  };
  std::vector<DomainAccount> domainAccounts;
  std::uint32_t lockoutThreshold = 0;
  // Whether the volumes keep 8.3 names ([Machine] ShortNames=0 turns them off).
  bool shortNames = true;
  // The button a user in front of the emulated screen presses on every
  // message box ([Machine] MessageBoxAnswer); 0: the machine has no screen.
  // A list ("6,7") answers a process's boxes in turn, the last one repeating.
  int messageBoxAnswer = 0;
  std::vector<int> messageBoxAnswers;
  // Whether the emulated screen shows dialogs (machine.ini has [Pages]),
  // and what its user does on each dialog template's visits in turn: the
  // key is the template id, the visits are separated by "|", the actions of
  // one visit by ";" (docs/host-emulation.md).
  bool showsDialogs = false;
  std::map<std::uint32_t, std::vector<std::string>> dialogAnswers;
  // Counts the loads of machine.ini in this process: the answers of a
  // newly read machine.ini start again from their first.
  std::uint32_t generation = 0;
  // Emulated sizes of volumes ([Volumes] C=free[,total] in bytes); volumes
  // not listed report the host file system's.
  struct VolumeSize {
    std::uint64_t free = 0;
    std::uint64_t total = 0;
  };
  std::map<char, VolumeSize> volumes;
  // Drive types other than fixed ([Drives] D=removable|fixed|remote|cdrom|
  // ramdisk); a listed drive exists whether or not its folder was made.
  std::map<char, std::uint32_t> driveTypes;
  // What the user chooses in every folder browser ([Machine]
  // FolderBrowserAnswer): a folder, or nothing (the browser is cancelled).
  std::string folderBrowserAnswer;

  bool Is64Bit() const { return architecture != 0; }
  bool IsNt() const { return version.platformId == kPlatformWin32Nt; }
  // The user's profile folder, e.g. "C:\Documents and Settings\user".
  std::string ProfileFolder() const { return ProfileFolderOf(userName); }
  std::string ProfileFolderOf(std::string_view name) const;
  // Whether a function of a system library exists on this Windows
  // (GetProcAddress would find it).
  bool HasFunction(std::string_view name) const;
  // Whether a system library exists on this Windows.
  bool HasLibrary(std::string_view name) const;

  static bool LessNoCase(const std::string& a, const std::string& b);
};

class Machine {
 public:
  // The machine of this process: VORDA_MACHINE_ROOT, or a default root below
  // the user's data folder.
  static Machine& Get();
  // The host path of a file of the machine's own state, below the root
  // (e.g. "locks/x.lock"); its folder is created. A folder made once is
  // remembered for the process: every ini write takes the profile lock, and
  // making the folder's path again cost a mkdir for each of its components.
  std::string StatePath(std::string_view relative) const;
  // Forgets the folders StatePath made, for a caller that found one gone.
  void ForgetStateFolders() const;
  // Reads machine.ini again (tests change it between cases).
  void Reload();

  const std::string& Root() const { return m_root; }
  const MachineSettings& Settings() const { return m_settings; }

  // The host path of a Windows path. Components are matched ignoring case
  // against what exists; the rest keeps the case given. `writable` is false
  // for paths outside the machine (drive Z:). Relative paths are taken from
  // the emulated current folder.
  struct HostPath {
    std::string path;
    bool writable = true;
    bool valid = false;
    // What the lookup learnt of the host path on its way, so that the caller
    // need not ask again: kEntry with its lstat status, or that nothing of
    // that name is in its folder, which exists.
    enum class Found { kUnknown, kEntry, kMissingInFolder };
    Found found = Found::kUnknown;
    struct stat status {};
  };
  HostPath Resolve(std::string_view windowsPath) const;
  // The Windows path of a host path: inside the root as its drive, outside as Z:.
  std::string WindowsPathOf(std::string_view hostPath) const;

  std::string CurrentDirectory() const;
  void SetCurrentDirectory(std::string_view windowsPath);

  // Whether file-system redirection of the 32-bit program applies on this
  // thread (64-bit machines only; switched off by FsRedirectionOff).
  static bool& RedirectionDisabledOnThisThread();

 private:
  Machine();
  void Load();
  void CreateSystemFolders() const;
  std::string m_root;
  MachineSettings m_settings;
  std::string m_currentDirectory = "C:\\";
  mutable std::mutex m_mutex;
  mutable std::mutex m_stateFoldersMutex;
  mutable std::set<std::string> m_stateFolders;
};

// Writes a fresh machine.ini with the given lines of settings (section
// [Windows] and others); used by tests and the demo to describe a machine.
Error WriteMachineIni(const std::string& root, const std::string& content);

}  // namespace os::host
