// The system's INF installer ("SetupApi.dll", loaded by name): an INF file
// opened, one install section and one services section installed. The
// file queue never prompts: a file it cannot find or copy is skipped and
// told as the section's failure.
//
// On the host machine a small interpreter of the sections the product's INF
// files use applies them: [Strings] substitution, DestinationDirs (10 the
// Windows folder, 11 the system folder, 12 its drivers folder; on 64-bit
// Windows the 32-bit ones, with the "WOW64" value in a service's key, as
// the 32-bit installer does), CopyFiles and DelFiles from and to those
// folders (sources beside the INF file), AddReg and DelReg (HKLM, HKCU,
// HKCR, and HKR: a service's key), AddService (through the service manager,
// with its DisplayName, Description, ServiceType, StartType, ErrorControl,
// ServiceBinary, LoadOrderGroup, Dependencies and AddReg) and DelService
// (0x200: stopped first).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

// Whether the installer library and the functions below are there:
// kErrorModNotFound without the library, kErrorProcNotFound without one of
// its functions.
Error LoadSetupApi();

class InfFile {
 public:
  InfFile() = default;
  ~InfFile();
  InfFile(const InfFile&) = delete;
  InfFile& operator=(const InfFile&) = delete;

  // SetupOpenInfFileA without a class, INF_STYLE_WIN4.
  static Error Open(std::string_view path, InfFile* out);
  // SetupInstallFromInfSectionA with the flags (SPINST_*) and the copy
  // flags (SP_COPY_*), no owner window.
  Error InstallSection(std::string_view section, std::uint32_t flags,
                       std::uint32_t copyFlags) const;
  // SetupInstallServicesFromInfSectionA.
  Error InstallServices(std::string_view section, std::uint32_t flags) const;

 private:
  void* m_handle = nullptr;  // the system's HINF; the host's parsed file
  std::string m_strPath;
};

// SPINST_ALL without the bits of later Windows, and SP_COPY_NEWER_OR_SAME.
inline constexpr std::uint32_t kSpinstAll = 0x3FF;
inline constexpr std::uint32_t kSpCopyNewerOrSame = 0x4;

}  // namespace os
