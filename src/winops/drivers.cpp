// The product's drivers and resident components. Driver files come from the
// setup folder's "Inf" folder and go to the native drivers folder; their
// service keys are written directly (the service manager knows them after
// the restart that every changed driver asks for). Each whole step lies
// between one pause and one resume of the self-protection.
#include "winops/drivers.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "log/setup_log.h"
#include "os/dialog.h"
#include "os/file.h"
#include "os/registry.h"
#include "os/setup_inf.h"
#include "os/system.h"
#include "os/text.h"
#include "pkg/md5.h"
#include "product/product.h"
#include "product/windows_tables.h"
#include "settings/settings_record.h"
#include "winops/account_rights.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/registration.h"
#include "winops/registry_structures.h"
#include "winops/services.h"
#include "winops/system_ops.h"

namespace {

constexpr os::RegRoot kHklm = os::RegRoot::kLocalMachine;
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr const char* kGroupOrderList = "SYSTEM\\CurrentControlSet\\Control\\GroupOrderList";
// The reference place of a group whose reference driver has no tag.
constexpr std::uint32_t kReferenceTag = 219;
// Recorded in the product key when setup gave the TCP/IP driver its tag.
constexpr const char* kTcpipTagValue = "TcpipTagWritten";

const SGW32P& Sg() { return TheSettings(); }
bool Nt() { return Sg().OsIs(OS_NT); }
bool Vista() { return Nt() && Sg().OsAtLeast(6, 0); }
bool FilterManager() {
  return RegValueExists(kHklm, "System\\CurrentControlSet\\Services\\fltmgr");
}
bool MiniFilterSystem() { return Nt() && Sg().OsAtLeast(5, 2) && FilterManager(); }

std::string Key(std::string_view driver) { return kServices + std::string(driver); }
std::string NativeDriver(std::string_view file) {
  return Sg().ExpandPath("%SYS64%\\drivers", file);
}
std::string SystemDriver(std::string_view file) { return Sg().ExpandPath("%SYS%\\drivers", file); }

bool IsSelected(const char* name) {
  int component = FindComponent(name);
  return component >= 0 && TheProduct().m_selection.Test(static_cast<std::uint32_t>(component));
}
bool IsSelected(std::uint32_t component) { return TheProduct().m_selection.Test(component); }
constexpr std::uint32_t kComponentTheBat = 80;

const ProductDriver& Driver(const char* key) {
  static const ProductDriver none{};
  const ProductDriver* driver = FindProductDriver(key);
  return driver ? *driver : none;
}

// The values of the driver's table row under its key; `start` replaces the
// row's start type where Windows needs another.
void WriteDriverValues(const ProductDriver& driver, std::uint32_t start, bool group) {
  const std::string key = Key(driver.m_pszKey);
  (void)SetRegString(kHklm, key, "DisplayName", driver.m_pszDisplayName, true);
  (void)SetRegDword(kHklm, key, "ErrorControl", 1, true);
  (void)SetRegDword(kHklm, key, "Type", driver.m_dwType, true);
  (void)SetRegDword(kHklm, key, "Start", start, true);
  if (group && *driver.m_pszGroup) (void)SetRegString(kHklm, key, "Group", driver.m_pszGroup, true);
}

// The mini-filter instance below a driver's key.
void WriteInstance(const ProductDriver& driver) {
  const std::string instances = Key(driver.m_pszKey) + "\\Instances";
  const std::string name = std::string(driver.m_pszKey) + " Instance";
  (void)SetRegString(kHklm, instances, "DefaultInstance", name, true);
  (void)SetRegString(kHklm, instances + "\\" + name, "Altitude", driver.m_pszAltitude, true);
  (void)SetRegDword(kHklm, instances + "\\" + name, "Flags", 0, true);
}

// "ProgramFolder" (the kernel's form of the install folder) below a key.
void WriteProgramFolder(const std::string& parameters) {
  (void)CreateRegKey(kHklm, parameters);
  std::string device;
  const std::string folder = Sg().m_strInstallFolder;
  if (KernelDevicePath(folder, &device, 520))
    (void)SetRegString(kHklm, parameters, "ProgramFolder", device, false);
  else
    LogMessage(kLogMin, kLogSystem, "Error converting path %s (0x%08X)", folder.c_str(),
               os::LastError());
}

// A load-order list: its type and tags.
struct OrderList {
  std::uint32_t type = os::kRegBinary;
  std::vector<std::uint32_t> tags;
  bool found = false;
};

OrderList ReadOrderList(const os::RegKey& key, std::string_view group) {
  OrderList list;
  std::uint32_t size = 0;
  if (key.QueryValue(group, &list.type, nullptr, &size) != os::kOk || size < 8) {
    list.type = os::kRegBinary;
    return list;
  }
  std::vector<std::uint8_t> data(size);
  if (key.QueryValue(group, &list.type, data.data(), &size) != os::kOk || size < 4) return list;
  std::uint32_t count = 0;
  std::memcpy(&count, data.data(), 4);
  for (std::uint32_t i = 0; i < count && 4 + 4 * (i + 1) <= size; ++i) {
    std::uint32_t tag = 0;
    std::memcpy(&tag, data.data() + 4 + 4 * i, 4);
    list.tags.push_back(tag);
  }
  list.found = true;
  return list;
}

void WriteOrderList(const os::RegKey& key, std::string_view group, const OrderList& list) {
  std::vector<std::uint8_t> data(4 + 4 * list.tags.size());
  std::uint32_t count = static_cast<std::uint32_t>(list.tags.size());
  std::memcpy(data.data(), &count, 4);
  for (std::size_t i = 0; i < list.tags.size(); ++i)
    std::memcpy(data.data() + 4 + 4 * i, &list.tags[i], 4);
  (void)key.SetValue(group, list.type, data.data(), static_cast<std::uint32_t>(data.size()));
}

bool Contains(const OrderList& list, std::uint32_t tag) {
  for (std::uint32_t t : list.tags)
    if (t == tag) return true;
  return false;
}

std::uint32_t SmallestFree(const OrderList& list) {
  std::uint32_t tag = 1;
  while (Contains(list, tag)) ++tag;
  return tag;
}

bool ReadTag(std::string_view driver, std::uint32_t* tag) {
  return GetRegDword(kHklm, Key(driver), "Tag", tag, false) == os::kOk;
}

// Whether another driver of the group holds the same tag: then the tag is
// not the product's alone to take out of the list.
bool TagShared(std::string_view group, std::string_view driver, std::uint32_t tag) {
  os::RegKey services;
  if (os::RegKey::Open(kHklm, "SYSTEM\\CurrentControlSet\\Services", os::kKeyRead, &services) !=
      os::kOk)
    return false;
  std::string name;
  for (std::uint32_t i = 0; services.EnumKey(i, &name) == os::kOk; ++i) {
    if (os::EqualsNoCase(name, driver)) continue;
    std::string theirGroup;
    std::uint32_t theirTag = 0;
    if (GetRegString(kHklm, Key(name), "Group", &theirGroup, 260, false) == os::kOk &&
        os::EqualsNoCase(theirGroup, group) && ReadTag(name, &theirTag) && theirTag == tag)
      return true;
  }
  return false;
}

// The legacy file-system monitor and its DOS box support.
void RemoveLegacyMonitor(bool nativeDelete) {
  const SGW32P& sg = Sg();
  (void)RemoveFromVDDs(sg.ExpandPath("%ROPATH%", "mrkMonVd.dll"));
  // A configuration file the system does not have is not made for this.
  const std::string config = sg.ExpandPath("%SYS%", "config.nt");
  if (FileExists(config)) (void)RemoveLinesContaining(config, "mrkmonds.sys");
  for (const char* file : {"mrkmon.sys", "mrkmon2.sys"}) {
    if (nativeDelete) {
      (void)DeleteFileNative(NativeDriver(file));
      (void)RemoveFile(SystemDriver(file), true, true, false);
    } else {
      os::FsRedirectionOff native;
      (void)RemoveFile(NativeDriver(file), true, true, false);
    }
  }
  (void)DeleteRegKeyTree(kHklm, Key("mrkmon"));
  (void)DeleteRegKeyTree(kHklm, Key("mrkmon2"));
}

}  // namespace

std::string DriverSource(std::string_view file) {
  const std::string folder = Sg().OsIs(OS_AMD64)  ? "%SETUPPATH%\\Inf\\AMD64"
                             : Sg().OsIs(OS_IA64) ? "%SETUPPATH%\\Inf\\IA64"
                                                  : "%SETUPPATH%\\Inf";
  return Sg().ExpandPath(folder, file);
}

bool SameFileContent(std::string_view a, std::string_view b) {
  if (!FileExists(a) || !FileExists(b)) return false;
  std::uint8_t first[pkg::kMd5Size], second[pkg::kMd5Size];
  if (pkg::ComputeFileMD5(first, a, 0, 0) != 0 || pkg::ComputeFileMD5(second, b, 0, 0) != 0)
    return false;
  return std::memcmp(first, second, sizeof first) == 0;
}

bool PlaceDriverFile(std::string_view file, bool force) {
  SGW32P& sg = TheSettings();
  const std::string source = DriverSource(file), target = NativeDriver(file);
  // The native drivers folder, not the one a 32-bit program is shown.
  os::FsRedirectionOff native;
  if (!force && SameFileContent(source, target)) return false;
  auto fail = [&](os::Error error) {
    LogMessage(kLogMin, kLogSystem, "Error copying driver file %s (0x%08X)", target.c_str(), error);
    return false;
  };
  if (!FileExists(source)) return fail(os::kErrorFileNotFound);
  // A copy beside the target, checked, then put in its place (or at the
  // restart when the driver holds it): the installed driver stays whole
  // until its replacement is.
  (void)CreateDirectoryTree(target.substr(0, target.rfind('\\')), nullptr);
  std::string temporary;
  if (os::Error error = TempNameBeside(&temporary, target)) return fail(error);
  if (!CopyFileWithRetry(source, temporary, false)) {
    os::Error error = os::LastError();
    (void)os::DeleteFile(temporary);
    return fail(error ? error : os::kErrorAccessDenied);
  }
  if (!SameFileContent(source, temporary)) {
    (void)os::DeleteFile(temporary);
    return fail(os::kErrorInvalidData);
  }
  if (os::Error error = MoveFileOrDefer(temporary, target.c_str(), true, false, true)) {
    (void)os::DeleteFile(temporary);
    return fail(error);
  }
  LogMessage(kLogVrb, kLogSystem, "Reboot set by changed resident %s", target.c_str());
  sg.m_bNeedReboot = true;
  sg.m_bNoLog = false;
  LogMessage(kLogVrb, kLogSystem, "Driver file copied: %s", target.c_str());
  return true;
}

std::uint32_t InstallInfSection(std::string_view infPath, std::string_view installSection,
                                std::string_view servicesSection) {
  if (os::Error error = os::LoadSetupApi()) {
    LogMessage(kLogVrb, kLogSystem,
               error == os::kErrorModNotFound
                   ? "couldn't load SetupApi.dll, error 0x%08X"
                   : "couldn't find exports in SetupApi.dll, error 0x%08X",
               error);
    return error;
  }
  os::InfFile inf;
  if (os::Error error = os::InfFile::Open(infPath, &inf)) {
    LogMessage(kLogVrb, kLogSystem, "SetupOpenInfFile(%s) failed 0x%08X",
               std::string(infPath).c_str(), error);
    return error;
  }
  std::uint32_t result = 0;
  if (os::Error error =
          inf.InstallSection(installSection, os::kSpinstAll, os::kSpCopyNewerOrSame)) {
    LogMessage(kLogVrb, kLogSystem, "SetupInstallFromInfSection failed 0x%08X", error);
    result = error;
  }
  if (os::Error error = inf.InstallServices(servicesSection, 0)) {
    LogMessage(kLogVrb, kLogSystem, "SetupInstallServicesFromInfSection failed 0x%08X", error);
    result = error;
  }
  return result;
}

bool FindFreeLoadOrderTag(std::string_view group, std::string_view driver,
                          std::string_view reference, std::uint32_t* tag) {
  os::RegKey key;
  if (os::RegKey::Open(kHklm, kGroupOrderList, os::kKeyAllAccess, &key) != os::kOk) return false;
  OrderList list = ReadOrderList(key, group);
  std::uint32_t own = 0;
  if (ReadTag(driver, &own) && Contains(list, own)) return false;
  std::uint32_t referenceTag = kReferenceTag;
  if (!reference.empty()) (void)ReadTag(reference, &referenceTag);
  if (!list.found) list.tags = {referenceTag};
  *tag = SmallestFree(list);
  return true;
}

void InsertServiceLoadOrder(std::string_view group, std::string_view driver,
                            std::string_view reference) {
  os::RegKey key;
  if (os::RegKey::Open(kHklm, kGroupOrderList, os::kKeyAllAccess, &key) != os::kOk) return;
  OrderList list = ReadOrderList(key, group);
  std::uint32_t own = 0;
  if (ReadTag(driver, &own) && Contains(list, own)) return;
  std::uint32_t referenceTag = kReferenceTag;
  if (!reference.empty() && !ReadTag(reference, &referenceTag)) {
    // The reference driver's place: a tag of its own, recorded so that the
    // removal takes it back.
    referenceTag = kReferenceTag;
    (void)SetRegDword(kHklm, Key(reference), "Tag", kReferenceTag, false);
    if (os::EqualsNoCase(reference, "Tcpip") && !Sg().m_bZeroFootprint)
      (void)SetRegDword(kHklm, Sg().m_strProductKey, kTcpipTagValue, 1, false);
  }
  if (!list.found) list.tags = {referenceTag};
  const std::uint32_t tag = SmallestFree(list);
  std::size_t position = list.tags.size() + 1;  // none
  for (std::size_t i = 0; i < list.tags.size(); ++i)
    if (list.tags[i] == referenceTag) position = i + 1;
  if (reference.empty() && !Contains(list, kReferenceTag)) position = 1;
  if (position <= list.tags.size() || (reference.empty() && position == 1)) {
    list.tags.insert(
        list.tags.begin() + static_cast<std::ptrdiff_t>(std::min(position, list.tags.size())), tag);
  }
  LogMessage(kLogNrm, kLogSystem, "Service '%s' load order set id=%d in group '%s'",
             std::string(driver).c_str(), static_cast<int>(tag), std::string(group).c_str());
  WriteOrderList(key, group, list);
  (void)SetRegDword(kHklm, Key(driver), "Tag", tag, false);
}

void RemoveServiceLoadOrder(std::string_view group, std::string_view driver) {
  os::RegKey key;
  if (os::RegKey::Open(kHklm, kGroupOrderList, os::kKeyAllAccess, &key) != os::kOk) return;
  OrderList list = ReadOrderList(key, group);
  std::uint32_t tag = 0;
  if (!list.found || !ReadTag(driver, &tag)) return;
  LogMessage(kLogNrm, kLogSystem, "Removing service '%s' load order id=%d in group '%s'",
             std::string(driver).c_str(), static_cast<int>(tag), std::string(group).c_str());
  if (TagShared(group, driver, tag)) return;
  for (std::size_t i = 0; i < list.tags.size(); ++i)
    if (list.tags[i] == tag) {
      list.tags.erase(list.tags.begin() + static_cast<std::ptrdiff_t>(i));
      WriteOrderList(key, group, list);
      return;
    }
}

std::uint32_t AddDeviceLine(std::string_view file, std::string_view folder, std::string_view name) {
  (void)RemoveLinesContaining(file, name);
  const std::string driver = JoinPath(std::string(folder), std::string(name));
  if (!FileExists(driver)) return os::kErrorFileNotFound;
  std::string text;
  os::Error error = os::kOk;
  if (!os::ReadWholeFile(file, &text, &error)) return error ? error : os::kErrorFileNotFound;
  if (!text.empty() && text.back() == 0x1A) text.pop_back();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::string path;
  (void)ShortPath(driver, &path, 260, true);
  text += "\r\ndevice=" + path + "\r\n";
  return ReplaceFileText(file, text);
}

bool KernelDevicePath(std::string_view path, std::string* out, std::uint32_t capacity) {
  if (!out) {
    os::SetLastError(160);
    return false;
  }
  std::string rest(path);
  if (rest.size() < 3 || rest[1] != ':' || rest[2] != '\\') {
    os::SetLastError(os::kErrorInvalidData);
    return false;
  }
  std::string device = rest.substr(0, 2);
  std::string tail = rest.substr(2);
  // A folder above the path that is a mount point: the path lies on the
  // volume mounted there.
  for (std::size_t cut = rest.rfind('\\'); cut != std::string::npos && cut > 2;
       cut = rest.rfind('\\', cut - 1)) {
    const std::string folder = rest.substr(0, cut);
    if (!IsReparsePoint(folder)) continue;
    std::string volume;
    if (os::GetVolumeNameForVolumeMountPoint(folder + "\\", &volume) != os::kOk || volume.empty() ||
        volume.size() >= capacity)
      break;
    // "\\?\Volume{...}\"
    if (volume.rfind("\\\\?\\", 0) == 0) {
      std::size_t slash = volume.find('\\', 4);
      device = volume.substr(4, slash == std::string::npos ? std::string::npos : slash - 4);
      tail = rest.substr(cut);
    }
    break;
  }
  std::string kernel;
  if (os::QueryDosDevice(device, &kernel) != os::kOk || kernel.empty() || kernel.size() >= capacity)
    return false;
  if (kernel.size() + tail.size() >= capacity) {
    os::SetLastError(os::kErrorInsufficientBuffer);
    return false;
  }
  *out = kernel + tail;
  return true;
}

std::uint32_t InstallVirusMonitorDriver() {
  if (!Nt()) return 0;
  SelfProtectionPause pause;
  (void)PlaceDriverFile("lumenker4.sys", false);
  const ProductDriver& driver = Driver("Lumenker4");
  WriteDriverValues(driver, driver.m_dwStart, false);
  return 0;
}

std::uint32_t RemoveVirusMonitorDriver() {
  if (!Nt()) return 0;
  SelfProtectionPause pause;
  LogText(kLogNrm, kLogSystem, "Uninstalling Lumenker4.sys");
  {
    os::FsRedirectionOff native;
    (void)RemoveFile(NativeDriver("lumenker4.sys"), true, true, false);
  }
  (void)DeleteRegKeyTree(kHklm, Key("Lumenker4"));
  return 0;
}

std::uint32_t InstallNetworkShieldDriver() {
  if (!Nt()) return 0;
  SelfProtectionPause pause;
  (void)PlaceDriverFile("mrkTdi.sys", false);
  const ProductDriver& driver = Driver("mrkTdi");
  WriteDriverValues(driver, Sg().OsIs(OS_NT4) ? 2 : 1, true);
  (void)SetServiceDependencies("mrkTdi", driver.m_pszDependencies);
  if (Vista()) {
    std::uint32_t tag = 0;
    if (FindFreeLoadOrderTag("PNP_TDI", "mrkTdi", "Tcpip", &tag))
      (void)SetRegDword(kHklm, Key("mrkTdi"), "Tag", tag, true);
  } else {
    InsertServiceLoadOrder("PNP_TDI", "mrkTdi", "Tcpip");
  }
  return 0;
}

std::uint32_t RemoveNetworkShieldDriver() {
  if (!Nt()) return 0;
  SelfProtectionPause pause;
  LogText(kLogNrm, kLogSystem, "Uninstalling mrkTdi.sys");
  (void)DeleteFileNative(NativeDriver("mrkTdi.sys"));
  RemoveServiceLoadOrder("PNP_TDI", "MrkTdi");
  (void)DeleteRegKeyTree(kHklm, Key("MrkTdi"));
  // The TCP/IP driver's tag that setup gave it goes with the product's.
  std::uint32_t written = 0;
  if (GetRegDword(kHklm, Sg().m_strProductKey, kTcpipTagValue, &written, false) == os::kOk &&
      written) {
    (void)DeleteRegValue(kHklm, Key("Tcpip"), "Tag");
    (void)DeleteRegValue(kHklm, Sg().m_strProductKey, kTcpipTagValue);
  }
  return 0;
}

std::uint32_t InstallRedirectorDriver() {
  if (!Nt()) return 0;
  SelfProtectionPause pause;
  (void)PlaceDriverFile("mrkRdr.sys", false);
  const ProductDriver& driver = Driver("mrkRdr");
  WriteDriverValues(driver, Vista() ? 1 : driver.m_dwStart, true);
  (void)SetServiceDependencies("mrkRdr", driver.m_pszDependencies);
  return 0;
}

std::uint32_t RemoveRedirectorDriver() {
  const std::uint32_t operation = Sg().m_dwOperation;
  if (!Nt() || (operation != INST_OP_UNINSTALL && operation != INST_OP_CHANGE)) return 0;
  SelfProtectionPause pause;
  (void)DeleteRegKeyTree(kHklm, Key("MrkRdr"));
  (void)DeleteFileNative(NativeDriver("mrkRdr.sys"));
  return 0;
}

std::uint32_t InstallFileSystemDrivers() {
  if (!Nt()) return 0;
  SGW32P& sg = TheSettings();
  SelfProtectionPause pause;
  bool changed = false;
  if (MiniFilterSystem()) {
    changed = PlaceDriverFile("mrkMonFlt.sys", false);
    const ProductDriver& driver = Driver("mrkMonFlt");
    const std::string key = Key("mrkMonFlt");
    if (Vista()) {
      (void)InstallInfSection(sg.ExpandPath("%SETUPPATH%\\Inf", "mrkMonFlt.inf"), "DefaultInstall",
                              "DefaultInstall.Services");
      if (sg.OsIs(OS_64BIT)) {
        (void)RemoveFile(SystemDriver("mrkmonflt.sys"), true, true, false);
        (void)DeleteRegValue(kHklm, key, "WOW64");
      }
    } else {
      WriteDriverValues(driver, driver.m_dwStart, false);
      (void)SetRegString(kHklm, key, "Description", driver.m_pszDescription, true);
      (void)SetRegString(kHklm, key, "Group", driver.m_pszGroup, true);
      (void)SetServiceDependencies("mrkMonFlt", driver.m_pszDependencies);
      InsertServiceLoadOrder(driver.m_pszGroup, "mrkMonFlt", "");
      WriteInstance(driver);
    }
    (void)DeleteRegKeyTree(kHklm, key + "\\Parameters");
    // The older monitors go only once the mini-filter is in place.
    bool placed = false;
    {
      os::FsRedirectionOff native;
      placed = FileExists(NativeDriver("mrkMonFlt.sys"));
    }
    std::uint32_t type = 0;
    if ((placed || IsPending(NativeDriver("mrkMonFlt.sys"), false)) &&
        GetRegDword(kHklm, key, "Type", &type, false) == os::kOk) {
      (void)RemoveVirusMonitorDriver();
      RemoveLegacyMonitor(false);
    } else {
      LogText(kLogMin, kLogSystem,
              "InstallFileSystemDrivers: the mini-filter is not in place, the older monitor stays");
    }
  } else {
    if (!sg.OsIs(OS_64BIT)) changed = PlaceDriverFile("mrkmon.sys", false);
    changed = PlaceDriverFile("mrkmon2.sys", changed);
    const ProductDriver& driver = Driver(sg.OsIs(OS_XP_OR_LATER) ? "mrkMon2" : "mrkMon");
    WriteDriverValues(driver, driver.m_dwStart, false);
    if (!sg.OsIs(OS_NT4)) WriteProgramFolder(Key(driver.m_pszKey) + "\\Parameters");
    if (!Vista()) {
      (void)AddToVDDs(sg.ExpandPath("%ROPATH%", "mrkMonVd.dll"));
      (void)AddDeviceLine(sg.ExpandPath("%SYS%", "config.nt"), sg.m_strInstallFolder,
                          "mrkmonds.sys");
    }
  }
  if (sg.OsAtLeast(5, 0)) {
    changed = PlaceDriverFile("mrkSP.sys", false);
    WriteDriverValues(Driver("mrkSP"), Driver("mrkSP").m_dwStart, false);
    const std::string parameters = Key("mrkSP") + "\\Parameters";
    WriteProgramFolder(parameters);
    std::string dos = "\\DosDevices\\" + sg.m_strInstallFolder;
    if (dos.size() > 519) dos.resize(519);
    (void)SetRegString(kHklm, parameters, "ProgramFolder2", dos, false);
    if (FilterManager()) {
      (void)PlaceDriverFile("mrkFsBlk.sys", changed);
      const ProductDriver& blocker = Driver("mrkFsBlk");
      const std::string key = Key("mrkFsBlk");
      (void)SetRegString(kHklm, key, "DisplayName", blocker.m_pszDisplayName, true);
      (void)SetRegDword(kHklm, key, "ErrorControl", 1, true);
      (void)SetRegExpandString(kHklm, key, "ImagePath", "system32\\DRIVERS\\mrkFsBlk.sys", true);
      (void)SetRegDword(kHklm, key, "Type", blocker.m_dwType, true);
      (void)SetRegDword(kHklm, key, "Start", blocker.m_dwStart, true);
      (void)SetRegString(kHklm, key, "Group", blocker.m_pszGroup, true);
      (void)SetServiceDependencies("mrkFsBlk", blocker.m_pszDependencies);
      InsertServiceLoadOrder(blocker.m_pszGroup, "mrkFsBlk", "");
      WriteInstance(blocker);
      (void)SetRegString(kHklm, key, "Description", blocker.m_pszDescription, true);
    }
  }
  // The service account's logon right, under the account rule only, and
  // recorded for the main service so that its removal takes it back.
  if (sg.HasAdminIni() && !sg.m_strServiceAccount.empty()) {
    os::Error error = GrantAndRecordAccountRight(FindProductService("main").m_pszName,
                                                 QualifiedAccount(sg.m_strServiceAccount),
                                                 u"SeServiceLogonRight");
    if (error)
      LogMessage(kLogMin, kLogSystem, "ERROR! Set service logon rights: User:%s, error code:0x%08X",
                 sg.m_strServiceAccount.c_str(), error);
  }
  return 0;
}

std::uint32_t RemoveFileSystemDrivers() {
  SGW32P& sg = TheSettings();
  if (Nt()) {
    SelfProtectionPause pause;
    if (MiniFilterSystem()) {
      if (Vista())
        (void)InstallInfSection(sg.ExpandPath("%SETUPPATH%\\Inf", "mrkMonFlt.inf"),
                                "DefaultUninstall", "DefaultUninstall.Services");
      RemoveServiceLoadOrder("FSFilter Anti-Virus", "mrkMonFlt");
      (void)DeleteFileNative(NativeDriver("mrkmonflt.sys"));
      (void)RemoveFile(SystemDriver("mrkmonflt.sys"), true, true, false);
      (void)DeleteRegKeyTree(kHklm, Key("mrkmonflt"));
    } else {
      RemoveLegacyMonitor(true);
    }
    if (sg.OsAtLeast(5, 0)) {
      (void)DeleteFileNative(NativeDriver("mrkSP.sys"));
      (void)RemoveFile(SystemDriver("mrkSP.sys"), true, true, false);
      (void)DeleteRegKeyTree(kHklm, Key("mrkSP"));
      RemoveServiceLoadOrder("FSFilter Activity Monitor", "mrkFsBlk");
      (void)DeleteFileNative(NativeDriver("mrkFsBlk.sys"));
      (void)RemoveFile(SystemDriver("mrkFsBlk.sys"), true, true, false);
      (void)DeleteRegKeyTree(kHklm, Key("mrkFsBlk"));
    }
  }
  if (sg.OsIs(OS_XP_OR_LATER)) {
    (void)RemoveSecurityCenterEntries("");
    const std::string helper = sg.ExpandPath("%ROPATH%", ProductText("securitycenter.helper"));
    if (sg.OsAtLeast(6, 0) && sg.m_osvi.build >= 6001 && FileExists(helper))
      (void)RunProcess("\"" + helper + "\" /remwsc", true, false, nullptr, true, HelperWaitLimit());
  }
  return 0;
}

std::uint32_t RemoveOldSystemLibraries() {
  const SGW32P& sg = TheSettings();
  // A copy that the current product installs itself at the same place (its
  // boot-time scanner in the install folder) is the product's, not an old one.
  std::set<std::string> current;
  for (const FileEntry& file : FileTable())
    current.insert(os::ToUpper(sg.ExpandPath(file.m_pszFolder, file.m_pszName)));
  const std::vector<std::string> old = {
      sg.ExpandPath("%SYS%", "mrkCmnB.dll"), sg.ExpandPath("%SYS%", "mrkCmnOS.dll"),
      sg.ExpandPath("%SYS%", "mrkCmnS.dll"), sg.ExpandPath("%SYS%", "mrkEngin.dll"),
      sg.ExpandPath("%SYS%", "mrkScan.dll"), sg.ExpandPath("%ROPATH%", "mrkBoot.exe")};
  for (const std::string& path : old)
    if (!current.count(os::ToUpper(path))) (void)RemoveFile(path, true, true, false);
  return 0;
}

std::uint32_t InstallResidentComponents() {
  const SGW32P& sg = TheSettings();
  if (Nt() && !sg.OsAtLeast(6, 0)) (void)InstallVirusMonitorDriver();
  bool resident = false;
  for (const char* name : {"ed_std_res_std", "ed_std_res_mai", "ed_std_res_out", "ed_std_res_p2p",
                           "ed_std_res_mes", "ed_std_res_scr"})
    resident = resident || IsSelected(name);
  if (resident) {
    if (sg.m_dwOperation != INST_OP_INSTALL) (void)InstallFileSystemDrivers();
    if (IsSelected("ed_std_res_out")) (void)InstallMailClientExtension();
    if (IsSelected("ed_std_res_mai")) (void)InstallMailScanner();
    if (IsSelected(kComponentTheBat)) {
      (void)RemoveTheBatPlugin(false);
      (void)InstallTheBatPlugin(sg.ExpandPath("%ROPATH%"));
    }
  }
  if (IsSelected("ed_std_res_ns")) (void)InstallNetworkShieldDriver();
  if (IsSelected("ed_std_res_ws")) (void)InstallWebScanner();
  if (IsSelected("ed_std_rdr")) (void)InstallRedirectorDriver();
  (void)RefreshScriptScannerHook();
  return 0;
}

std::uint32_t RemoveResidentComponents(bool removeSelected) {
  const SGW32P& sg = TheSettings();
  auto acts = [&](bool selected) { return selected == removeSelected; };
  if (acts(IsSelected("ed_std_res_scr"))) (void)RemoveScriptScannerHook();
  if (acts(IsSelected("ed_std_res_mai"))) (void)RemoveMailScanner();
  if (acts(IsSelected(kComponentTheBat))) (void)RemoveTheBatPlugin(true);
  if (acts(IsSelected("ed_std_res_ns"))) (void)RemoveNetworkShieldDriver();
  if (acts(IsSelected("ed_std_res_ws"))) (void)RemoveWebScanner();
  if (acts(IsSelected("ed_std_rdr"))) (void)RemoveRedirectorDriver();
  if (acts(IsSelected("ed_std_res_out"))) (void)RemoveMailClientExtension();
  if (sg.m_dwOperation == INST_OP_UNINSTALL) {
    (void)RemoveFileSystemDrivers();
    if (Nt() && !sg.OsAtLeast(6, 0)) (void)RemoveVirusMonitorDriver();
    (void)os::PostQuitToWindowClass("mrkDispMainWndClass", 1,
                                    static_cast<std::intptr_t>(0x80000000u));
    (void)DeleteStartupEntry(kHklm, "vorda!", false);
    (void)DeleteFileWithRetry(sg.ExpandPath("%ROPATH%", "zohDisp.exe"));
  }
  return 0;
}
