// The names the emulated shell shows for folders: a folder whose
// "desktop.ini" names a localized resource ("[.ShellClassInfo]"
// "LocalizedResourceName" = "@module,-id") is shown under that string of the
// module's string table, as from Vista on; every other item under its own
// name.
#include <sys/stat.h>

#include <cstdlib>

#include "os/host/machine.h"
#include "os/host/pe_resources.h"
#include "os/host/posix.h"
#include "os/ini.h"
#include "os/shell.h"
#include "os/system.h"
#include "os/text.h"

namespace os {
namespace {

// Win32 error 2 as an HRESULT: 0x80070000 | 2.
constexpr std::uint32_t kHresultFileNotFound = 0x80070002;
constexpr std::uint32_t kHresultFail = 0x80004005;

const host::MachineSettings& Settings() { return host::Machine::Get().Settings(); }

// Takes a path of the emulated machine; one that doesn't resolve counts as missing, without asking
// the host.
bool Exists(const std::string& path) {
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(path);
  struct stat st;
  return resolved.valid && ::stat(resolved.path.c_str(), &st) == 0;
}

// The folder's localized resource: false when its desktop.ini names none.
bool ReadLocalizedResource(const std::string& folder, std::string* module, int* id) {
  const std::string value =
      GetProfileString(folder + "\\desktop.ini", ".ShellClassInfo", "LocalizedResourceName", "");
  if (value.empty()) return false;
  *id = 0;
  *module = value;
  // "@shell32.dll,-21770" gives module "shell32.dll" and id 21770. The last comma splits, so a
  // path may contain commas itself. A value without "@" is kept whole with id 0, which DisplayName
  // takes as literal text. Variables such as %SystemRoot% stay unexpanded here.
  if (value[0] == '@') {
    std::size_t comma = value.rfind(',');
    *module = value.substr(1, comma == std::string::npos ? std::string::npos : comma - 1);
    if (comma != std::string::npos) {
      int number = std::atoi(value.c_str() + comma + 1);
      *id = number < 0 ? -number : number;
    }
  }
  return true;
}

}  // namespace

// What the machine's shell offers, worked out on first use and kept for the life of the ShellNames
// object.
struct ShellNames::Library {
  bool localizedName = false;
  bool displayName = false;
};

// Both are defaulted here, below Library, because destroying the unique_ptr needs the complete
// type.
ShellNames::ShellNames() = default;
ShellNames::~ShellNames() = default;

ShellNames::Library& ShellNames::Loaded() {
  if (!m_library) {
    m_library = std::make_unique<Library>();
    const host::MachineSettings& s = Settings();
    const bool vista = s.IsNt() && s.version.major >= 6;
    // True from NT 5.1 on: 5.0 fails, 5.1 and 6.0 pass.
    const bool xp =
        s.IsNt() && (s.version.major > 5 || (s.version.major == 5 && s.version.minor >= 1));
    m_library->localizedName = vista && s.HasFunction("SHGetLocalizedName");
    m_library->displayName = xp && s.HasFunction("SHParseDisplayName") &&
                             s.HasFunction("SHBindToParent") && s.HasFunction("ILFree") &&
                             s.HasFunction("StrRetToBufW");
  }
  return *m_library;
}

bool ShellNames::HasLocalizedName() { return Loaded().localizedName; }
bool ShellNames::HasDisplayName() { return Loaded().displayName; }

// Hands back the reference, not the string it stands for; LoadStringFromModule fetches that. When
// there is no resource, neither output is written.
std::uint32_t ShellNames::LocalizedName(std::u16string_view path, std::u16string* module, int* id) {
  if (!Loaded().localizedName) return kHresultFail;
  std::string text;
  if (!ReadLocalizedResource(FromUtf16(path), &text, id)) return kHresultFileNotFound;
  *module = ToUtf16(text);
  return 0;
}

std::uint32_t ShellNames::DisplayName(std::u16string_view path16, std::u16string* name) {
  if (!Loaded().displayName) return kHresultFail;
  // Trailing backslashes would leave an empty last component below. Stopping at three characters
  // keeps the root: "C:\Users\" becomes "C:\Users", "C:\" stays.
  std::string path = FromUtf16(path16);
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  if (!Exists(path)) return kHresultFileNotFound;
  std::string module;
  int id = 0;
  if (Settings().version.major >= 6 && ReadLocalizedResource(path, &module, &id)) {
    std::u16string text;
    if (id == 0) {
      *name = ToUtf16(module);
      return 0;
    }
    // The module may hold environment variables, so it is expanded before loading. If the string
    // can't be loaded, control falls through to the stored name.
    if (LoadStringFromModule(ToUtf16(ExpandEnvironment(module)), static_cast<std::uint32_t>(id),
                             &text) == kOk) {
      *name = text;
      return 0;
    }
  }
  // The name as it is stored in its folder.
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(path);
  // The last component comes from the resolved host path, not from the caller's spelling.
  const std::string& host = resolved.path;
  *name = ToUtf16(host::Utf8ToAnsi(host.substr(host.find_last_of('/') + 1)));
  return 0;
}

// String 21770 lies in block 21770 / 16 + 1 = 1361 at index 21770 % 16 = 10. *text is changed only
// on success.
Error LoadStringFromModule(std::u16string_view module, std::uint32_t id, std::u16string* text) {
  std::string block;
  if (Error error = host::ReadImageResource(FromUtf16(module), host::kResourceString, id / 16 + 1,
                                            host::kResourceAny, &block))
    return error == kErrorResourceTypeNotFound || error == kErrorResourceDataNotFound
               ? kErrorResourceDataNotFound
               : error;
  // Sixteen strings a block, each its length and its UTF-16 characters.
  std::size_t at = 0;
  // The strings vary in length, so the one wanted is reached only by stepping over those before
  // it. Both length checks keep a truncated block from being read past its end.
  for (std::uint32_t index = 0; index <= id % 16; ++index) {
    if (at + 2 > block.size()) return kErrorResourceDataNotFound;
    std::size_t length = static_cast<unsigned char>(block[at]) |
                         (static_cast<std::size_t>(static_cast<unsigned char>(block[at + 1])) << 8);
    at += 2;
    if (at + 2 * length > block.size()) return kErrorResourceDataNotFound;
    if (index == id % 16) {
      // Unused ids of a block are stored with length 0, so an empty string counts as not found.
      if (length == 0) return kErrorResourceDataNotFound;
      text->clear();
      // A string over 259 UTF-16 units is cut there, and the call still succeeds.
      for (std::size_t i = 0; i < length && i < 259; ++i)
        text->push_back(static_cast<char16_t>(
            static_cast<unsigned char>(block[at + 2 * i]) |
            (static_cast<unsigned>(static_cast<unsigned char>(block[at + 2 * i + 1])) << 8)));
      return kOk;
    }
    at += 2 * length;
  }
  return kErrorResourceDataNotFound;
}

}  // namespace os
