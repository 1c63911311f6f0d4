/*
 * Wraps registry keys, values and hives over the ANSI Win32 calls. Access starts at a predefined
 * root, from which Open and Create derive keys whose handles are closed through RegKeyTraits; the
 * other operations act on the key held. Status codes pass through one helper, which also makes
 * failures visible as the thread's last error.
 */
#include "os/registry.h"

#include "os/win32/support.h"

namespace os {

using win32::Lookup;
using win32::Z;

namespace {

HKEY AsKey(RegKeyTraits::Value value) { return reinterpret_cast<HKEY>(value); }

// Recognises root handles by their low 32 bits. In a 64-bit process they are sign-extended, so
// 0xFFFFFFFF80000002 is cut to 0x80000002 and still matches.
bool IsPredefined(RegKeyTraits::Value value) {
  auto bits = static_cast<std::uint32_t>(value);
  return bits >= 0x80000000u && bits <= 0x80000006u;
}

Error Result(LONG status) {
  // Registry functions return their status rather than setting the last error, so it is set here
  // for callers that ask for it later. Success leaves the last error as it was.
  if (status != ERROR_SUCCESS) ::SetLastError(static_cast<DWORD>(status));
  return static_cast<Error>(status);
}

}  // namespace

void RegKeyTraits::Close(Value value) {
  // Roots are shared by the whole process, so letting go of a RegKey that wraps one must not close
  // it.
  if (!IsPredefined(value)) ::RegCloseKey(AsKey(value));
}

RegKey RegKey::Root(RegRoot root) {
  HKEY key = HKEY_LOCAL_MACHINE;
  switch (root) {
    case RegRoot::kClassesRoot:
      key = HKEY_CLASSES_ROOT;
      break;
    case RegRoot::kCurrentUser:
      key = HKEY_CURRENT_USER;
      break;
    case RegRoot::kLocalMachine:
      key = HKEY_LOCAL_MACHINE;
      break;
    case RegRoot::kUsers:
      key = HKEY_USERS;
      break;
  }
  return RegKey(reinterpret_cast<RegKeyTraits::Value>(key));
}

Error RegKey::Open(const RegKey& parent, std::string_view subkey, std::uint32_t access,
                   RegKey* out) {
  *out = RegKey();
  // The output has been reset before parent is read, so the two must be different objects.
  HKEY key = nullptr;
  LONG status = ::RegOpenKeyExA(AsKey(parent.Get()), Z(subkey).c_str(), 0, access, &key);
  if (status != ERROR_SUCCESS) return Result(status);
  *out = RegKey(reinterpret_cast<RegKeyTraits::Value>(key));
  return kOk;
}

Error RegKey::Create(const RegKey& parent, std::string_view subkey, std::uint32_t access,
                     RegKey* out, bool* created) {
  *out = RegKey();
  if (created) *created = false;
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG status = ::RegCreateKeyExA(AsKey(parent.Get()), Z(subkey).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, access, nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) return Result(status);
  // Tells a new key from an existing one that was merely opened; both count as success.
  if (created) *created = disposition == REG_CREATED_NEW_KEY;
  *out = RegKey(reinterpret_cast<RegKeyTraits::Value>(key));
  return kOk;
}

Error RegKey::QueryValue(std::string_view name, std::uint32_t* type, void* data,
                         std::uint32_t* size) const {
  DWORD valueType = 0;
  // On input the size is the room in data, on output the length stored or needed. Passing null
  // data with a size therefore asks for the length alone.
  DWORD length = size ? *size : 0;
  LONG status = ::RegQueryValueExA(AsKey(Get()), Z(name).c_str(), nullptr, &valueType,
                                   static_cast<BYTE*>(data), size ? &length : nullptr);
  if (size) *size = length;
  // The type is known even if the data did not fit, so it is reported for ERROR_MORE_DATA too.
  if (type && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA)) *type = valueType;
  return Result(status);
}

Error RegKey::SetValue(std::string_view name, std::uint32_t type, const void* data,
                       std::uint32_t size) const {
  // The size is in bytes, and for string types it must include the terminating NUL.
  return Result(::RegSetValueExA(AsKey(Get()), Z(name).c_str(), 0, type,
                                 static_cast<const BYTE*>(data), size));
}

Error RegKey::DeleteValue(std::string_view name) const {
  return Result(::RegDeleteValueA(AsKey(Get()), Z(name).c_str()));
}

Error RegKey::DeleteSubKey(std::string_view subkey, std::uint32_t viewFlags) const {
  // RegDeleteKeyExA exists from XP x64 on; elsewhere there is one view.
  using DeleteKeyEx = LONG(WINAPI*)(HKEY, LPCSTR, REGSAM, DWORD);
  // View flags choose the 32-bit or 64-bit registry view. If the extended function is absent, the
  // plain call below is used and the flags are dropped. Neither call deletes a key that still has
  // subkeys.
  if (viewFlags) {
    if (auto deleteKeyEx = Lookup<DeleteKeyEx>("advapi32.dll", "RegDeleteKeyExA"))
      return Result(deleteKeyEx(AsKey(Get()), Z(subkey).c_str(), viewFlags, 0));
  }
  return Result(::RegDeleteKeyA(AsKey(Get()), Z(subkey).c_str()));
}

Error RegKey::EnumKey(std::uint32_t index, std::string* name) const {
  char buffer[256] = {};
  // The length goes in with room for the NUL and comes back without it. Key names have at most 255
  // characters, so 256 bytes are enough for single-byte text.
  DWORD length = sizeof buffer;
  LONG status =
      ::RegEnumKeyExA(AsKey(Get()), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  // Callers count the index up from 0 until ERROR_NO_MORE_ITEMS. Deleting keys on the way shifts
  // the indices of those that follow.
  if (status != ERROR_SUCCESS) return Result(status);
  name->assign(buffer, length);
  return kOk;
}

Error RegKey::EnumValue(std::uint32_t index, std::string* name, std::uint32_t* type) const {
  // Value names can be far longer than key names, up to 16383 characters, hence the large buffer,
  // cut to the real length afterwards.
  std::string buffer(16384, '\0');
  DWORD length = static_cast<DWORD>(buffer.size());
  DWORD valueType = 0;
  LONG status = ::RegEnumValueA(AsKey(Get()), index, buffer.data(), &length, nullptr, &valueType,
                                nullptr, nullptr);
  if (status != ERROR_SUCCESS) return Result(status);
  buffer.resize(length);
  *name = std::move(buffer);
  if (type) *type = valueType;
  return kOk;
}

Error RegKey::LoadHive(std::string_view name, std::string_view hiveFile) {
  // The hive appears under HKEY_USERS by the given name and stays loaded until UnloadHive. Both
  // calls need the backup and restore privileges enabled.
  return Result(::RegLoadKeyA(HKEY_USERS, Z(name).c_str(), Z(hiveFile).c_str()));
}

Error RegKey::UnloadHive(std::string_view name) {
  return Result(::RegUnLoadKeyA(HKEY_USERS, Z(name).c_str()));
}

// Calls the system directly because RegKeyTraits::Close skips roots. Closing drops the process's
// cached mapping, so the next use of the root opens it anew, which matters after a change of user.
void RegKey::CloseCurrentUser() { ::RegCloseKey(HKEY_CURRENT_USER); }

Error RegKey::SaveHive(std::string_view hiveFile) const {
  // The target file must not exist yet, and the caller needs the backup privilege.
  return Result(::RegSaveKeyA(AsKey(Get()), Z(hiveFile).c_str(), nullptr));
}

}  // namespace os
