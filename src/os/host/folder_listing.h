// The entries of host folders, read once and kept while the folder stays as
// it was. Every lookup ignoring case and every 8.3 name needs the entries of
// a folder; reading the folder again for each costs more than the rest of the
// lookup. A kept listing is used only while the folder's inode and its change
// and modification times are those it was read with, and it is kept only when
// the folder's last change lies before the clock tick of the reading: any
// later change, by this process or another, then gives the folder a newer
// change time.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace os::host {

struct FolderListing {
  // Host names (UTF-8) in the order the host gives them, without "." and "..".
  std::vector<std::string> names;
  // Their ANSI text, and the upper-case form of that to the first entry.
  std::vector<std::string> ansi;
  std::unordered_map<std::string, std::size_t> byFoldedName;
};

// What a caller already knows of the folder: its status (stat, not of a
// symbolic link), taken after the coarse clock read `before`.
struct FolderStatus {
  struct stat status;
  timespec before;
};
// The coarse clock the file system stamps changes with.
timespec CoarseNow();

// The entries of `folder`; null when it cannot be read. While the folder is
// unchanged the same listing comes back, so that what is computed from a
// listing can be kept with its identity.
std::shared_ptr<const FolderListing> ListFolder(const std::string& folder,
                                                const FolderStatus* known = nullptr);

// Drops every kept listing (a fresh machine database, a reloaded machine).
void ForgetFolderListings();

}  // namespace os::host
