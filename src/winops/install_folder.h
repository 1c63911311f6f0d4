// The install folder: its separators cleaned, the tests that it may take the
// product, its real path (the display names that Windows Vista and later
// show for folders resolved, junctions and mount points followed), the
// system's folder browser, and the one check every install folder passes
// before a run's first step, whichever source gave it ("/destpath",
// admin.ini "Path", the destination page). The operations work on the path
// text; nothing is created, except the probe of the check that the folder
// can be written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"

class SGW32P;

// "The file name is too long": a path longer than the install folder's field.
inline constexpr os::Error kErrorFilenameTooLong = 206;
// The field of the install folder in the settings record: 259 characters.
inline constexpr std::size_t kInstallFolderCapacity = 260;
// The typed folder's field on the destination page.
inline constexpr std::size_t kTypedFolderCapacity = 32768;

// The path cut to `capacity` - 1 bytes, every "/" a "\", every run of
// backslashes one, except the two of a leading "\\" (a network path stays
// one); multibyte characters are kept whole.
std::string NormalizePathSeparators(std::string_view path,
                                    std::size_t capacity = kTypedFolderCapacity);

// Whether the folder may take the product, judged on its real path (full,
// long names, display names and junctions resolved): not a drive's root,
// not the Windows folder or below it, not a Program Files or Common Files
// folder of either view, not the profiles' folder or the user's profile or
// below it, and on a fixed drive unless the command line ignores drive types.
bool IsValidInstallFolder(std::string_view path);

// The real path of a folder: before Windows 2000 the path itself (0); else
// the resolution of ResolveDisplayPath (its result). `out` always gets a
// path: what could be resolved and the unresolved rest. A resolved path
// that does not fit the install folder's field leaves `out` the path given
// and gives kErrorFilenameTooLong.
os::Error DisplayPathOf(std::string_view path, std::string* out);

// The resolution proper, component by component; `depth` bounds the
// junctions followed. 0, or the error of the component that exists under no
// name (2, 3), or 123 for a path without a root.
os::Error ResolveDisplayPath(std::u16string_view path, std::u16string* out, int depth);

// The target of a junction or mount point as the system keeps it, such as
// "\??\C:\Users"; a mounted volume's drive letter ("X:") instead of its
// volume name.
// 160 for a missing path, 120 before NT 4.0, 4393 for another kind of
// reparse point, 122 when the target does not fit `capacity`, 1168 for a
// volume without a drive letter (its folder is the real path), or the
// system's error.
os::Error ReadJunctionTarget(std::u16string_view path, std::u16string* out, std::size_t capacity);

// The length of the root of a path (a long-path prefix, a share, a drive, or
// the first component of a relative path) into `length`, its drive type into
// `driveType` (may be null). Returns the length of the long-path prefix (0, 4
// or 8), -1 for an empty path.
int PathRootLength(std::u16string_view path, std::size_t* length, std::uint32_t* driveType);

// The system's folder browser for the "..." button of a folder page: rooted
// at the network or the desktop, starting at `initial` (without a trailing
// backslash, unless it is a root). True when a folder was chosen.
bool BrowseForFolder(std::uintptr_t owner, std::string_view caption, std::string_view title,
                     std::string* out, bool networkRoot, std::string_view initial);

// The checks of an install folder before a run's first step: the verdict of
// the destination page for any source. 0 with the settings' install folder
// made its real path; otherwise the message the user is shown
// (`*messageId`: 2256 for a folder that may not take the product, 2251 for
// one that cannot: a path too long, a file in the way, a folder that cannot
// be written) and the code the run ends with.
os::Error CheckInstallFolder(SGW32P& settings, std::uint32_t* messageId);
