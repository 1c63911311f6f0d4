// The registry of the emulated machine, kept in the machine database and
// shared by all its processes. Handles are entries of a per-process table
// that name a key row; a key deleted behind a handle gives kErrorKeyDeleted.
#include "os/registry.h"

#include <cstring>
#include <map>
#include <mutex>

#include "os/host/database.h"
#include "os/host/hive_file.h"
#include "os/host/machine.h"
#include "os/host/privileges.h"
#include "os/host/registry_store.h"
#include "os/text.h"

namespace os {
namespace {

using host::Database;
using host::FoldName;
using host::kMachineKeyId;
using host::kUsersKeyId;

// The predefined handles carry the system's values.
constexpr RegKeyTraits::Value kClassesRootValue = static_cast<std::int32_t>(0x80000000u);
constexpr RegKeyTraits::Value kCurrentUserValue = static_cast<std::int32_t>(0x80000001u);
constexpr RegKeyTraits::Value kLocalMachineValue = static_cast<std::int32_t>(0x80000002u);
constexpr RegKeyTraits::Value kUsersValue = static_cast<std::int32_t>(0x80000003u);

// Rights that change a key; a user who is not an administrator has them only
// in the own hive.
constexpr std::uint32_t kWriteRights = 0x0002 | 0x0004 | 0x0020 | 0x10000 | 0x40000 | 0x80000;

// These values have no entry in the handle table: StartOf maps them to keys directly and Close
// leaves them alone.
bool IsPredefined(RegKeyTraits::Value value) {
  return value == kClassesRootValue || value == kCurrentUserValue || value == kLocalMachineValue ||
         value == kUsersValue;
}

// Where a key lives, for the access check of a user without administrator
// rights: the machine, the user's own hive or another user's.
enum class Scope { kMachine, kOwnUser, kOtherUser };

// What a handle remembers. Rights and scope are fixed when the key is opened, because the path
// they were derived from is not kept.
struct OpenKey {
  std::int64_t id = 0;
  std::uint32_t access = 0;
  Scope scope = Scope::kMachine;
};

// The mutex guards both the map and the counter.
struct HandleTable {
  std::mutex mutex;
  std::map<RegKeyTraits::Value, OpenKey> keys;
  // Handles run 0x1000, 0x1004, 0x1008 and so on. Closing one does not lower the counter, so a
  // stale value does not come to name a newer key.
  RegKeyTraits::Value next = 0x1000;
};
HandleTable& Handles() {
  static HandleTable table;
  return table;
}

RegKeyTraits::Value AddHandle(const OpenKey& key) {
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  RegKeyTraits::Value value = table.next;
  table.next += 4;
  table.keys[value] = key;
  return value;
}

const host::MachineSettings& Settings() { return host::Machine::Get().Settings(); }

// Sets the last error as well as returning the code, so callers can use either. Successful calls
// do not pass through here and leave the last error as it was.
Error Fail(Error error) {
  SetLastError(error);
  return error;
}

// The starting point of a path: a key and the components in front of the
// caller's path that a predefined handle stands for.
struct Start {
  OpenKey key;
  // Filled only for HKEY_CLASSES_ROOT, which has no row of its own and stands for a path below the
  // machine key.
  std::vector<std::string> prefix;
};

// Resolves a handle value; for HKEY_CURRENT_USER the user's key is created
// when a database was made without it.
Error StartOf(sqlite3* db, RegKeyTraits::Value value, Start* start) {
  start->prefix.clear();
  // Predefined handles get full rights here; what a user without administrator rights may really
  // change is decided by the scope.
  start->key.access = kKeyAllAccess;
  if (value == kLocalMachineValue) {
    start->key.id = kMachineKeyId;
    start->key.scope = Scope::kMachine;
  } else if (value == kClassesRootValue) {
    start->key.id = kMachineKeyId;
    start->key.scope = Scope::kMachine;
    start->prefix = {"Software", "Classes"};
  } else if (value == kUsersValue) {
    start->key.id = kUsersKeyId;
    // Provisional: ScopeOf looks at the first path component and turns this into kOwnUser when it
    // is the user's own SID.
    start->key.scope = Scope::kOtherUser;
  } else if (value == kCurrentUserValue) {
    start->key.id = host::CreateSubKey(db, kUsersKeyId, Settings().userSid);
    start->key.scope = Scope::kOwnUser;
    if (!start->key.id) return kErrorRegistryIo;
  } else {
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    auto it = table.keys.find(value);
    if (it == table.keys.end()) return kErrorInvalidHandle;
    // Copied under the lock, so the caller works on its own copy even if another thread closes the
    // handle meanwhile.
    start->key = it->second;
    // The handle table is private to the process but the key rows are shared, so the row must be
    // looked up again on each use.
    if (!host::KeyExists(db, start->key.id)) return kErrorKeyDeleted;
  }
  return kOk;
}

// Keys below Software that both views share: the profile list, which 32-bit
// programs read as they read it on 32-bit Windows.
bool IsSharedKey(const std::vector<std::string>& parts) {
  // Upper case because the components are folded before they are compared.
  static const char* const kShared[] = {"SOFTWARE", "MICROSOFT", "WINDOWS NT", "CURRENTVERSION",
                                        "PROFILELIST"};
  // Only the first five components are compared, so keys below the profile list are shared too,
  // while its parents are not.
  if (parts.size() < 5) return false;
  for (std::size_t i = 0; i < 5; ++i)
    if (FoldName(parts[i]) != kShared[i]) return false;
  return true;
}

// The full component list of a path from a start, with the 32-bit program's
// view of HKLM\Software on 64-bit Windows: there the 32-bit view (the default,
// or kKeyWow64_32) lives below Software\Wow6432Node; kKeyWow64_64 reaches the
// native keys. Paths relative to an open key stay in the view of that key.
Error PathFrom(const Start& start, std::string_view subkey, std::uint32_t access,
               std::vector<std::string>* parts) {
  // Paths are relative to the start, so a leading backslash is refused instead of being skipped.
  if (!subkey.empty() && subkey.front() == '\\') return kErrorBadPathname;
  std::vector<std::string> rest;
  if (!host::SplitKeyPath(subkey, &rest)) return kErrorInvalidParameter;
  *parts = start.prefix;
  parts->insert(parts->end(), rest.begin(), rest.end());
  // On 64-bit Windows "Software\Demo" becomes "Software\Wow6432Node\Demo", and HKEY_CLASSES_ROOT
  // becomes "Software\Wow6432Node\Classes". The prefix must already be in the list for the second
  // case to work. A path that names Wow6432Node itself is left alone, or the node would be
  // inserted twice. The test on the key id keeps paths relative to deeper keys unchanged.
  if (start.key.id == kMachineKeyId && Settings().Is64Bit() && !(access & kKeyWow64_64) &&
      !parts->empty() && FoldName((*parts)[0]) == "SOFTWARE" &&
      !(parts->size() > 1 && FoldName((*parts)[1]) == "WOW6432NODE") && !IsSharedKey(*parts))
    parts->insert(parts->begin() + 1, "Wow6432Node");
  return kOk;
}

// Below HKEY_USERS the first component names the hive and so decides the owner. From other starts,
// or with an empty path, the scope of the start carries over to the keys beneath it.
Scope ScopeOf(const Start& start, const std::vector<std::string>& parts) {
  if (start.key.id == kUsersKeyId && !parts.empty())
    return EqualsNoCase(parts[0], Settings().userSid) ? Scope::kOwnUser : Scope::kOtherUser;
  return start.key.scope;
}

bool MayChange(Scope scope) { return Settings().administrator || scope == Scope::kOwnUser; }

Error CheckAccess(Scope scope, std::uint32_t access) {
  // Only rights that change something are tested, so reading passes in each scope. The usual read
  // mask 0x20019 shares no bit with kWriteRights, while 0x0002 (set value) does and needs
  // MayChange.
  return (access & kWriteRights) && !MayChange(scope) ? kErrorAccessDenied : kOk;
}

// The open key behind a handle with the rights it needs.
Error KeyOf(sqlite3* db, RegKeyTraits::Value value, std::uint32_t needed, OpenKey* key) {
  // The handle may be predefined or opened earlier; both end as one key id with its rights and
  // scope. Run it inside the transaction that uses the key, so the existence check and the use see
  // the same state.
  Start start;
  if (Error error = StartOf(db, value, &start)) return error;
  if (!start.prefix.empty()) {  // HKEY_CLASSES_ROOT itself
    std::vector<std::string> parts;
    // Access 0 carries no view flag, so on 64-bit Windows this picks the 32-bit classes key. The
    // empty subkey leaves just the prefix to resolve.
    PathFrom(start, "", 0, &parts);
    // The path is created if it is missing, so even a query on HKEY_CLASSES_ROOT itself has a key
    // to work on.
    start.key.id = host::CreateKeyPath(db, start.key.id, parts);
    if (!start.key.id) return kErrorRegistryIo;
  }
  // Each needed bit must have been requested when the handle was opened. A caller that passes 0
  // accepts any valid handle.
  if ((start.key.access & needed) != needed) return kErrorAccessDenied;
  *key = start.key;
  return kOk;
}

// The loaded hive mounted at a direct child of HKEY_USERS, if any.
struct Mount {
  std::int64_t key = 0;
  std::string path;  // the hive file's Windows path
  // Set for a hive that UnloadHive must refuse to remove.
  bool system = false;
};
bool FindMountByKey(sqlite3* db, std::int64_t key, Mount* mount) {
  host::Statement query(db, "SELECT path, system FROM reg_hives WHERE key=?");
  // Without a row the output is left unchanged, so callers may use the mount only after a true
  // result.
  if (!query.Bind(1, key).Step()) return false;
  *mount = Mount{key, query.Text(0), query.Int(1) != 0};
  return true;
}

// The identity of a hive file: its full Windows path, folded.
bool HiveFileOf(std::string_view file, std::string* identity, std::string* hostPath,
                std::string* windowsPath = nullptr) {
  host::Machine& machine = host::Machine::Get();
  host::Machine::HostPath resolved = machine.Resolve(file);
  if (!resolved.valid) return false;
  *hostPath = resolved.path;
  // Going to the host path and back gives different spellings of one file the same Windows path,
  // and folding removes the difference in case. The unfolded form is the one LoadHive stores for
  // writing the hive back.
  std::string full = machine.WindowsPathOf(resolved.path);
  *identity = FoldName(full);
  if (windowsPath) *windowsPath = full;
  return true;
}

}  // namespace

void RegKeyTraits::Close(Value value) {
  if (IsPredefined(value)) return;
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  // Only the table entry goes; the key's row in the database is unaffected. An unknown value is
  // ignored.
  table.keys.erase(value);
}

// Touches neither the handle table nor the database, so problems with the key show up at its first
// use.
RegKey RegKey::Root(RegRoot root) {
  switch (root) {
    case RegRoot::kClassesRoot:
      return RegKey(kClassesRootValue);
    case RegRoot::kCurrentUser:
      return RegKey(kCurrentUserValue);
    case RegRoot::kLocalMachine:
      return RegKey(kLocalMachineValue);
    case RegRoot::kUsers:
      return RegKey(kUsersValue);
  }
  // Reached only for a value outside the enumeration; the result is an empty key.
  return RegKey();
}

// The output is reset before the parent is read, so the two must not be the same object. On
// failure the output stays empty.
Error RegKey::Open(const RegKey& parent, std::string_view subkey, std::uint32_t access,
                   RegKey* out) {
  *out = RegKey();
  OpenKey opened;
  Error result = Database::Transaction(false, [&](sqlite3* db) -> Error {
    Start start;
    if (Error error = StartOf(db, parent.Get(), &start)) return error;
    std::vector<std::string> parts;
    if (Error error = PathFrom(start, subkey, access, &parts)) return error;
    std::int64_t id = start.key.id;
    // An id of 0 means the component does not exist. With no components the loop does not run and
    // the parent's own key is opened again, with the new rights.
    for (const std::string& part : parts)
      if (!(id = host::FindSubKey(db, id, part))) return kErrorFileNotFound;
    Scope scope = ScopeOf(start, parts);
    // Checked after the walk, so a missing key is reported as not found even to a user who could
    // not write there.
    if (Error error = CheckAccess(scope, access)) return error;
    // The rights stored are those asked for; the rights of the parent handle do not limit them.
    opened = OpenKey{id, access, scope};
    return kOk;
  });
  if (result) return Fail(result);
  *out = RegKey(AddHandle(opened));
  return kOk;
}

// Opens the key if it exists and otherwise creates each missing component on the way. As in Open,
// the output is reset first and must not be the parent object.
Error RegKey::Create(const RegKey& parent, std::string_view subkey, std::uint32_t access,
                     RegKey* out, bool* created) {
  *out = RegKey();
  if (created) *created = false;
  OpenKey opened;
  bool isNew = false;
  Error result = Database::Transaction(true, [&](sqlite3* db) -> Error {
    Start start;
    if (Error error = StartOf(db, parent.Get(), &start)) return error;
    std::vector<std::string> parts;
    if (Error error = PathFrom(start, subkey, access, &parts)) return error;
    Scope scope = ScopeOf(start, parts);
    std::int64_t id = start.key.id;
    // Rights to create are checked only when a component is missing, so a read-only parent handle
    // is enough to open an existing path.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::int64_t child = host::FindSubKey(db, id, parts[i]);
      if (!child) {
        // A new key needs the right to create below the handle and, for a
        // user, a hive of the own.
        if (!(start.key.access & kKeyCreateSubKey) || !MayChange(scope)) return kErrorAccessDenied;
        if (id == kUsersKeyId) return kErrorAccessDenied;  // hives are loaded, not created
        child = host::CreateSubKey(db, id, parts[i]);
        if (!child) return kErrorRegistryIo;
        // Below a new key nothing exists yet, so once this is set the last component is new as
        // well.
        isNew = true;
      }
      id = child;
    }
    // Matters only when the whole path existed already: creating a component has required
    // MayChange, and then this check cannot fail.
    if (Error error = CheckAccess(scope, access)) return error;
    opened = OpenKey{id, access, scope};
    return kOk;
  });
  if (result) return Fail(result);
  if (created) *created = isNew;
  *out = RegKey(AddHandle(opened));
  return kOk;
}

// With a null data pointer the call only reports type and size, so a caller can ask for the length
// first and then pass a large enough buffer.
Error RegKey::QueryValue(std::string_view name, std::uint32_t* type, void* data,
                         std::uint32_t* size) const {
  if (data && !size) return Fail(kErrorInvalidParameter);
  std::string stored;
  std::uint32_t storedType = 0;
  Error result = Database::Transaction(false, [&](sqlite3* db) -> Error {
    OpenKey key;
    if (Error error = KeyOf(db, Get(), kKeyQueryValue, &key)) return error;
    host::Statement query(db, "SELECT type, data FROM reg_values WHERE key=? AND folded=?");
    query.Bind(1, key.id).Bind(2, FoldName(name));
    // No row can mean a missing value or a failed query, and the two need different errors.
    if (!query.Step()) return query.Failed() ? kErrorRegistryIo : kErrorFileNotFound;
    storedType = static_cast<std::uint32_t>(query.Int(0));
    stored = query.Text(1);
    return kOk;
  });
  if (result) return Fail(result);
  // Written before the size check, so the caller learns the type even when the buffer is too
  // small.
  if (type) *type = storedType;
  auto length = static_cast<std::uint32_t>(stored.size());
  // With 12 bytes stored and a buffer of 8, nothing is copied, the size becomes 12 and the result
  // is kErrorMoreData. A buffer of exactly 12 is enough.
  if (data && *size < length) {
    *size = length;
    return Fail(kErrorMoreData);
  }
  if (data) std::memcpy(data, stored.data(), length);
  if (size) *size = length;
  return kOk;
}

Error RegKey::SetValue(std::string_view name, std::uint32_t type, const void* data,
                       std::uint32_t size) const {
  // A null data pointer is accepted only with size 0, which stores an empty value.
  if (name.size() > 16383 || (size && !data)) return Fail(kErrorInvalidParameter);
  Error result = Database::Transaction(true, [&](sqlite3* db) -> Error {
    OpenKey key;
    if (Error error = KeyOf(db, Get(), kKeySetValue, &key)) return error;
    // The right on the handle is not enough: a predefined handle has all rights, so for
    // HKEY_LOCAL_MACHINE this is the check that stops an ordinary user.
    if (!MayChange(key.scope)) return kErrorAccessDenied;
    return host::PutValue(db, key.id, name, type, data, size) ? kOk : kErrorRegistryIo;
  });
  return result ? Fail(result) : kOk;
}

Error RegKey::DeleteValue(std::string_view name) const {
  Error result = Database::Transaction(true, [&](sqlite3* db) -> Error {
    OpenKey key;
    if (Error error = KeyOf(db, Get(), kKeySetValue, &key)) return error;
    if (!MayChange(key.scope)) return kErrorAccessDenied;
    host::Statement remove(db, "DELETE FROM reg_values WHERE key=? AND folded=?");
    if (!remove.Bind(1, key.id).Bind(2, FoldName(name)).Run()) return kErrorRegistryIo;
    // A DELETE that matches no row still succeeds in SQLite, so the change count tells whether the
    // value existed.
    return sqlite3_changes(db) ? kOk : kErrorFileNotFound;
  });
  return result ? Fail(result) : kOk;
}

// An empty path deletes the key behind the handle itself. The view flags only choose between the
// 32-bit and 64-bit keys, and the permission comes from the scope, not from the rights of the
// handle.
Error RegKey::DeleteSubKey(std::string_view subkey, std::uint32_t viewFlags) const {
  Error result = Database::Transaction(true, [&](sqlite3* db) -> Error {
    Start start;
    if (Error error = StartOf(db, Get(), &start)) return error;
    std::vector<std::string> parts;
    if (Error error = PathFrom(start, subkey, viewFlags, &parts)) return error;
    std::int64_t id = start.key.id;
    for (const std::string& part : parts)
      if (!(id = host::FindSubKey(db, id, part))) return kErrorFileNotFound;
    Mount mount;
    if (id == kMachineKeyId || id == kUsersKeyId || FindMountByKey(db, id, &mount))
      return kErrorAccessDenied;  // roots and loaded hives stay
    if (!MayChange(ScopeOf(start, parts))) return kErrorAccessDenied;
    // A key with subkeys is refused, so callers must delete from the bottom up. The tree removed
    // below is therefore a single key.
    if (host::HasSubKeys(db, id)) return kErrorAccessDenied;
    return host::DeleteKeyTree(db, id) ? kOk : kErrorRegistryIo;
  });
  return result ? Fail(result) : kOk;
}

// The index counts in the current sorted order, and each call runs its own query. Deleting the key
// at index 0 moves the next one to index 0, so a loop that deletes must not advance the index.
Error RegKey::EnumKey(std::uint32_t index, std::string* name) const {
  Error result = Database::Transaction(false, [&](sqlite3* db) -> Error {
    OpenKey key;
    if (Error error = KeyOf(db, Get(), kKeyEnumerateSubKeys, &key)) return error;
    host::Statement query(
        db, "SELECT name FROM reg_keys WHERE parent=? ORDER BY folded, name LIMIT 1 OFFSET ?");
    query.Bind(1, key.id).Bind(2, std::int64_t{index});
    // An index past the end is how a caller learns that the enumeration is complete; the name is
    // then left unchanged.
    if (!query.Step()) return query.Failed() ? kErrorRegistryIo : kErrorNoMoreItems;
    *name = query.Text(0);
    return kOk;
  });
  return result ? Fail(result) : kOk;
}

Error RegKey::EnumValue(std::uint32_t index, std::string* name, std::uint32_t* type) const {
  Error result = Database::Transaction(false, [&](sqlite3* db) -> Error {
    OpenKey key;
    if (Error error = KeyOf(db, Get(), kKeyQueryValue, &key)) return error;
    // Values come in the order they were first written, as the system keeps them.
    host::Statement query(
        db, "SELECT name, type FROM reg_values WHERE key=? ORDER BY rowid LIMIT 1 OFFSET ?");
    // As with keys, the index is a position at the time of the call, so removing a value shifts
    // the later ones down by one.
    query.Bind(1, key.id).Bind(2, std::int64_t{index});
    if (!query.Step()) return query.Failed() ? kErrorRegistryIo : kErrorNoMoreItems;
    *name = query.Text(0);
    if (type) *type = static_cast<std::uint32_t>(query.Int(1));
    return kOk;
  });
  return result ? Fail(result) : kOk;
}

Error RegKey::LoadHive(std::string_view name, std::string_view hiveFile) {
  // The hive becomes a direct child of HKEY_USERS, so its name must be a single component.
  if (name.empty() || name.find('\\') != std::string_view::npos)
    return Fail(kErrorInvalidParameter);
  // Loading needs both privileges, unloading only the restore privilege.
  if (!host::PrivilegeEnabled("SeRestorePrivilege") || !host::PrivilegeEnabled("SeBackupPrivilege"))
    return Fail(kErrorPrivilegeNotHeld);
  std::string identity, hostPath, windowsPath;
  if (!HiveFileOf(hiveFile, &identity, &hostPath, &windowsPath)) return Fail(kErrorPathNotFound);
  Error result = Database::Transaction(true, [&](sqlite3* db) -> Error {
    host::Statement loaded(db, "SELECT 1 FROM reg_hives WHERE file=?");
    // One file can be mounted only once; two mounts would each write their own version back to it
    // at unload.
    if (loaded.Bind(1, identity).Step()) return kErrorSharingViolation;
    // An existing key of that name is refused, so the hive's contents are not mixed into it.
    if (host::FindSubKey(db, kUsersKeyId, name)) return kErrorAccessDenied;
    std::vector<host::TreeKey> tree;
    // The file is parsed completely before the first key is created, so an unreadable hive fails
    // without touching the registry.
    if (Error error = host::ReadHiveFile(hostPath, &tree)) return error;
    std::int64_t root = host::CreateSubKey(db, kUsersKeyId, name);
    if (!root || !host::WriteTree(db, root, tree)) return kErrorRegistryIo;
    // This row is what makes the key a mounted hive: UnloadHive finds its file through it and
    // DeleteSubKey refuses the key because of it. The 0 marks it as one that may be unloaded.
    host::Statement mount(db, "INSERT INTO reg_hives(file, path, key, system) VALUES(?, ?, ?, 0)");
    return mount.Bind(1, identity).Bind(2, windowsPath).Bind(3, root).Run() ? kOk
                                                                            : kErrorRegistryIo;
  });
  return result ? Fail(result) : kOk;
}

// Changes made while the hive was loaded live only in the database, so they are written back to
// the file here before the keys go.
Error RegKey::UnloadHive(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos)
    return Fail(kErrorInvalidParameter);
  if (!host::PrivilegeEnabled("SeRestorePrivilege")) return Fail(kErrorPrivilegeNotHeld);
  Error result = Database::Transaction(true, [&](sqlite3* db) -> Error {
    std::int64_t root = host::FindSubKey(db, kUsersKeyId, name);
    Mount mount;
    // An ordinary key below HKEY_USERS has no mount row and is refused like an unknown name.
    if (!root || !FindMountByKey(db, root, &mount)) return kErrorInvalidParameter;
    if (mount.system) return kErrorAccessDenied;  // a logged-on user's hive stays
    std::vector<host::TreeKey> tree;
    if (!host::ReadTree(db, root, &tree)) return kErrorRegistryIo;
    host::Machine::HostPath file = host::Machine::Get().Resolve(mount.path);
    if (!file.valid) return kErrorPathNotFound;
    // Must come before the deletion: if the file cannot be written, the function returns with the
    // keys still in place and no data is lost.
    if (Error error = host::WriteHiveFile(file.path, tree, true)) return error;
    host::Statement unmount(db, "DELETE FROM reg_hives WHERE key=?");
    // Handles still open on keys of this hive stay in the table, but their next use gives
    // kErrorKeyDeleted.
    if (!unmount.Bind(1, root).Run() || !host::DeleteKeyTree(db, root)) return kErrorRegistryIo;
    return kOk;
  });
  return result ? Fail(result) : kOk;
}

void RegKey::CloseCurrentUser() {}  // the emulated HKEY_CURRENT_USER holds no hive open

Error RegKey::SaveHive(std::string_view hiveFile) const {
  if (!host::PrivilegeEnabled("SeBackupPrivilege")) return Fail(kErrorPrivilegeNotHeld);
  std::string identity, hostPath;
  if (!HiveFileOf(hiveFile, &identity, &hostPath)) return Fail(kErrorPathNotFound);
  // Tested up front, so a target that may not be written is refused before the tree is read.
  if (!host::Machine::Get().Resolve(hiveFile).writable) return Fail(kErrorAccessDenied);
  std::vector<host::TreeKey> tree;
  Error result = Database::Transaction(false, [&](sqlite3* db) -> Error {
    OpenKey key;
    // No particular right is asked of the handle; the backup privilege checked above takes its
    // place.
    if (Error error = KeyOf(db, Get(), 0, &key)) return error;
    return host::ReadTree(db, key.id, &tree) ? kOk : kErrorRegistryIo;
  });
  if (result) return Fail(result);
  // The tree is a complete copy in memory, so the file is written after the transaction has ended
  // and other processes need not wait for it.
  result = host::WriteHiveFile(hostPath, tree, false);
  return result ? Fail(result) : kOk;
}

}  // namespace os
