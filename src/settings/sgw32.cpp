// Building the record: defaults, then the facts about Windows and the folders.
#include "os/registry.h"
#include "os/system.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"

namespace {

// A missing key and an unreadable value both end as an empty string, so callers cannot tell them
// apart.
std::string ReadMachineString(std::string_view key, std::string_view value) {
  os::RegKey handle;
  std::string text;
  if (os::RegKey::Open(os::RegRoot::kLocalMachine, key, os::kKeyRead, &handle) == os::kOk)
    handle.GetString(value, &text);
  return text;
}

}  // namespace

SG::SG() = default;
SG::~SG() = default;
void SG::ReadInstalledVersion() {}

// The order matters: OsIs works from m_osvi and m_strProductType, so these are read before the
// owner key is chosen. Virtual calls made here reach SGW32's versions, not those of SGW32P, whose
// part of the object does not exist yet.
SGW32::SGW32() {
  os::SuppressErrorBoxes();
  m_dwSpeed = 33;
  m_strFailSafeServer = VORDA_FAILSAFE_URL;
  m_strGuid = NewGuid();
  m_wLanguage = LanguageFromUserDefault(os::UserDefaultLanguage());
  m_strSourceFolder = FolderOf(os::ModulePath());
  m_osvi = os::GetVersion();
  {
    os::RegKey key;
    std::uint32_t servicePack = 0;
    // Both the open and the read must succeed; otherwise the service pack stays 0.
    if (os::RegKey::Open(os::RegRoot::kLocalMachine, "System\\CurrentControlSet\\Control\\Windows",
                         os::kKeyRead, &key) == os::kOk &&
        key.GetDword("CSDVersion", &servicePack) == os::kOk)
      m_wServicePack = static_cast<std::uint16_t>(servicePack);
  }
  m_strProductType =
      ReadMachineString("System\\CurrentControlSet\\Control\\ProductOptions", "ProductType");
  m_bWow64 = os::IsWow64Process();
  m_wNativeArchitecture = os::NativeProcessorArchitecture();
  m_strComputerName = os::ComputerName();
  m_strInstallFolder = ExpandPath("%PRGFILES%\\Merak Software\\Vorda4");
  const char* ownerKey = OsIs(OS_NT) ? "Software\\Microsoft\\Windows NT\\CurrentVersion"
                                     : "Software\\Microsoft\\Windows\\CurrentVersion";
  m_strRegisteredOwner = ReadMachineString(ownerKey, "RegisteredOwner");
  m_strRegisteredOrganization = ReadMachineString(ownerKey, "RegisteredOrganization");
  ReadIsaFolder();
  ReadInstalledVersion();
}

void SGW32::ReadIsaFolder() {
  for (const char* service : {"W3proxy", "fwsrv"}) {
    std::string image = ReadMachineString(
        std::string("System\\CurrentControlSet\\Services\\") + service, "ImagePath");
    std::size_t slash = image.rfind('\\');
    if (slash == std::string::npos) continue;
    std::string folder;
    // A quoted image path loses its opening quote here: "C:\Isa\w3proxy.exe" in quotes is cut at
    // the last backslash and becomes C:\Isa. The first service with a usable path wins.
    for (char c : image.substr(0, slash))
      if (c != '"') folder += c;
    m_strIsaFolder = folder;
    m_bIsa = true;
    return;
  }
}

std::string SGW32::ProgramFilesRegistryValue() const {
  return ReadMachineString("Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
}

// Bits add up: 4.10 on the Windows 9x platform gives OS_9X and OS_98, and NT 5.1 gives OS_NT and
// OS_XP_OR_LATER. OS_VISTA covers every 6.x version.
std::uint32_t SGW32::OsTraits() const {
  std::uint32_t traits = 0;
  const std::uint32_t major = m_osvi.major, minor = m_osvi.minor;
  if (m_osvi.platformId == os::kPlatformWin32Windows) {
    if (major == 4) traits |= OS_9X;
    if (minor == 0) traits |= OS_95;
    if (minor >= 1 && minor <= 89) traits |= OS_98;
    if (minor >= 90) traits |= OS_ME;
  } else if (m_osvi.platformId == os::kPlatformWin32Nt) {
    traits |= OS_NT;
    if (major == 4) traits |= OS_NT4;
    if (major == 5 && minor == 0) traits |= OS_2000;
    if ((major == 5 && minor >= 1) || major >= 6) traits |= OS_XP_OR_LATER;
    if (major == 6) traits |= OS_VISTA;
  }
  if (os::EqualsNoCase(m_strProductType, "ServerNT") || os::EqualsNoCase(m_strProductType, "LanmanNT"))
    traits |= OS_SERVER;
  // The 64-bit traits are set only for a 32-bit process running under WOW64.
  if (m_bWow64) traits |= m_wNativeArchitecture == 9 ? OS_AMD64 : OS_IA64;
  return traits;
}

// One matching bit is enough, so a mask may list alternatives.
bool SGW32::OsIs(std::uint32_t mask) const { return (OsTraits() & mask) != 0; }

// Parts are compared from major to minor, and the first difference decides. The service pack
// counts only when both are equal: 5.2 satisfies a request for 5.1 with any service pack.
bool SGW32::OsAtLeast(std::uint32_t major, std::uint32_t minor, std::uint16_t servicePack) const {
  if (m_osvi.major != major) return m_osvi.major > major;
  if (m_osvi.minor != minor) return m_osvi.minor > minor;
  return servicePack == 0 || m_osvi.platformId == os::kPlatformWin32Windows ||
         m_wServicePack >= servicePack;
}

SGW32P::SGW32P() = default;

SGW32P& TheSettings() {
  // The record is built on the first call, so nothing its constructor runs may call TheSettings.
  static SGW32P settings;
  return settings;
}
