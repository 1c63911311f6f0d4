// Access rights of files and folders.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int kSecurityObjectFile = 1;  // SE_FILE_OBJECT

// Grants an account (null: Everyone) full control, or read and execute,
// inherited to everything below; 0 or the system error.
std::uint32_t GrantFileAccess(std::string_view path, int objectKind, const char* account, bool readOnly);
std::uint32_t GrantEveryoneFullAccess(std::string_view path);
