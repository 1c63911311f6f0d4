// A shell link file (.lnk) as the emulated machine and the tests read it:
// the input is the file. What reads back is written and read again the same,
// its text as the ANSI code page carries it through UTF-16.
#include <cstdint>
#include <string>
#include <string_view>

#include "os/shell.h"
#include "os/shell_link_file.h"
#include "os/text.h"

namespace {

std::string ThroughUtf16(const std::string& text) { return os::FromUtf16(os::ToUtf16(text)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  os::ShellLink link, again;
  if (!os::ParseShellLink(std::string_view(reinterpret_cast<const char*>(data), size), &link))
    return 0;
  if (!os::ParseShellLink(os::FormatShellLink(link, os::kDriveFixed), &again)) __builtin_trap();
  if (again.arguments != ThroughUtf16(link.arguments) ||
      again.workingDirectory != ThroughUtf16(link.workingDirectory) ||
      again.iconPath != ThroughUtf16(link.iconPath) || again.iconIndex != link.iconIndex ||
      again.description != ThroughUtf16(link.description))
    __builtin_trap();
  return 0;
}
