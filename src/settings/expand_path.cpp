// Path macros: the product's own folders in the base layer, the system's
// folders in the Windows layer.
#include "os/system.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"

namespace {

// Folders behind macros hold at most 259 characters.
std::string Limited(std::string folder) {
  if (folder.size() > 259) folder.resize(259);
  return folder;
}

// When `text` starts with `macro` (ignoring case), the rest after it.
bool StripMacro(std::string_view text, std::string_view macro, std::string_view* rest) {
  if (!os::StartsWithNoCase(text, macro)) return false;
  *rest = text.substr(macro.size());
  return true;
}

}  // namespace

// Only the start of `text` is tested, and the first matching row of the table wins. Text without a
// macro goes through the environment expansion instead, so plain paths come through here as well.
std::string SG::ExpandPath(std::string_view text, std::string_view name) const {
  const std::string& install = m_strInstallFolder;
  struct Macro {
    std::string_view name;
    std::string folder;
  };
  const char* language = LanguageFolderName(m_wLanguage);
  // With DLDSRC_SFX, or with nothing installed yet, the admin files come from the source folder;
  // otherwise from Setup\admin in the installation.
  bool adminFromSource = m_dwDldSrc == DLDSRC_SFX || !m_bAlreadyInstalled;
  const Macro macros[] = {
      {".", m_strSourceFolder},
      {"%ROPATH%", install},
      {"%RWPATH%", JoinPath(install, "DATA")},
      {"%TEMP%", m_strTempFolder},
      {"%SETUPPATH%", JoinPath(install, "Setup")},
      {"%ADMINSRCPATH%", adminFromSource ? m_strSourceFolder : JoinPath(install, "Setup\\admin")},
      {"%ADMINPATH%", JoinPath(install, "Setup\\admin")},
      {"%MRKLOGPATH%", JoinPath(install, "DATA\\LOG")},
      {"%LANGPATH%", language ? JoinPath(install, language) : install},
  };
  std::string result;
  bool matched = false;
  for (const Macro& macro : macros) {
    std::string_view rest;
    if (StripMacro(text, macro.name, &rest)) {
      result = JoinPath(Limited(macro.folder), rest);
      matched = true;
      break;
    }
  }
  if (!matched) result = os::ExpandEnvironment(text, 32767);
  while (!result.empty() && result.back() == '\\') result.pop_back();
  // With an empty name the caller gets the folder with no backslash at its end.
  return name.empty() ? result : JoinPath(result, name);
}

// Swaps a system macro for its folder and hands the joined path to the base method, which strips
// trailing backslashes and adds `name`. A text with none of these macros goes there unchanged, so
// the product macros work here too.
std::string SGW32::ExpandPath(std::string_view text, std::string_view name) const {
  std::string_view rest;
  std::string folder;
  bool matched = true;
  if (StripMacro(text, "%SYS%", &rest)) {
    if (OsIs(OS_64BIT)) folder = os::SystemWow64Directory();
    // An empty answer for the 32-bit folder falls back to the ordinary system folder, the one a
    // 32-bit system uses anyway.
    if (folder.empty()) folder = os::SystemDirectory();
  } else if (StripMacro(text, "%SYS64%", &rest)) {
    folder = os::SystemDirectory();
  } else if (StripMacro(text, "%WINDIR%", &rest)) {
    folder = os::WindowsDirectory();
  } else if (StripMacro(text, "%PRGFILES%", &rest)) {
    folder = ProgramFilesFolder();
  } else if (StripMacro(text, "%ISAPATH%", &rest)) {
    folder = m_bIsa ? m_strIsaFolder : m_strInstallFolder;
  } else if (StripMacro(text, "%DOMPATH%", &rest)) {
    folder = m_strDominoFolder;
  } else if (StripMacro(text, "%CommonProgramFiles%", &rest)) {
    std::string common = os::ExpandEnvironment("%CommonProgramFiles%");
    // An undefined variable comes back as its own text, which is how the comparison detects it;
    // the registry value then serves.
    folder = common != "%CommonProgramFiles%" ? common : JoinPath(ProgramFilesRegistryValue(), "Common");
  } else if (StripMacro(text, "%WHSPATH%", &rest)) {
    folder = !m_strHomeServerFolder.empty() ? m_strHomeServerFolder
                                            : ExpandPath("%PRGFILES%", "Windows Home Server");
  } else {
    matched = false;
  }
  if (!matched) return SG::ExpandPath(text, name);
  return SG::ExpandPath(JoinPath(Limited(folder), rest), name);
}

std::string SGW32::ProgramFilesFolder() const {
  // %ProgramW6432% names the 64-bit folder even inside a 32-bit process. Where it is undefined,
  // the registry value takes its place.
  std::string native = os::ExpandEnvironment("%ProgramW6432%");
  return native != "%ProgramW6432%" ? native : ProgramFilesRegistryValue();
}
