// Small POSIX helpers shared by the host implementations.
#pragma once

#include <string>
#include <string_view>

#include "os/error.h"

namespace os::host {

// The Windows error code that matches an errno value of a file operation.
Error ErrorFromErrno(int error);

bool ReadHostFile(const std::string& path, std::string* content);
bool WriteHostFile(const std::string& path, std::string_view content);
// File names of the emulated machine are stored in UTF-8, as Wine stores
// them; above the platform layer they are text of the ANSI code page.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

// mkdir -p; true when the folder exists afterwards.
bool MakeHostDirectories(const std::string& path);

}  // namespace os::host
