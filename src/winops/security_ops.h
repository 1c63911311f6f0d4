// Access rights and privileges: opening up a file setup must remove or
// overwrite, the product's own entries on its files, access for everybody to
// shared working folders, and the rights of the service accounts. Nothing of
// this happens on the 9x line; the two operations that rewrite access lists
// (ResetFileSecurity, RestrictFileAccess) do nothing on Windows NT 4 either.
// The security functions are looked up by name; a missing one gives 182 and
// changes nothing. Failures are logged (vrb, system) and returned; callers
// go on. A path that is a reparse point (junction, mount point, symbolic
// link) is never changed: the system would change what it points to, which
// is not the product's; the calls that write a list refuse it with 681.
#pragma once

#include <string>
#include <string_view>

#include "os/error.h"
#include "os/security.h"

// The identifier of an account: the built-in "Administrators", "Users",
// "Everyone" and "SYSTEM" (any case) without asking the system, any other
// name looked up on this computer. False when none came out (the reason in
// os::LastError()).
bool GetAccountSid(std::string_view account, os::Sid* sid);

// Grants (or removes, only that right) a right of the local policy, such
// as "SeServiceLogonRight", to an account.
os::Error SetAccountRight(std::string_view account, std::u16string_view right, bool grant);

// Adds an entry granting the account (null or unknown: Everyone) full
// control, or read and execute, inherited by everything below.
os::Error GrantFileAccess(std::string_view path, os::SecurityObject kind, const char* account,
                          bool readOnly);
inline os::Error GrantEveryoneFullAccess(std::string_view path) {
  return GrantFileAccess(path, os::SecurityObject::kFile, nullptr, false);
}

// Opens a folder that the programs of every user share: Everyone may list
// it and make files and folders in it, and may read, write and delete what
// is below it, but gets no right on the folder to delete or rename its
// entries (delete-child), nor to change its access list or owner, nor to
// delete the folder itself. So a file that others may not delete (the
// virus database) stays in place whatever the folder's users do.
// Administrators and SYSTEM get full control; the list is protected, so
// that nothing the folder above grants applies. Everyone's earlier entries
// are replaced; other accounts' explicit entries stay.
os::Error GrantEveryoneDataAccess(std::string_view path);

// Replaces the file's list by Everyone read and Administrators full control,
// taking ownership for the Administrators when the list forbids the change.
os::Error ResetFileSecurity(std::string_view path);

// The product's protected access list: the object's list without entries
// for Everyone, with exactly one inherited grant each for Administrators
// and SYSTEM (full control) and Users (read and execute); other accounts'
// entries stay, and what the parent folder passes on applies again. Built
// once, it can be applied to further files.
class FileProtection {
 public:
  // 87 when the list cannot be built, 182 when the functions are missing.
  os::Error Build(std::string_view path);
  // Writes the list onto `path` (the built path when empty).
  os::Error Apply(std::string_view path = {}) const;

 private:
  bool m_bNotEligible = false;
  os::SecurityLibrary m_library;
  std::string m_strPath;
  os::Sid m_sidAdministrators, m_sidSystem, m_sidUsers;
  os::Acl m_acl;
};
os::Error RestrictFileAccess(std::string_view path);

// A protected access list for a file that must not be replaced by other
// users even in a folder open to everybody (the virus database): exactly
// Administrators and SYSTEM full control and Users read, nothing inherited
// from the folder. Nothing happens on the 9x line and on Windows NT 4.
os::Error ProtectFileAccess(std::string_view path);
// The same for a folder and everything below it: Administrators and SYSTEM
// full control and Users read and execute, inherited by the folder's files
// and subfolders, nothing inherited from above.
os::Error ProtectFolderAccess(std::string_view path);

// Enables or disables one privilege of the token. Failures are written to
// the standard output, which a windowed program does not show.
bool SetPrivilege(const os::AccessToken& token, std::string_view name, bool enable);
