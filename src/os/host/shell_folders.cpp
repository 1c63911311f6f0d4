/*
 * Builds the path of a CSIDL from the profile folder and version in the machine's settings.
 * SpecialFolderOf first lays out the folders for one of three families (9x, NT before 6, NT from 6
 * on) and then picks one by CSIDL, with an empty string meaning there is no such folder.
 * GetSpecialFolderPath asks it for the running machine and turns that empty string into false.
 */
#include "os/host/shell_folders.h"

#include "os/shell.h"

namespace os::host {

std::string SpecialFolderOf(const MachineSettings& s, int csidl) {
  const std::string profile = s.ProfileFolder();
  std::string allUsers, appData, startMenu, documents;
  if (!s.IsNt()) {
    // Windows 9x with user profiles: the user's folders in the profile, no
    // folders of all users.
    appData = profile + "\\Application Data";
    startMenu = profile + "\\Start Menu";
    documents = "C:\\My Documents";
  } else if (s.version.major >= 6) {
    appData = profile + "\\AppData\\Roaming";
    startMenu = appData + "\\Microsoft\\Windows\\Start Menu";
    documents = profile + "\\Documents";
  } else {
    // Replaces the last part of the profile path: "C:\Documents and Settings\Ann" gives
    // "C:\Documents and Settings\All Users". Only this branch fills allUsers.
    allUsers = profile.substr(0, profile.rfind('\\')) + "\\All Users";
    appData = profile + "\\Application Data";
    startMenu = profile + "\\Start Menu";
    documents = profile + "\\My Documents";
  }
  const bool vista = s.IsNt() && s.version.major >= 6;
  switch (csidl) {
    case kCsidlDesktopDirectory:
      return profile + "\\Desktop";
    case kCsidlPersonal:
      return documents;
    case kCsidlAppData:
      return appData;
    case kCsidlStartMenu:
      return startMenu;
    case kCsidlPrograms:
      return startMenu + "\\Programs";
    case kCsidlCommonDesktopDirectory:
      // Version 6 has to be tested first, since allUsers is empty there too; after that, empty
      // means 9x.
      return vista ? "C:\\Users\\Public\\Desktop" : allUsers.empty() ? "" : allUsers + "\\Desktop";
    case kCsidlCommonStartMenu:
      return vista              ? "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"
             : allUsers.empty() ? ""
                                : allUsers + "\\Start Menu";
    case kCsidlCommonPrograms: {
      // Recurses one level only. The empty result is passed on, or 9x would answer a bare
      // "\Programs".
      std::string menu = SpecialFolderOf(s, kCsidlCommonStartMenu);
      return menu.empty() ? "" : menu + "\\Programs";
    }
    // The shell knows the profile folder from Windows 2000 and Me on.
    case kCsidlProfile:
      return s.IsNt() && s.version.major >= 5 ? profile : "";
    default:
      return "";
  }
}

}  // namespace os::host

namespace os {

bool GetSpecialFolderPath(int csidl, std::string* path) {
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  // Both failures return before *path is written, so the caller's string keeps its value.
  if (!settings.HasFunction("SHGetSpecialFolderPathA")) return false;
  std::string folder = host::SpecialFolderOf(settings, csidl);
  if (folder.empty()) return false;
  *path = folder;
  return true;
}

}  // namespace os
