#include "winops/base/registry_ops.h"

#include <vector>

#include "log/setup_log.h"
#include "os/system.h"

namespace {

// Equal to the read and write masks below combined: 0x20019 | 0x20006.
constexpr std::uint32_t kCreateAccess = 0x2001F;
constexpr std::uint32_t kWriteAccess = 0x20006;
constexpr std::uint32_t kReadAccess = 0x20019;
constexpr std::uint32_t kDeleteAccess = 0xF003F;

std::string KeyText(std::string_view key) { return std::string(key); }

// Stops at the first failing step and returns its error. Each step logs its own failure, so
// callers add a line only for success. A null value name becomes the empty name, which is the
// key's default value.
os::Error WriteValue(os::RegRoot root, std::string_view key, const char* valueName, std::uint32_t type,
                     const void* data, std::uint32_t size, RegView view) {
  os::Error error = CreateRegKey(root, key, view);
  if (error != os::kOk) return error;
  os::RegKey handle;
  error = os::RegKey::Open(root, key, kWriteAccess | ViewFlags(view), &handle);
  if (error != os::kOk) {
    LogConcat(kLogMin, kLogRegistry, "Cannot open reg. key:", key);
    return error;
  }
  error = handle.SetValue(valueName ? valueName : "", type, data, size);
  if (error != os::kOk) LogConcat(kLogMin, kLogRegistry, "Cannot set reg. key:", key);
  return error;
}

os::Error SetString(os::RegRoot root, std::string_view key, const char* valueName, std::string_view text,
                    bool log, RegView view, std::uint32_t type) {
  // The copy guarantees a terminating zero, which a string_view does not. The stored size includes
  // that zero: "abc" is written as 4 bytes.
  std::string data(text);
  os::Error error = WriteValue(root, key, valueName, type, data.c_str(),
                               static_cast<std::uint32_t>(data.size() + 1), view);
  if (error == os::kOk && log)
    LogMessage(kLogVrb, kLogRegistry, "Set registry: %s\\%s=%s", KeyText(key).c_str(),
               valueName ? valueName : "", data.c_str());
  return error;
}

}  // namespace

std::uint32_t ViewFlags(RegView view) {
  // Zero leaves an access mask unchanged, so callers can combine the result without checking the
  // view themselves.
  if (view == RegView::kDefault || !os::IsWow64Process()) return 0;
  return view == RegView::k64 ? os::kKeyWow64_64 : os::kKeyWow64_32;
}

os::Error CreateRegKey(os::RegRoot root, std::string_view key, RegView view) {
  // Only the key's existence matters here; the handle is dropped on return, and WriteValue opens
  // its own with fewer rights.
  os::RegKey handle;
  os::Error error = os::RegKey::Create(root, key, kCreateAccess | ViewFlags(view), &handle);
  if (error != os::kOk) LogConcat(kLogMin, kLogRegistry, "Cannot create reg. key:", key);
  return error;
}

bool RegValueExists(os::RegRoot root, std::string_view key, const char* valueName) {
  os::RegKey handle;
  // Any failure to open counts as absent, a refused access as well as a missing key.
  if (os::RegKey::Open(root, key, kReadAccess, &handle) != os::kOk) return false;
  if (!valueName) return true;
  std::uint32_t type = 0, size = 0;
  // The null buffer asks for type and size only, so a value of any length or type can be found.
  return handle.QueryValue(valueName, &type, nullptr, &size) == os::kOk;
}

os::Error SetRegString(os::RegRoot root, std::string_view key, const char* valueName,
                       std::string_view text, bool log, RegView view) {
  return SetString(root, key, valueName, text, log, view, os::kRegSz);
}

os::Error SetRegExpandString(os::RegRoot root, std::string_view key, const char* valueName,
                             std::string_view text, bool log) {
  return SetString(root, key, valueName, text, log, RegView::kDefault, os::kRegExpandSz);
}

os::Error SetRegDword(os::RegRoot root, std::string_view key, const char* valueName, std::uint32_t value,
                      bool log, RegView view) {
  os::Error error = WriteValue(root, key, valueName, os::kRegDword, &value, 4, view);
  // The number is logged as signed: 0xFFFFFFFF appears as -1, though the stored value is
  // unchanged.
  if (error == os::kOk && log)
    LogMessage(kLogVrb, kLogRegistry, "Set registry: %s\\%s=%d", KeyText(key).c_str(),
               valueName ? valueName : "", static_cast<int>(value));
  return error;
}

// `*value` is written only on success, so a caller may set a default beforehand and keep it when
// the key or value is missing.
os::Error GetRegDword(os::RegRoot root, std::string_view key, const char* valueName, std::uint32_t* value,
                      bool log, RegView view) {
  os::RegKey handle;
  os::Error error = os::RegKey::Open(root, key, kReadAccess | ViewFlags(view), &handle);
  if (error != os::kOk) {
    if (log) LogConcat(kLogVrb, kLogRegistry, "Cannot open reg. key:", key);
    return error;
  }
  std::uint32_t data = 0, size = 4, type = 0;
  error = handle.QueryValue(valueName ? valueName : "", &type, &data, &size);
  if (error == os::kOk) {
    *value = data;
    if (log)
      LogMessage(kLogVrb, kLogRegistry, "Get registry: %s\\%s=%d", KeyText(key).c_str(),
                 valueName ? valueName : "", static_cast<int>(data));
  } else if (log && error == os::kErrorFileNotFound) {
    // A missing value is logged under kLogVrb, any other query failure under kLogMin.
    LogMessage(kLogVrb, kLogRegistry, "Cannot get reg. key:%s, error code:0x%08X", KeyText(key).c_str(), error);
  } else if (log) {
    LogMessage(kLogMin, kLogRegistry, "Cannot get reg. key:%s\\%s, error code:0x%08X", KeyText(key).c_str(),
               valueName ? valueName : "", error);
  }
  return error;
}

os::Error GetRegString(os::RegRoot root, std::string_view key, const char* valueName, std::string* text,
                       std::uint32_t capacity, bool log, RegView view) {
  // Cleared before anything can fail, so after an error the caller holds an empty text and not an
  // earlier one.
  text->clear();
  os::RegKey handle;
  os::Error error = os::RegKey::Open(root, key, kReadAccess | ViewFlags(view), &handle);
  if (error != os::kOk) {
    if (log) LogConcat(kLogVrb, kLogRegistry, "Cannot open reg. key:", key);
    return error;
  }
  // One byte more than the query is told about. With a capacity of 8 the buffer has 9 bytes and
  // the last stays zero, so the text ends inside the buffer even if the stored data has no
  // terminator.
  std::vector<char> buffer(capacity + 1, '\0');
  std::uint32_t size = capacity, type = 0;
  error = handle.QueryValue(valueName ? valueName : "", &type, buffer.data(), &size);
  if (error == os::kOk) {
    *text = std::string(buffer.data());  // up to the first terminating zero
    if (log)
      LogMessage(kLogVrb, kLogRegistry, "Get registry: %s\\%s=%s", KeyText(key).c_str(),
                 valueName ? valueName : "", text->c_str());
  } else if (log) {
    LogConcat(error == os::kErrorFileNotFound ? kLogVrb : kLogMin, kLogRegistry, "Cannot get reg. key:", key);
  }
  return error;
}

bool DeleteRegValue(os::RegRoot root, std::string_view key, const char* valueName, RegView view) {
  // An empty key would address the root itself, so it is refused before anything is opened.
  if (key.empty()) return false;
  os::RegKey handle;
  if (os::RegKey::Open(root, key, kDeleteAccess | ViewFlags(view), &handle) != os::kOk) return false;
  return handle.DeleteValue(valueName ? valueName : "") == os::kOk;
}

// Deletes depth first, since a key that still has subkeys cannot be removed by a plain delete.
// Each level opens its key relative to the parent handle, so the recursion passes bare subkey
// names and the same view. A key that cannot be opened at the start, even because it does not
// exist, gives false.
bool DeleteRegKeyTree(const os::RegKey& parent, std::string_view key, RegView view) {
  if (key.empty()) return false;
  std::uint32_t flags = ViewFlags(view);
  {
    // The inner block closes this handle before the key itself is deleted through the parent.
    os::RegKey handle;
    if (os::RegKey::Open(parent, key, kDeleteAccess | flags, &handle) != os::kOk) return false;
    // Bounded, so that a subkey that cannot go does not hold the loop forever.
    for (int pass = 0; pass < 201; ++pass) {
      // Index 0 is asked for each time because a deletion moves the remaining subkeys up; a
      // counting index would skip some.
      std::string name;
      if (handle.EnumKey(0, &name) != os::kOk) break;
      // The result is not needed: a subkey that stays behind makes the delete of this key fail,
      // and that decides the return value.
      DeleteRegKeyTree(handle, name, view);
    }
  }
  // A key that is still there (a subkey that would not go, more subkeys
  // than the passes reach) is a failure.
  os::Error error = parent.DeleteSubKey(key, flags);
  // A key that vanished between the open and this delete counts as deleted.
  return error == os::kOk || error == os::kErrorFileNotFound;
}

// Entry for callers with a root and a path; an empty key is refused by the overload, so a whole
// root cannot be emptied.
bool DeleteRegKeyTree(os::RegRoot root, std::string_view key, RegView view) {
  return DeleteRegKeyTree(os::RegKey::Root(root), key, view);
}

void DeleteRegKeyIfEmpty(os::RegRoot root, const std::string& key) {
  {
    os::RegKey opened;
    if (os::RegKey::Open(root, key, os::kKeyRead, &opened) != os::kOk) return;
    std::string name;
    if (opened.EnumKey(0, &name) != os::kErrorNoMoreItems ||
        opened.EnumValue(0, &name) != os::kErrorNoMoreItems)
      return;
  }
  if (os::RegKey::Root(root).DeleteSubKey(key) == os::kOk)
    LogMessage(kLogVrb, kLogRegistry, "Deleted empty key %s", key.c_str());
}
