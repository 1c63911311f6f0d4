// The checks of a folder the user types or picks as the installation folder
// on the destination page, and the folder browser behind its "..." button.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The path cut to `capacity` - 1 bytes, every "/" turned into "\", and every
// run of backslashes, also at the start, made one.
std::string NormalizePathSeparators(std::string_view path, std::size_t capacity = 32768);

// Whether the folder may take the product: not the Windows folder or
// anything below it, not the program-files folder itself, nothing below the
// user's profile, at least four characters, and on a local fixed drive
// unless the command line says the drive type does not matter.
bool IsValidInstallFolder(std::string_view path);

// The folder's real path for a path the user typed; `out` always receives a
// path. 0, or the error of what could not be resolved.
std::uint32_t DisplayPathOf(std::string_view path, std::string* out);

// The system's folder browser over the desktop (the network folder with
// `networkRoot`), with the window caption, the title above the tree and the
// folder selected first; true with the chosen folder's path.
bool BrowseForFolder(std::uintptr_t owner, std::string_view caption, std::string_view title,
                     std::string* out, bool networkRoot, std::string_view initial);
