// The product's kernel drivers and resident components: the driver files
// in the native drivers folder, their service keys written directly, the
// load-order groups, the INF registration of the file-system monitor on
// Vista and later, the DOS box support of the legacy monitor, the kernel
// device paths, the library copies of earlier versions, and the steps that
// install and remove the resident components of the selection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::uint32_t InstallResidentComponents();
// `removeSelected`: the selected components' (uninstallation), else those
// no longer selected (a changed selection).
std::uint32_t RemoveResidentComponents(bool removeSelected);
std::uint32_t InstallFileSystemDrivers();
std::uint32_t RemoveFileSystemDrivers();
std::uint32_t InstallVirusMonitorDriver();
std::uint32_t RemoveVirusMonitorDriver();
std::uint32_t InstallNetworkShieldDriver();
std::uint32_t RemoveNetworkShieldDriver();
std::uint32_t InstallRedirectorDriver();
std::uint32_t RemoveRedirectorDriver();
std::uint32_t RemoveOldSystemLibraries();

// Copies the driver file into the native drivers folder when its content
// changed (or `force`); whether the installed file changed.
bool PlaceDriverFile(std::string_view file, bool force);
bool SameFileContent(std::string_view a, std::string_view b);
// The setup folder's copy of a driver file for this Windows.
std::string DriverSource(std::string_view file);

std::uint32_t InstallInfSection(std::string_view infPath, std::string_view installSection,
                                std::string_view servicesSection);
bool FindFreeLoadOrderTag(std::string_view group, std::string_view driver,
                          std::string_view reference, std::uint32_t* tag);
// `reference` empty: none.
void InsertServiceLoadOrder(std::string_view group, std::string_view driver,
                            std::string_view reference);
void RemoveServiceLoadOrder(std::string_view group, std::string_view driver);
std::uint32_t AddDeviceLine(std::string_view file, std::string_view folder, std::string_view name);
// The kernel's form of a path ("\Device\HarddiskVolume1\..."); false with
// the reason as the thread's last error.
bool KernelDevicePath(std::string_view path, std::string* out, std::uint32_t capacity);
