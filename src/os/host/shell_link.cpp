// Shell links of the emulated machine: files in the shell link binary
// format, as the shell's link object writes them, so that the same reader
// checks the links of both platforms.
#include "os/file.h"
#include "os/shell.h"
#include "os/shell_link_file.h"

namespace os {
namespace {

constexpr std::uint32_t kHresultFail = 0x80004005;

std::uint32_t HresultOf(Error error) { return error ? 0x80070000u | (error & 0xFFFF) : 0; }

// "C:\" of a drive path, "\\server\share\" of a network path.
std::string RootOf(const std::string& path) {
  if (path.rfind("\\\\", 0) == 0) {
    std::size_t server = path.find('\\', 2);
    std::size_t share = server == std::string::npos ? server : path.find('\\', server + 1);
    return (share == std::string::npos ? path : path.substr(0, share)) + "\\";
  }
  return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) + "\\" : std::string();
}

}  // namespace

std::uint32_t SaveShellLink(const ShellLink& link, bool withDescription,
                            std::string_view linkPath) {
  // The link object takes its file name in 260 characters.
  if (linkPath.size() >= 260) return HresultOf(206);
  ShellLink saved = link;
  if (!withDescription) saved.description.clear();
  return HresultOf(
      WriteWholeFile(linkPath, FormatShellLink(saved, GetDriveType(RootOf(link.path)))));
}

std::uint32_t LoadShellLink(std::string_view linkPath, ShellLink* link) {
  std::string bytes;
  Error error = kOk;
  if (!ReadWholeFile(linkPath, &bytes, &error)) return HresultOf(error);
  return ParseShellLink(bytes, link) ? 0 : kHresultFail;
}

}  // namespace os
