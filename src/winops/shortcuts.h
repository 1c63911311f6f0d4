// Shortcuts: the shell folders they go into (read from the registry's
// "Shell Folders" values), links made through the shell's link object,
// Internet shortcuts, and their removal. Log lines use the category "file".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"

// The desktop folder of all users (on the NT line) or of the current user:
// GetRegString's result; `out` empty when the value is missing.
os::Error GetDesktopFolder(std::string* out, std::uint32_t capacity, bool allUsers);
// The Start menu, or with `programs` its "Programs" folder.
os::Error GetStartMenuFolder(std::string* out, std::uint32_t capacity, bool allUsers,
                             bool programs);

// A link at `linkPath` to `folder`\`file` with its arguments, working folder
// and icon (index 0), and the description when one is given (not null). The
// link's folder is made first; its result is the result. A link that cannot
// be saved is logged and changes nothing of the result.
os::Error CreateShortcut(std::string_view folder, std::string_view file, std::string_view arguments,
                         std::string_view workingFolder, std::string_view linkPath,
                         std::string_view iconPath, const char* description);
// The same on the desktop and in a group of the Start menu. A shell folder
// the registry does not name leaves the link unmade (logged): it would land
// wherever the current folder is.
os::Error CreateDesktopShortcut(std::string_view folder, std::string_view file,
                                std::string_view arguments, std::string_view workingFolder,
                                std::string_view linkName, std::string_view iconPath,
                                const char* description, bool allUsers);
os::Error CreateStartMenuShortcut(std::string_view group, std::string_view folder,
                                  std::string_view file, std::string_view arguments,
                                  std::string_view workingFolder, std::string_view linkName,
                                  std::string_view iconPath, const char* description, bool allUsers,
                                  bool programs);
// The folder of a Start-menu group; empty when the shell folder is unknown.
std::string StartMenuGroupFolder(std::string_view group, bool allUsers, bool programs);

// Whether the file was deleted (a missing one is no failure worth telling).
bool DeleteDesktopShortcut(std::string_view linkName, bool allUsers);
bool DeleteStartMenuEntry(std::string_view group, std::string_view fileName, bool allUsers,
                          bool programs);
// The group's files and its folder (RemoveTree without recursion or
// deferral); nothing, logged, when the shell folder is unknown.
os::Error RemoveProgramGroup(std::string_view group, bool allUsers, bool programs);

// An Internet shortcut (an ini-form ".url" file): the old file removed, then
// "DEFAULT"/"BASEURL" and "InternetShortcut"/"URL".
os::Error CreateInternetShortcut(std::string_view path, std::string_view baseAddress,
                                 std::string_view address);
