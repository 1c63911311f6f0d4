/*
 * Builds the emulated Windows machine from machine.ini and translates paths between its Windows
 * names and host files below one root folder. On first use the root is chosen, the settings are
 * loaded with defaults for whatever the ini leaves out, and the system folders are created from
 * those settings; a reload repeats the last two steps. Resolving a path normalises it, picks a
 * host base by its form, applies the 32-bit view of the system folder, and then matches components
 * against the disk ignoring case. The reverse translation works on the text alone. The current
 * folder is shared by all threads under a mutex, while the switch for system folder redirection
 * belongs to each thread.
 */
#include "os/host/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/host/folder_listing.h"
#include "os/host/posix.h"
#include "os/host/short_names.h"
#include "os/text.h"

namespace os::host {
namespace {

std::string Trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  // The carriage return is cut only at the end, where lines of a file with CRLF endings carry it.
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
    --end;
  return std::string(text.substr(begin, end - begin));
}

// machine.ini is read before the registry or the profile functions exist, so
// it has its own small reader: "[section]", "key=value", ";" comments.
using IniSections = std::map<std::string, std::map<std::string, std::string>>;
// An unreadable file gives no sections, so Load falls back to its defaults throughout. Section
// names are lowered here, but keys keep their spelling and are compared without case in Lookup.
IniSections ReadIni(const std::string& path) {
  IniSections sections;
  std::string content;
  if (!ReadHostFile(path, &content)) return sections;
  std::string section;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t eol = content.find('\n', pos);
    if (eol == std::string::npos) eol = content.size();
    std::string line = Trim(std::string_view(content).substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      // For "[Drives]" the bracket is at 7, so six characters from 1 give "drives". Without a
      // closing bracket the rest of the line is the name.
      section = ToLower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      sections[section];  // a section without keys is there too
      continue;
    }
    // The first equals sign splits the line, so a value may contain more of them. A key repeated
    // in the same spelling keeps its last value.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    sections[section][Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return sections;
}

// The section must be passed in lower case, as ReadIni stores it. A key that is present but empty
// returns the empty text, not the fallback.
std::string Lookup(const IniSections& ini, const char* section, const char* key,
                   const std::string& fallback) {
  auto s = ini.find(section);
  if (s == ini.end()) return fallback;
  for (const auto& [name, value] : s->second)
    if (EqualsNoCase(name, key)) return value;
  return fallback;
}

std::uint32_t ParseNumber(const std::string& text, std::uint32_t fallback) {
  // The fallback covers empty text only; text that is no number gives 0. Base 0 lets the prefix
  // choose: "0x10" is 16 and "010" is 8.
  if (text.empty()) return fallback;
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

// "a, b,c": the names of a comma-separated list, trimmed, empty ones left out.
std::vector<std::string> ListOf(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    std::string name = Trim(std::string_view(text).substr(pos, comma - pos));
    if (!name.empty()) names.push_back(name);
    pos = comma + 1;
  }
  return names;
}

std::string DefaultRoot() {
  // A variable that is set but empty counts as unset, here and for HOME.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::string(data) + "/vorda/machine";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/share/vorda/machine";
  return "/tmp/vorda-machine";
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Leading, trailing and doubled separators give no empty parts, so "\a\\b\" yields "a" and "b".
std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (IsSeparator(c)) {
      if (!current.empty()) parts.push_back(std::move(current));
      // A moved-from string has no specified content, so it must be cleared before the next part
      // is collected.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Windows drops trailing dots and blanks of every path component.
std::string StripTrailingDotsAndBlanks(std::string part) {
  // These two would be stripped to nothing, yet Resolve needs them to walk the path. A part of
  // three dots does become empty and is dropped there.
  if (part == "." || part == "..") return part;
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
  return part;
}

// The entry of `folder` that equals `name` ignoring case, or `name` itself.
// `name` is ANSI text; the entries are stored in UTF-8.
// `missing`: the name as written is known not to exist; `known`: the
// folder's status, when the caller has it. `*listed` tells whether the
// folder could be read.
std::string MatchEntry(const std::string& folder, const std::string& name, bool shortNames,
                       bool missing, const FolderStatus* known, bool* exists, bool* listed) {
  struct stat st;
  std::string stored = AnsiToUtf8(name);
  std::string exact = folder + "/" + stored;
  *listed = false;
  // lstat does not follow links, so a link whose target is gone still counts as an entry.
  if (!missing && ::lstat(exact.c_str(), &st) == 0) {
    *exists = true;
    return stored;
  }
  *exists = false;
  std::shared_ptr<const FolderListing> listing = ListFolder(folder, known);
  // With an unreadable folder the name is passed on as written and *listed stays false, so Resolve
  // does not claim that the entry is missing.
  if (!listing) return stored;
  *listed = true;
  std::string found = stored;
  // The map leads from the upper-case name to an index into names, which holds the spelling on
  // disk.
  if (auto it = listing->byFoldedName.find(ToUpper(name)); it != listing->byFoldedName.end()) {
    found = listing->names[it->second];
    *exists = true;
  }
  // An 8.3 alias names the entry it belongs to.
  if (!*exists && shortNames && FindByShortName(folder, name, &found)) *exists = true;
  return found;
}

}  // namespace

std::string MachineSettings::ProfileFolderOf(std::string_view name) const {
  if (!IsNt()) return windowsFolder + "\\Profiles\\" + std::string(name);
  return (version.major >= 6 ? "C:\\Users\\" : "C:\\Documents and Settings\\") + std::string(name);
}

// Names from MissingFunctions are refused on every system; the built-in list below applies to the
// 9x line only.
bool MachineSettings::HasFunction(std::string_view name) const {
  for (const std::string& missing : missingFunctions)
    if (EqualsNoCase(missing, name)) return false;
  // The security library of the 9x line lacks the access-control and LSA
  // functions; the first Windows 95 lacks GetDiskFreeSpaceExA (OSR2 added it).
  static const char* const kNtOnly[] = {"GetNamedSecurityInfoA",
                                        "SetNamedSecurityInfoA",
                                        "SetEntriesInAclA",
                                        "GetAce",
                                        "DeleteAce",
                                        "EqualSid",
                                        "AllocateAndInitializeSid",
                                        "FreeSid",
                                        "LookupAccountNameA",
                                        "LsaOpenPolicy",
                                        "LsaAddAccountRights",
                                        "LsaRemoveAccountRights",
                                        "LsaEnumerateAccountRights",
                                        "LsaNtStatusToWinError",
                                        "LsaClose",
                                        "LsaFreeMemory",
                                        "MoveFileExA"};
  if (!IsNt()) {
    for (const char* function : kNtOnly)
      if (EqualsNoCase(function, name)) return false;
    // On 9x the high word of the build holds the major and minor version, see Load, so it is
    // masked off. Version 4.0.950 is stored as 0x040003B6; its low word 950 is below 1111 and the
    // function is absent.
    if (EqualsNoCase(name, "GetDiskFreeSpaceExA") && version.minor == 0 &&
        (version.build & 0xFFFF) < 1111)
      return false;
  }
  return true;
}

bool MachineSettings::HasLibrary(std::string_view name) const {
  for (const std::string& missing : missingLibraries)
    if (EqualsNoCase(missing, name)) return false;
  return true;
}

// Strict order on the folded names: two spellings that differ only in case are neither less nor
// greater, so an ordered container using it treats them as one key.
bool MachineSettings::LessNoCase(const std::string& a, const std::string& b) {
  return ToUpper(a) < ToUpper(b);
}

// The first call runs the constructor, which reads the environment and machine.ini and creates
// folders on disk.
Machine& Machine::Get() {
  static Machine machine;
  return machine;
}

Machine::Machine() {
  const char* root = std::getenv("VORDA_MACHINE_ROOT");
  // Trailing slashes are removed after this because paths are built as root plus "/", and
  // WindowsPathOf compares that same prefix as text. A root of "/" alone is kept.
  m_root = (root && *root) ? root : DefaultRoot();
  while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
  MakeHostDirectories(m_root + "/c");
  // A program started by another of the machine inherits its current folder.
  if (const char* cwd = std::getenv("VORDA_CURRENT_DIRECTORY"); cwd && *cwd) m_currentDirectory = cwd;
  // Load must come first: the folders to create are named by the settings.
  Load();
  CreateSystemFolders();
}

// Creates the parent folder of the state file on first use and remembers it, which saves the check
// on later calls. A folder that could not be created is not remembered, so the next call tries
// again; the path is returned either way.
std::string Machine::StatePath(std::string_view relative) const {
  std::string path = m_root + "/" + std::string(relative);
  std::string folder = path.substr(0, path.find_last_of('/'));
  std::lock_guard lock(m_stateFoldersMutex);
  if (!m_stateFolders.count(folder) && MakeHostDirectories(folder)) m_stateFolders.insert(folder);
  return path;
}

// Needed when folders may have been deleted from outside, since StatePath would otherwise go on
// believing that they exist.
void Machine::ForgetStateFolders() const {
  std::lock_guard lock(m_stateFoldersMutex);
  m_stateFolders.clear();
}

void Machine::Reload() {
  std::lock_guard lock(m_mutex);
  // Both caches are dropped before anything is loaded, so that folders are looked up on disk
  // again.
  ForgetFolderListings();
  ForgetStateFolders();
  Load();
  CreateSystemFolders();
}

// The folders every Windows of this version has, so that a fresh machine
// root looks like an installed system.
void Machine::CreateSystemFolders() const {
  const MachineSettings& s = m_settings;
  std::vector<std::string> folders = {s.windowsFolder, s.windowsFolder + (s.IsNt() ? "\\system32" : "\\SYSTEM"),
                                      s.ProfileFolder()};
  // Resolve sends system32 of a 64-bit machine to this folder, so it has to be there.
  if (s.Is64Bit()) folders.push_back(s.windowsFolder + "\\SysWOW64");
  for (const char* name : {"TEMP", "ProgramFiles", "ProgramW6432", "CommonProgramFiles"}) {
    auto it = s.environment.find(name);
    if (it != s.environment.end()) folders.push_back(it->second);
  }
  // Each drive listed in the settings gets its folder, even when nothing is stored on it yet.
  for (const auto& [drive, type] : s.driveTypes) folders.push_back(std::string(1, drive) + ":\\");
  for (std::string folder : folders) {
    // Environment values can come from machine.ini and need not be drive paths, so others are
    // skipped. Drive z stands for the host's own file system, where no folders are made.
    if (folder.size() < 3 || folder[1] != ':' || std::tolower(static_cast<unsigned char>(folder[0])) == 'z')
      continue;
    for (char& c : folder)
      if (c == '\\') c = '/';
    // "C:\WINDOWS" has become "C:/WINDOWS" by now, so the drive gives "c" and the text from 2
    // gives "/WINDOWS" below the root.
    MakeHostDirectories(m_root + "/" + std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(folder[0])))) +
                        AnsiToUtf8(folder.substr(2)));
  }
  // From Vista on the profiles of the older Windows are reached through a
  // junction of that name.
  if (s.IsNt() && s.version.major >= 6) {
    struct stat st;
    const std::string legacy = m_root + "/c/Documents and Settings";
    // The relative target keeps the link working when the root is moved. lstat also sees a
    // dangling link, so an existing one is left alone.
    if (::lstat(legacy.c_str(), &st) != 0) (void)::symlink("Users", legacy.c_str());
  }
}

// Everything is gathered in a local object and moved into place at the end. The order matters
// inside: the platform decides later defaults, and the environment is built from names and folders
// read before it.
void Machine::Load() {
  IniSections ini = ReadIni(m_root + "/machine.ini");
  MachineSettings s;
  s.generation = m_settings.generation + 1;

  std::string version = Lookup(ini, "windows", "Version", "5.1.2600");
  unsigned major = 0, minor = 0, build = 0;
  // Numbers missing from the text keep their 0, so "6.1" gives build 0.
  std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &build);
  s.version.major = major;
  s.version.minor = minor;
  s.version.build = build;
  std::string platform = Lookup(ini, "windows", "Platform", major >= 5 ? "NT" : "NT");
  s.version.platformId = EqualsNoCase(platform, "9x") ? kPlatformWin32Windows : kPlatformWin32Nt;
  // Packs the version as the 9x line reports it: 4.10.2222 becomes 0x040A08AE. IsNt() can be asked
  // only once platformId is set above.
  if (!s.IsNt()) s.version.build = (major << 24) | (minor << 16) | (build & 0xFFFF);
  s.version.servicePack = Lookup(ini, "windows", "ServicePack", s.IsNt() ? "Service Pack 3" : "");
  std::string spNumber = Lookup(ini, "windows", "ServicePackNumber", s.IsNt() ? "3.0" : "");
  unsigned spMajor = 0, spMinor = 0;
  std::sscanf(spNumber.c_str(), "%u.%u", &spMajor, &spMinor);
  // Major number in the high byte, minor in the low one: "3.0" gives 0x0300.
  s.servicePackNumber = static_cast<std::uint16_t>((spMajor << 8) | (spMinor & 0xFF));
  s.productType = Lookup(ini, "windows", "ProductType", "WinNT");
  std::string arch = Lookup(ini, "windows", "Architecture", "x86");
  // These are the Windows processor architecture numbers; any other text means x86.
  s.architecture = EqualsNoCase(arch, "amd64") ? 9 : EqualsNoCase(arch, "ia64") ? 6 : 0;
  bool winnt = s.IsNt() && (major == 4 || (major == 5 && minor == 0));
  s.windowsFolder = Lookup(ini, "windows", "WindowsFolder", winnt ? "C:\\WINNT" : "C:\\WINDOWS");

  s.computerName = Lookup(ini, "machine", "ComputerName", "VORDA-PC");
  s.userName = Lookup(ini, "machine", "UserName", "user");
  // Falls back to the computer name, which must therefore be read first.
  s.userDomain = Lookup(ini, "machine", "UserDomain", s.computerName);
  s.userSid = Lookup(ini, "machine", "UserSid", "S-1-5-21-1004336348-1177238915-682003330-1000");
  // The empty fallback text makes ParseNumber supply 1033 both for a missing key and for an empty
  // one.
  s.language = static_cast<std::uint16_t>(ParseNumber(Lookup(ini, "machine", "Language", ""), 1033));
  s.registeredOwner = Lookup(ini, "machine", "RegisteredOwner", "Vorda Tester");
  s.registeredOrganization = Lookup(ini, "machine", "RegisteredOrganization", "Merak Test Lab");
  s.administrator = Lookup(ini, "machine", "Administrator", "1") != "0";
  // The environment variable overrides the ini file, and the local system account is an
  // administrator as well.
  if (const char* system = std::getenv("VORDA_LOCAL_SYSTEM"); system && std::string(system) == "1")
    s.localSystem = s.administrator = true;
  s.shortNames = Lookup(ini, "machine", "ShortNames", "1") != "0";
  const std::string answers = Lookup(ini, "machine", "MessageBoxAnswer", "");
  // Unlike ListOf, an empty entry keeps its place as 0, because the answers are positional: "6,,7"
  // gives 6, 0, 7. A comma at the very end adds nothing.
  for (std::size_t start = 0; start < answers.size();) {
    std::size_t comma = answers.find(',', start);
    if (comma == std::string::npos) comma = answers.size();
    s.messageBoxAnswers.push_back(
        static_cast<int>(ParseNumber(answers.substr(start, comma - start), 0)));
    start = comma + 1;
  }
  s.messageBoxAnswer = s.messageBoxAnswers.empty() ? 0 : s.messageBoxAnswers.front();
  s.missingFunctions = ListOf(Lookup(ini, "machine", "MissingFunctions", ""));
  s.missingLibraries = ListOf(Lookup(ini, "machine", "MissingLibraries", ""));
  if (auto accounts = ini.find("domainaccounts"); accounts != ini.end())
    for (const auto& [account, password] : accounts->second) {
      std::size_t slash = account.find('\\');
      // Both sides of the backslash need text; other keys are skipped.
      if (slash == std::string::npos || slash == 0 || slash + 1 == account.size()) continue;
      s.domainAccounts.push_back({account.substr(0, slash), account.substr(slash + 1), password});
    }
  // Without a setting the threshold is 0, with which LogonNetwork locks no account.
  s.lockoutThreshold = ParseNumber(Lookup(ini, "domain", "LockoutThreshold", ""), 0);
  s.folderBrowserAnswer = Lookup(ini, "machine", "FolderBrowserAnswer", "");
  if (auto drives = ini.find("drives"); drives != ini.end()) {
    static const char* const kTypes[] = {"unknown", "none",  "removable", "fixed",
                                         "remote",  "cdrom", "ramdisk"};
    for (const auto& [drive, type] : drives->second) {
      if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0]))) continue;
      // The index is the drive type number, so "cdrom" gives 5. Counting starts at 2, so
      // "unknown", "none" and misspelled types leave the drive without an entry.
      for (std::uint32_t t = 2; t < std::size(kTypes); ++t)
        if (EqualsNoCase(type, kTypes[t]) || (t == 4 && EqualsNoCase(type, "network")))
          s.driveTypes[static_cast<char>(std::tolower(static_cast<unsigned char>(drive[0])))] = t;
    }
  }
  if (auto pages = ini.find("pages"); pages != ini.end()) {
    // The section alone switches dialogs on, even with no keys, which is why ReadIni records empty
    // sections.
    s.showsDialogs = true;
    for (const auto& [id, visits] : pages->second) {
      std::vector<std::string>& visitAnswers = s.dialogAnswers[ParseNumber(id, 0)];
      // The "<=" keeps an empty last piece: "a||" gives "a" and two empty answers, and an empty
      // value gives one. Each piece belongs to one visit of the page, so blanks must hold their
      // place.
      for (std::size_t start = 0; start <= visits.size();) {
        std::size_t bar = visits.find('|', start);
        if (bar == std::string::npos) bar = visits.size();
        visitAnswers.push_back(Trim(std::string_view(visits).substr(start, bar - start)));
        start = bar + 1;
      }
    }
  }
  if (auto users = ini.find("users"); users != ini.end())
    for (const auto& [name, sid] : users->second)
      if (!name.empty() && !sid.empty()) s.otherUsers.push_back({name, sid});
  if (auto volumes = ini.find("volumes"); volumes != ini.end()) {
    for (const auto& [drive, sizes] : volumes->second) {
      if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0]))) continue;
      MachineSettings::VolumeSize size;
      char* end = nullptr;
      size.free = std::strtoull(sizes.c_str(), &end, 0);
      // "1000,5000" means 1000 free of 5000. The comma must follow the first number directly;
      // otherwise the total equals the free size. A total below the free size is raised to it.
      size.total = (end && *end == ',') ? std::strtoull(end + 1, nullptr, 0) : size.free;
      if (size.total < size.free) size.total = size.free;
      s.volumes[static_cast<char>(std::tolower(static_cast<unsigned char>(drive[0])))] = size;
    }
  }

  // The environment a 32-bit program sees on such a system.
  auto& env = s.environment;
  const std::string& win = s.windowsFolder;
  bool vista = s.IsNt() && major >= 6;
  std::string profiles = vista ? "C:\\Users" : "C:\\Documents and Settings";
  std::string profile = s.ProfileFolder();
  env["windir"] = win;
  env["ComSpec"] = s.IsNt() ? win + "\\system32\\cmd.exe" : win + "\\COMMAND.COM";
  env["PATHEXT"] = ".COM;.EXE;.BAT;.CMD";
  if (s.IsNt()) {
    env["SystemRoot"] = win;
    env["SystemDrive"] = "C:";
    env["OS"] = "Windows_NT";
    env["COMPUTERNAME"] = s.computerName;
    env["USERNAME"] = s.userName;
    env["USERDOMAIN"] = s.userDomain;
    env["USERPROFILE"] = profile;
    env["Path"] = win + "\\system32;" + win;
    // Stays x86 on 64-bit machines too, since this is a 32-bit program's view;
    // PROCESSOR_ARCHITEW6432 below names the real processor.
    env["PROCESSOR_ARCHITECTURE"] = "x86";
    env["NUMBER_OF_PROCESSORS"] = "1";
    env["TEMP"] = env["TMP"] = vista ? profile + "\\AppData\\Local\\Temp"
                                     : profile + "\\Local Settings\\Temp";
    // Version 4 gets none of these variables, so CreateSystemFolders makes no program folders for
    // it unless the ini names them.
    if (major >= 5) {
      env["ALLUSERSPROFILE"] = vista ? "C:\\ProgramData" : profiles + "\\All Users";
      env["APPDATA"] = vista ? profile + "\\AppData\\Roaming" : profile + "\\Application Data";
      std::string x86 = s.Is64Bit() ? " (x86)" : "";
      env["ProgramFiles"] = "C:\\Program Files" + x86;
      env["CommonProgramFiles"] = "C:\\Program Files" + x86 + "\\Common Files";
    }
    if (s.Is64Bit()) {
      // The native folders are told to 32-bit programs from Windows 7 and
      // Server 2008 R2 on.
      if (major > 6 || (major == 6 && minor >= 1)) {
        env["ProgramW6432"] = "C:\\Program Files";
        env["CommonProgramW6432"] = "C:\\Program Files\\Common Files";
      }
      env["PROCESSOR_ARCHITEW6432"] = s.architecture == 6 ? "IA64" : "AMD64";
    }
  } else {
    env["TEMP"] = env["TMP"] = win + "\\TEMP";
    env["PATH"] = win + ";" + win + "\\COMMAND";
  }
  // Comes last so that the ini file can override the built-in values, or remove one by leaving its
  // value empty. CreateSystemFolders then works with the changed values.
  if (auto section = ini.find("environment"); section != ini.end()) {
    for (const auto& [name, value] : section->second) {
      if (value.empty())
        env.erase(name);
      else
        env[name] = value;
    }
  }
  m_settings = std::move(s);
}

// Returns a reference so that a caller can both read and set the flag. Other threads keep their
// own view of the system folder.
bool& Machine::RedirectionDisabledOnThisThread() {
  thread_local bool disabled = false;
  return disabled;
}

std::string Machine::CurrentDirectory() const {
  std::lock_guard lock(m_mutex);
  return m_currentDirectory;
}

// Stored without a check. Resolve takes the first two characters as drive and colon and looks at
// the last one, so the path must be absolute and not empty.
void Machine::SetCurrentDirectory(std::string_view windowsPath) {
  std::lock_guard lock(m_mutex);
  m_currentDirectory = std::string(windowsPath);
}

// A result with valid set may still name something that does not exist; found says what is known.
// kEntry is set only when the whole path exists as written, so a match by case or short name
// leaves found at its default.
Machine::HostPath Machine::Resolve(std::string_view input) const {
  HostPath result;
  std::string path(input);
  // One kind of separator from here on, so the prefix tests below need only the backslash form.
  for (char& c : path)
    if (c == '/') c = '\\';
  if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\??\\", 0) == 0) path.erase(0, 4);
  if (path.empty()) return result;

  std::string base;
  std::vector<std::string> parts;
  if (path.size() > 7 && EqualsNoCase(path.substr(0, 7), "Volume{")) {
    // A volume by its name ("\\?\Volume{...}\"), also one without a drive letter.
    std::size_t close = path.find('}');
    if (close == std::string::npos) return result;
    // In "Volume{ab}\x" the braces are at 6 and 9, so four characters from 6 give "{ab}" and the
    // rest is split into components.
    base = m_root + "/volumes/" + ToLower(path.substr(6, close - 5));
    parts = SplitComponents(path.substr(close + 1));
  } else if (path.rfind("\\\\", 0) == 0) {
    base = m_root + "/unc";
    parts = SplitComponents(path.substr(2));
    if (parts.size() < 2) return result;  // a UNC path needs server and share
  } else {
    std::string absolute;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
      absolute = path;
    } else if (path[0] == '\\') {
      // Borrows the drive of the current folder: with "D:\x" current, "\a" becomes "D:\a".
      absolute = CurrentDirectory().substr(0, 2) + path;
    } else {
      std::string cwd = CurrentDirectory();
      // A drive root such as "C:\" already ends in a backslash.
      absolute = cwd + (cwd.back() == '\\' ? "" : "\\") + path;
    }
    char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(absolute[0])));
    parts = SplitComponents(absolute.substr(2));
    if (drive == 'z') {
      // The empty base makes "Z:\etc" the host path "/etc", which is reported as not writable.
      base = "";
      result.writable = false;
    } else {
      base = m_root + "/" + std::string(1, drive);
    }
    // The 32-bit program's view of the system folder on 64-bit Windows.
    if (drive == 'c' && m_settings.Is64Bit() && !RedirectionDisabledOnThisThread()) {
      std::vector<std::string> winParts = SplitComponents(m_settings.windowsFolder.substr(2));
      // With "C:\WINDOWS" winParts has one entry, so parts[1] is the component to test, and the
      // loop below checks that the ones before it are the Windows folder.
      if (parts.size() > winParts.size() && EqualsNoCase(parts[winParts.size()], "system32")) {
        bool same = true;
        for (std::size_t i = 0; i < winParts.size(); ++i)
          same = same && EqualsNoCase(parts[i], winParts[i]);
        static const char* const kExempt[] = {"catroot", "catroot2", "logfiles", "spool"};
        bool exempt = false;
        if (parts.size() > winParts.size() + 1) {
          const std::string& sub = parts[winParts.size() + 1];
          for (const char* name : kExempt) exempt = exempt || EqualsNoCase(sub, name);
          // Only the etc folder below drivers stays native; drivers itself is redirected.
          if (EqualsNoCase(sub, "drivers") && parts.size() > winParts.size() + 2 &&
              EqualsNoCase(parts[winParts.size() + 2], "etc"))
            exempt = true;
        }
        // "C:\WINDOWS\system32\a.dll" now resolves below SysWOW64, unless this thread has switched
        // redirection off.
        if (same && !exempt) parts[winParts.size()] = "SysWOW64";
      }
    }
  }

  std::vector<std::string> clean;
  for (std::string& part : parts) {
    part = StripTrailingDotsAndBlanks(std::move(part));
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the top there is nothing to remove, so the path stays at its base.
      if (!clean.empty()) clean.pop_back();
      continue;
    }
    // One component with a character that Windows forbids in names makes the whole path invalid.
    if (part.find_first_of("<>\"|?*") != std::string::npos) return result;
    clean.push_back(std::move(part));
  }

  // The longest part of the path that exists as written needs no matching;
  // the component after it is known not to exist as written.
  std::string host = base;
  std::size_t matched = 0;
  FolderStatus folderStatus;
  bool folderKnown = false;
  if (!clean.empty()) {
    std::string exact = base;
    // The length of each prefix, so the loop below can shorten one string instead of building new
    // ones. With base "/r/c" and parts a, b, c the lengths are 6, 8 and 10.
    std::vector<std::size_t> ends;
    for (const std::string& part : clean) {
      exact += "/" + AnsiToUtf8(part);
      ends.push_back(exact.size());
    }
    // The time must be taken before the lstat calls, so that the status is at least as recent as
    // it.
    folderStatus.before = CoarseNow();
    struct stat& st = folderStatus.status;
    // Longest prefix first: a path that exists as written needs a single lstat.
    for (std::size_t count = clean.size(); count > 0; --count) {
      exact.resize(ends[count - 1]);
      if (::lstat(exact.c_str(), &st) == 0) {
        host = std::move(exact);
        matched = count;
        if (count == clean.size()) {
          result.found = HostPath::Found::kEntry;
          result.status = st;
        }
        // A symbolic link is not a directory to lstat, so behind one the status is not passed on
        // to MatchEntry.
        folderKnown = S_ISDIR(st.st_mode);
        break;
      }
    }
  }
  bool exists = true;
  // Once a component is not found, the ones after it are appended as written without reading any
  // folder. This gives a usable host path for something that is yet to be created.
  for (std::size_t i = matched; i < clean.size(); ++i) {
    const std::string& part = clean[i];
    std::string folder = host.empty() ? "/" : host;
    bool listed = false;
    std::string name = exists ? MatchEntry(folder, part, m_settings.shortNames, i == matched,
                                           i == matched && folderKnown ? &folderStatus : nullptr,
                                           &exists, &listed)
                              : AnsiToUtf8(part);
    // Claimed only for the last component and only when its folder could be read, so an unreadable
    // folder is not taken for a missing entry.
    if (i + 1 == clean.size() && listed && !exists)
      result.found = HostPath::Found::kMissingInFolder;
    host += "/" + name;
  }
  if (host.empty()) host = base.empty() ? "/" : base;
  result.path = std::move(host);
  result.valid = true;
  return result;
}

// Uses the text of the path alone and does not look at the disk. Redirection is not undone: a file
// below SysWOW64 is reported there.
std::string Machine::WindowsPathOf(std::string_view hostPath) const {
  std::string path(hostPath);
  std::string prefix = m_root + "/";
  std::string windows;
  if (path.rfind(prefix, 0) == 0 && path.size() > prefix.size()) {
    std::string rest = path.substr(prefix.size());
    if (rest.rfind("unc/", 0) == 0) {
      windows = "\\\\" + rest.substr(4);
    } else if (rest.rfind("volumes/{", 0) == 0) {
      // The text from 8 begins at the brace, so "volumes/{ab}/x" becomes "\\?\Volume{ab}\x" once
      // the slashes are turned.
      windows = "\\\\?\\Volume" + rest.substr(8);
    } else if (rest.size() >= 1 && (rest.size() == 1 || rest[1] == '/')) {
      // A single letter below the root is a drive: "c/a" gives "C:\a", and "c" alone gives "C:\".
      windows = std::string(1, static_cast<char>(std::toupper(rest[0]))) + ":" +
                (rest.size() > 1 ? rest.substr(1) : "\\");
    } else {
      // Other entries of the root, such as machine.ini, belong to no drive and are named through
      // Z.
      windows = "Z:" + path;
    }
  } else {
    windows = "Z:" + path;
  }
  for (char& c : windows)
    if (c == '/') c = '\\';
  return Utf8ToAnsi(windows);
}

// Only writes the file; a Machine that already exists takes the new content at its next Reload.
// Any failure to write is reported as access denied.
Error WriteMachineIni(const std::string& root, const std::string& content) {
  MakeHostDirectories(root);
  return WriteHostFile(root + "/machine.ini", content) ? kOk : kErrorAccessDenied;
}

}  // namespace os::host
