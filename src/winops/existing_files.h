// Existence tests for many paths in a few folders: each folder is listed once
// and the names are looked up in the listing, where FileExists would ask the
// system about every path. A walk over the file table asks for about a
// thousand paths in a few dozen folders, most of them missing.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

class ExistingFiles {
 public:
  // As FileExists(path), as of the folder's listing: the answer for a folder
  // does not change once it is listed, so a walk that creates or removes
  // files takes a new object afterwards.
  bool Exists(std::string_view path);

 private:
  struct Listing {
    bool listed = false;                     // false: ask FileExists instead
    std::unordered_set<std::string> names;  // upper case
  };
  const Listing& ListingOf(const std::string& folder);

  std::unordered_map<std::string, Listing> m_folders;  // by upper-case folder
};
