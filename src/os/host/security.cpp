// The emulated process token: the privileges of an administrator's token,
// all disabled at start; a user without administrator rights holds only the
// few privileges every user has.
#include "os/security.h"

#include <stdlib.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "os/file.h"
#include "os/host/database.h"
#include "os/host/file_state.h"
#include "os/host/machine.h"
#include "os/host/privileges.h"
#include "os/text.h"

namespace os {
namespace {

// The names Known accepts, in the spelling that is kept in the token. An administrator holds all
// of them. A privilege left out here is unknown to SetPrivilege and is refused as an account right
// as well, since IsKnownRight ends with a look in this table.
constexpr const char* kPrivileges[] = {"SeAssignPrimaryTokenPrivilege",
                                       "SeAuditPrivilege",
                                       "SeBackupPrivilege",
                                       "SeChangeNotifyPrivilege",
                                       "SeCreateGlobalPrivilege",
                                       "SeCreatePagefilePrivilege",
                                       "SeCreatePermanentPrivilege",
                                       "SeCreateSymbolicLinkPrivilege",
                                       "SeCreateTokenPrivilege",
                                       "SeDebugPrivilege",
                                       "SeEnableDelegationPrivilege",
                                       "SeImpersonatePrivilege",
                                       "SeIncreaseBasePriorityPrivilege",
                                       "SeIncreaseQuotaPrivilege",
                                       "SeIncreaseWorkingSetPrivilege",
                                       "SeLoadDriverPrivilege",
                                       "SeLockMemoryPrivilege",
                                       "SeMachineAccountPrivilege",
                                       "SeManageVolumePrivilege",
                                       "SeProfileSingleProcessPrivilege",
                                       "SeRelabelPrivilege",
                                       "SeRemoteShutdownPrivilege",
                                       "SeRestorePrivilege",
                                       "SeSecurityPrivilege",
                                       "SeShutdownPrivilege",
                                       "SeSyncAgentPrivilege",
                                       "SeSystemEnvironmentPrivilege",
                                       "SeSystemProfilePrivilege",
                                       "SeSystemtimePrivilege",
                                       "SeTakeOwnershipPrivilege",
                                       "SeTcbPrivilege",
                                       "SeTimeZonePrivilege",
                                       "SeTrustedCredManAccessPrivilege",
                                       "SeUndockPrivilege",
                                       "SeUnsolicitedInputPrivilege"};

// What the token of a user without administrator rights holds.
constexpr const char* kUserPrivileges[] = {"SeChangeNotifyPrivilege", "SeShutdownPrivilege",
                                           "SeUndockPrivilege", "SeIncreaseWorkingSetPrivilege",
                                           "SeTimeZonePrivilege"};

// Compares without regard to case but returns the table's own string, so that "sedebugprivilege"
// comes back as "SeDebugPrivilege". Held and the token's set compare exactly and rely on that one
// spelling. Null means that there is no such privilege.
const char* Known(std::string_view name) {
  for (const char* privilege : kPrivileges)
    if (EqualsNoCase(privilege, name)) return privilege;
  return nullptr;
}

// Expects a name that Known returned. Holding a privilege is not the same as having it enabled:
// SetPrivilege asks this first and then records the state in the token.
bool Held(const char* privilege) {
  if (host::Machine::Get().Settings().administrator) return true;
  for (const char* user : kUserPrivileges)
    if (std::string_view(user) == privilege) return true;
  return false;
}

// A name in the set is enabled; one that is missing is disabled or not held.
// SeChangeNotifyPrivilege is enabled from the start and is also among kUserPrivileges, so the
// starting set fits both kinds of user. The mutex guards the set.
struct Token {
  std::mutex mutex;
  std::set<std::string> enabled{"SeChangeNotifyPrivilege"};
};
// Built once, at the first use, even when several threads arrive together. Every AccessToken works
// on this one state, so a privilege enabled through one object is enabled for the others.
Token& ProcessToken() {
  static Token token;
  return token;
}

// Nothing is kept per handle, so all opened tokens can share one value.
constexpr TokenHandleTraits::Value kTokenValue = 0x7E4;

}  // namespace

namespace host {
// An unknown name counts as not enabled. The lock covers just the lookup; SetNamedDacl and
// SetNamedOwner call this in the middle of a database transaction.
bool PrivilegeEnabled(std::string_view name) {
  const char* privilege = Known(name);
  if (!privilege) return false;
  Token& token = ProcessToken();
  std::lock_guard lock(token.mutex);
  return token.enabled.count(privilege) != 0;
}
}  // namespace host

// There is nothing to release: the token lives as long as the process, and privileges set through
// a handle keep their state after it is closed.
void TokenHandleTraits::Close(Value) {}

// Cannot fail. The handle is a marker that lets the other methods pass their IsOpen check.
Error AccessToken::OpenProcessToken(AccessToken* out) {
  out->m_handle.Reset(kTokenValue);
  return kOk;
}

// Checks the handle, then the name, then whether the user holds the privilege, so each failure has
// its own code: a misspelt name gives kErrorNoSuchPrivilege, SeDebugPrivilege for a plain user
// gives kErrorNotAllAssigned. Disabling a privilege that is not held fails in the same way as
// enabling it.
Error AccessToken::SetPrivilege(std::string_view name, bool enable) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  const char* privilege = Known(name);
  if (!privilege) {
    SetLastError(kErrorNoSuchPrivilege);
    return kErrorNoSuchPrivilege;
  }
  if (!Held(privilege)) {
    SetLastError(kErrorNotAllAssigned);
    return kErrorNotAllAssigned;
  }
  Token& token = ProcessToken();
  std::lock_guard lock(token.mutex);
  // Asking for the state the privilege already has succeeds and changes nothing, as a set ignores
  // a duplicate insert and a missing erase.
  if (enable)
    token.enabled.insert(privilege);
  else
    token.enabled.erase(privilege);
  return kOk;
}

// Looks the name up itself because host::PrivilegeEnabled answers false both for an unknown
// privilege and for a disabled one. On an error *enabled is left as it was.
Error AccessToken::IsPrivilegeEnabled(std::string_view name, bool* enabled) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  if (!Known(name)) return kErrorNoSuchPrivilege;
  *enabled = host::PrivilegeEnabled(name);
  return kOk;
}

Error AccessToken::IsElevated(bool* elevated) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  // Elevation exists from version 6 on. Earlier systems refuse the question and leave *elevated
  // unwritten, so the result has to be checked before the value is read.
  if (!settings.IsNt() || settings.version.major < 6) return kErrorInvalidParameter;
  // The emulated administrator works elevated, as with UAC switched off.
  *elevated = settings.administrator;
  return kOk;
}

// Compares with each SID of the token. GetUser takes the first of them as the user, so the user's
// own SID counts as a member too. Finding no match is a success with *member false.
Error AccessToken::HasGroup(const Sid& group, bool* member) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  *member = false;
  for (const Sid& mine : host::TokenSids()) *member = *member || mine == group;
  return kOk;
}

// Relies on host::TokenSids() listing the user first and not being empty. SetNamedOwner depends on
// the same order.
Error AccessToken::GetUser(Sid* user) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  *user = host::TokenSids().front();
  return kOk;
}

// The line before NT has no administrator accounts, so everyone counts as one there, whatever the
// setting says.
bool IsUserAdministrator() {
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  return !settings.IsNt() || settings.administrator;
}

// ---------------------------------------------------------------------------
// The security library of the emulated machine.

namespace {

// Lets a function return an error and leave it as the last error in one step, so that callers can
// look in either place.
Error Fail(Error error) {
  SetLastError(error);
  return error;
}

// A bit that stands for a set of system functions, and the names that must all be there for it.
struct FunctionGroup {
  std::uint32_t group;
  std::vector<const char*> names;
};
// The group values are bits that Load tests against its mask. A name added to a group becomes a
// condition for the whole group, so it can make the group unavailable on machines that lack that
// function.
const std::vector<FunctionGroup>& Groups() {
  static const std::vector<FunctionGroup> groups = {
      {kSecNamedInfo, {"GetNamedSecurityInfoA", "SetNamedSecurityInfoA"}},
      {kSecAclEdit, {"SetEntriesInAclA", "GetAce", "DeleteAce", "EqualSid"}},
      {kSecSidAlloc, {"AllocateAndInitializeSid", "FreeSid"}},
      {kSecAccountLookup, {"LookupAccountNameA"}},
      {kSecLsa,
       {"LsaOpenPolicy", "LsaAddAccountRights", "LsaRemoveAccountRights",
        "LsaEnumerateAccountRights", "LsaNtStatusToWinError", "LsaClose", "LsaFreeMemory"}},
  };
  return groups;
}

// One missing function makes the whole group absent: a machine without DeleteAce has no
// kSecAclEdit, although SetEntriesInAclA, GetAce and EqualSid are there.
bool GroupPresent(std::uint32_t group) {
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  for (const FunctionGroup& entry : Groups())
    if (entry.group == group)
      for (const char* name : entry.names)
        if (!settings.HasFunction(name)) return false;
  return true;
}

// An account the emulated machine knows: its domain, name and identifier.
struct Account {
  std::string domain;
  std::string name;
  Sid sid;
};

// Put together from the settings at each call. The order matters, since LookupAccountName takes
// the first match: without a domain, a well-known account wins over a local user of the same name.
std::vector<Account> Accounts() {
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  std::vector<Account> accounts = {
      {"", "Everyone", WorldSid()},
      {"NT AUTHORITY", "SYSTEM", LocalSystemSid()},
      {"NT AUTHORITY", "LOCAL SERVICE", Sid(5, {19})},
      {"NT AUTHORITY", "NETWORK SERVICE", Sid(5, {20})},
      {"NT AUTHORITY", "Authenticated Users", Sid(5, {11})},
      {"NT AUTHORITY", "INTERACTIVE", Sid(5, {4})},
      {"BUILTIN", "Administrators", AdministratorsSid()},
      {"BUILTIN", "Users", UsersSid()},
      {"BUILTIN", "Guests", Sid(5, {32, 546})},
      {"BUILTIN", "Power Users", Sid(5, {32, 547})},
  };
  // Local accounts share the machine's identifier: the user's without its
  // last part.
  Sid user;
  // If the user's SID cannot be parsed, the user, Administrator and Guest are all left out,
  // because the last two are derived from it. The well-known accounts remain.
  if (Sid::FromString(settings.userSid, &user)) {
    accounts.push_back({settings.computerName, settings.userName, user});
    // "S-1-5-21-1-2-3-1000" is cut to "S-1-5-21-1-2-3". Windows gives its built-in Administrator
    // and Guest the fixed last parts 500 and 501, which are appended below.
    std::string machine = settings.userSid.substr(0, settings.userSid.rfind('-'));
    Sid administrator, guest;
    if (Sid::FromString(machine + "-500", &administrator))
      accounts.push_back({settings.computerName, "Administrator", administrator});
    if (Sid::FromString(machine + "-501", &guest))
      accounts.push_back({settings.computerName, "Guest", guest});
  }
  // These users bring a full SID of their own, so they do not depend on the logged-on user's. One
  // whose SID cannot be parsed is skipped.
  for (const auto& other : settings.otherUsers) {
    Sid sid;
    if (Sid::FromString(other.sid, &sid))
      accounts.push_back({settings.computerName, other.name, sid});
  }
  return accounts;
}

// The rights the local policy can give an account: the privileges and the
// logon rights.
bool IsKnownRight(std::string_view right) {
  // Rights that belong to an account in the policy but are not privileges of a token. They stay
  // out of kPrivileges so that SetPrivilege refuses them.
  static const char* const kLogonRights[] = {"SeBatchLogonRight",
                                             "SeDenyBatchLogonRight",
                                             "SeDenyInteractiveLogonRight",
                                             "SeDenyNetworkLogonRight",
                                             "SeDenyRemoteInteractiveLogonRight",
                                             "SeDenyServiceLogonRight",
                                             "SeInteractiveLogonRight",
                                             "SeNetworkLogonRight",
                                             "SeRemoteInteractiveLogonRight",
                                             "SeServiceLogonRight"};
  for (const char* name : kLogonRights)
    if (EqualsNoCase(name, right)) return true;
  return Known(right) != nullptr;
}

// The host path of an existing file for the named-object functions. As the
// system opens the object through a reparse point, a link's descriptor is
// its target's: a target outside the machine is drive Z:'s, read-only.
Error ExistingFile(std::string_view path, SecurityObject type, bool write, std::string* hostPath) {
  if (type != SecurityObject::kFile) return kErrorNotSupported;  // only files are emulated
  host::Machine::HostPath resolved = host::Machine::Get().Resolve(path);
  if (!resolved.valid) return kErrorInvalidName;
  // Tested before the file is looked for, so writing in a read-only place is denied even when
  // nothing exists under that name.
  if (write && !resolved.writable) return kErrorAccessDenied;
  Error error = kOk;
  // A missing file is reported with whatever error the attribute query gives.
  std::uint32_t attributes = GetFileAttributes(path, &error);
  if (attributes == kInvalidAttributes) return error;
  *hostPath = resolved.path;
  if (attributes & kAttrReparsePoint) {
    // Given a null buffer, realpath allocates the result, which has to be freed here. It follows a
    // whole chain of links; a chain that leads nowhere gives null and is reported as a missing
    // file.
    char* target = ::realpath(resolved.path.c_str(), nullptr);
    if (!target) return kErrorFileNotFound;
    std::string real = target;
    std::free(target);
    // The target by the root's own name, so that its rows are found.
    const std::string& root = host::Machine::Get().Root();
    // The root may itself lie behind a link, so it is resolved too before the comparison;
    // otherwise a target inside the machine would look like one outside. The closing slash keeps
    // "/m/root2/a" from passing as part of "/m/root". If the root cannot be resolved, its plain
    // name is used, and freeing null does nothing.
    char* realRoot = ::realpath(root.c_str(), nullptr);
    const std::string prefix = std::string(realRoot ? realRoot : root.c_str()) + "/";
    std::free(realRoot);
    // With root "/m/c" resolving to "/data/c", the target "/data/c/dir/a.txt" becomes
    // "/m/c/dir/a.txt".
    if (real.compare(0, prefix.size(), prefix) == 0) {
      *hostPath = root + "/" + real.substr(prefix.size());
    } else {
      if (write) return kErrorAccessDenied;
      *hostPath = real;
    }
  }
  return kOk;
}

// Callers do their access check and the read or store that follows in one piece of work, so both
// belong to the same transaction. They pass true for write when the work stores something.
template <typename Work>
Error InDatabase(bool write, Work&& work) {
  return host::Database::Transaction(write, std::forward<Work>(work));
}

bool TokenHas(const Sid& sid) {
  for (const Sid& mine : host::TokenSids())
    if (mine == sid) return true;
  return false;
}

// Canonical order: explicit denials, explicit grants, then inherited entries.
Acl Canonical(const Acl& acl) {
  Acl ordered;
  // One pass for each rank keeps entries of equal rank in their old order. A grant to A, an
  // inherited denial for B and a denial for C come out as C, A, B: the inherited denial stays
  // behind the explicit grant.
  for (int pass = 0; pass < 3; ++pass)
    for (const Ace& ace : acl.Aces()) {
      bool inherited = ace.flags & kInheritedAce;
      int rank = inherited ? 2 : ace.type == kAccessDeniedAce ? 0 : 1;
      if (rank == pass) ordered.AddAce(ace);
    }
  return ordered;
}

// The open policy handles, each with the access it was opened for. Hold LsaMutex while using the
// map.
std::map<LsaHandleTraits::Value, std::uint32_t>& LsaHandles() {
  static std::map<LsaHandleTraits::Value, std::uint32_t> handles;
  return handles;
}
std::mutex& LsaMutex() {
  static std::mutex mutex;
  return mutex;
}

// Copies the access out, so the lock is released before the caller starts its database work. A
// handle that is closed or was not opened is not in the map.
Error PolicyAccess(LsaHandleTraits::Value handle, std::uint32_t* access) {
  std::lock_guard lock(LsaMutex());
  auto it = LsaHandles().find(handle);
  if (it == LsaHandles().end()) return kErrorInvalidHandle;
  *access = it->second;
  return kOk;
}

}  // namespace

// Goes through all requested groups even after one is found absent. If one of two is missing, the
// other is still marked as loaded and the call returns kErrorInvalidOrdinal.
Error SecurityLibrary::Load(std::uint32_t groups) {
  Error result = kOk;
  for (const FunctionGroup& entry : Groups()) {
    if (!(groups & entry.group)) continue;
    if (GroupPresent(entry.group))
      m_dwLoaded |= entry.group;
    else
      result = kErrorInvalidOrdinal;
  }
  return result ? Fail(result) : kOk;
}

// The SID is built aside and moved out once it proves valid, so a failed call leaves *sid alone.
Error SecurityLibrary::AllocateSid(std::uint64_t authority,
                                   std::initializer_list<std::uint32_t> subAuthorities,
                                   Sid* sid) const {
  if (!Has(kSecSidAlloc)) return Fail(kErrorInvalidOrdinal);
  Sid made(authority, subAuthorities);
  if (!made.IsValid()) return Fail(kErrorInvalidParameter);
  *sid = std::move(made);
  return kOk;
}

Error SecurityLibrary::LookupAccountName(std::string_view name, Sid* sid,
                                         std::string* domain) const {
  if (!Has(kSecAccountLookup)) return Fail(kErrorInvalidOrdinal);
  std::string_view wantedDomain, wantedName = name;
  bool qualified = false;
  if (std::size_t slash = name.find('\\'); slash != std::string_view::npos) {
    wantedDomain = name.substr(0, slash);
    wantedName = name.substr(slash + 1);
    qualified = true;
  }
  const host::MachineSettings& settings = host::Machine::Get().Settings();
  for (const Account& account : Accounts()) {
    if (!EqualsNoCase(account.name, wantedName)) continue;
    bool local = EqualsNoCase(account.domain, settings.computerName);
    // A bare name matches in whatever domain it is found. On a computer named PC, "PC\Guest" and
    // ".\Guest" both find the local Guest, while "BUILTIN\Guest" finds nothing; the dot stands for
    // the local computer alone.
    if (qualified && !EqualsNoCase(account.domain, wantedDomain) && !(local && wantedDomain == "."))
      continue;
    *sid = account.sid;
    // The domain is optional; a caller that passes null gets just the SID.
    if (domain) *domain = account.domain;
    return kOk;
  }
  return Fail(kErrorNoneMapped);
}

// The path is settled before the transaction starts. Reading the list then needs kReadControl on
// the file that a link leads to, not on the link.
Error SecurityLibrary::GetNamedDacl(std::string_view path, SecurityObject type, Acl* dacl) const {
  if (!Has(kSecNamedInfo)) return Fail(kErrorInvalidOrdinal);
  std::string hostPath;
  if (Error error = ExistingFile(path, type, false, &hostPath)) return Fail(error);
  Error result = InDatabase(false, [&](sqlite3* db) -> Error {
    if (Error denied = host::CheckFileAccess(db, hostPath, kReadControl)) return denied;
    return host::EffectiveDacl(db, hostPath, dacl);
  });
  return result ? Fail(result) : kOk;
}

Error SecurityLibrary::SetNamedDacl(std::string_view path, SecurityObject type, const Acl& dacl,
                                    DaclInheritance inheritance) const {
  if (!Has(kSecNamedInfo)) return Fail(kErrorInvalidOrdinal);
  std::string hostPath;
  if (Error error = ExistingFile(path, type, true, &hostPath)) return Fail(error);
  Error result = InDatabase(true, [&](sqlite3* db) -> Error {
    // An enabled restore privilege takes the place of the kWriteDac access; holding it without
    // enabling it is not enough.
    if (host::CheckFileAccess(db, hostPath, kWriteDac) != kOk &&
        !host::PrivilegeEnabled("SeRestorePrivilege"))
      return kErrorAccessDenied;
    // The protection is read and stored under this key. With kKeep, a file that has no stored
    // protection counts as unprotected.
    std::string key = host::FileKey(hostPath);
    // Entries marked inherited are the system's to compute; a protected list
    // keeps them as its own.
    bool isProtected =
        inheritance == DaclInheritance::kProtected ||
        (inheritance == DaclInheritance::kKeep && host::StoredProtection(db, key).value_or(false));
    // Stored as it is, because null and empty differ on Windows: a null list lets everyone in, an
    // empty one nobody.
    if (dacl.IsNull()) {
      host::StoreDacl(db, key, dacl, isProtected);
      return kOk;
    }
    Acl explicitEntries;
    // Works on copies, since the inherited mark is cleared. From an explicit grant to A and an
    // inherited grant to B, an unprotected file stores A alone; a protected one stores both, B now
    // as an explicit entry.
    for (Ace ace : dacl.Aces()) {
      if ((ace.flags & kInheritedAce) && !isProtected) continue;
      ace.flags &= static_cast<std::uint8_t>(~kInheritedAce);
      explicitEntries.AddAce(ace);
    }
    host::StoreDacl(db, key, explicitEntries, isProtected);
    return kOk;
  });
  return result ? Fail(result) : kOk;
}

// Needs the same kReadControl access as GetNamedDacl, and for a link answers with the owner of its
// target.
Error SecurityLibrary::GetNamedOwner(std::string_view path, SecurityObject type, Sid* owner) const {
  if (!Has(kSecNamedInfo)) return Fail(kErrorInvalidOrdinal);
  std::string hostPath;
  if (Error error = ExistingFile(path, type, false, &hostPath)) return Fail(error);
  Error result = InDatabase(false, [&](sqlite3* db) -> Error {
    if (Error denied = host::CheckFileAccess(db, hostPath, kReadControl)) return denied;
    return host::FileOwner(db, hostPath, owner);
  });
  return result ? Fail(result) : kOk;
}

Error SecurityLibrary::SetNamedOwner(std::string_view path, SecurityObject type,
                                     const Sid& owner) const {
  if (!Has(kSecNamedInfo)) return Fail(kErrorInvalidOrdinal);
  if (!owner.IsValid()) return Fail(kErrorInvalidParameter);
  std::string hostPath;
  if (Error error = ExistingFile(path, type, true, &hostPath)) return Fail(error);
  Error result = InDatabase(true, [&](sqlite3* db) -> Error {
    bool restore = host::PrivilegeEnabled("SeRestorePrivilege");
    // Either privilege opens the way by itself; the file's own list is consulted only when neither
    // is enabled.
    if (!restore && !host::PrivilegeEnabled("SeTakeOwnershipPrivilege") &&
        host::CheckFileAccess(db, hostPath, kWriteOwner) != kOk)
      return kErrorAccessDenied;
    // Without the restore privilege only the user or one of its groups
    // that may own objects can become the owner.
    bool assignable = owner == host::DefaultOwner() || owner == host::TokenSids().front() ||
                      (owner == AdministratorsSid() && TokenHas(AdministratorsSid()));
    // The right to change the owner does not include a free choice of it: a caller with just
    // SeTakeOwnershipPrivilege can take the file but not give it to an unrelated account.
    if (!restore && !assignable) return kErrorInvalidOwner;
    host::StoreOwner(db, host::FileKey(hostPath), owner);
    return kOk;
  });
  return result ? Fail(result) : kOk;
}

// Entries are applied in turn, each to the outcome of those before it, so a kRevoke followed by a
// kGrant leaves the new grant. The work is done on a copy and *result is written at the end: a
// failed call leaves it unchanged, and it may be the same object as old.
Error SecurityLibrary::SetEntriesInAcl(const std::vector<ExplicitAccess>& entries, const Acl* old,
                                       Acl* result) const {
  if (!Has(kSecAclEdit)) return Fail(kErrorInvalidOrdinal);
  // Without an old list, or with a null one, there is nothing to merge with, and the result holds
  // just what the entries add.
  Acl merged = old && !old->IsNull() ? *old : Acl();
  for (const ExplicitAccess& entry : entries) {
    if (!entry.trustee.IsValid()) return Fail(kErrorInvalidParameter);
    // Keeps the low four bits of the inheritance value: 0x13 becomes 0x03.
    auto flags = static_cast<std::uint8_t>(entry.inheritance & 0x0F);
    // Takes out the trustee's explicit grants and, when asked, its explicit denials. Inherited
    // entries stay, as they come from the parent folder.
    auto drop = [&](bool denials) {
      Acl kept;
      for (const Ace& ace : merged.Aces()) {
        bool mine = ace.sid == entry.trustee && !(ace.flags & kInheritedAce) &&
                    (ace.type == kAccessAllowedAce || (denials && ace.type == kAccessDeniedAce));
        if (!mine) kept.AddAce(ace);
      }
      merged = kept;
    };
    switch (entry.mode) {
      case AccessMode::kSet:
        // A denial left in place would still outweigh the new grant, so denials go as well.
        drop(true);
        merged.AddAce(Ace{kAccessAllowedAce, flags, entry.permissions, entry.trustee, {}});
        break;
      case AccessMode::kGrant: {
        bool combined = false;
        Acl updated;
        for (Ace ace : merged.Aces()) {
          // Widens the first explicit grant with the same flags: mask 0x1 granted 0x2 becomes one
          // entry with 0x3. If the flags differ, the grant applies to other objects, so it gets an
          // entry of its own below.
          if (!combined && ace.type == kAccessAllowedAce && ace.sid == entry.trustee &&
              !(ace.flags & kInheritedAce) && ace.flags == flags) {
            ace.mask |= entry.permissions;
            combined = true;
          }
          updated.AddAce(ace);
        }
        merged = updated;
        if (!combined)
          merged.AddAce(Ace{kAccessAllowedAce, flags, entry.permissions, entry.trustee, {}});
        break;
      }
      case AccessMode::kDeny:
        // Added at the end without merging; Canonical moves it in front of the grants, where an
        // access check meets it first.
        merged.AddAce(Ace{kAccessDeniedAce, flags, entry.permissions, entry.trustee, {}});
        break;
      case AccessMode::kRevoke:
        drop(true);
        break;
      default:
        return Fail(kErrorInvalidParameter);
    }
  }
  *result = Canonical(merged);
  return kOk;
}

// The folder has to exist before its list is stored, and an error in creating it ends the call.
// Without attributes this is the plain creation. The list is stored as unprotected.
Error CreateDirectory(std::string_view path, const SecurityAttributes* attributes) {
  if (Error error = CreateDirectory(path)) return error;
  if (!attributes) return kOk;
  std::string hostPath = host::Machine::Get().Resolve(path).path;
  return InDatabase(true, [&](sqlite3* db) -> Error {
    host::StoreDacl(db, host::FileKey(hostPath), attributes->dacl, false);
    return kOk;
  });
}

// The local policy: account rights in the machine database.

void LsaHandleTraits::Close(Value value) {
  // From here on PolicyAccess refuses the value. Erasing a value that is not in the map does
  // nothing.
  std::lock_guard lock(LsaMutex());
  LsaHandles().erase(value);
}

Error LsaPolicy::Open(std::uint32_t access) {
  // Has to come before the lock below: LsaHandleTraits::Close takes the same mutex, which a thread
  // cannot lock twice, so no old handle may be left to close by then.
  Close();
  if (!GroupPresent(kSecLsa)) return Fail(kErrorInvalidOrdinal);
  if (!host::Machine::Get().Settings().administrator) return Fail(kErrorAccessDenied);
  static LsaHandleTraits::Value next = 0x4C50;
  std::lock_guard lock(LsaMutex());
  // The counter is changed under the lock, so two threads cannot get the same value. The first
  // handle is 0x4C54, the next 0x4C58.
  LsaHandleTraits::Value value = next += 4;
  LsaHandles()[value] = access;
  m_handle.Reset(value);
  return kOk;
}

Error LsaPolicy::AddAccountRights(const Sid& account, std::u16string_view right) const {
  std::uint32_t access = 0;
  if (Error error = PolicyAccess(m_handle.Get(), &access)) return Fail(error);
  std::string name = FromUtf16(right);
  if (!IsKnownRight(name)) return Fail(kErrorNoSuchPrivilege);
  if (!account.IsValid()) return Fail(kErrorInvalidParameter);
  Error result = InDatabase(true, [&](sqlite3* db) -> Error {
    // An account exists in the policy as long as it has a row here. A handle with
    // kPolicyLookupNames alone can therefore add a second right to an account but not its first.
    host::Statement known(db, "SELECT 1 FROM account_rights WHERE sid=? LIMIT 1");
    bool exists = known.Bind(1, account.ToString()).Step();
    // A new account in the policy needs the right to create it.
    if (!(access & kPolicyLookupNames) || (!exists && !(access & kPolicyCreateAccount)))
      return kErrorAccessDenied;
    // Giving an account a right it already has is not an error.
    host::Statement insert(db, "INSERT OR IGNORE INTO account_rights(sid, name) VALUES(?, ?)");
    return insert.Bind(1, account.ToString()).Bind(2, name).Run() ? kOk : kErrorRegistryIo;
  });
  return result ? Fail(result) : kOk;
}

Error LsaPolicy::RemoveAccountRights(const Sid& account, std::u16string_view right) const {
  std::uint32_t access = 0;
  if (Error error = PolicyAccess(m_handle.Get(), &access)) return Fail(error);
  std::string name = FromUtf16(right);
  if (!IsKnownRight(name)) return Fail(kErrorNoSuchPrivilege);
  Error result = InDatabase(true, [&](sqlite3* db) -> Error {
    if (!(access & kPolicyLookupNames)) return kErrorAccessDenied;
    host::Statement known(db, "SELECT 1 FROM account_rights WHERE sid=? LIMIT 1");
    // Removing an account's last right removes the account with it, so the next removal ends here.
    if (!known.Bind(1, account.ToString()).Step()) return kErrorFileNotFound;  // no such account
    host::Statement remove(db, "DELETE FROM account_rights WHERE sid=? AND name=?");
    return remove.Bind(1, account.ToString()).Bind(2, name).Run() ? kOk : kErrorRegistryIo;
  });
  return result ? Fail(result) : kOk;
}

Error LsaPolicy::EnumerateAccountRights(const Sid& account,
                                        std::vector<std::u16string>* rights) const {
  std::uint32_t access = 0;
  if (Error error = PolicyAccess(m_handle.Get(), &access)) return Fail(error);
  rights->clear();
  Error result = InDatabase(false, [&](sqlite3* db) -> Error {
    // Lists the rights in the order of their rows. *rights has been emptied before, so old
    // contents do not mix in.
    host::Statement query(db, "SELECT name FROM account_rights WHERE sid=? ORDER BY rowid");
    query.Bind(1, account.ToString());
    while (query.Step()) rights->push_back(ToUtf16(query.Text(0)));
    // Step stops the loop both at the end and on a failure. This has to be asked before an empty
    // list is taken for an unknown account.
    if (query.Failed()) return kErrorRegistryIo;
    return rights->empty() ? kErrorFileNotFound : kOk;
  });
  return result ? Fail(result) : kOk;
}

}  // namespace os
