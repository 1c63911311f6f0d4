#include "winops/existing_files.h"

#include <vector>

#include "os/file.h"
#include "os/text.h"
#include "winops/file_ops.h"

namespace {

// A name the listing answers exactly as the system's own lookup: no 8.3
// alias (the listing holds long names), nothing the system strips or
// expands in a lookup.
bool ListingAnswers(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  return name.find_first_of("~*?<>\"|:") == std::string_view::npos;
}

}  // namespace

bool ExistingFiles::Exists(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string_view::npos || slash == 0) return FileExists(path);
  const std::string_view name = path.substr(slash + 1);
  if (!ListingAnswers(name)) return FileExists(path);
  const Listing& listing = ListingOf(std::string(path.substr(0, slash)));
  if (!listing.listed) return FileExists(path);
  return listing.names.count(os::ToUpper(name)) != 0;
}

const ExistingFiles::Listing& ExistingFiles::ListingOf(const std::string& folder) {
  const std::string key = os::ToUpper(folder);
  auto found = m_folders.find(key);
  if (found != m_folders.end()) return found->second;
  Listing& listing = m_folders[key];
  std::vector<os::FindData> entries;
  const os::Error error = os::FindFiles(folder + "\\*", &entries);
  if (error == os::kOk) {
    listing.listed = true;
    for (const os::FindData& entry : entries) listing.names.insert(os::ToUpper(entry.name));
  } else if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound) {
    // Nothing there; a folder refused to us (5) is asked path by path.
    listing.listed = true;
  }
  return listing;
}
