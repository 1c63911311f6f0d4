#include "program_check.h"

#include <cstring>

namespace vpumake {
namespace {

constexpr char kMarkPrefix[] = "VordaBuildMark:";
constexpr std::uint16_t kMachineI386 = 0x014C;

std::uint32_t Le(const Bytes& data, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |= static_cast<std::uint32_t>(data[at + i]) << 8 * i;
  return value;
}

// A PE image for i386: the MZ header, the PE signature where it points, and
// the machine of the file header.
bool IsPeI386(const Bytes& file) {
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return false;
  const std::uint32_t header = Le(file, 0x3C, 4);
  if (header > file.size() || file.size() - header < 24) return false;
  if (std::memcmp(file.data() + header, "PE\0\0", 4) != 0) return false;
  return Le(file, header + 4, 2) == kMachineI386;
}

bool IsElf(const Bytes& file) {
  return file.size() >= 4 && std::memcmp(file.data(),
                                         "\x7F"
                                         "ELF",
                                         4) == 0;
}

const char* RoleName(ProgramRole role) {
  return role == ProgramRole::kSetup ? "the setup program" : "the interface library";
}

}  // namespace

bool ParseMirrorPlatform(const std::string& text, MirrorPlatform* platform) {
  if (text == "win32") {
    *platform = MirrorPlatform::kWin32;
    return true;
  }
  if (text == "host") {
    *platform = MirrorPlatform::kHost;
    return true;
  }
  return false;
}

const char* MirrorPlatformName(MirrorPlatform platform) {
  return platform == MirrorPlatform::kWin32 ? "win32" : "host";
}

bool FindBuildMark(const Bytes& file, BuildMark* mark) {
  const std::size_t prefix = sizeof kMarkPrefix - 1;
  for (std::size_t at = 0; at + prefix <= file.size(); ++at) {
    if (file[at] != 'V' || std::memcmp(file.data() + at, kMarkPrefix, prefix) != 0) continue;
    std::string text;
    for (std::size_t i = at + prefix; i < file.size() && file[i] != 0 && text.size() < 100; ++i)
      text += static_cast<char>(file[i]);
    const std::size_t first = text.find(':'), second = text.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    const std::string number = text.substr(second + 1);
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos)
      return false;
    mark->program = text.substr(0, first);
    mark->edition = text.substr(first + 1, second - first - 1);
    mark->build = static_cast<std::uint32_t>(std::stoul(number));
    return true;
  }
  return false;
}

bool CheckProgram(const Bytes& file, MirrorPlatform platform, ProgramRole role,
                  const std::string& edition, std::uint32_t build, std::string* error) {
  if (platform == MirrorPlatform::kWin32 && !IsPeI386(file)) {
    *error = std::string(
                 "not a 32-bit Windows program (a PE image for i386), which a win32 "
                 "mirror serves") +
             (IsElf(file) ? "; it is an ELF file, a host build (--platform host)" : "");
    return false;
  }
  if (platform == MirrorPlatform::kHost && !IsElf(file)) {
    *error = std::string("not an ELF file, which a host mirror serves") +
             (IsPeI386(file) ? "; it is a Windows program (--platform win32)" : "");
    return false;
  }
  BuildMark mark;
  if (!FindBuildMark(file, &mark)) {
    *error = std::string("carries no build mark: not ") + RoleName(role) + " of a setup build";
    return false;
  }
  const std::string wanted = role == ProgramRole::kSetup ? "setup" : "updlink";
  if (mark.program != wanted) {
    *error = std::string("is ") +
             (mark.program == "setup"     ? "the setup program"
              : mark.program == "updlink" ? "the interface library"
                                          : "'" + mark.program + "'") +
             ", not " + RoleName(role);
    return false;
  }
  if (mark.edition != edition) {
    *error = "is of the edition " + mark.edition + ", the product definition's is " + edition;
    return false;
  }
  if (mark.build != build) {
    *error = "is of setup build " + std::to_string(mark.build) + ", not " + std::to_string(build);
    return false;
  }
  return true;
}

}  // namespace vpumake
