// Registry operations with their log lines: each opens the key, does one
// thing, closes the key. The 64 and 32 forms address one view of the
// registry on 64-bit Windows and act as the plain form elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/registry.h"

// View selectors of the operations below.
enum class RegView { kDefault, k64, k32 };

os::Error CreateRegKey(os::RegRoot root, std::string_view key, RegView view = RegView::kDefault);
bool RegValueExists(os::RegRoot root, std::string_view key, const char* valueName = nullptr);

// `valueName` null is the default value.
os::Error SetRegString(os::RegRoot root, std::string_view key, const char* valueName,
                       std::string_view text, bool log, RegView view = RegView::kDefault);
os::Error SetRegExpandString(os::RegRoot root, std::string_view key, const char* valueName,
                             std::string_view text, bool log);
os::Error SetRegDword(os::RegRoot root, std::string_view key, const char* valueName,
                      std::uint32_t value, bool log, RegView view = RegView::kDefault);
os::Error GetRegDword(os::RegRoot root, std::string_view key, const char* valueName,
                      std::uint32_t* value, bool log, RegView view = RegView::kDefault);
os::Error GetRegString(os::RegRoot root, std::string_view key, const char* valueName,
                       std::string* text, std::uint32_t capacity, bool log,
                       RegView view = RegView::kDefault);
bool DeleteRegValue(os::RegRoot root, std::string_view key, const char* valueName,
                    RegView view = RegView::kDefault);
bool DeleteRegKeyTree(os::RegRoot root, std::string_view key, RegView view = RegView::kDefault);
bool DeleteRegKeyTree(const os::RegKey& parent, std::string_view key, RegView view = RegView::kDefault);
// Deletes the key when it holds neither subkeys nor values (logged).
void DeleteRegKeyIfEmpty(os::RegRoot root, const std::string& key);

inline os::Error CreateRegKey64(os::RegRoot root, std::string_view key) { return CreateRegKey(root, key, RegView::k64); }
inline os::Error CreateRegKey32(os::RegRoot root, std::string_view key) { return CreateRegKey(root, key, RegView::k32); }
inline os::Error SetRegString64(os::RegRoot root, std::string_view key, const char* name, std::string_view text, bool log) {
  return SetRegString(root, key, name, text, log, RegView::k64);
}
inline os::Error SetRegString32(os::RegRoot root, std::string_view key, const char* name, std::string_view text, bool log) {
  return SetRegString(root, key, name, text, log, RegView::k32);
}
inline bool DeleteRegValue64(os::RegRoot root, std::string_view key, const char* name) {
  return DeleteRegValue(root, key, name, RegView::k64);
}
inline bool DeleteRegValue32(os::RegRoot root, std::string_view key, const char* name) {
  return DeleteRegValue(root, key, name, RegView::k32);
}
inline bool DeleteRegKeyTree64(os::RegRoot root, std::string_view key) { return DeleteRegKeyTree(root, key, RegView::k64); }
inline bool DeleteRegKeyTree32(os::RegRoot root, std::string_view key) { return DeleteRegKeyTree(root, key, RegView::k32); }

// The access-right flags of a view on this Windows.
std::uint32_t ViewFlags(RegView view);
