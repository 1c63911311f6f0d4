#include "os/ini.h"

#include <vector>

#include "os/win32/support.h"

namespace os {

using win32::Z;

namespace {

// Splits a list of NUL-terminated strings ended by an empty one.
std::vector<std::string> SplitList(const std::vector<char>& buffer, DWORD length) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  // Stops at the reported length or at an empty string. For \"a\\0bc\\0\\0\" the positions are 0,
  // 2 and 5, and the NUL at 5 ends the list with two items.
  while (pos < length && buffer[pos]) {
    std::string item(&buffer[pos]);
    pos += item.size() + 1;
    items.push_back(std::move(item));
  }
  return items;
}

// Reads a list, growing the buffer while the system says it was cut
// (it then returns the size minus 2).
template <typename Read>
std::vector<std::string> ReadList(Read read) {
  // Tries sizes from 4096 to 16777216, seven at most; a list too long even for the last yields an
  // empty result.
  for (DWORD size = 4096; size <= (1u << 24); size *= 4) {
    std::vector<char> buffer(size, '\0');
    DWORD length = read(buffer.data(), size);
    // At size 4096 a cut list reports 4094, and 4094 + 2 is not below 4096, so the next size is
    // tried; 4093 is accepted.
    if (length + 2 < size) return SplitList(buffer, length);
  }
  return {};
}

}  // namespace

std::string GetProfileString(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view defaultValue, std::size_t limit) {
  if (limit == 0) return {};
  // The limit includes the terminating NUL, so a limit of 8 returns at most 7 characters.
  std::vector<char> buffer(limit + 1, '\0');
  DWORD length =
      ::GetPrivateProfileStringA(Z(section).c_str(), Z(key).c_str(), Z(defaultValue).c_str(),
                                 buffer.data(), static_cast<DWORD>(limit), Z(file).c_str());
  return std::string(buffer.data(), length);
}

std::int32_t GetProfileInt(std::string_view file, std::string_view section, std::string_view key,
                           std::int32_t defaultValue) {
  return static_cast<std::int32_t>(
      ::GetPrivateProfileIntA(Z(section).c_str(), Z(key).c_str(), defaultValue, Z(file).c_str()));
}

bool WriteProfileString(std::string_view file, std::string_view section,
                        std::optional<std::string_view> key,
                        std::optional<std::string_view> value) {
  // A missing key is passed as null and deletes the whole section; a missing value deletes the
  // key. An empty value is different: it is written as empty text. The locals keep the pointers
  // valid during the call.
  std::string keyText = key ? Z(*key) : std::string();
  std::string valueText = value ? Z(*value) : std::string();
  return ::WritePrivateProfileStringA(Z(section).c_str(), key ? keyText.c_str() : nullptr,
                                      value ? valueText.c_str() : nullptr, Z(file).c_str()) != 0;
}

std::vector<std::string> GetProfileSection(std::string_view file, std::string_view section,
                                           std::size_t limit) {
  if (limit < 2) return {};
  std::vector<char> buffer(limit + 2, '\0');
  DWORD length = ::GetPrivateProfileSectionA(Z(section).c_str(), buffer.data(),
                                             static_cast<DWORD>(limit), Z(file).c_str());
  return SplitList(buffer, length);
}

std::vector<std::string> GetProfileSectionNames(std::string_view file) {
  std::string path = Z(file);
  return ReadList([&](char* buffer, DWORD size) {
    return ::GetPrivateProfileSectionNamesA(buffer, size, path.c_str());
  });
}

std::vector<std::string> GetProfileKeys(std::string_view file, std::string_view section) {
  std::string path = Z(file), name = Z(section);
  return ReadList([&](char* buffer, DWORD size) {
    // A null key makes the call return the names of the section's keys instead of a value.
    return ::GetPrivateProfileStringA(name.c_str(), nullptr, "", buffer, size, path.c_str());
  });
}

}  // namespace os
