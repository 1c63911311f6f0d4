/*
 * Writes the starting registry of an emulated machine into its database and creates the matching
 * profile folders and hive files on the host. SeedMachine inserts the two root keys first, because
 * all other paths hang below them, then adds the software keys, the system keys of the NT line,
 * the logged-on user and the other users. What it writes follows from the machine's settings.
 * Registry writes go through one Seeder, whose ok flag remembers a failure to the end, so single
 * steps are not checked and the caller gets one result.
 */
#include "os/host/seed.h"

#include <string>

#include "os/host/database.h"
#include "os/host/hive_file.h"
#include "os/host/machine.h"
#include "os/host/posix.h"
#include "os/host/registry_store.h"
#include "os/host/shell_folders.h"
#include "os/registry.h"

namespace os::host {
namespace {

// Once ok is false it stays false, and String, Dword and Hive then write nothing more.
struct Seeder {
  sqlite3* db;
  bool ok = true;

  // Returns 0 when the path cannot be created. The writers below refuse key 0, so callers can pass
  // the result on without looking at it.
  std::int64_t Key(std::int64_t root, std::string_view path) {
    std::int64_t id = CreateKeyPath(db, root, path);
    ok = ok && id != 0;
    return id;
  }
  void String(std::int64_t key, std::string_view name, std::string_view text,
              std::uint32_t type = kRegSz) {
    ok = ok && key && PutString(db, key, name, text, type);
  }
  void Dword(std::int64_t key, std::string_view name, std::uint32_t value) {
    ok = ok && key && PutDword(db, key, name, value);
  }
  // The folded name identifies the file whatever its case, while the path keeps its spelling.
  // Seeding the same file again replaces its row.
  void Hive(std::string_view file, std::int64_t key) {
    ok = ok && key &&
         Statement(db,
                   "INSERT OR REPLACE INTO reg_hives(file, path, key, system) VALUES(?, ?, ?, 1)")
             .Bind(1, FoldName(file))
             .Bind(2, file)
             .Bind(3, key)
             .Run();
  }
};

std::string ProductName(const MachineSettings& s) {
  const VersionInfo& v = s.version;
  if (!s.IsNt())
    return v.minor == 0   ? "Microsoft Windows 95"
           : v.minor < 90 ? "Microsoft Windows 98"
                          : "Microsoft Windows ME";
  if (v.major == 4) return "Microsoft Windows NT";
  if (v.major == 5 && v.minor == 0) return "Microsoft Windows 2000";
  if (v.major == 5 && v.minor == 1) return "Microsoft Windows XP";
  if (v.major == 5) return "Microsoft Windows Server 2003";
  return "Windows Vista (TM) Business";
}

// Creates a profile folder on drive C; its host path, empty when it cannot.
std::string MakeProfileFolder(const std::string& windowsPath) {
  Machine::HostPath resolved = Machine::Get().Resolve(windowsPath);
  // The path is used only if it is valid and lies in a writable place, so nothing is created
  // elsewhere on the host.
  if (!resolved.valid || !resolved.writable || !MakeHostDirectories(resolved.path)) return {};
  return resolved.path;
}

}  // namespace

// Needs the machine's settings to be loaded, and returns kErrorRegistryIo if a registry or hive
// write failed. Profile folders that cannot be made do not count as a failure.
Error SeedMachine(sqlite3* db) {
  const MachineSettings& s = Machine::Get().Settings();
  Seeder seed{db};
  // The ids are fixed here and have to agree with kMachineKeyId and kUsersKeyId, which serve as
  // roots below. Rows that are already there are kept.
  seed.ok = Statement(db,
                      "INSERT OR IGNORE INTO reg_keys(id, parent, name, folded) VALUES "
                      "(1, 0, 'MACHINE', 'MACHINE'), (2, 0, 'USER', 'USER')")
                .Run();
  const std::int64_t hklm = kMachineKeyId, hku = kUsersKeyId;
  const std::string& win = s.windowsFolder;
  const VersionInfo& v = s.version;

  // The software keys a 32-bit program reads; on 64-bit Windows both views
  // carry them, the 32-bit one below Wow6432Node.
  for (int view = 0; view < (s.Is64Bit() ? 2 : 1); ++view) {
    bool wow = view == 1;
    std::string software = wow ? "Software\\Wow6432Node" : "Software";
    std::string programFiles = wow ? "C:\\Program Files (x86)" : "C:\\Program Files";
    seed.Key(hklm, software + "\\Classes");
    std::int64_t current = seed.Key(hklm, software + "\\Microsoft\\Windows\\CurrentVersion");
    seed.String(current, "ProgramFilesDir", programFiles);
    seed.String(current, "CommonFilesDir", programFiles + "\\Common Files");
    // Only the 64-bit view names both program folders; in the 32-bit view the plain values already
    // point to the x86 ones.
    if (s.Is64Bit() && !wow) {
      seed.String(current, "ProgramFilesDir (x86)", "C:\\Program Files (x86)");
      seed.String(current, "CommonFilesDir (x86)", "C:\\Program Files (x86)\\Common Files");
    }
    // The registered owner belongs beside the product name: below "Windows NT" on the NT line,
    // below "Windows" otherwise.
    std::int64_t owner = current;
    if (s.IsNt()) {
      std::int64_t nt = seed.Key(hklm, software + "\\Microsoft\\Windows NT\\CurrentVersion");
      seed.String(nt, "CurrentVersion", std::to_string(v.major) + "." + std::to_string(v.minor));
      seed.String(nt, "CurrentBuildNumber", std::to_string(v.build));
      if (!v.servicePack.empty()) seed.String(nt, "CSDVersion", v.servicePack);
      seed.String(nt, "ProductName", ProductName(s));
      seed.String(nt, "SystemRoot", win);
      owner = nt;
    } else {
      seed.String(current, "ProductName", ProductName(s));
      // Before NT the high half of the build number repeats the version, so it is masked off: 4.10
      // with build 0x040A08AE gives "4.10.2222".
      seed.String(current, "VersionNumber",
                  std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                      std::to_string(v.build & 0xFFFF));
    }
    seed.String(owner, "RegisteredOwner", s.registeredOwner);
    seed.String(owner, "RegisteredOrganization", s.registeredOrganization);
    std::int64_t ie = seed.Key(hklm, software + "\\Microsoft\\Internet Explorer");
    seed.String(ie, "Version", "6.0.2900.2180");
    // The shell: the folders of all users (NT line) and the keys every
    // Windows has for the programs started at logon and the shell's
    // extensions.
    std::int64_t common =
        seed.Key(hklm, software + "\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    for (const ShellFolderValue& value : kCommonShellFolders) {
      std::string folder = SpecialFolderOf(s, value.csidl);
      // A folder without a path on this system gets neither a value nor a directory.
      if (folder.empty()) continue;
      seed.String(common, value.name, folder);
      MakeProfileFolder(folder);
    }
    seed.Key(hklm, software + "\\Microsoft\\Windows\\CurrentVersion\\Run");
    seed.Key(hklm, software + "\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved");
    seed.Key(hklm, software + "\\Classes\\*\\shellex\\ContextMenuHandlers");
    seed.Key(hklm, software + "\\Classes\\Folder\\shellex\\ContextMenuHandlers");
    seed.Key(hklm, software + "\\Classes\\CLSID");
  }

  if (s.IsNt()) {
    std::int64_t control = seed.Key(hklm, "System\\CurrentControlSet\\Control\\Windows");
    seed.Dword(control, "CSDVersion", s.servicePackNumber);
    std::int64_t options = seed.Key(hklm, "System\\CurrentControlSet\\Control\\ProductOptions");
    seed.String(options, "ProductType", s.productType);
  }

  // The logged-on user: a profile in the profile list and its hive, loaded
  // below HKEY_USERS under the user's SID (that is HKEY_CURRENT_USER).
  std::string profile = s.ProfileFolder();
  // The hive's row names the file by its Windows path; the key it is tied to is created next.
  std::string hiveFile = profile + (s.IsNt() ? "\\NTUSER.DAT" : "\\USER.DAT");
  std::int64_t user = seed.Key(hku, s.userSid);
  seed.Key(user, "Software");
  seed.Hive(hiveFile, user);
  std::int64_t defaultUser = seed.Key(hku, ".DEFAULT");
  seed.Key(defaultUser, "Software");
  seed.Hive(win + (s.IsNt() ? "\\system32\\config\\DEFAULT" : "\\USER.DAT"), defaultUser);
  if (s.IsNt()) {
    bool vista = v.major >= 6;
    std::int64_t list =
        seed.Key(hklm, "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
    // The drive stays a variable, so the type has to be kRegExpandSz for readers to expand it.
    seed.String(list, "ProfilesDirectory",
                vista ? "%SystemDrive%\\Users" : "%SystemDrive%\\Documents and Settings",
                kRegExpandSz);
    std::int64_t entry = seed.Key(list, s.userSid);
    // Cuts off the drive, so the profile path has to begin with a letter and a colon:
    // "C:\Users\Ann" becomes "%SystemDrive%\Users\Ann".
    std::string image = "%SystemDrive%" + profile.substr(2);
    seed.String(entry, "ProfileImagePath", image, kRegExpandSz);
    seed.Dword(entry, "Flags", 0);
    seed.Dword(entry, "State", 0);
  } else {
    // Before NT the profile list goes by user name, not by SID, and holds the full path.
    std::int64_t list = seed.Key(hklm, "Software\\Microsoft\\Windows\\CurrentVersion\\ProfileList");
    std::int64_t entry = seed.Key(list, s.userName);
    seed.String(entry, "ProfileImagePath", profile);
  }
  MakeProfileFolder(profile);
  std::int64_t folders =
      seed.Key(user, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  for (const ShellFolderValue& value : kUserShellFolders) {
    std::string folder = SpecialFolderOf(s, value.csidl);
    seed.String(folders, value.name, folder);
    MakeProfileFolder(folder);
  }

  // The other users of the machine: a profile each, with a hive file that
  // RegLoadKey can load (they are not logged on).
  for (const MachineSettings::Account& account : s.otherUsers) {
    std::string folder = s.ProfileFolderOf(account.name);
    std::int64_t entry = 0;
    if (s.IsNt()) {
      entry = seed.Key(
          hklm, "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + account.sid);
      seed.String(entry, "ProfileImagePath", "%SystemDrive%" + folder.substr(2), kRegExpandSz);
      seed.Dword(entry, "Flags", 0);
    } else {
      entry = seed.Key(
          hklm, "Software\\Microsoft\\Windows\\CurrentVersion\\ProfileList\\" + account.name);
      seed.String(entry, "ProfileImagePath", folder);
    }
    std::string hostFolder = MakeProfileFolder(folder);
    // An unnamed root with a Software key below it, the same start as the logged-on user's key.
    std::vector<TreeKey> tree = {TreeKey{-1, "", {}}, TreeKey{0, "Software", {}}};
    // Without a host folder the user keeps the registry entry but gets no hive file, and seeding
    // goes on. A hive that cannot be written does make seeding fail.
    if (!hostFolder.empty())
      seed.ok = seed.ok && WriteHiveFile(hostFolder + (s.IsNt() ? "/NTUSER.DAT" : "/USER.DAT"),
                                         tree, true) == kOk;
  }
  return seed.ok ? kOk : kErrorRegistryIo;
}

}  // namespace os::host
