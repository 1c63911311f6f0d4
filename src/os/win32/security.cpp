#include "os/security.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "os/win32/support.h"
// After windows.h: the access-control and LSA structures. Their functions
// are looked up by name below, never linked.
#include <aclapi.h>
#include <ntsecapi.h>
#undef LookupAccountName
#undef SetEntriesInAcl

namespace os {

using win32::Z;

namespace {
HANDLE AsHandle(TokenHandleTraits::Value value) { return reinterpret_cast<HANDLE>(value); }
}  // namespace

void TokenHandleTraits::Close(Value value) { ::CloseHandle(AsHandle(value)); }

Error AccessToken::OpenProcessToken(AccessToken* out) {
  HANDLE token = nullptr;
  // SetPrivilege needs the adjust right and the other methods need the query right; a token opened
  // with less would make them fail with access denied.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return ::GetLastError();
  // Ownership passes to m_handle here; TokenHandleTraits::Close is the matching release.
  out->m_handle.Reset(reinterpret_cast<TokenHandleTraits::Value>(token));
  return kOk;
}

// Switches a privilege that the token already holds on or off; it cannot add one. Enabling
// therefore depends on the account having been granted the privilege beforehand.
Error AccessToken::SetPrivilege(std::string_view name, bool enable) const {
  LUID luid;
  // Privilege LUIDs are local to a system and may change with a restart, so the name is resolved
  // on each call. The null system name means the local machine.
  if (!::LookupPrivilegeValueA(nullptr, Z(name).c_str(), &luid)) return ::GetLastError();
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  ::SetLastError(ERROR_SUCCESS);
  // The last error was cleared above because it is read after success too: a stale code would
  // otherwise pass for a failure of this call.
  if (!::AdjustTokenPrivileges(AsHandle(m_handle.Get()), FALSE, &privileges, sizeof privileges,
                               nullptr, nullptr))
    return ::GetLastError();
  // Success with ERROR_NOT_ALL_ASSIGNED: the token does not hold it.
  return ::GetLastError();
}

Error AccessToken::IsPrivilegeEnabled(std::string_view name, bool* enabled) const {
  LUID luid;
  if (!::LookupPrivilegeValueA(nullptr, Z(name).c_str(), &luid)) return ::GetLastError();
  // The first query is expected to fail and serves to fill in size; the second one fetches the
  // list.
  DWORD size = 0;
  ::GetTokenInformation(AsHandle(m_handle.Get()), TokenPrivileges, nullptr, 0, &size);
  // If no size came back, room for one TOKEN_PRIVILEGES still lets the second call run and report
  // the error itself.
  std::vector<unsigned char> buffer(size ? size : sizeof(TOKEN_PRIVILEGES));
  if (!::GetTokenInformation(AsHandle(m_handle.Get()), TokenPrivileges, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &size))
    return ::GetLastError();
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  *enabled = false;
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
    // LUID is a plain struct without a comparison operator, so both halves are compared.
    if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart)
      *enabled = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  // A privilege that the token does not hold at all is reported as not enabled, without an error.
  return kOk;
}

Error AccessToken::IsElevated(bool* elevated) const {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // TokenElevation exists from Windows Vista on. An older system fails here, and *elevated is then
  // left untouched.
  if (!::GetTokenInformation(AsHandle(m_handle.Get()), TokenElevation, &elevation, sizeof elevation,
                             &size))
    return ::GetLastError();
  *elevated = elevation.TokenIsElevated != 0;
  return kOk;
}

// Looks for the SID in the token's group list. Group attributes such as enabled or deny-only play
// no part, unlike in the check that IsUserAdministrator makes.
Error AccessToken::HasGroup(const Sid& group, bool* member) const {
  DWORD size = 0;
  ::GetTokenInformation(AsHandle(m_handle.Get()), TokenGroups, nullptr, 0, &size);
  // Here a missing size ends the call with the last error; there is no fallback buffer as in the
  // privilege query.
  if (size == 0) return ::GetLastError();
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(AsHandle(m_handle.Get()), TokenGroups, buffer.data(), size, &size))
    return ::GetLastError();
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  *member = false;
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const auto* sid = static_cast<const unsigned char*>(groups->Groups[i].Sid);
    Sid mine;
    // Byte 1 of a SID is its number of subauthorities, and each takes 4 bytes after an 8-byte
    // head. S-1-5-32-544 has two, so its size is 8 + 4 * 2 = 16.
    if (Sid::FromBytes(sid, 8 + 4 * static_cast<std::size_t>(sid[1]), &mine) && mine == group)
      *member = true;
  }
  return kOk;
}

Error AccessToken::GetUser(Sid* user) const {
  DWORD size = 0;
  ::GetTokenInformation(AsHandle(m_handle.Get()), TokenUser, nullptr, 0, &size);
  if (size == 0) return ::GetLastError();
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(AsHandle(m_handle.Get()), TokenUser, buffer.data(), size, &size))
    return ::GetLastError();
  const auto* sid = static_cast<const unsigned char*>(
      reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
  return Sid::FromBytes(sid, 8 + 4 * static_cast<std::size_t>(sid[1]), user) ? kOk
                                                                             : ERROR_INVALID_SID;
}

bool IsUserAdministrator() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ::GetVersionExA(&info);
#pragma GCC diagnostic pop
  // The 9x line has no user accounts with rights of their own, so everybody counts as
  // administrator there.
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return true;
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  // Builds S-1-5-32-544, the built-in Administrators group. The system allocates it, so it has to
  // go back through FreeSid.
  if (!::AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
    return false;
  // CheckTokenMembership exists from 2000 on; NT 4 counts as administrator
  // when the check cannot be made.
  using Check = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
  BOOL member = TRUE;
  // Only a missing function leaves the initial TRUE standing; a check that fails counts as not a
  // member. The null token stands for the caller's own. The group must also be enabled in it, so
  // an administrator running unelevated under UAC gets false.
  if (auto check = win32::Lookup<Check>("advapi32.dll", "CheckTokenMembership"))
    if (!check(nullptr, administrators, &member)) member = FALSE;
  ::FreeSid(administrators);
  return member != FALSE;
}

// ---------------------------------------------------------------------------
// The security library, looked up by name: the 9x line lacks most of it.

namespace {

// The advapi32.dll entry points, each resolved by name when the object is built. A pointer is null
// where the system lacks the function, so test it, by itself or through its group, before calling
// it.
struct Functions {
  using GetNamedSecurityInfoFn = DWORD(WINAPI*)(LPCSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*,
                                                PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
  using SetNamedSecurityInfoFn = DWORD(WINAPI*)(LPSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID,
                                                PSID, PACL, PACL);
  using SetEntriesInAclFn = DWORD(WINAPI*)(ULONG, PEXPLICIT_ACCESS_A, PACL, PACL*);
  using GetAceFn = BOOL(WINAPI*)(PACL, DWORD, LPVOID*);
  using DeleteAceFn = BOOL(WINAPI*)(PACL, DWORD);
  using EqualSidFn = BOOL(WINAPI*)(PSID, PSID);
  using AllocateSidFn = BOOL(WINAPI*)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD,
                                      DWORD, DWORD, DWORD, DWORD, PSID*);
  using FreeSidFn = PVOID(WINAPI*)(PSID);
  using LookupAccountNameFn = BOOL(WINAPI*)(LPCSTR, LPCSTR, PSID, LPDWORD, LPSTR, LPDWORD,
                                            PSID_NAME_USE);
  using LsaOpenPolicyFn = NTSTATUS(WINAPI*)(PLSA_UNICODE_STRING, PLSA_OBJECT_ATTRIBUTES,
                                            ACCESS_MASK, PLSA_HANDLE);
  using LsaRightsFn = NTSTATUS(WINAPI*)(LSA_HANDLE, PSID, PLSA_UNICODE_STRING, ULONG);
  using LsaRemoveRightsFn = NTSTATUS(WINAPI*)(LSA_HANDLE, PSID, BOOLEAN, PLSA_UNICODE_STRING,
                                              ULONG);
  using LsaEnumerateRightsFn = NTSTATUS(WINAPI*)(LSA_HANDLE, PSID, PLSA_UNICODE_STRING*, PULONG);
  using LsaStatusFn = ULONG(WINAPI*)(NTSTATUS);
  using LsaCloseFn = NTSTATUS(WINAPI*)(LSA_HANDLE);
  using LsaFreeMemoryFn = NTSTATUS(WINAPI*)(PVOID);

  // A new function needs a type, a Find line here and a place in HasGroup; without the last, a
  // system that lacks it would lead to a call through null.
  GetNamedSecurityInfoFn getNamedSecurityInfo =
      Find<GetNamedSecurityInfoFn>("GetNamedSecurityInfoA");
  SetNamedSecurityInfoFn setNamedSecurityInfo =
      Find<SetNamedSecurityInfoFn>("SetNamedSecurityInfoA");
  SetEntriesInAclFn setEntriesInAcl = Find<SetEntriesInAclFn>("SetEntriesInAclA");
  GetAceFn getAce = Find<GetAceFn>("GetAce");
  DeleteAceFn deleteAce = Find<DeleteAceFn>("DeleteAce");
  EqualSidFn equalSid = Find<EqualSidFn>("EqualSid");
  AllocateSidFn allocateSid = Find<AllocateSidFn>("AllocateAndInitializeSid");
  FreeSidFn freeSid = Find<FreeSidFn>("FreeSid");
  LookupAccountNameFn lookupAccountName = Find<LookupAccountNameFn>("LookupAccountNameA");
  LsaOpenPolicyFn lsaOpenPolicy = Find<LsaOpenPolicyFn>("LsaOpenPolicy");
  LsaRightsFn lsaAddAccountRights = Find<LsaRightsFn>("LsaAddAccountRights");
  LsaRemoveRightsFn lsaRemoveAccountRights = Find<LsaRemoveRightsFn>("LsaRemoveAccountRights");
  LsaEnumerateRightsFn lsaEnumerateAccountRights =
      Find<LsaEnumerateRightsFn>("LsaEnumerateAccountRights");
  LsaStatusFn lsaNtStatusToWinError = Find<LsaStatusFn>("LsaNtStatusToWinError");
  LsaCloseFn lsaClose = Find<LsaCloseFn>("LsaClose");
  LsaFreeMemoryFn lsaFreeMemory = Find<LsaFreeMemoryFn>("LsaFreeMemory");

  template <typename Function>
  static Function Find(const char* name) {
    return win32::Lookup<Function>("advapi32.dll", name);
  }

  // A group is available only as a whole: one missing function makes it false. Pass a single
  // group; several joined in one mask match no case and give false.
  bool HasGroup(std::uint32_t group) const {
    switch (group) {
      case kSecNamedInfo:
        return getNamedSecurityInfo && setNamedSecurityInfo;
      case kSecAclEdit:
        return setEntriesInAcl && getAce && deleteAce && equalSid;
      case kSecSidAlloc:
        return allocateSid && freeSid;
      case kSecAccountLookup:
        return lookupAccountName != nullptr;
      // The status, close and free functions belong to the group as well, so Converted and the
      // cleanup after a call can use them without a test of their own.
      case kSecLsa:
        return lsaOpenPolicy && lsaAddAccountRights && lsaRemoveAccountRights &&
               lsaEnumerateAccountRights && lsaNtStatusToWinError && lsaClose && lsaFreeMemory;
      default:
        return false;
    }
  }
};

// The lookups run once, on the first call, and the language makes other threads wait until the
// table is complete.
const Functions& Security() {
  static const Functions functions;
  return functions;
}

// kProtected cuts the object off from entries inherited from its parent, and kUnprotected lets
// them flow in again. Any other value sends DACL_SECURITY_INFORMATION alone.
SECURITY_INFORMATION DaclInformation(DaclInheritance inheritance) {
  SECURITY_INFORMATION information = DACL_SECURITY_INFORMATION;
  if (inheritance == DaclInheritance::kProtected)
    information |= PROTECTED_DACL_SECURITY_INFORMATION;
  if (inheritance == DaclInheritance::kUnprotected)
    information |= UNPROTECTED_DACL_SECURITY_INFORMATION;
  return information;
}

// The result is a pointer and no copy, so the Sid must stay alive and unchanged while the system
// uses it. An invalid Sid gives null. The cast is needed because PSID has no const form.
PSID SidPointer(const Sid& sid) {
  return sid.IsValid() ? const_cast<std::uint8_t*>(sid.Bytes().data()) : nullptr;
}

// A null PACL is a real answer and no error: an object without a DACL grants everyone full access,
// whereas a DACL with no entries grants nobody any. Acl::Null keeps the two apart.
bool AclOf(PACL acl, Acl* out) {
  if (!acl) {
    *out = Acl::Null();
    return true;
  }
  // AclSize, the length in the list's own header, bounds what is read.
  return Acl::FromBinary(acl, acl->AclSize, out);
}

// A right name as the LSA takes it.
LSA_UNICODE_STRING LsaString(std::u16string_view text, std::u16string* storage) {
  *storage = std::u16string(text);
  LSA_UNICODE_STRING string;
  // The returned structure points into *storage, so storage must live unchanged until the LSA call
  // has returned.
  string.Buffer = reinterpret_cast<PWSTR>(storage->data());
  // LSA lengths count bytes and leave out a terminator: SeServiceLogonRight has 19 characters and
  // gives 38. The field has 16 bits, so the text must stay below 32768 characters.
  string.Length = static_cast<USHORT>(storage->size() * sizeof(WCHAR));
  string.MaximumLength = string.Length;
  return string;
}

// LSA calls return an NTSTATUS and do not set the last error. Zero is success; other values are
// translated through the table, so the kSecLsa group must have been checked before.
Error Converted(NTSTATUS status) {
  return status == 0 ? kOk : static_cast<Error>(Security().lsaNtStatusToWinError(status));
}

}  // namespace

Error SecurityLibrary::Load(std::uint32_t groups) {
  Error result = kOk;
  for (std::uint32_t group :
       {kSecNamedInfo, kSecAclEdit, kSecSidAlloc, kSecAccountLookup, kSecLsa}) {
    // Groups that were not asked for are skipped. A missing group does not end the loop, so those
    // that are present are still recorded in m_dwLoaded and the caller can go on with them after
    // an error.
    if (!(groups & group)) continue;
    if (Security().HasGroup(group))
      m_dwLoaded |= group;
    else
      result = ERROR_INVALID_ORDINAL;
  }
  // The last error is set after all lookups, which could have changed it, so that it agrees with
  // the returned code.
  if (result) ::SetLastError(result);
  return result;
}

Error SecurityLibrary::AllocateSid(std::uint64_t authority,
                                   std::initializer_list<std::uint32_t> subAuthorities,
                                   Sid* sid) const {
  if (!Has(kSecSidAlloc)) return ERROR_INVALID_ORDINAL;
  // AllocateAndInitializeSid takes at most eight subauthorities, and the check also keeps the copy
  // below within subs.
  if (subAuthorities.size() > 8) return ERROR_INVALID_PARAMETER;
  SID_IDENTIFIER_AUTHORITY identifier;
  // The authority is a 48-bit number stored with its highest byte first. For authority 5, bytes 0
  // to 4 become 0 and byte 5, shifted by 8 * (5 - 5) = 0, becomes 5.
  for (int i = 0; i < 6; ++i) identifier.Value[i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
  DWORD subs[8] = {};
  std::size_t count = 0;
  for (std::uint32_t sub : subAuthorities) subs[count++] = sub;
  PSID made = nullptr;
  // All eight values are always passed; count tells the system how many of them belong to the SID.
  if (!Security().allocateSid(&identifier, static_cast<BYTE>(count), subs[0], subs[1], subs[2],
                              subs[3], subs[4], subs[5], subs[6], subs[7], &made))
    return ::GetLastError();
  // The bytes must be read before freeSid releases them. The outcome is kept in ok so that the
  // memory is freed on failure too.
  bool ok = Sid::FromBytes(made, 8 + 4 * count, sid);
  Security().freeSid(made);
  return ok ? kOk : ERROR_INVALID_SID;
}

Error SecurityLibrary::LookupAccountName(std::string_view name, Sid* sid,
                                         std::string* domain) const {
  if (!Has(kSecAccountLookup)) return ERROR_INVALID_ORDINAL;
  // Start small and grow both buffers to what the system asks for.
  std::vector<std::uint8_t> sidBuffer(128);
  std::vector<char> domainBuffer(16);
  std::string account(name);
  // The needed sizes may change from one call to the next, so the lookup is repeated, but a
  // bounded number of times so that it cannot loop forever.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Both sizes are in-out values that the call overwrites, so each round sets them again from
    // the real buffers.
    DWORD sidSize = static_cast<DWORD>(sidBuffer.size());
    DWORD domainSize = static_cast<DWORD>(domainBuffer.size());
    SID_NAME_USE use;
    if (Security().lookupAccountName(nullptr, account.c_str(), sidBuffer.data(), &sidSize,
                                     domainBuffer.data(), &domainSize, &use)) {
      if (!Sid::FromBytes(sidBuffer.data(), sidBuffer.size(), sid)) return ERROR_INVALID_SID;
      // The caller may pass a null domain when only the SID matters.
      if (domain) *domain = domainBuffer.data();
      return kOk;
    }
    DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return error;
    // The buffers never shrink. If the domain needs 20 characters, its buffer grows from 16 to 20
    // while the SID buffer keeps its 128 bytes.
    sidBuffer.resize(std::max<std::size_t>(sidSize, sidBuffer.size()));
    domainBuffer.resize(std::max<std::size_t>(domainSize, domainBuffer.size()));
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

Error SecurityLibrary::GetNamedDacl(std::string_view path, SecurityObject type, Acl* dacl) const {
  if (!Has(kSecNamedInfo)) return ERROR_INVALID_ORDINAL;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The list returned lies inside descriptor and is no allocation of its own. So only descriptor
  // is freed, and not before AclOf has read the list. The error is the return value, not the last
  // error.
  DWORD error = Security().getNamedSecurityInfo(Z(path).c_str(), static_cast<SE_OBJECT_TYPE>(type),
                                                DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                                                nullptr, &descriptor);
  if (error == ERROR_SUCCESS && !AclOf(list, dacl)) error = ERROR_INVALID_ACL;
  if (descriptor) ::LocalFree(descriptor);
  return error;
}

Error SecurityLibrary::SetNamedDacl(std::string_view path, SecurityObject type, const Acl& dacl,
                                    DaclInheritance inheritance) const {
  if (!Has(kSecNamedInfo)) return ERROR_INVALID_ORDINAL;
  // An empty binary is passed as a null PACL below. That sets a null DACL, which opens the object
  // to everyone.
  std::vector<std::uint8_t> binary = dacl.ToBinary();
  // The function takes a non-const LPSTR, so it gets a writable copy of the path.
  std::string name = Z(path);
  return Security().setNamedSecurityInfo(
      name.data(), static_cast<SE_OBJECT_TYPE>(type), DaclInformation(inheritance), nullptr,
      nullptr, binary.empty() ? nullptr : reinterpret_cast<PACL>(binary.data()), nullptr);
}

Error SecurityLibrary::GetNamedOwner(std::string_view path, SecurityObject type, Sid* owner) const {
  if (!Has(kSecNamedInfo)) return ERROR_INVALID_ORDINAL;
  PSID sid = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = Security().getNamedSecurityInfo(Z(path).c_str(), static_cast<SE_OBJECT_TYPE>(type),
                                                OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr,
                                                nullptr, &descriptor);
  // As with the DACL, sid points into descriptor and must be read before LocalFree. A successful
  // call without an owner is treated as an invalid SID.
  if (error == ERROR_SUCCESS &&
      !(sid && Sid::FromBytes(sid, 8 + 4 * static_cast<const std::uint8_t*>(sid)[1], owner)))
    error = ERROR_INVALID_SID;
  if (descriptor) ::LocalFree(descriptor);
  return error;
}

// Windows restricts whom the caller may name: making another account the owner generally needs
// SeRestorePrivilege, which SetPrivilege can enable if the token holds it.
Error SecurityLibrary::SetNamedOwner(std::string_view path, SecurityObject type,
                                     const Sid& owner) const {
  if (!Has(kSecNamedInfo)) return ERROR_INVALID_ORDINAL;
  std::string name = Z(path);
  return Security().setNamedSecurityInfo(name.data(), static_cast<SE_OBJECT_TYPE>(type),
                                         OWNER_SECURITY_INFORMATION, SidPointer(owner), nullptr,
                                         nullptr, nullptr);
}

// Merges the entries into a copy of old and stores the outcome in result; no object on the system
// changes until the list is passed to SetNamedDacl or CreateDirectory.
Error SecurityLibrary::SetEntriesInAcl(const std::vector<ExplicitAccess>& entries, const Acl* old,
                                       Acl* result) const {
  if (!Has(kSecAclEdit)) return ERROR_INVALID_ORDINAL;
  std::vector<EXPLICIT_ACCESS_A> explicitEntries(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPLICIT_ACCESS_A& entry = explicitEntries[i];
    std::memset(&entry, 0, sizeof entry);
    entry.grfAccessPermissions = entries[i].permissions;
    entry.grfAccessMode = static_cast<ACCESS_MODE>(entries[i].mode);
    entry.grfInheritance = entries[i].inheritance;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    // With TRUSTEE_IS_SID this field carries a SID pointer despite its string type. It refers to
    // the Sid in entries, which must stay unchanged until the call returns.
    entry.Trustee.ptstrName = static_cast<LPSTR>(SidPointer(entries[i].trustee));
  }
  std::vector<std::uint8_t> oldBinary = old ? old->ToBinary() : std::vector<std::uint8_t>();
  PACL merged = nullptr;
  // With no old list, or one without a binary form, null is passed and the new list is built from
  // these entries alone.
  DWORD error = Security().setEntriesInAcl(
      static_cast<ULONG>(explicitEntries.size()), explicitEntries.data(),
      oldBinary.empty() ? nullptr : reinterpret_cast<PACL>(oldBinary.data()), &merged);
  if (error == ERROR_SUCCESS && !AclOf(merged, result)) error = ERROR_INVALID_ACL;
  // Unlike the list from getNamedSecurityInfo, merged is an allocation of its own and is freed
  // directly, also when AclOf has failed.
  if (merged) ::LocalFree(merged);
  return error;
}

Error CreateDirectory(std::string_view path, const SecurityAttributes* attributes) {
  // Without attributes the system chooses the security, normally from the inheritable entries of
  // the parent directory.
  if (!attributes) return ::CreateDirectoryA(Z(path).c_str(), nullptr) ? kOk : ::GetLastError();
  std::vector<std::uint8_t> binary = attributes->dacl.ToBinary();
  SECURITY_DESCRIPTOR descriptor;
  // The TRUE says that a DACL is present. Together with a null list this gives everyone access,
  // which differs from having no DACL in the descriptor, where defaults apply.
  if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE,
                                   binary.empty() ? nullptr : reinterpret_cast<PACL>(binary.data()),
                                   FALSE))
    return ::GetLastError();
  // The descriptor holds only a pointer to binary, so both must live until CreateDirectoryA
  // returns.
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
  return ::CreateDirectoryA(Z(path).c_str(), &security) ? kOk : ::GetLastError();
}

// Policy handles are released with LsaClose; CloseHandle does not fit them.
void LsaHandleTraits::Close(Value value) {
  if (Security().lsaClose) Security().lsaClose(reinterpret_cast<LSA_HANDLE>(value));
}

Error LsaPolicy::Open(std::uint32_t access) {
  // Closing first means that a failed Open does not leave an earlier policy in use.
  Close();
  if (!Security().HasGroup(kSecLsa)) return ERROR_INVALID_ORDINAL;
  // LsaOpenPolicy does not use the attributes but wants them zeroed. The null system name selects
  // the local machine.
  LSA_OBJECT_ATTRIBUTES attributes;
  std::memset(&attributes, 0, sizeof attributes);
  LSA_HANDLE handle = nullptr;
  // The access asked for here limits the later calls: adding a right needs POLICY_LOOKUP_NAMES,
  // and also POLICY_CREATE_ACCOUNT if the account has no LSA entry yet.
  NTSTATUS status = Security().lsaOpenPolicy(nullptr, &attributes, access, &handle);
  if (status != 0) return Converted(status);
  m_handle.Reset(reinterpret_cast<LsaHandleTraits::Value>(handle));
  return kOk;
}

Error LsaPolicy::AddAccountRights(const Sid& account, std::u16string_view right) const {
  if (!Security().HasGroup(kSecLsa)) return ERROR_INVALID_ORDINAL;
  std::u16string storage;
  LSA_UNICODE_STRING name = LsaString(right, &storage);
  return Converted(Security().lsaAddAccountRights(reinterpret_cast<LSA_HANDLE>(m_handle.Get()),
                                                  SidPointer(account), &name, 1));
}

Error LsaPolicy::RemoveAccountRights(const Sid& account, std::u16string_view right) const {
  if (!Security().HasGroup(kSecLsa)) return ERROR_INVALID_ORDINAL;
  std::u16string storage;
  LSA_UNICODE_STRING name = LsaString(right, &storage);
  // FALSE removes just the one named right; TRUE would strip the account of all its rights.
  return Converted(Security().lsaRemoveAccountRights(reinterpret_cast<LSA_HANDLE>(m_handle.Get()),
                                                     SidPointer(account), FALSE, &name, 1));
}

Error LsaPolicy::EnumerateAccountRights(const Sid& account,
                                        std::vector<std::u16string>* rights) const {
  rights->clear();
  if (!Security().HasGroup(kSecLsa)) return ERROR_INVALID_ORDINAL;
  PLSA_UNICODE_STRING names = nullptr;
  ULONG count = 0;
  NTSTATUS status = Security().lsaEnumerateAccountRights(
      reinterpret_cast<LSA_HANDLE>(m_handle.Get()), SidPointer(account), &names, &count);
  // An account with no rights of its own is an error to the LSA, so the caller gets
  // ERROR_FILE_NOT_FOUND with an empty list, not kOk.
  if (status != 0) return Converted(status);
  // Length counts bytes, so 38 becomes 19 characters. The text need not be terminated, which is
  // why the length is passed along.
  for (ULONG i = 0; i < count; ++i)
    rights->emplace_back(reinterpret_cast<const char16_t*>(names[i].Buffer),
                         names[i].Length / sizeof(WCHAR));
  // The array and its texts are released together, so the strings have to be copied out first.
  Security().lsaFreeMemory(names);
  return kOk;
}

}  // namespace os
