#include "winops/security_ops.h"

#include <cstdio>

#include "log/setup_log.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "winops/file_ops.h"

namespace {

constexpr std::uint32_t kReadExecute = os::kGenericRead | os::kGenericExecute;
// A shared folder itself: list, read, traverse, and make entries in it.
constexpr std::uint32_t kSharedFolderUse =
    0x001200A9u | os::kFileAddFile | os::kFileAddSubdirectory;
// What is below it: read, write, execute and delete ("Modify").
constexpr std::uint32_t kModify = 0x001301BFu;
constexpr std::uint32_t kInheritOnly = 0x08;  // the entry is for what is below only

bool On9x() { return TheSettings().OsIs(OS_9X); }
bool OnNt4() { return TheSettings().OsIs(OS_NT4); }

// The built-in accounts, made without asking the system.
struct WellKnown {
  const char* name;
  std::uint64_t authority;
  std::uint32_t first, second;  // one sub-authority when `second` is 0
};
// The row {5, 32, 544} stands for S-1-5-32-544, and SYSTEM with `second` 0 for S-1-5-18. Everyone
// has a `first` of 0 that still counts, giving S-1-1-0, so the number of sub-authorities depends
// on `second` alone. Localized systems translate some of these names, which a fixed identifier
// does not depend on.
constexpr WellKnown kWellKnown[] = {
    {"Administrators", 5, 32, 544},
    {"Users", 5, 32, 545},
    {"Everyone", 1, 0, 0},
    {"SYSTEM", 5, 18, 0},
};

// Drops every entry of that identifier, walking from the last to the first.
void DeleteMatchingAces(os::Acl* acl, const os::Sid& sid) {
  // Deleting an entry moves the later ones down, so walking backwards keeps the indexes still to
  // be visited valid. The test comes before the decrement: three entries are visited as 2, 1, 0,
  // and an empty list not at all.
  for (std::uint32_t index = acl->AceCount(); index-- > 0;) {
    os::Ace ace;
    if (os::Error error = acl->GetAce(index, &ace)) {
      LogMessage(kLogVrb, kLogSystem, "DeleteMatchingAces, GetAce returned 0x%08X", error);
      // An entry that cannot be read stays in the list, and the walk goes on with the next lower
      // one.
      continue;
    }
    if (!(ace.sid == sid)) continue;
    if (os::Error error = acl->DeleteAce(index))
      LogMessage(kLogVrb, kLogSystem, "DeleteMatchingAces, DeleteAce returned 0x%08X", error);
  }
}

// A reparse point passes every change of security on to what it points
// to, which is not the product's to change: such calls are refused.
bool IsLinkRefused(const char* function, std::string_view path) {
  if (!IsReparsePoint(path)) return false;
  LogMessage(kLogVrb, kLogSystem, "%s(%s): a link, its target's security stays as it is", function,
             std::string(path).c_str());
  return true;
}

}  // namespace

bool GetAccountSid(std::string_view account, os::Sid* sid) {
  os::SecurityLibrary library;
  for (const WellKnown& known : kWellKnown) {
    if (!os::EqualsNoCase(account, known.name)) continue;
    // Each branch loads just the function group it needs, so a built-in name still works where the
    // account lookup is missing.
    if (os::Error error = library.Load(os::kSecSidAlloc)) {
      os::SetLastError(error);
      return false;
    }
    os::Error error = known.second
                          ? library.AllocateSid(known.authority, {known.first, known.second}, sid)
                          : library.AllocateSid(known.authority, {known.first}, sid);
    // Set on success too, so that a caller reading the last error does not find a stale one.
    os::SetLastError(error);
    return error == os::kOk;
  }
  if (os::Error error = library.Load(os::kSecAccountLookup)) {
    os::SetLastError(error);
    return false;
  }
  std::string domain;
  os::Error error = library.LookupAccountName(account, sid, &domain);
  os::SetLastError(error);
  return error == os::kOk;
}

os::Error SetAccountRight(std::string_view account, std::u16string_view right, bool grant) {
  if (On9x()) return os::kOk;
  os::LsaPolicy policy;
  // The right to create accounts is asked for because granting a right to an account that the
  // local policy does not hold yet creates its policy entry.
  if (os::Error error = policy.Open(os::kPolicyCreateAccount | os::kPolicyLookupNames))
    return error;
  os::Sid sid;
  if (!GetAccountSid(account, &sid)) {
    // An account the system does not know gets no right: say so.
    os::Error error = os::LastError();
    // A last error of 0 is replaced, otherwise the failed lookup would be returned as success.
    return error ? error : os::kErrorNoneMapped;
  }
  return grant ? policy.AddAccountRights(sid, right) : policy.RemoveAccountRights(sid, right);
}

os::Error GrantFileAccess(std::string_view path, os::SecurityObject kind, const char* account,
                          bool readOnly) {
  if (On9x()) return os::kOk;
  if (IsLinkRefused("GrantFileAccess", path)) return os::kErrorStoppedOnSymlink;
  os::SecurityLibrary library;
  if (os::Error error = library.Load(os::kSecNamedInfo | os::kSecAclEdit)) return error;
  os::Acl current;
  if (os::Error error = library.GetNamedDacl(path, kind, &current)) return error;
  os::Sid trustee;
  if (!account || !GetAccountSid(account, &trustee)) trustee = os::WorldSid();
  os::Acl merged;
  os::ExplicitAccess entry{readOnly ? kReadExecute : os::kGenericAll, os::AccessMode::kGrant,
                           os::kSubContainersAndObjectsInherit, trustee};
  if (os::Error error = library.SetEntriesInAcl({entry}, &current, &merged)) return error;
  return library.SetNamedDacl(path, kind, merged, os::DaclInheritance::kKeep);
}

os::Error GrantEveryoneDataAccess(std::string_view path) {
  if (On9x()) return os::kOk;
  os::SecurityLibrary library;
  if (os::Error error = library.Load(os::kSecNamedInfo | os::kSecAclEdit)) return error;
  os::Acl current;
  if (os::Error error = library.GetNamedDacl(path, os::SecurityObject::kFile, &current))
    return error;
  // A list of its own, so that an open folder above (the root of a drive
  // that grants Everyone full control) passes nothing on. Other accounts'
  // explicit entries stay; an earlier version's full control for Everyone
  // goes.
  os::Acl own, fixed, merged;
  for (const os::Ace& ace : current.Aces())
    if (!(ace.flags & os::kInheritedAce)) own.AddAce(ace);
  if (os::Error error = library.SetEntriesInAcl(
          {{os::kGenericAll, os::AccessMode::kSet, os::kSubContainersAndObjectsInherit,
            os::AdministratorsSid()},
           {os::kGenericAll, os::AccessMode::kSet, os::kSubContainersAndObjectsInherit,
            os::LocalSystemSid()},
           {0, os::AccessMode::kRevoke, os::kNoInheritance, os::WorldSid()}},
          &own, &fixed))
    return error;
  if (os::Error error = library.SetEntriesInAcl(
          {{kSharedFolderUse, os::AccessMode::kGrant, os::kNoInheritance, os::WorldSid()},
           {kModify, os::AccessMode::kGrant, os::kSubContainersAndObjectsInherit | kInheritOnly,
            os::WorldSid()}},
          &fixed, &merged))
    return error;
  return library.SetNamedDacl(path, os::SecurityObject::kFile, merged,
                              os::DaclInheritance::kProtected);
}

os::Error ResetFileSecurity(std::string_view path) {
  if (On9x() || OnNt4()) return os::kOk;
  if (IsLinkRefused("ResetFileSecurity", path)) return os::kErrorStoppedOnSymlink;
  os::SecurityLibrary library;
  if (os::Error error = library.Load(os::kSecNamedInfo | os::kSecAclEdit | os::kSecSidAlloc))
    return error;
  os::Sid everyone, administrators;
  if (os::Error error = library.AllocateSid(1, {0}, &everyone)) {
    LogMessage(kLogVrb, kLogSystem, "AllocateAndInitializeSid (Everyone) error %u", error);
    return error;
  }
  if (os::Error error = library.AllocateSid(5, {32, 544}, &administrators)) {
    LogMessage(kLogVrb, kLogSystem, "AllocateAndInitializeSid (Admin) error %u", error);
    return error;
  }
  os::Acl acl;
  if (os::Error error = library.SetEntriesInAcl(
          {{os::kGenericRead, os::AccessMode::kSet, os::kNoInheritance, everyone},
           {os::kGenericAll, os::AccessMode::kSet, os::kNoInheritance, administrators}},
          nullptr, &acl)) {
    LogText(kLogVrb, kLogSystem, "Failed SetEntriesInAcl");
    return error;
  }
  os::Error error =
      library.SetNamedDacl(path, os::SecurityObject::kFile, acl, os::DaclInheritance::kKeep);
  if (error == os::kOk) return os::kOk;
  if (error != os::kErrorAccessDenied) {
    LogMessage(kLogVrb, kLogSystem, "First SetNamedSecurityInfo call failed: %u\n", error);
    return error;
  }
  // Refused: the Administrators take ownership, which lets them write it.
  os::AccessToken token;
  if ((error = os::AccessToken::OpenProcessToken(&token))) {
    LogMessage(kLogVrb, kLogSystem, "OpenProcessToken failed: %u\n", error);
    return error;
  }
  if (!SetPrivilege(token, "SeTakeOwnershipPrivilege", true)) {
    LogText(kLogVrb, kLogSystem, "You must be logged on as Administrator.\n");
    error = os::LastError();
    return error ? error : os::kErrorNotAllAssigned;
  }
  error = library.SetNamedOwner(path, os::SecurityObject::kFile, administrators);
  if (error) {
    LogMessage(kLogVrb, kLogSystem, "Could not set owner. Error: %u\n", error);
    SetPrivilege(token, "SeTakeOwnershipPrivilege", false);  // never left enabled
    return error;
  }
  if (!SetPrivilege(token, "SeTakeOwnershipPrivilege", false)) {
    LogText(kLogVrb, kLogSystem, "Failed SetPrivilege call unexpectedly.\n");
    error = os::LastError();
    return error ? error : os::kErrorNotAllAssigned;
  }
  error = library.SetNamedDacl(path, os::SecurityObject::kFile, acl, os::DaclInheritance::kKeep);
  if (error)
    LogMessage(kLogVrb, kLogSystem, "Second SetNamedSecurityInfo call failed: %u\n", error);
  return error;
}

os::Error FileProtection::Build(std::string_view path) {
  m_strPath = std::string(path);
  // Remembered for Apply, which then also succeeds without using the library or the list, both
  // still unset at this point.
  m_bNotEligible = On9x() || OnNt4();
  if (m_bNotEligible) return os::kOk;
  if (os::Error error = m_library.Load(os::kSecNamedInfo | os::kSecAclEdit | os::kSecSidAlloc))
    return error;
  // From here on every failure becomes 87, while a load error is passed through unchanged.
  if (m_library.AllocateSid(5, {32, 544}, &m_sidAdministrators) ||
      m_library.AllocateSid(5, {18}, &m_sidSystem) ||
      m_library.AllocateSid(5, {32, 545}, &m_sidUsers))
    return os::kErrorInvalidParameter;
  os::Acl acl;
  if (m_library.GetNamedDacl(path, os::SecurityObject::kFile, &acl))
    return os::kErrorInvalidParameter;
  const struct {
    const os::Sid& sid;
    std::uint32_t mask;
  } grants[] = {{m_sidAdministrators, os::kGenericAll},
                {m_sidSystem, os::kGenericAll},
                {m_sidUsers, kReadExecute}};
  for (const auto& grant : grants) {
    // Granting merges with rights already held, so the old entries must go first. Users with full
    // control would otherwise keep it; this way they end with read and execute.
    DeleteMatchingAces(&acl, grant.sid);
    os::Acl merged;
    os::ExplicitAccess entry{grant.mask, os::AccessMode::kGrant,
                             os::kSubContainersAndObjectsInherit, grant.sid};
    if (m_library.SetEntriesInAcl({entry}, &acl, &merged)) return os::kErrorInvalidParameter;
    // The next round builds on this result, so the three grants add up in one list.
    acl = merged;
  }
  DeleteMatchingAces(&acl, os::WorldSid());
  // Assigned only after every step has succeeded, so Apply must not follow a failed Build.
  m_acl = acl;
  return os::kOk;
}

os::Error FileProtection::Apply(std::string_view path) const {
  if (m_bNotEligible) return os::kOk;
  std::string target(path.empty() ? std::string_view(m_strPath) : path);
  if (IsLinkRefused("RestrictFileAccess", target)) return os::kErrorStoppedOnSymlink;
  os::Error error = m_library.SetNamedDacl(target, os::SecurityObject::kFile, m_acl,
                                           os::DaclInheritance::kUnprotected);
  if (error)
    LogMessage(kLogVrb, kLogSystem, "RemoveFileAcess(%s), SetNamedSecurityInfo returned 0x%08X",
               target.c_str(), error);
  return error;
}

os::Error RestrictFileAccess(std::string_view path) {
  FileProtection protection;
  // Missing functions keep their own code, 182; any other load error is folded into 87.
  if (os::Error error = protection.Build(path))
    return error == os::kErrorInvalidOrdinal ? error : os::kErrorInvalidParameter;
  return protection.Apply(path);
}

namespace {

// A protected list of its own: Administrators and SYSTEM full control,
// Users `usersMask`, each entry with `inheritance`.
os::Error Protect(std::string_view path, std::uint32_t usersMask, std::uint32_t inheritance,
                  const char* caller) {
  if (On9x() || OnNt4()) return os::kOk;
  if (IsLinkRefused("ProtectFileAccess", path)) return os::kErrorStoppedOnSymlink;
  os::SecurityLibrary library;
  if (os::Error error = library.Load(os::kSecNamedInfo | os::kSecAclEdit)) return error;
  os::Acl acl;
  if (os::Error error = library.SetEntriesInAcl(
          {{os::kGenericAll, os::AccessMode::kSet, inheritance, os::AdministratorsSid()},
           {os::kGenericAll, os::AccessMode::kSet, inheritance, os::LocalSystemSid()},
           {usersMask, os::AccessMode::kSet, inheritance, os::UsersSid()}},
          nullptr, &acl))
    return error;
  os::Error error =
      library.SetNamedDacl(path, os::SecurityObject::kFile, acl, os::DaclInheritance::kProtected);
  if (error)
    LogMessage(kLogVrb, kLogSystem, "%s(%s), SetNamedSecurityInfo returned 0x%08X", caller,
               std::string(path).c_str(), error);
  return error;
}

}  // namespace

os::Error ProtectFileAccess(std::string_view path) {
  return Protect(path, os::kGenericRead, os::kNoInheritance, "ProtectFileAccess");
}

os::Error ProtectFolderAccess(std::string_view path) {
  return Protect(path, kReadExecute, os::kSubContainersAndObjectsInherit, "ProtectFolderAccess");
}

bool SetPrivilege(const os::AccessToken& token, std::string_view name, bool enable) {
  os::Error error = token.SetPrivilege(name, enable);
  if (error == os::kOk) return true;
  // The code tells which step failed: an unknown privilege name fails in the lookup, anything else
  // counts as a failed adjustment.
  std::printf(error == os::kErrorNoSuchPrivilege ? "LookupPrivilegeValue error: %u\n"
                                                 : "AdjustTokenPrivileges error: %u\n",
              error);
  // Set after the printing, which may itself change the last error.
  os::SetLastError(error);
  return false;
}
