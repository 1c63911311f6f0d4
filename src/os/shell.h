// The shell and the volumes behind paths: special folders, drive types, DOS
// device names, reparse points (junctions and mount points), the display
// names Windows shows for folders, the folder browser and shell links. On the
// host machine each is answered from the machine root (docs/host-emulation.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace os {

// Special folders (CSIDL values).
inline constexpr int kCsidlPrograms = 0x02;
inline constexpr int kCsidlPersonal = 0x05;
inline constexpr int kCsidlStartMenu = 0x0B;
inline constexpr int kCsidlDesktopDirectory = 0x10;
inline constexpr int kCsidlNetwork = 0x12;
inline constexpr int kCsidlCommonStartMenu = 0x16;
inline constexpr int kCsidlCommonPrograms = 0x17;
inline constexpr int kCsidlCommonDesktopDirectory = 0x19;
inline constexpr int kCsidlAppData = 0x1A;
inline constexpr int kCsidlProfile = 0x28;

// SHGetSpecialFolderPathA, looked up in shell32 by name, without creating the
// folder; false when the function is missing or does not know the folder.
bool GetSpecialFolderPath(int csidl, std::string* path);

// Drive types (GetDriveTypeA).
inline constexpr std::uint32_t kDriveUnknown = 0;
inline constexpr std::uint32_t kDriveNoRootDir = 1;
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kDriveRemote = 4;
inline constexpr std::uint32_t kDriveCdrom = 5;
inline constexpr std::uint32_t kDriveRamdisk = 6;
// The type of the drive of a root ("C:\", "\\server\share\").
std::uint32_t GetDriveType(std::string_view root);
// Bit n set for each drive letter 'A' + n that exists.
std::uint32_t GetLogicalDrives();
// QueryDosDeviceW: the first device a DOS name ("C:", "Volume{...}") stands
// for, such as "\Device\HarddiskVolume1".
Error QueryDosDevice(std::u16string_view name, std::u16string* device);

// Reparse points (FSCTL_GET_REPARSE_POINT on the point itself, opened with
// backup semantics and without following it).
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;  // junctions and mount points
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
struct ReparsePoint {
  std::uint32_t tag = 0;
  // "\??\C:\Users" for a junction, "\??\Volume{...}\" for a mount point.
  std::u16string substituteName;
  std::u16string printName;
};
// kErrorNotAReparsePoint for anything else; the system's error when the path
// cannot be opened or its data read.
Error ReadReparsePoint(std::u16string_view path, ReparsePoint* point);

// The names Windows shows for folders (from Vista on, localized ones). The
// shell library is loaded when first asked for and released with the object.
class ShellNames {
 public:
  ShellNames();
  ~ShellNames();
  ShellNames(const ShellNames&) = delete;
  ShellNames& operator=(const ShellNames&) = delete;

  // Whether the shell has SHGetLocalizedName, and the functions of the
  // display name (SHParseDisplayName, SHBindToParent, ILFree and
  // StrRetToBufW of the loaded shlwapi).
  bool HasLocalizedName();
  bool HasDisplayName();
  // SHGetLocalizedName: the resource module, as written (environment
  // variables not expanded), and the string's id; 0 or the HRESULT.
  std::uint32_t LocalizedName(std::u16string_view path, std::u16string* module, int* id);
  // The item's display name in the normal form of its parent folder
  // (GetDisplayNameOf with flags 0, StrRetToBufW into 260 characters).
  std::uint32_t DisplayName(std::u16string_view path, std::u16string* name);

 private:
  struct Library;
  Library& Loaded();
  std::unique_ptr<Library> m_library;
};

// LoadStringW of the module loaded as a data file: at most 259 characters.
Error LoadStringFromModule(std::u16string_view module, std::uint32_t id, std::u16string* text);

// The system's folder browser (SHBrowseForFolderA with only file-system
// folders): its window's caption, the title above the tree, the folder
// selected at the start (empty: none), the network as the root instead of
// the desktop. The OK button is enabled only for an item with a file-system
// path. False when nothing was chosen.
struct FolderBrowserRequest {
  std::uintptr_t owner = 0;
  std::string caption;
  std::string title;
  std::string initial;
  bool networkRoot = false;
};
bool BrowseForFolder(const FolderBrowserRequest& request, std::string* chosen);
// The browsers the host machine was asked to show, oldest first (the chosen
// folder comes from [Machine] FolderBrowserAnswer); on Windows nothing is
// recorded: kErrorNotSupported.
struct RecordedFolderBrowser {
  std::string caption;
  std::string title;
  std::string initial;
  bool networkRoot = false;
  std::string chosen;  // empty when nothing was chosen
};
Error ReadFolderBrowsers(std::vector<RecordedFolderBrowser>* browsers);

// A shell link (.lnk): what it starts and how.
struct ShellLink {
  std::string path;
  std::string arguments;
  std::string workingDirectory;
  std::string iconPath;
  int iconIndex = 0;
  std::string description;
};
// Saves a link through the shell's link object (IShellLinkA, IPersistFile)
// in its own COM apartment: the values set in the order path, arguments,
// working folder, icon, and the description only when `withDescription` is
// set. 0, or the HRESULT of the first step that failed (CoInitialize, the
// object, a value, the save).
std::uint32_t SaveShellLink(const ShellLink& link, bool withDescription, std::string_view linkPath);
// Loads a link through the same object; 0 or the HRESULT.
std::uint32_t LoadShellLink(std::string_view linkPath, ShellLink* link);

}  // namespace os
