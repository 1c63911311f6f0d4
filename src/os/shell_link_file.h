// The file form of a shell link (.lnk, the shell link binary format): the
// host machine writes and reads its links in it, and the tests read the
// links of both platforms with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/shell.h"

namespace os {

// A link with a link-info block holding the target's path (a local path
// with the type of its drive, or a share and the rest of the path) and the
// strings in UTF-16; a string is written only when it is not empty.
std::string FormatShellLink(const ShellLink& link, std::uint32_t driveType);
// Reads a link: the path from the link-info block (or, without one, from
// the environment-variable block or the relative path), the strings, the
// icon index. False when the bytes are no shell link or a block runs past
// the end.
bool ParseShellLink(std::string_view bytes, ShellLink* link);

}  // namespace os
