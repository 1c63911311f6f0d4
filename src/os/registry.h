// The Windows registry: keys, values, the 32-bit and 64-bit views, user hives.
// On the host machine the registry lives in the machine root's database,
// shared by every process of the emulated machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

enum class RegRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// Access rights (REGSAM) and the view flags of 64-bit Windows.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyCreate = 0x2001F;  // read, create subkey, set value
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;
inline constexpr std::uint32_t kKeyWow64_64 = 0x0100;
inline constexpr std::uint32_t kKeyWow64_32 = 0x0200;

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

struct RegKeyTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return 0; }
  static void Close(Value value);
};

// An open key (HKEY). Roots are never closed.
class RegKey {
 public:
  RegKey() = default;
  static RegKey Root(RegRoot root);

  // RegOpenKeyExA / RegCreateKeyExA below `parent`; an empty subkey opens
  // `parent` itself again.
  static Error Open(const RegKey& parent, std::string_view subkey, std::uint32_t access,
                    RegKey* out);
  // `created` (may be null) tells whether the key is new (REG_CREATED_NEW_KEY).
  static Error Create(const RegKey& parent, std::string_view subkey, std::uint32_t access,
                      RegKey* out, bool* created = nullptr);
  static Error Open(RegRoot root, std::string_view subkey, std::uint32_t access, RegKey* out) {
    return Open(Root(root), subkey, access, out);
  }
  static Error Create(RegRoot root, std::string_view subkey, std::uint32_t access, RegKey* out,
                      bool* created = nullptr) {
    return Create(Root(root), subkey, access, out, created);
  }

  bool IsOpen() const { return m_handle.IsValid(); }

  // RegQueryValueExA: with `data` null only the size and type are returned;
  // a buffer that is too small gives kErrorMoreData with the needed size.
  // An empty name is the default value.
  Error QueryValue(std::string_view name, std::uint32_t* type, void* data,
                   std::uint32_t* size) const;
  Error SetValue(std::string_view name, std::uint32_t type, const void* data,
                 std::uint32_t size) const;
  Error DeleteValue(std::string_view name) const;
  // RegDeleteKeyExA with the view flags (0 for RegDeleteKeyA); the subkey
  // must have no subkeys of its own.
  Error DeleteSubKey(std::string_view subkey, std::uint32_t viewFlags = 0) const;
  // RegEnumKeyExA / RegEnumValueA by index; kErrorNoMoreItems past the end.
  Error EnumKey(std::uint32_t index, std::string* name) const;
  Error EnumValue(std::uint32_t index, std::string* name, std::uint32_t* type = nullptr) const;

  // RegLoadKeyA / RegUnLoadKeyA below HKEY_USERS. Loading a hive file that
  // is already loaded (a logged-on user's) gives kErrorSharingViolation.
  // The caller needs the restore and backup privileges (security.h).
  static Error LoadHive(std::string_view name, std::string_view hiveFile);
  static Error UnloadHive(std::string_view name);
  // RegCloseKey(HKEY_CURRENT_USER): drops the process's cached handle to the
  // user's hive, so that hives can be loaded and unloaded meanwhile.
  static void CloseCurrentUser();
  // RegSaveKeyA: writes this key's tree to a new hive file (kErrorAlreadyExists
  // when the file exists). Needs the backup privilege.
  Error SaveHive(std::string_view hiveFile) const;

  // Convenience reads and writes of the common types.
  Error GetString(std::string_view name, std::string* value) const;
  Error GetDword(std::string_view name, std::uint32_t* value) const;
  Error SetString(std::string_view name, std::string_view value,
                  std::uint32_t type = kRegSz) const;
  Error SetDword(std::string_view name, std::uint32_t value) const;

  RegKeyTraits::Value Get() const { return m_handle.Get(); }
  void Close() { m_handle.Reset(); }

 private:
  explicit RegKey(RegKeyTraits::Value value) : m_handle(value) {}
  ScopedHandle<RegKeyTraits> m_handle;
};

}  // namespace os
