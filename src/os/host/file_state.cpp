#include "os/host/file_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "os/host/database.h"
#include "os/host/machine.h"
#include "os/host/posix.h"

namespace os::host {
namespace {

// "below" for keys: the key itself or anything in the folder it names. The
// keys that start with "key/" are those from "key/" up to "key0" ('0'
// follows '/'), a range the index of the paths finds without a scan.
constexpr const char* kBelow = "(path=?1 OR (path >= ?1 || '/' AND path < ?1 || '0'))";

// The start time of a process in clock ticks since boot (field 22 of its
// stat file), 0 when it does not exist.
std::int64_t StartTimeOf(std::int64_t pid) {
  std::string stat;
  if (!ReadHostFile("/proc/" + std::to_string(pid) + "/stat", &stat)) return 0;
  // The command may itself contain spaces and parentheses, so only the last closing one is a
  // reliable point to count fields from.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // After the command's closing parenthesis: state is field 3, start time 22.
  std::size_t pos = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (pos < stat.size() && stat[pos] == ' ') ++pos;
    std::size_t end = stat.find(' ', pos);
    // The last field has no space after it. A line that ends early leaves an empty piece here,
    // which strtoll turns into 0.
    if (end == std::string::npos) end = stat.size();
    if (field == 22) return std::strtoll(stat.substr(pos, end - pos).c_str(), nullptr, 10);
    pos = end;
  }
  return 0;
}

std::int64_t OwnStartTime() {
  static const std::int64_t started = StartTimeOf(::getpid());
  return started;
}

// The pid alone does not identify a process: a row with pid 500 and start 9000 is stale once pid
// 500 belongs to a process started at 12000. An ended process reads as 0, which differs from a
// recorded nonzero start.
bool IsAlive(std::int64_t pid, std::int64_t started) {
  if (pid == ::getpid()) return started == OwnStartTime();
  return StartTimeOf(pid) == started;
}

// The sharing rule: each side's access must be allowed by the other's share.
bool Conflicts(std::uint32_t heldAccess, std::uint32_t heldShare, std::uint32_t access,
               std::uint32_t share) {
  // Share bits 1, 2 and 4 permit reading, writing and deleting. A held reader with share 1 admits
  // another reader with share 1, but refuses a writer because bit 2 is missing.
  auto denies = [](std::uint32_t wanted, std::uint32_t allowed) {
    return ((wanted & kOpenRead) && !(allowed & 1)) || ((wanted & kOpenWrite) && !(allowed & 2)) ||
           ((wanted & kOpenDelete) && !(allowed & 4));
  };
  return denies(access, heldShare) || denies(heldAccess, share);
}

// Runs over the handles of `query`; false from `visit` stops. Handles of
// processes that ended are dropped on the way.
template <typename Visit>
void ForLiveHandles(sqlite3* db, Statement& query, Visit&& visit) {
  // Queries must select id, pid, started, access and share in this order, as columns are read by
  // number. Ended handles are collected first and deleted after the loop, because deleting from a
  // table during its own SELECT can change which rows still come.
  std::vector<std::int64_t> dead;
  while (query.Step()) {
    if (!IsAlive(query.Int(1), query.Int(2))) {
      dead.push_back(query.Int(0));
      continue;
    }
    if (!visit(static_cast<std::uint32_t>(query.Int(3)), static_cast<std::uint32_t>(query.Int(4))))
      break;
  }
  for (std::int64_t id : dead) ForgetOpen(db, id);
}

// Changes one column and leaves the others of an existing row alone. SQLite can bind values but
// not column names, so the name goes into the SQL text and callers must pass a fixed one.
void Upsert(sqlite3* db, const char* column, const std::string& key, std::int64_t value) {
  std::string sql = std::string("INSERT INTO file_state(path, ") + column +
                    ") VALUES(?, ?) ON CONFLICT(path) DO UPDATE SET " + column + "=excluded." +
                    column;
  Statement(db, sql.c_str()).Bind(1, key).Bind(2, value).Run();
}

// A missing row and a NULL column both give nothing, since a row may exist just for its other
// columns.
std::optional<std::int64_t> Column(sqlite3* db, const char* column, const std::string& key) {
  std::string sql = std::string("SELECT ") + column + " FROM file_state WHERE path=?";
  Statement query(db, sql.c_str());
  if (!query.Bind(1, key).Step() || query.IsNull(0)) return std::nullopt;
  return query.Int(0);
}

bool IsHostDirectory(const std::string& hostPath) {
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The keys from the drive root down to the file: "c", "c/dir", "c/dir/file".
std::vector<std::string> ChainOf(const std::string& key) {
  std::vector<std::string> chain;
  // A key with a leading slash is searched from its second character, so that no empty element
  // arises: "/mnt/a" gives "/mnt" and "/mnt/a". The key must not be empty, as front() needs a
  // character.
  std::size_t start = key.front() == '/' ? 1 : 0;
  for (std::size_t pos = key.find('/', start); pos != std::string::npos;
       pos = key.find('/', pos + 1))
    chain.push_back(key.substr(0, pos));
  chain.push_back(key);
  return chain;
}

struct Descriptor {
  bool present = false;
  std::string owner;
  bool hasDacl = false;
  Acl dacl;
  bool isProtected = false;
};

// Reads the row of this one key, without the folders above. If the stored list cannot be parsed,
// hasDacl stays false and EffectiveDacl falls back to the inherited entries.
Descriptor DescriptorOf(sqlite3* db, const std::string& key) {
  Descriptor descriptor;
  Statement query(db, "SELECT owner, dacl, protected FROM file_state WHERE path=?");
  if (!query.Bind(1, key).Step()) return descriptor;
  descriptor.owner = query.IsNull(0) ? std::string() : query.Text(0);
  if (!query.IsNull(1)) {
    std::string blob = query.Text(1);
    descriptor.hasDacl = Acl::FromBinary(blob.data(), blob.size(), &descriptor.dacl);
  }
  descriptor.isProtected = query.Int(2) != 0;
  descriptor.present = descriptor.hasDacl || !descriptor.owner.empty();
  return descriptor;
}

// The descriptors of every key of a chain, from one query: an access check
// asks for all of them, and a query a key made the check cost a dozen.
// `any` tells whether a row of the chain has an owner or a list at all:
// without one everything is open to everybody.
std::vector<Descriptor> DescriptorsOf(sqlite3* db, const std::vector<std::string>& chain,
                                      bool* any) {
  std::string sql = "SELECT path, owner, dacl, protected FROM file_state WHERE path IN (";
  for (std::size_t i = 0; i < chain.size(); ++i) sql += i ? ",?" : "?";
  sql += ")";
  Statement query(db, sql.c_str());
  for (std::size_t i = 0; i < chain.size(); ++i) query.Bind(static_cast<int>(i + 1), chain[i]);
  std::vector<Descriptor> descriptors(chain.size());
  *any = false;
  while (query.Step()) {
    const std::string path = query.Text(0);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (chain[i] != path) continue;
      Descriptor& descriptor = descriptors[i];
      *any = *any || !query.IsNull(1) || !query.IsNull(2);
      descriptor.owner = query.IsNull(1) ? std::string() : query.Text(1);
      if (!query.IsNull(2)) {
        std::string blob = query.Text(2);
        descriptor.hasDacl = Acl::FromBinary(blob.data(), blob.size(), &descriptor.dacl);
      }
      descriptor.isProtected = query.Int(3) != 0;
      descriptor.present = descriptor.hasDacl || !descriptor.owner.empty();
    }
  }
  return descriptors;
}

// What a child gets of its folder's inheritable entries.
Acl Inherit(const Acl& parent, bool childIsFolder) {
  Acl inherited;
  for (const Ace& ace : parent.Aces()) {
    std::uint8_t flags = ace.flags;
    if (!(flags & (kObjectInheritAce | kContainerInheritAce))) continue;
    Ace child = ace;
    if (childIsFolder) {
      // A subfolder is subject to a container entry itself and, unless propagation stops, hands it
      // on with the same inherit flags. Building the flags anew also removes kInheritOnlyAce,
      // which would keep the entry from applying to the child.
      if (flags & kContainerInheritAce) {
        child.flags =
            (flags & kNoPropagateInheritAce)
                ? kInheritedAce
                : static_cast<std::uint8_t>((flags & (kObjectInheritAce | kContainerInheritAce)) |
                                            kInheritedAce);
      } else {
        // An entry for objects alone does not apply to a subfolder, which carries it as
        // inherit-only for the files below. Where propagation stops there is nothing to carry.
        if (flags & kNoPropagateInheritAce) continue;
        child.flags = kObjectInheritAce | kInheritOnlyAce | kInheritedAce;
      }
    } else {
      if (!(flags & kObjectInheritAce)) continue;
      child.flags = kInheritedAce;
    }
    inherited.AddAce(child);
  }
  return inherited;
}

Acl RootDefault() {
  Acl acl;
  acl.AddAce(Ace{
      kAccessAllowedAce, kObjectInheritAce | kContainerInheritAce, kFileAllAccess, WorldSid(), {}});
  return acl;
}

// Replaces the four generic bits at the top with concrete file rights, so that requests and stored
// masks can be compared bit by bit. kGenericRead with kGenericExecute becomes 0x00120089 |
// 0x001200A0 = 0x001200A9.
std::uint32_t MapGeneric(std::uint32_t mask) {
  std::uint32_t mapped = mask & 0x0FFFFFFFu;
  if (mask & kGenericRead) mapped |= 0x00120089u;
  if (mask & kGenericWrite) mapped |= 0x00120116u;
  if (mask & kGenericExecute) mapped |= 0x001200A0u;
  if (mask & kGenericAll) mapped |= kFileAllAccess;
  return mapped;
}

bool InToken(const std::vector<Sid>& token, const Sid& sid) {
  for (const Sid& mine : token)
    if (mine == sid) return true;
  return false;
}

}  // namespace

std::string FileKey(const std::string& hostPath) {
  const std::string& root = Machine::Get().Root();
  // The slash after the root is checked too: with root "/m", "/m/c/x" becomes "c/x" while "/mx/c"
  // stays whole. The root itself also stays a full path.
  if (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
      hostPath[root.size()] == '/')
    return hostPath.substr(root.size() + 1);
  return hostPath;
}

std::string HostPathOfKey(const std::string& key) {
  return !key.empty() && key.front() == '/' ? key : Machine::Get().Root() + "/" + key;
}

Error CheckSharing(sqlite3* db, const std::string& key, std::uint32_t access, std::uint32_t share) {
  Statement query(db, "SELECT id, pid, started, access, share FROM open_files WHERE path=?");
  query.Bind(1, key);
  bool conflict = false;
  ForLiveHandles(db, query, [&](std::uint32_t heldAccess, std::uint32_t heldShare) {
    conflict = Conflicts(heldAccess, heldShare, access, share);
    return !conflict;
  });
  return conflict ? kErrorSharingViolation : kOk;
}

bool AnyOpenBelow(sqlite3* db, const std::string& folderKey) {
  std::string sql =
      std::string("SELECT id, pid, started, access, share FROM open_files WHERE ") + kBelow;
  Statement query(db, sql.c_str());
  query.Bind(1, folderKey);
  bool any = false;
  // The first live handle settles the answer whatever its access, and a handle on the folder
  // itself counts as well.
  ForLiveHandles(db, query, [&](std::uint32_t, std::uint32_t) {
    any = true;
    return false;
  });
  return any;
}

std::int64_t RecordOpen(sqlite3* db, const std::string& key, std::uint32_t access,
                        std::uint32_t share) {
  Statement insert(
      db, "INSERT INTO open_files(path, pid, started, access, share) VALUES(?, ?, ?, ?, ?)");
  // The start time stored beside the pid is what IsAlive later compares, so both must describe the
  // same process.
  insert.Bind(1, key).Bind(2, std::int64_t{::getpid()}).Bind(3, OwnStartTime());
  insert.Bind(4, std::int64_t{access}).Bind(5, std::int64_t{share});
  return insert.Run() ? sqlite3_last_insert_rowid(db) : 0;
}

void ForgetOpen(sqlite3* db, std::int64_t id) {
  Statement(db, "DELETE FROM open_files WHERE id=?").Bind(1, id).Run();
}

// Removes the rows of running processes too, so CheckSharing finds no conflict until new opens are
// recorded.
void ForgetAllOpenFiles(sqlite3* db) { Statement(db, "DELETE FROM open_files").Run(); }

std::optional<std::uint32_t> StoredAttributes(sqlite3* db, const std::string& key) {
  auto value = Column(db, "attributes", key);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

void StoreAttributes(sqlite3* db, const std::string& key, std::uint32_t attributes) {
  Upsert(db, "attributes", key, attributes);
}

std::optional<std::uint64_t> StoredCreationTime(sqlite3* db, const std::string& key) {
  auto value = Column(db, "creation", key);
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

void StoreCreationTime(sqlite3* db, const std::string& key, std::uint64_t fileTime) {
  // SQLite integers are signed; the cast keeps all 64 bits and StoredCreationTime casts them back.
  Upsert(db, "creation", key, static_cast<std::int64_t>(fileTime));
}

std::map<std::string, std::string> StoredShortNames(sqlite3* db, const std::string& folderKey) {
  std::map<std::string, std::string> aliases;
  // For "c/dir" (length 5) the name starts at character 7, so "c/dir/file" yields "file". The
  // instr test leaves out deeper entries such as "c/dir/sub/file".
  Statement query(db,
                  "SELECT substr(path, length(?1) + 2), short_name FROM file_state WHERE "
                  "path >= ?1 || '/' AND path < ?1 || '0' AND short_name IS NOT NULL AND "
                  "instr(substr(path, length(?1) + 2), '/') = 0");
  query.Bind(1, folderKey);
  while (query.Step()) aliases[query.Text(0)] = query.Text(1);
  return aliases;
}

void StoreShortName(sqlite3* db, const std::string& key, const std::string& alias) {
  Statement upsert(db,
                   "INSERT INTO file_state(path, short_name) VALUES(?, ?) ON CONFLICT(path) "
                   "DO UPDATE SET short_name=excluded.short_name");
  upsert.Bind(1, key).Bind(2, alias).Run();
}

void MoveState(sqlite3* db, const std::string& from, const std::string& to) {
  // Without this return, DropState would delete the very rows that are to be moved.
  if (from == to) return;
  // Target rows must go first, because path is unique in file_state and the update would otherwise
  // collide with them.
  DropState(db, to);
  for (const char* table : {"file_state", "open_files"}) {
    // Only the prefix is exchanged: moving "c/a" to "c/b" turns "c/a/x" into "c/b" plus "/x". Open
    // handles move as well, so later sharing checks find them under the new key.
    std::string sql = std::string("UPDATE ") + table +
                      " SET path = ?2 || substr(path, length(?1) + 1) WHERE " + kBelow;
    Statement(db, sql.c_str()).Bind(1, from).Bind(2, to).Run();
  }
}

// Removes the key and everything below it from file_state; rows in open_files stay until their
// handle is forgotten or its process is found ended.
void DropState(sqlite3* db, const std::string& key) {
  std::string sql = std::string("DELETE FROM file_state WHERE ") + kBelow;
  Statement(db, sql.c_str()).Bind(1, key).Run();
}

std::vector<Sid> TokenSids() {
  const MachineSettings& settings = Machine::Get().Settings();
  if (settings.localSystem)
    return {LocalSystemSid(), WorldSid(), Sid(5, {11}), AdministratorsSid()};
  std::vector<Sid> sids;
  Sid user;
  if (Sid::FromString(settings.userSid, &user)) sids.push_back(user);
  sids.push_back(WorldSid());
  sids.push_back(UsersSid());
  sids.push_back(Sid(5, {11}));  // Authenticated Users
  sids.push_back(Sid(5, {4}));   // Interactive
  if (settings.administrator) sids.push_back(AdministratorsSid());
  return sids;
}

Sid DefaultOwner() {
  const MachineSettings& settings = Machine::Get().Settings();
  Sid user;
  if (settings.administrator || !Sid::FromString(settings.userSid, &user))
    return AdministratorsSid();
  return user;
}

void RecordCreator(sqlite3* db, const std::string& key) {
  // An object without a stored owner belongs to the Administrators group.
  Sid owner = DefaultOwner();
  if (!(owner == AdministratorsSid())) StoreOwner(db, key, owner);
}

Error CheckCreateAccess(sqlite3* db, const std::string& hostPath, bool folder) {
  std::size_t slash = hostPath.find_last_of('/');
  if (!db || slash == std::string::npos || slash == 0) return kOk;
  return CheckFileAccess(db, hostPath.substr(0, slash),
                         folder ? kFileAddSubdirectory : kFileAddFile);
}

// The list in force for the last key of the chain, with what it inherits.
Acl DaclOf(const std::string& hostPath, const std::vector<std::string>& chain,
           const std::vector<Descriptor>& descriptors, bool any) {
  struct stat st;
  const bool exists = ::stat(hostPath.c_str(), &st) == 0;
  const bool leafIsFolder = exists && S_ISDIR(st.st_mode);
  if (!any) return chain.size() == 1 ? RootDefault() : Inherit(RootDefault(), leafIsFolder);
  Acl acl;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const Descriptor& own = descriptors[i];
    // The folders above a path that exists are folders: only a path that is
    // not there asks for each of them.
    const bool last = i + 1 == chain.size();
    const bool folder = last ? leafIsFolder : exists || IsHostDirectory(HostPathOfKey(chain[i]));
    Acl inherited = i == 0 ? Acl() : Inherit(acl, folder);
    if (!own.hasDacl) {
      acl = i == 0 ? RootDefault() : inherited;
      continue;
    }
    acl = own.dacl;
    if (!own.isProtected)
      for (const Ace& ace : inherited.Aces()) acl.AddAce(ace);
  }
  return acl;
}

// Nobody set one: the system's and the administrators' objects belong to the
// Administrators group.
Sid OwnerOf(const Descriptor& own) {
  Sid owner;
  if (own.owner.empty() || !Sid::FromString(own.owner, &owner)) owner = AdministratorsSid();
  return owner;
}

Error EffectiveDacl(sqlite3* db, const std::string& hostPath, Acl* dacl) {
  std::vector<std::string> chain = ChainOf(FileKey(hostPath));
  bool any = false;
  std::vector<Descriptor> descriptors = DescriptorsOf(db, chain, &any);
  *dacl = DaclOf(hostPath, chain, descriptors, any);
  return kOk;
}

Error FileOwner(sqlite3* db, const std::string& hostPath, Sid* owner) {
  *owner = OwnerOf(DescriptorOf(db, FileKey(hostPath)));
  return kOk;
}

Error CheckFileAccess(sqlite3* db, const std::string& hostPath, std::uint32_t desired) {
  if (!db) return kOk;
  const std::vector<std::string> chain = ChainOf(FileKey(hostPath));
  bool any = false;
  const std::vector<Descriptor> descriptors = DescriptorsOf(db, chain, &any);
  if (!any) return kOk;
  desired = MapGeneric(desired);
  std::vector<Sid> token = TokenSids();
  std::uint32_t granted = 0;
  if (InToken(token, OwnerOf(descriptors.back()))) granted |= kReadControl | kWriteDac;
  const Acl dacl = DaclOf(hostPath, chain, descriptors, any);
  if (dacl.IsNull()) return kOk;
  for (const Ace& ace : dacl.Aces()) {
    if ((granted & desired) == desired) break;
    if ((ace.flags & kInheritOnlyAce) || !InToken(token, ace.sid)) continue;
    std::uint32_t mask = MapGeneric(ace.mask);
    if (ace.type == kAccessDeniedAce && (mask & desired & ~granted)) return kErrorAccessDenied;
    if (ace.type == kAccessAllowedAce) granted |= mask;
  }
  return (granted & desired) == desired ? kOk : kErrorAccessDenied;
}

void StoreDacl(sqlite3* db, const std::string& key, const Acl& explicitEntries, bool isProtected) {
  // A null list grants everybody everything: kept as the entry that does so.
  std::vector<std::uint8_t> binary =
      explicitEntries.IsNull() ? [] {
        Acl all;
        all.AddAce(Ace{kAccessAllowedAce, 0, kFileAllAccess, WorldSid(), {}});
        return all.ToBinary();
      }()
                               : explicitEntries.ToBinary();
  Statement upsert(
      db,
      "INSERT INTO file_state(path, dacl, protected) VALUES(?, ?, ?) ON CONFLICT(path) "
      "DO UPDATE SET dacl=excluded.dacl, protected=excluded.protected");
  upsert.Bind(1, key).BindBlob(2, binary.data(), binary.size()).Bind(3, std::int64_t{isProtected});
  upsert.Run();
}

std::optional<bool> StoredProtection(sqlite3* db, const std::string& key) {
  Descriptor own = DescriptorOf(db, key);
  // Protection belongs to a list, so a file without one of its own reports nothing instead of
  // false.
  if (!own.hasDacl) return std::nullopt;
  return own.isProtected;
}

void StoreOwner(sqlite3* db, const std::string& key, const Sid& owner) {
  Statement upsert(db,
                   "INSERT INTO file_state(path, owner) VALUES(?, ?) ON CONFLICT(path) "
                   "DO UPDATE SET owner=excluded.owner");
  upsert.Bind(1, key).Bind(2, owner.ToString()).Run();
}

}  // namespace os::host
