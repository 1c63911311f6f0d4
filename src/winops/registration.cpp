// The product's registrations. What setup counts in the shared-library
// counts and which COM servers it registered are recorded in the product
// key ("SharedDllsCounted", "ServersRegistered"), so that every count is
// the product's once and the removal touches only what the product did;
// "SharedDllsFound" holds the libraries that were there without a count
// before the product placed its own.
#include "winops/registration.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "log/setup_log.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/library.h"
#include "os/system.h"
#include "os/text.h"
#include "os/wmi.h"
#include "pkg/md5.h"
#include "product/product.h"
#include "product/windows_tables.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/product_steps.h"
#include "winops/registry_structures.h"
#include "winops/security_ops.h"
#include "winops/system_ops.h"

namespace {

constexpr os::RegRoot kHklm = os::RegRoot::kLocalMachine;
constexpr os::RegRoot kHkcr = os::RegRoot::kClassesRoot;
constexpr const char* kSharedDlls = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char* kExtensions = "SOFTWARE\\Microsoft\\Exchange\\Client\\Extensions";
constexpr const char* kEventLogSource =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Antivirus\\vorda!";
constexpr const char* kCountedValue = "SharedDllsCounted";
constexpr const char* kRegisteredValue = "ServersRegistered";
constexpr const char* kFoundValue = "SharedDllsFound";
constexpr std::uint32_t kFileComServer = 0x02;
constexpr std::uint32_t kFileSharedDll = 0x04;
constexpr std::uint32_t kFileComServer64 = 0x40;

std::string Text(const char* name) { return ProductText(name); }

// A list of paths kept as one value of the product key, one a line.
std::vector<std::string> ReadList(const char* value) {
  std::string text;
  (void)GetRegString(kHklm, TheSettings().m_strProductKey, value, &text, 65536, false);
  std::vector<std::string> items;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) items.push_back(text.substr(at, end - at));
  }
  return items;
}

bool Listed(const char* value, std::string_view path) {
  for (const std::string& item : ReadList(value))
    if (os::EqualsNoCase(item, path)) return true;
  return false;
}

void SetListed(const char* value, std::string_view path, bool listed) {
  std::vector<std::string> items = ReadList(value), kept;
  for (const std::string& item : items)
    if (!os::EqualsNoCase(item, path)) kept.push_back(item);
  if (listed) kept.emplace_back(path);
  const std::string& key = TheSettings().m_strProductKey;
  if (kept.empty()) {
    (void)DeleteRegValue(kHklm, key, value);
    return;
  }
  std::string text;
  for (const std::string& item : kept) text += item + "\n";
  (void)SetRegString(kHklm, key, value, text, false);
}

std::string FilePath(const FileEntry& file) {
  return TheSettings().ExpandPath(file.m_pszFolder, file.m_pszName);
}

// Whether the file on disk is the file table's: only then is it the
// product's to unregister.
bool IsTableFile(const FileEntry& file, const std::string& path) {
  std::uint8_t digest[pkg::kMd5Size];
  return pkg::ComputeFileMD5(digest, path, 0, 0) == 0 &&
         std::memcmp(digest, file.m_btMd5, sizeof digest) == 0;
}

std::string Quoted(std::string_view path) {
  return !path.empty() && path.front() == '"' ? std::string(path) : "\"" + std::string(path) + "\"";
}

std::string HelperPath(const char* program) {
  return TheSettings().ExpandPath("%ROPATH%", program);
}

std::string WebAddress() {
  const std::string language = std::to_string(TheSettings().m_wLanguage);
  const std::string own = Text(("web." + language).c_str());
  return own.empty() ? Text("web.default") : own;
}

bool IsSelected(const char* name) {
  int component = FindComponent(name);
  return component >= 0 && TheProduct().m_selection.Test(static_cast<std::uint32_t>(component));
}

}  // namespace

std::uint32_t WriteUninstallInfo() {
  SGW32P& sg = TheSettings();
  if (sg.m_bSystemInstaller) return 0;
  const std::string key = kUninstallKey + Text("uninstall.key");
  const std::string web = WebAddress();
  std::string location, source;
  (void)ShortPath(sg.ExpandPath("%ROPATH%"), &location, 260, true);
  (void)ShortPath(sg.ExpandPath("."), &source, 260, true);
  // The program's path quoted too: unquoted, a path with blanks would let
  // "C:\Program.exe" run in its place.
  std::string uninstall = Quoted(sg.ExpandPath("%ROPATH%", "mrkRunDll.exe")) + " " +
                          Quoted(sg.ExpandPath("%SETUPPATH%", "updlink.dll")) + ",RunSetup";
  if (!sg.m_strOemId.empty()) uninstall += " " + sg.m_strOemId;
  (void)SetRegString(kHklm, key, "DisplayName", Text("uninstall.DisplayName"), true);
  (void)SetRegString(kHklm, key, "DisplayVersion", Text("uninstall.DisplayVersion"), true);
  (void)SetRegString(kHklm, key, "HelpLink", web, true);
  (void)SetRegString(kHklm, key, "HelpTelephone", "", true);
  (void)SetRegString(kHklm, key, "UrlInfoAbout", web, true);
  (void)SetRegString(kHklm, key, "UrlUpdateInfo", web, true);
  (void)SetRegString(kHklm, key, "InstallLocation", location, true);
  (void)SetRegString(kHklm, key, "InstallSource", source, true);
  (void)SetRegString(kHklm, key, "Publisher", Text("uninstall.Publisher"), true);
  (void)SetRegDword(
      kHklm, key, "VersionMajor",
      static_cast<std::uint32_t>(std::strtoul(Text("uninstall.VersionMajor").c_str(), nullptr, 10)),
      true);
  (void)SetRegDword(
      kHklm, key, "VersionMinor",
      static_cast<std::uint32_t>(std::strtoul(Text("uninstall.VersionMinor").c_str(), nullptr, 10)),
      true);
  (void)SetRegString(kHklm, key, "DisplayIcon", sg.ExpandPath("%ROPATH%", "zohVorda.exe"), true);
  (void)SetRegString(kHklm, key, "UninstallString", uninstall, true);
  return 0;
}

std::uint32_t RegisterComServer(std::string_view path, bool deferred, std::string_view entryName) {
  if (deferred) {
    std::string existing;
    if (GetRegString(kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                     std::string(entryName).c_str(), &existing, 1024, false) != os::kOk)
      (void)CreateStartupEntry(kHklm, entryName, HelperPath("mrkRegSvr.exe"), Quoted(path), true,
                               false);
    return 0;
  }
  const std::string file(path);
  os::InitializeCom();
  (void)os::EnsureCom();
  os::Library library;
  std::uint32_t result = 0;
  if (os::Library::Load(path, &library, true) == os::kOk) {
    std::int32_t answer = 0;
    if (library.CallEntryPoint("DllRegisterServer", &answer) == os::kOk) {
      if (answer != 0) {
        LogMessage(kLogMin, kLogFile, "Error calling DllRegisterServer: %s, error code: 0x%08X",
                   file.c_str(), static_cast<std::uint32_t>(answer));
        result = static_cast<std::uint32_t>(answer);
      } else {
        LogText(kLogDbg, kLogFile, "DllRegisterServer success");
      }
    }
  }
  library.Close();
  os::UninitializeCom();
  return result;
}

std::uint32_t RegisterComServer64(std::string_view path, bool deferred,
                                  std::string_view entryName) {
  const std::string helper = HelperPath("mrkRegSvr64.exe");
  if (deferred) {
    std::string existing;
    if (GetRegString(kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                     std::string(entryName).c_str(), &existing, 1024, false) != os::kOk)
      (void)CreateStartupEntry(kHklm, entryName, helper, Quoted(path), true, false);
    return 0;
  }
  std::uint32_t code = 0;
  if (!RunProcess(Quoted(helper) + " " + Quoted(path), true, false, &code, true, HelperWaitLimit()))
    return os::LastError() ? os::LastError() : os::kErrorFileNotFound;
  if (code != 0)
    LogMessage(kLogMin, kLogFile, "Error calling DllRegisterServer: %s, error code: 0x%08X",
               Quoted(path).c_str(), code);
  else
    LogText(kLogDbg, kLogFile, "DllRegisterServer success");
  return code;
}

std::uint32_t UnregisterComServer(std::string_view path, bool force) {
  std::uint32_t count = 0;
  if (!force &&
      GetRegDword(kHklm, kSharedDlls, std::string(path).c_str(), &count, false) == os::kOk &&
      count >= 2)
    return 0;
  os::InitializeCom();
  (void)os::EnsureCom();
  os::Library library;
  if (os::Library::Load(path, &library, true) == os::kOk) {
    std::int32_t answer = 0;
    if (library.CallEntryPoint("DllUnregisterServer", &answer) == os::kOk) {
      if (answer == 0)
        LogText(kLogDbg, kLogFile, "DllUnregisterServer success");
      else
        LogText(kLogMin, kLogFile, "Error calling DllUnregisterServer");
    }
  }
  library.Close();
  os::UninitializeCom();
  return 0;
}

std::uint32_t UnregisterComServer64(std::string_view path) {
  std::uint32_t code = 0;
  if (RunProcess(Quoted(HelperPath("mrkRegSvr64.exe")) + " /u " + Quoted(path), true, false, &code,
                 true, HelperWaitLimit())) {
    if (code != 0)
      LogMessage(kLogMin, kLogFile, "Error calling DllUnregisterServer: %s, error code: 0x%08X",
                 Quoted(path).c_str(), code);
    else
      LogText(kLogDbg, kLogFile, "DllUnregisterServer success");
  }
  return 0;
}

std::uint32_t AddSharedDllRef(std::string_view path) {
  const std::string name(path);
  std::uint32_t count = 0;
  if (GetRegDword(kHklm, kSharedDlls, name.c_str(), &count, false) != os::kOk) count = 0;
  return SetRegDword(kHklm, kSharedDlls, name.c_str(), count + 1, true);
}

std::uint32_t ReleaseSharedDllRef(std::string_view path) {
  const std::string name(path);
  std::uint32_t count = 0;
  if (GetRegDword(kHklm, kSharedDlls, name.c_str(), &count, false) != os::kOk || count == 0)
    return 0;
  if (count == 1)
    return DeleteRegValue(kHklm, kSharedDlls, name.c_str()) ? 0 : os::kErrorAccessDenied;
  return SetRegDword(kHklm, kSharedDlls, name.c_str(), count - 1, true);
}

void NoteUncountedSharedLibraries() {
  const BitSet files = Product::FilesOfComponents(TheProduct().m_selection);
  const auto table = FileTable();
  for (std::uint32_t f = 0; f < table.size(); ++f) {
    const FileEntry& file = table[f];
    if (!files.Test(f) || !(file.m_dwFlags & kFileSharedDll)) continue;
    const std::string path = FilePath(file);
    if (!FileExists(path) || Listed(kCountedValue, path) || Listed(kFoundValue, path)) continue;
    std::uint32_t count = 0;
    if (GetRegDword(kHklm, kSharedDlls, path.c_str(), &count, false) == os::kOk && count != 0)
      continue;
    LogMessage(kLogVrb, kLogFile, "Shared dll already there without a count: %s", path.c_str());
    SetListed(kFoundValue, path, true);
  }
}

std::uint32_t RegisterInstalledFiles(const BitSet* currentBefore) {
  Product& product = TheProduct();
  BitSet files = Product::FilesOfComponents(product.m_selection);
  const auto table = FileTable();
  std::uint32_t result = 0;
  for (std::uint32_t f = 0; f < table.size(); ++f) {
    const FileEntry& file = table[f];
    if (!files.Test(f) || !(file.m_dwFlags & (kFileComServer | kFileComServer64 | kFileSharedDll)))
      continue;
    const std::string path = FilePath(file);
    const bool written = !currentBefore || !currentBefore->Test(f);
    if (!FileExists(path) && !IsPending(path, false)) continue;
    if ((file.m_dwFlags & (kFileComServer | kFileComServer64)) && written) {
      const bool deferred = IsPending(path, false);
      const std::string entry = std::string("mrk") + file.m_pszName;
      std::uint32_t error = (file.m_dwFlags & kFileComServer64)
                                ? RegisterComServer64(path, deferred, entry)
                                : RegisterComServer(path, deferred, entry);
      if (error) {
        LogMessage(kLogMin, kLogFile, "ERROR:Register file: %s, code:0x%08X", path.c_str(), error);
        result = error;
      } else {
        LogMessage(kLogVrb, kLogFile, "File registered: %s", path.c_str());
        SetListed(kRegisteredValue, path, true);
      }
    }
    // Counted once for the product, however often it is installed again.
    if ((file.m_dwFlags & kFileSharedDll) && !Listed(kCountedValue, path)) {
      // A library that was there without a count has one user besides the
      // product, so that the product's removal leaves it in place.
      std::uint32_t count = 0;
      if (Listed(kFoundValue, path) &&
          (GetRegDword(kHklm, kSharedDlls, path.c_str(), &count, false) != os::kOk || count == 0))
        (void)SetRegDword(kHklm, kSharedDlls, path.c_str(), 1, true);
      std::uint32_t error = AddSharedDllRef(path);
      if (error) {
        LogMessage(kLogMin, kLogFile, "ERROR:Set as shared dll: %s, code:0x%08X", path.c_str(),
                   error);
        result = error;
      } else {
        LogMessage(kLogVrb, kLogFile, "File set as shared dll: %s", path.c_str());
        SetListed(kCountedValue, path, true);
        SetListed(kFoundValue, path, false);
      }
    }
  }
  return result;
}

std::uint32_t UnregisterRemovedFiles() {
  const SGW32P& sg = TheSettings();
  const bool uninstall = sg.m_dwOperation == INST_OP_UNINSTALL;
  BitSet files = Product::FilesOfComponents(TheProduct().m_selection);
  const auto table = FileTable();
  for (std::uint32_t f = 0; f < table.size(); ++f) {
    const FileEntry& file = table[f];
    if (!(file.m_dwFlags & (kFileComServer | kFileComServer64 | kFileSharedDll))) continue;
    // An uninstallation handles the selection, any other flow what is no
    // longer selected; either way only what this product registered.
    if (files.Test(f) != uninstall) continue;
    const std::string path = FilePath(file);
    if (!FileExists(path)) continue;
    if ((file.m_dwFlags & (kFileComServer | kFileComServer64)) && Listed(kRegisteredValue, path) &&
        IsTableFile(file, path)) {
      std::uint32_t error = (file.m_dwFlags & kFileComServer64) ? UnregisterComServer64(path)
                                                                : UnregisterComServer(path, false);
      if (error)
        LogMessage(kLogMin, kLogFile, "ERROR:Unregister file: %s, code:0x%08X", path.c_str(),
                   error);
      else
        LogMessage(kLogVrb, kLogFile, "File unregistered: %s", path.c_str());
      SetListed(kRegisteredValue, path, false);
    }
    if ((file.m_dwFlags & kFileSharedDll) && Listed(kCountedValue, path)) {
      std::uint32_t error = ReleaseSharedDllRef(path);
      if (error)
        LogMessage(kLogMin, kLogFile, "ERROR:Remove from shared dll: %s, code:0x%08X", path.c_str(),
                   error);
      else
        LogMessage(kLogVrb, kLogFile, "File removed from shared dll: %s", path.c_str());
      SetListed(kCountedValue, path, false);
    }
  }
  return 0;
}

std::uint32_t WriteProductKeyValues() {
  SGW32P& sg = TheSettings();
  std::string text;
  (void)sg.LoadString(2635, &text);
  OnProgressEvent(kProgressStatusText, 0, text.c_str());
  if (sg.m_bZeroFootprint) return 0;
  const std::string& key = sg.m_strProductKey;
  (void)SetRegString(kHklm, key, "Label", Text("product.Label"), true);
  (void)SetRegString(kHklm, key, "Vorda4DataFolder", sg.ExpandPath("%RWPATH%"), true);
  (void)SetRegString(kHklm, key, "Vorda4SkinFolder", sg.ExpandPath("%RWPATH%", "Skin"), true);
  (void)SetRegString(kHklm, key, "Version", Text("product.Version"), true);
  (void)SetRegString(kHklm, key, "VersionShort", Text("product.Version"), true);
  return 0;
}

std::uint32_t WriteProductRegistrations() {
  SGW32P& sg = TheSettings();
  std::string text;
  (void)sg.LoadString(2635, &text);
  OnProgressEvent(kProgressStatusText, 0, text.c_str());
  if (!sg.m_strOemBundle.empty() && !sg.m_bZeroFootprint)
    (void)SetRegString(kHklm, sg.m_strProductKey, "OemBundle", sg.m_strOemBundle, false);
  const std::string command = Quoted(sg.ExpandPath("%ROPATH%", "zohSimpl.exe")) + " \"%1\"";
  for (const ProductFileType& type : ProductFileTypes()) {
    (void)SetRegString(kHkcr, type.m_pszExtension, nullptr, type.m_pszClass, true);
    (void)SetRegString(kHkcr, type.m_pszExtension, "Content Type", type.m_pszContentType, true);
    if (!*type.m_pszClassName) continue;
    const std::string cls = type.m_pszClass;
    (void)SetRegString(kHkcr, cls, nullptr, type.m_pszClassName, true);
    (void)SetRegDword(kHkcr, cls, "EditFlags", 0x10000, true);
    (void)SetRegDword(kHkcr, cls, "BrowserFlags", 8, true);
    (void)SetRegString(kHkcr, cls + "\\shell", nullptr, "", true);
    (void)SetRegString(kHkcr, cls + "\\shell\\open", nullptr, "", true);
    (void)SetRegString(kHkcr, cls + "\\shell\\open\\command", nullptr, command, true);
  }
  (void)AddAppPath(sg.ExpandPath("%ROPATH%"), "zohVorda.exe", true);
  // The message library lives in the language folders.
  const std::string messages = sg.ExpandPath("%LANGPATH%", Text("eventlog.library"));
  (void)SetRegString(kHklm, kEventLogSource, "CategoryMessageFile", messages, true);
  (void)SetRegString(kHklm, kEventLogSource, "EventMessageFile", messages, true);
  (void)SetRegDword(kHklm, kEventLogSource, "CategoryCount", 7, true);
  return 0;
}

std::uint32_t RemoveProductRegistration() {
  SGW32P& sg = TheSettings();
  std::string text;
  (void)sg.LoadString(2635, &text);
  OnProgressEvent(kProgressStatusText, 0, text.c_str());
  const int component1 = 1;
  if (!TheProduct().m_selection.Test(component1))
    (void)DeleteRegKeyTree(kHkcr, "CLSID\\" + Text("clsid.component1"));
  (void)DeleteRegKeyTree(kHklm, "SOFTWARE\\Classes\\vorda");
  (void)DeleteRegKeyTree(kHklm, "SOFTWARE\\ODBC\\ODBC.INI\\Vorda4");
  (void)DeleteRegKeyTree(kHklm, kUninstallKey + Text("uninstall.key"));
  (void)RemoveAppPath(sg.ExpandPath("%ROPATH%"), "zohVorda.exe", true);
  for (const ProductFileType& type : ProductFileTypes()) {
    // An extension another program took over stays with it.
    std::string owner;
    if (GetRegString(kHkcr, type.m_pszExtension, nullptr, &owner, 260, false) == os::kOk &&
        os::EqualsNoCase(owner, type.m_pszClass))
      (void)DeleteRegKeyTree(kHkcr, type.m_pszExtension);
    if (*type.m_pszClassName) (void)DeleteRegKeyTree(kHkcr, type.m_pszClass);
  }
  // The product's own source, not the log that other programs write to;
  // the log's key goes once no source is left in it.
  (void)DeleteRegKeyTree(kHklm, kEventLogSource);
  DeleteRegKeyIfEmpty(kHklm, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Antivirus");
  DeleteKeyInAllUserHives("AppEvents\\Schemes\\Apps\\Vorda");
  // The context-menu handler, the Start-menu group and the desktop links go
  // with the shell integration's removal, which the chain runs right after.
  return 0;
}

std::uint32_t ProtectProductFiles(std::string_view folder) {
  SGW32P& sg = TheSettings();
  if (os::GetProfileInt(sg.SetupIniPath(), "Common", "SkipEveryoneAccessFix", 0) != 0) return 0;
  const std::string root(folder), data = sg.ExpandPath("%RWPATH%"),
                                  setup = sg.ExpandPath("%SETUPPATH%");
  auto inside = [](const std::string& path, const std::string& base) {
    return os::StartsWithNoCase(path, base) &&
           (path.size() == base.size() || path[base.size()] == '\\');
  };
  if (inside(root, data)) return 0;
  if (inside(root, setup)) {
    (void)RestrictFileAccess(JoinPath(setup, "updlink.dll"));
    return RestrictFileAccess(JoinPath(setup, "updlink.ovr"));
  }
  LogMessage(kLogVrb, kLogFile, "Fix security on: %s", JoinPath(root, "*.*").c_str());
  // Only what the product put there: its folders and its files, never a
  // link, never the data and setup folders below it.
  std::set<std::string> done;
  auto protect = [&](const std::string& path) {
    if (!done.insert(os::ToUpper(path)).second || !os::PathExists(path) || IsReparsePoint(path))
      return;
    if (os::Error error = RestrictFileAccess(path))
      LogMessage(kLogVrb, kLogFile, "Failed fixing security on: %s, error 0x%08X", path.c_str(),
                 error);
  };
  protect(root);
  for (const FileEntry& file : FileTable()) {
    const std::string path = FilePath(file);
    if (!inside(path, root) || inside(path, data) || inside(path, setup)) continue;
    for (std::string parent = path.substr(0, path.rfind('\\')); parent.size() > root.size();
         parent = parent.substr(0, parent.rfind('\\')))
      protect(parent);
    protect(path);
  }
  return 0;
}

std::uint32_t CopyAdminSettings() {
  SGW32P& sg = TheSettings();
  if (!sg.HasAdminIni()) return 0;
  const std::string admin = sg.AdminIniPath();
  const std::string suffix = sg.m_bAlreadyInstalled ? ".upd" : "";
  const std::string vorda4 = sg.ExpandPath("%RWPATH%", "vorda4.ini");
  for (const std::string& section : os::GetProfileSectionNames(admin)) {
    std::string target, file;
    const std::string lower = os::ToLower(section);
    if (lower == os::ToLower("Common.setupini" + suffix)) {
      target = "Common";
      file = sg.SetupIniPath();
    } else if (lower.size() > 4 + suffix.size() &&
               lower.compare(lower.size() - 4 - suffix.size(), std::string::npos,
                             ".ini" + suffix) == 0 &&
               lower.find(".setupini") == std::string::npos) {
      target = section.substr(0, section.size() - 4 - suffix.size());
      file = vorda4;
    } else {
      continue;
    }
    if (file == vorda4) (void)CreateDirectoryTree(sg.ExpandPath("%RWPATH%"), nullptr);
    for (const std::string& key : os::GetProfileKeys(admin, section))
      (void)os::WriteProfileString(file, target, key,
                                   os::GetProfileString(admin, section, key, ""));
  }
  return 0;
}

std::uint32_t InstallMailClientExtension() {
  SGW32P& sg = TheSettings();
  const std::string value =
      "4.0;" + sg.ExpandPath("%ROPATH%", Text("mailextension.library")) + ";1;10000111111000";
  (void)SetRegString(kHklm, kExtensions, Text("mailextension.value").c_str(), value, true);
  (void)DeleteRegValue(kHklm, kExtensions, "Vorda32");
  if (sg.m_dwOperation == INST_OP_INSTALL || sg.m_dwOperation == INST_OP_REPAIR)
    (void)ClearOutlookExtensionCache();
  return 0;
}

std::uint32_t RemoveMailClientExtension() {
  (void)DeleteRegValue(kHklm, kExtensions, Text("mailextension.value").c_str());
  (void)ClearOutlookExtensionCache();
  return 0;
}

std::uint32_t ClearOutlookExtensionCache() {
  const SGW32P& sg = TheSettings();
  std::string cache;
  if (sg.OsIs(OS_9X)) {
    cache = JoinPath(os::WindowsDirectory(), "Application Data\\Microsoft\\Outlook\\EXTEND.DAT");
  } else {
    std::string local;
    if (GetRegString(os::RegRoot::kCurrentUser,
                     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                     "Local AppData", &local, 260, false) != os::kOk ||
        local.empty())
      return 0;
    cache = JoinPath(local, "Microsoft\\Outlook\\EXTEND.DAT");
  }
  os::Error error = RemoveFile(cache, true, true, false);
  if (error)
    LogMessage(kLogVrb, kLogSystem, "ERROR: Couldn't delete outlook cache in %s, error code:0x%08X",
               cache.c_str(), error);
  return error;
}

std::uint32_t FindTheBatFolder(std::string* folder, std::uint32_t capacity) {
  if (!folder || capacity == 0) return os::kErrorInvalidParameter;
  folder->clear();
  SGW32P& sg = TheSettings();
  std::string found;
  os::RegKey key;
  if (os::RegKey::Open(os::RegRoot::kCurrentUser, "Software\\RIT\\The Bat!", os::kKeyRead, &key) ==
      os::kOk) {
    std::string value;
    (void)key.GetString("Working Directory", &value);
    if (value.size() <= 2) return os::kErrorInvalidData;
    found = os::ExpandEnvironment(value);
  } else {
    found = os::GetProfileString(sg.SetupIniPath(), "Common", "TheBatPath", "");
  }
  // Both sources are the user's to write, and setup writes into the folder
  // with its own rights: only a folder that holds The Bat!'s program is it.
  while (found.size() > 3 && found.back() == '\\') found.pop_back();
  if (found.empty() || !IsDirectory(found) || IsReparsePoint(found) ||
      !FileExists(JoinPath(found, Text("thebat.program")))) {
    if (!found.empty())
      LogMessage(kLogVrb, kLogSystem, "FindTheBatFolder: '%s' holds no The Bat!", found.c_str());
    return 0;
  }
  if (found.size() >= capacity) return os::kErrorInsufficientBuffer;
  (void)os::WriteProfileString(sg.SetupIniPath(), "Common", "TheBatPath", found);
  *folder = found;
  return 0;
}

namespace {

// The numbered entries ("Checker #1=...") of an ini section: whether one
// holds the value. 0 not found, 18 found, 1006 the file cannot be read.
std::uint32_t FindNumbered(const std::string& file, const std::string& prefix, int count,
                           const std::string& value) {
  std::string text;
  if (!os::PathExists(file)) return 0;
  if (!os::ReadWholeFile(file, &text)) return os::kErrorFileInvalid;
  const std::string upper = os::ToUpper(value), key = os::ToUpper(prefix);
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = os::ToUpper(text.substr(at, std::min<std::size_t>(end - at, 1024)));
    std::size_t hash = line.find('#'), equals = line.find('=');
    if (hash == std::string::npos || equals == std::string::npos || hash > equals) continue;
    int n = std::atoi(line.c_str() + hash + 1);
    if (equals - hash - 1 <= 3 && n >= 1 && n <= count && line.find(upper) != std::string::npos &&
        line.rfind(key, 0) == 0)
      return 18;
  }
  return 0;
}

// Removes the numbered entries holding `value` and numbers the others from
// 1 without gaps; the file is replaced whole, and only when an entry went.
// The walk ends once "Count" entries were seen (without a count: all 999
// numbers); entries it did not reach stay as they are.
std::uint32_t RemoveNumbered(const std::string& file, const std::string& section,
                             const std::string& prefix, const std::string& value) {
  if (!os::PathExists(file)) return 0;
  const int count = os::GetProfileInt(file, section, "Count", 999);
  std::vector<std::string> kept;
  std::set<int> seen;
  bool removed = false;
  for (int n = 1; n <= 999 && static_cast<int>(seen.size()) < count; ++n) {
    std::string entry = os::GetProfileString(file, section, prefix + std::to_string(n), "");
    if (entry.empty()) continue;
    seen.insert(n);
    if (os::ToUpper(entry).find(os::ToUpper(value)) == std::string::npos)
      kept.push_back(entry);
    else
      removed = true;
  }
  if (!removed) return 0;
  std::string text;
  if (!os::ReadWholeFile(file, &text)) return os::kErrorFileInvalid;
  // The section anew: every other line of the file stays as it was.
  std::string out, header = "[" + os::ToUpper(section) + "]";
  bool inSection = false, written = false;
  auto emit = [&]() {
    out += "[" + section + "]\r\nCount=" + std::to_string(kept.size()) + "\r\n";
    for (std::size_t i = 0; i < kept.size(); ++i)
      out += prefix + std::to_string(i + 1) + "=" + kept[i] + "\r\n";
    written = true;
  };
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = os::ToUpper(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      inSection = trimmed.rfind(header, 0) == 0;
      if (inSection) {
        emit();
        continue;
      }
    }
    if (inSection) {
      std::string name = trimmed.substr(0, trimmed.find('='));
      if (name == "COUNT") continue;
      const std::string numbered = os::ToUpper(prefix);
      if (name.rfind(numbered, 0) == 0 && seen.count(std::atoi(name.c_str() + numbered.size())))
        continue;
    }
    out += line + "\r\n";
  }
  if (!written) emit();
  return ReplaceFileText(file, out);
}

std::uint32_t AddNumbered(const std::string& file, const std::string& section,
                          const std::string& prefix, const std::string& value) {
  const int count = os::GetProfileInt(file, section, "Count", 1000);
  std::uint32_t found = FindNumbered(file, prefix, count, value);
  if (found != 0) return found == 18 ? 0 : found;
  const int existing = os::PathExists(file) ? os::GetProfileInt(file, section, "Count", 0) : 0;
  // The section anew, with the count and the new entry; every other line of
  // the file as it was, and the file replaced whole.
  std::string text;
  if (os::PathExists(file) && !os::ReadWholeFile(file, &text)) return os::kErrorFileInvalid;
  const std::string header = "[" + os::ToUpper(section) + "]";
  const std::string entry = prefix + std::to_string(existing + 1) + "=" + value + "\r\n";
  std::string out;
  bool inSection = false, done = false;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string upper = os::ToUpper(line);
    if (!upper.empty() && upper.front() == '[') {
      if (inSection && !done) {
        out += entry;
        done = true;
      }
      inSection = upper.rfind(header, 0) == 0;
      out += line + "\r\n";
      if (inSection) out += "Count=" + std::to_string(existing + 1) + "\r\n";
      continue;
    }
    if (inSection && os::ToUpper(line.substr(0, line.find('='))) == "COUNT") continue;
    out += line + "\r\n";
  }
  if (inSection && !done) {
    out += entry;
    done = true;
  }
  if (!done) out += "[" + section + "]\r\nCount=" + std::to_string(existing + 1) + "\r\n" + entry;
  return ReplaceFileText(file, out);
}

}  // namespace

std::uint32_t InstallTheBatPlugin(std::string_view programFolder) {
  std::string folder;
  if (std::uint32_t error = FindTheBatFolder(&folder, 260)) return error;
  if (folder.empty()) return 0;
  const std::string checker = Text("thebat.checker"), plugin = Text("thebat.plugin");
  const std::string source = JoinPath(std::string(programFolder), checker);
  const std::string target = JoinPath(folder, checker);
  // The Bat!'s folder may be open to its users: the plug-in goes in through
  // a file made new beside it, so that nothing planted under its name (a
  // link to another file) is written through; held, it waits for the
  // restart.
  std::string content, staged;
  if (os::ReadWholeFile(source, &content) && ReplaceFileText(target, content) != 0 &&
      WriteNewFileBeside(target, content, &staged) == 0)
    (void)MoveFileOrDefer(staged, target.c_str(), true, true, true);
  std::uint32_t result = AddNumbered(JoinPath(folder, "avconfig.ini"), "Checkers", "Checker #",
                                     "TAVDLLPlugin." + target);
  std::string base(programFolder);
  if (base.empty() || base.back() != '\\') base += '\\';
  std::uint32_t second =
      AddNumbered(JoinPath(folder, "TBPlugin.INI"), "Plugins", "Plugin #", base + plugin);
  return result ? result : second;
}

std::uint32_t RemoveTheBatPlugin(bool removeFile) {
  std::string folder;
  if (std::uint32_t error = FindTheBatFolder(&folder, 260)) return error;
  if (folder.empty()) return 0;
  std::uint32_t result = RemoveNumbered(JoinPath(folder, "avconfig.ini"), "Checkers", "Checker #",
                                        Text("thebat.checker"));
  std::uint32_t second = RemoveNumbered(JoinPath(folder, "TBPlugin.INI"), "Plugins", "Plugin #",
                                        Text("thebat.plugin"));
  if (!result) result = second;
  if (removeFile) {
    os::Error error = RemoveFile(JoinPath(folder, Text("thebat.checker")), true, true, false);
    if (!result) result = error;
  }
  return result;
}

std::uint32_t RefreshScriptScannerHook() {
  if (!IsSelected("ed_std_res_scr")) return 0;
  const SGW32P& sg = TheSettings();
  const std::string library = Text("scriptscanner.library");
  const std::string hook = sg.ExpandPath("%ROPATH%", library);
  for (const ProductScriptEngine& engine : ProductScriptEngines()) {
    const std::string key =
        std::string("SOFTWARE\\Classes\\CLSID\\") + engine.m_pszClsid + "\\InprocServer32";
    std::string server;
    if (GetRegString(kHklm, key, nullptr, &server, 260, false) != os::kOk ||
        os::ToUpper(server).find(os::ToUpper(library)) == std::string::npos)
      continue;
    (void)SetRegString(kHklm, key, nullptr, hook, true);
    std::string own;
    (void)GetRegString(kHklm, key, "Default Engine", &own, 260, false);
    if (own.empty() || os::ToUpper(own).find(os::ToUpper(library)) != std::string::npos)
      (void)SetRegString(kHklm, key, "Default Engine", sg.ExpandPath(engine.m_pszLibrary), true);
  }
  return 0;
}

std::uint32_t RemoveScriptScannerHook() {
  const std::vector<std::string> keys = {"QvAScr.sbScanner",
                                         "QvAScr.sbScanner.1",
                                         "CLSID\\" + Text("scriptscanner.clsid"),
                                         "TypeLib\\" + Text("scriptscanner.typelib"),
                                         "Interface\\" + Text("scriptscanner.interface"),
                                         "AppID\\" + Text("scriptscanner.appid"),
                                         "AppID\\QvAScr.DLL"};
  for (const std::string& key : keys) {
    (void)DeleteRegKeyTree(os::RegRoot::kCurrentUser, "Software\\Classes\\" + key);
    (void)DeleteRegKeyTree(kHkcr, key);
  }
  for (const ProductScriptEngine& engine : ProductScriptEngines()) {
    const std::string key =
        std::string("SOFTWARE\\Classes\\CLSID\\") + engine.m_pszClsid + "\\InprocServer32";
    std::string own;
    if (GetRegString(kHklm, key, "Default Engine", &own, 260, false) != os::kOk) continue;
    (void)SetRegString(kHklm, key, nullptr, own, true);
    (void)DeleteRegValue(kHklm, key, "Default Engine");
  }
  return 0;
}

namespace {

// A missing entry is what the removal wants; every other failure is told.
std::int32_t DeleteSecurityCenterInstance(const std::string& path) {
  std::int32_t result = os::DeleteWmiInstance("\\\\.\\root\\SecurityCenter", path);
  if (result == os::kWbemNotFound) return 0;
  if (result != 0)
    LogMessage(kLogMin, kLogSystem, "RemoveSecurityCenterEntries: %s, error code: 0x%08X",
               path.c_str(), static_cast<std::uint32_t>(result));
  return result;
}

}  // namespace

std::int32_t RemoveSecurityCenterEntries(std::string_view instanceGuid) {
  os::InitializeCom();
  (void)os::EnsureCom();
  struct ComScope {
    ~ComScope() { os::UninitializeCom(); }
  } scope;
  const std::string guid =
      instanceGuid.empty() ? Text("securitycenter.instance") : std::string(instanceGuid);
  const std::string key = "instanceGuid=\"" + guid + "\"";
  std::int32_t result = DeleteSecurityCenterInstance("AntiVirusProduct." + key);
  if (TheSettings().m_osvi.major > 5) {
    std::int32_t second = DeleteSecurityCenterInstance("AntiSpywareProduct." + key);
    if (!result) result = second;
  } else if (!result) {
    result = 1;
  }
  return result;
}
