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
