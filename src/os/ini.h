// Private profile (ini) files with the system's semantics: sections and keys
// compared ignoring case, values updated in place, a missing file or key
// giving the default. setup and updlink share setup.ini through these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// GetPrivateProfileStringA with a buffer of `limit` characters.
std::string GetProfileString(std::string_view file, std::string_view section,
                             std::string_view key, std::string_view defaultValue,
                             std::size_t limit = 32767);
// GetPrivateProfileIntA: the value as a signed number (decimal, or with a
// 0x prefix hexadecimal); the default when the key is missing or empty.
std::int32_t GetProfileInt(std::string_view file, std::string_view section,
                           std::string_view key, std::int32_t defaultValue);
// WritePrivateProfileStringA: no value deletes the key, no key deletes the
// section. False when the file cannot be written.
bool WriteProfileString(std::string_view file, std::string_view section,
                        std::optional<std::string_view> key,
                        std::optional<std::string_view> value);
// GetPrivateProfileSectionA into a buffer of `limit` characters: the lines
// of the section ("name=value", and what else it holds), cut where the
// buffer ends.
std::vector<std::string> GetProfileSection(std::string_view file, std::string_view section,
                                           std::size_t limit = 32767);
// The names of the sections, and the keys of one section, in file order.
std::vector<std::string> GetProfileSectionNames(std::string_view file);
std::vector<std::string> GetProfileKeys(std::string_view file, std::string_view section);

}  // namespace os
