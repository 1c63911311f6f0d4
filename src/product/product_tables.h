// The built-in tables of the product: the package list, the component table,
// the file table and the index lists between them. They are generated at
// build time from the product definition (product/*.txt) by
// scripts/gen-product.py and never change while setup runs.
#pragma once

#include <cstdint>
#include <span>

inline constexpr std::uint32_t kPackageCount = 77;
inline constexpr std::uint32_t kComponentCount = 84;
inline constexpr std::uint32_t kFileCount = 1054;
inline constexpr std::uint32_t kPartBitCount = 6;

// Fixed rows of the package list.
inline constexpr std::uint32_t kPackageUpdlink = 0;
inline constexpr std::uint32_t kPackageSetup = 1;
inline constexpr std::uint32_t kPackageVps = 72;
inline constexpr std::uint32_t kPackageVpsm = 73;
inline constexpr std::uint32_t kPackageNews405 = 74;
inline constexpr std::uint32_t kPackageNews409 = 75;

// Component flag bits.
inline constexpr std::uint32_t kCompTypical = 0x00000004;
inline constexpr std::uint32_t kCompMinimal = 0x00000008;
inline constexpr std::uint32_t kCompCustom = 0x00000010;
inline constexpr std::uint32_t kComp9x = 0x00010000;
inline constexpr std::uint32_t kCompNt = 0x00020000;
inline constexpr std::uint32_t kCompXp = 0x00040000;
inline constexpr std::uint32_t kCompPlatforms = kComp9x | kCompNt | kCompXp;
inline constexpr std::uint32_t kCompWorkstation = 0x00800000;
inline constexpr std::uint32_t kCompServer = 0x01000000;
inline constexpr std::uint32_t kCompSystems = kCompWorkstation | kCompServer;
inline constexpr std::uint32_t kCompNotSaved = 0x10000000;

// File flag bits.
inline constexpr std::uint32_t kFileKeep = 0x01;
inline constexpr std::uint32_t kFileNotOlder = 0x08;
inline constexpr std::uint32_t kFileAlwaysCurrent = 0x10;
inline constexpr std::uint32_t kFileNoDefer = 0x20;

// One row of the package list. The loaded PackageInfo of a row lives in the
// run-wide product state (product.h), not here: the table is constant data.
struct PackageEntry {
  const char* m_pszName;
  std::uint32_t m_dwVersion;  // the version shipped with this build (local source)
  std::uint32_t m_dwFirstFile;
  std::uint32_t m_dwFileCount;
};

struct ComponentEntry {
  const char* m_pszName;
  std::uint32_t m_dwFlags;
  std::uint16_t m_wLanguage;  // 0: language-neutral
  std::uint16_t m_wFirstFile, m_wFileCount;
  std::uint16_t m_wFirstRequired, m_wRequiredCount;
  std::uint16_t m_wFirstConflict, m_wConflictCount;
  std::uint16_t m_wFirstDependent, m_wDependentCount;
};

struct FileEntry {
  const char* m_pszFolder;  // a path macro ending in a backslash
  const char* m_pszName;
  std::uint32_t m_dwOffset;  // in the content of the file's package
  std::uint32_t m_dwSize;
  std::uint32_t m_dwVersionHigh, m_dwVersionLow;  // 0 for unversioned files
  std::uint32_t m_dwTime;                         // seconds since 1970
  std::uint8_t m_btMd5[16];
  std::uint32_t m_dwFlags;
};

std::span<const PackageEntry> PackageTable();
std::span<const ComponentEntry> ComponentTable();
std::span<const FileEntry> FileTable();
// Index lists: file indices, and component indices for the other three.
std::span<const std::uint32_t> ComponentFileList();
std::span<const std::uint32_t> RequiresList();
std::span<const std::uint32_t> ConflictsList();
std::span<const std::uint32_t> DependentsList();

// The library every working installation has in its program folder, by
// which a later run knows that the product is installed.
inline constexpr const char* kCoreLibrary = "Lumen4h.dll";

// Row of a package or component by name, ignoring case; -1 when none.
int FindPackage(const char* name);
int FindComponent(const char* name);
