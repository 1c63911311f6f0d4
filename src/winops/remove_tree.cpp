// Removing a folder tree, with what cannot go now left for the next restart.
#include <vector>

#include "os/file.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/security_ops.h"

os::Error RemoveTree(std::string_view folder, std::string_view pattern, bool recurse,
                     bool allowDefer) {
  std::size_t slash = folder.rfind('\\');
  std::string parent(slash == std::string_view::npos ? folder : folder.substr(0, slash + 1));
  std::string component(slash == std::string_view::npos ? std::string_view()
                                                        : folder.substr(slash + 1));
  os::Error result = os::kOk;
  // Normally the one folder; a wildcard in the last component names several.
  std::vector<os::FindData> folders;
  os::FindFiles(JoinPath(parent, component), &folders);
  for (const os::FindData& found : folders) {
    if (!(found.attributes & os::kAttrDirectory) || found.name == "." || found.name == "..")
      continue;
    std::string tree = component.empty() ? parent : JoinPath(parent, found.name);
    // A link in the folder's place (anybody may make one in a shared
    // folder): the link goes, what it points to stays as it is.
    if (found.attributes & os::kAttrReparsePoint) {
      if (os::Error error = RemoveFile(tree, false, false, false)) result = error;
      continue;
    }
    std::vector<os::FindData> entries;
    os::FindFiles(JoinPath(tree, pattern), &entries);
    for (const os::FindData& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      std::string path = JoinPath(tree, entry.name);
      const bool folderBelow =
          (entry.attributes & os::kAttrDirectory) && !(entry.attributes & os::kAttrReparsePoint);
      os::Error error = recurse && folderBelow ? RemoveTree(path, pattern, recurse, allowDefer)
                                               : RemoveFile(path, true, allowDefer, false);
      if (!allowDefer && error) result = error;
    }
    ResetFileSecurity(tree);
    GrantFileAccess(tree, os::SecurityObject::kFile, "Administrators", false);
    if (os::RemoveDirectory(tree) != os::kOk) {
      // Not empty (a file in it waits for the restart, or is held open):
      // the folder itself goes at the next restart when that is allowed.
      if (os::Error error = RemoveFile(tree, true, allowDefer, false)) result = error;
    }
  }
  return result;
}
