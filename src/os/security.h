// The process token and its privileges. On the host machine the token is
// emulated: every privilege can be enabled unless machine.ini says the user
// is not an administrator, and the enabled set is what the platform layer's
// own checks (hives, restart) look at.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

class Sid;

struct TokenHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return 0; }
  static void Close(Value value);
};

// The token of the running process, opened for adjusting and querying
// privileges (OpenProcessToken with TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY).
class AccessToken {
 public:
  AccessToken() = default;
  static Error OpenProcessToken(AccessToken* out);

  bool IsOpen() const { return m_handle.IsValid(); }
  // LookupPrivilegeValueA and AdjustTokenPrivileges for one privilege:
  // kErrorNoSuchPrivilege for an unknown name, kErrorNotAllAssigned when the
  // token does not hold the privilege (AdjustTokenPrivileges succeeds then,
  // but changes nothing).
  Error SetPrivilege(std::string_view name, bool enable) const;
  // Whether the privilege is enabled in the token now.
  Error IsPrivilegeEnabled(std::string_view name, bool* enabled) const;
  // Whether the token is elevated (TokenElevation, Vista and later; earlier
  // systems have no such class: kErrorInvalidParameter).
  Error IsElevated(bool* elevated) const;
  // Whether the token's groups (TokenGroups) hold the group, in whatever
  // state the token keeps it.
  Error HasGroup(const Sid& group, bool* member) const;
  // The token's user (TokenUser).
  Error GetUser(Sid* user) const;
  void Close() { m_handle.Reset(); }

 private:
  ScopedHandle<TokenHandleTraits> m_handle;
};

// Whether the user of this process is a member of the Administrators group
// (on the 9x line, always).
bool IsUserAdministrator();

// ---------------------------------------------------------------------------
// Security identifiers, access lists and the functions of the system's
// security library. On the host machine the descriptors of files (owner and
// the explicitly set entries of the discretionary list) and the account
// rights live in the machine database; entries inherited from a folder are
// computed from its own list when they are read, as the system propagates
// them. A drive's root grants Everyone full control to all below it, so a
// file nobody restricted is open to every caller.

// A security identifier in its binary form (SID).
class Sid {
 public:
  Sid() = default;
  // Identifier authority (at most 48 bits) and up to 15 sub-authorities.
  Sid(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities);
  // The text form "S-1-5-32-544"; false for anything else.
  static bool FromString(std::string_view text, Sid* sid);
  // The binary form as the system stores it; false when it is not one.
  static bool FromBytes(const void* data, std::size_t size, Sid* sid);

  std::string ToString() const;
  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
  bool IsValid() const { return !m_bytes.empty(); }
  friend bool operator==(const Sid&, const Sid&) = default;  // EqualSid

 private:
  std::vector<std::uint8_t> m_bytes;
};

Sid WorldSid();           // S-1-1-0, "Everyone"
Sid LocalSystemSid();     // S-1-5-18, "SYSTEM"
Sid AdministratorsSid();  // S-1-5-32-544, the built-in administrators group
Sid UsersSid();           // S-1-5-32-545, the built-in users group

// Access masks.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kGenericExecute = 0x20000000u;
inline constexpr std::uint32_t kGenericAll = 0x10000000u;
inline constexpr std::uint32_t kAccessDelete = 0x00010000u;
inline constexpr std::uint32_t kReadControl = 0x00020000u;
inline constexpr std::uint32_t kWriteDac = 0x00040000u;
inline constexpr std::uint32_t kWriteOwner = 0x00080000u;
inline constexpr std::uint32_t kFileReadData = 0x0001u;
inline constexpr std::uint32_t kFileWriteData = 0x0002u;
inline constexpr std::uint32_t kFileAddFile = 0x0002u;  // of a folder: the same bit
inline constexpr std::uint32_t kFileAppendData = 0x0004u;
inline constexpr std::uint32_t kFileAddSubdirectory = 0x0004u;  // of a folder: the same bit
inline constexpr std::uint32_t kFileDeleteChild = 0x0040u;
inline constexpr std::uint32_t kFileAllAccess = 0x001F01FFu;

// Entry types and flags.
inline constexpr std::uint8_t kAccessAllowedAce = 0;
inline constexpr std::uint8_t kAccessDeniedAce = 1;
inline constexpr std::uint8_t kObjectInheritAce = 0x01;
inline constexpr std::uint8_t kContainerInheritAce = 0x02;
inline constexpr std::uint8_t kNoPropagateInheritAce = 0x04;
inline constexpr std::uint8_t kInheritOnlyAce = 0x08;
inline constexpr std::uint8_t kInheritedAce = 0x10;

// One access control entry. Types other than allowed and denied keep the
// bytes after their mask in `extra`, so that a list read and written back
// loses nothing.
struct Ace {
  std::uint8_t type = kAccessAllowedAce;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  Sid sid;
  std::vector<std::uint8_t> extra;
  friend bool operator==(const Ace&, const Ace&) = default;
};

// A discretionary access list, in the order the system evaluates it. A null
// list (no list at all) grants everybody everything.
class Acl {
 public:
  static Acl Null();
  bool IsNull() const { return m_bNull; }

  std::uint32_t AceCount() const { return static_cast<std::uint32_t>(m_aces.size()); }
  // GetAce and DeleteAce: kErrorInvalidParameter for an index past the end.
  Error GetAce(std::uint32_t index, Ace* ace) const;
  Error DeleteAce(std::uint32_t index);
  void AddAce(const Ace& ace);
  const std::vector<Ace>& Aces() const { return m_aces; }

  // The system's binary form (ACL revision 2); empty for the null list.
  std::vector<std::uint8_t> ToBinary() const;
  static bool FromBinary(const void* data, std::size_t size, Acl* acl);

 private:
  std::vector<Ace> m_aces;
  bool m_bNull = false;
};

// SetEntriesInAclA: access modes, inheritance of the new entry, trustee.
enum class AccessMode : std::uint32_t { kGrant = 1, kSet = 2, kDeny = 3, kRevoke = 4 };
inline constexpr std::uint32_t kNoInheritance = 0;
inline constexpr std::uint32_t kSubContainersAndObjectsInherit = 3;  // object + container inherit
struct ExplicitAccess {
  std::uint32_t permissions = 0;
  AccessMode mode = AccessMode::kGrant;
  std::uint32_t inheritance = kNoInheritance;
  Sid trustee;
};

// SE_OBJECT_TYPE of the named-object functions.
enum class SecurityObject : std::uint32_t {
  kFile = 1,
  kService = 2,
  kPrinter = 3,
  kRegistryKey = 4
};
// How writing a discretionary list treats the entries inherited from the
// parent: leave the object's setting, block them, or let them apply again.
enum class DaclInheritance { kKeep, kProtected, kUnprotected };

// The groups of functions the operations look up by name in the security
// library ("advapi32.dll").
inline constexpr std::uint32_t kSecNamedInfo = 0x01;  // Get/SetNamedSecurityInfoA
inline constexpr std::uint32_t kSecAclEdit = 0x02;  // SetEntriesInAclA, GetAce, DeleteAce, EqualSid
inline constexpr std::uint32_t kSecSidAlloc = 0x04;       // AllocateAndInitializeSid, FreeSid
inline constexpr std::uint32_t kSecAccountLookup = 0x08;  // LookupAccountNameA
inline constexpr std::uint32_t kSecLsa =
    0x10;  // LsaOpenPolicy, LsaAdd/Remove/EnumerateAccountRights,
           // LsaNtStatusToWinError, LsaClose, LsaFreeMemory

// The system's security functions, looked up by name when the object is
// loaded. Every call of a group that was not loaded gives
// kErrorInvalidOrdinal and changes nothing.
class SecurityLibrary {
 public:
  // Looks up every function of the groups; kErrorInvalidOrdinal (182) when
  // one of them is missing (the groups found stay usable).
  Error Load(std::uint32_t groups);
  bool Has(std::uint32_t groups) const { return (m_dwLoaded & groups) == groups; }

  // AllocateAndInitializeSid.
  Error AllocateSid(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities,
                    Sid* sid) const;
  // LookupAccountNameA on this computer; kErrorNoneMapped for an unknown name.
  Error LookupAccountName(std::string_view name, Sid* sid, std::string* domain) const;
  // GetNamedSecurityInfoA / SetNamedSecurityInfoA of the discretionary list
  // (inherited entries carry kInheritedAce) and of the owner.
  Error GetNamedDacl(std::string_view path, SecurityObject type, Acl* dacl) const;
  Error SetNamedDacl(std::string_view path, SecurityObject type, const Acl& dacl,
                     DaclInheritance inheritance) const;
  Error GetNamedOwner(std::string_view path, SecurityObject type, Sid* owner) const;
  Error SetNamedOwner(std::string_view path, SecurityObject type, const Sid& owner) const;
  // SetEntriesInAclA: merges the entries into `old` (null: a new list).
  Error SetEntriesInAcl(const std::vector<ExplicitAccess>& entries, const Acl* old,
                        Acl* result) const;

 private:
  std::uint32_t m_dwLoaded = 0;
};

// CreateDirectoryA with security attributes: the new folder's discretionary
// list (null attributes: the one it inherits).
struct SecurityAttributes {
  Acl dacl;
};
Error CreateDirectory(std::string_view path, const SecurityAttributes* attributes);

// Access rights of a policy handle.
inline constexpr std::uint32_t kPolicyCreateAccount = 0x0010;
inline constexpr std::uint32_t kPolicyLookupNames = 0x0800;

struct LsaHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return 0; }
  static void Close(Value value);
};

// The local security policy (LSA) of this computer. Statuses come back as
// the system errors LsaNtStatusToWinError gives; kErrorInvalidOrdinal when
// the functions are missing.
class LsaPolicy {
 public:
  Error Open(std::uint32_t access);
  bool IsOpen() const { return m_handle.IsValid(); }
  Error AddAccountRights(const Sid& account, std::u16string_view right) const;
  // Removes only that right.
  Error RemoveAccountRights(const Sid& account, std::u16string_view right) const;
  Error EnumerateAccountRights(const Sid& account, std::vector<std::u16string>* rights) const;
  void Close() { m_handle.Reset(); }

 private:
  ScopedHandle<LsaHandleTraits> m_handle;
};

}  // namespace os
