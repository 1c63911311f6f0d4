// Path text helpers shared by every layer above the platform.
#pragma once

#include <string>
#include <string_view>

// The folder and the name joined with exactly one backslash.
std::string JoinPath(std::string_view folder, std::string_view name);
// The root of a path with a trailing backslash: "C:\" or "\\server\share\".
std::string PathRoot(std::string_view path);
// The text before the last backslash, and the text after it.
std::string FolderOf(std::string_view path);
std::string FileNameOf(std::string_view path);

// Names that come from files of a server or of a package become paths only
// when they cannot leave the folder they are joined to. A plain file name is
// one component: not empty, no separator, no drive or stream colon, no
// wildcard or quote, no control character, not "." or "..", no trailing dot
// or blank (which the system drops), no device name such as "NUL" or
// "com1.txt", at most 255 characters.
bool IsPlainFileName(std::string_view name);
// A relative folder below another: components that are plain file names,
// separated by single backslashes or slashes, none leading or trailing.
bool IsRelativeSubfolder(std::string_view folder);
