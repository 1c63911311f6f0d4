// What the emulated volumes keep about a file besides its bytes, in the
// machine database so that every process of the machine sees it:
//
//   open_files   each open handle of every process: path, owning process
//                (pid and start time, so that a reused pid is no owner),
//                access and share mode. Opens, deletions, moves and copies
//                check it the way the system checks sharing; entries of
//                processes that have ended are ignored and dropped.
//   file_state   attributes beyond the read-only mode bit (hidden, system,
//                archive), the creation time, the owner and the explicitly
//                set entries of the discretionary list. Rows follow their
//                file on moves and go with it on deletion.
//
// Files are keyed by their host path relative to the machine root. All
// functions taking a connection run inside a Database transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/security.h"

namespace os::host {

std::string FileKey(const std::string& hostPath);
std::string HostPathOfKey(const std::string& key);

// Access of an open handle, for the sharing rules.
inline constexpr std::uint32_t kOpenRead = 1;
inline constexpr std::uint32_t kOpenWrite = 2;
inline constexpr std::uint32_t kOpenDelete = 4;

// kErrorSharingViolation when an open with this access and share mode
// conflicts with a handle a live process holds.
Error CheckSharing(sqlite3* db, const std::string& key, std::uint32_t access, std::uint32_t share);
// Whether a live process holds a file below the folder open.
bool AnyOpenBelow(sqlite3* db, const std::string& folderKey);
// Records an open handle of this process; its id, or 0 on a database failure.
std::int64_t RecordOpen(sqlite3* db, const std::string& key, std::uint32_t access,
                        std::uint32_t share);
void ForgetOpen(sqlite3* db, std::int64_t id);
void ForgetAllOpenFiles(sqlite3* db);

// Stored attribute bits (hidden, system, archive, and read-only of folders);
// nothing when the file has the defaults.
std::optional<std::uint32_t> StoredAttributes(sqlite3* db, const std::string& key);
void StoreAttributes(sqlite3* db, const std::string& key, std::uint32_t attributes);
std::optional<std::uint64_t> StoredCreationTime(sqlite3* db, const std::string& key);
void StoreCreationTime(sqlite3* db, const std::string& key, std::uint64_t fileTime);

// The 8.3 aliases given to the entries of a folder (host name -> alias),
// kept so that an alias stays with its file as the system keeps it.
std::map<std::string, std::string> StoredShortNames(sqlite3* db, const std::string& folderKey);
void StoreShortName(sqlite3* db, const std::string& key, const std::string& alias);

// The rows of a file (and of everything below a folder) follow it to a new
// path; rows already at the target go.
void MoveState(sqlite3* db, const std::string& from, const std::string& to);
void DropState(sqlite3* db, const std::string& key);

// Security descriptors.
// The identifiers of this process's token: the user, Everyone, the built-in
// users and interactive groups, and Administrators for an administrator.
std::vector<Sid> TokenSids();
// The owner of what this process's token makes: the Administrators group
// for an administrator, else the user.
Sid DefaultOwner();
// Records that owner for an object this process has just made. An object
// without a stored owner belongs to the Administrators group, so nothing is
// stored for an administrator's.
void RecordCreator(sqlite3* db, const std::string& key);
// The access check of making an entry in a folder: the right to add a file
// (or a subfolder) in the folder that holds `hostPath`.
Error CheckCreateAccess(sqlite3* db, const std::string& hostPath, bool folder);
// The discretionary list as the system reports it: the explicit entries,
// then those inherited from the folders above unless it is protected.
Error EffectiveDacl(sqlite3* db, const std::string& hostPath, Acl* dacl);
Error FileOwner(sqlite3* db, const std::string& hostPath, Sid* owner);
// The access check of this process's token: kErrorAccessDenied unless every
// right in `desired` (generic rights mapped for files) is granted. The owner
// may always read and write the descriptor's list.
Error CheckFileAccess(sqlite3* db, const std::string& hostPath, std::uint32_t desired);
void StoreDacl(sqlite3* db, const std::string& key, const Acl& explicitEntries, bool isProtected);
std::optional<bool> StoredProtection(sqlite3* db, const std::string& key);
void StoreOwner(sqlite3* db, const std::string& key, const Sid& owner);

}  // namespace os::host
