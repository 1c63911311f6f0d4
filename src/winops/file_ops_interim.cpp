// Interim forms of the file operations, replaced by the full ones.
#include <vector>

#include "os/file.h"
#include "winops/file_ops.h"
#include "winops/path.h"

std::uint32_t CreateDirectoryTree(std::string_view path) {
  if (path.empty() || path.find('\\') == std::string_view::npos) return 87;
  if (os::DirectoryExists(path)) return 0;
  std::string parent = FolderOf(path);
  // Parents are made first, since a folder can only be created inside an existing one. The size
  // check ends the climb at a bare drive such as "C:", which has two characters.
  if (!parent.empty() && parent.size() > 2) CreateDirectoryTree(parent);
  os::CreateDirectory(path);
  // The results of the two creating calls are ignored and this check decides, so a folder that
  // something else made in the meantime counts as success.
  return os::DirectoryExists(path) ? 0 : 3;
}

std::uint32_t RemoveTree(std::string_view folder, std::string_view pattern, bool recurse, bool allowDefer) {
  std::vector<os::FindData> entries;
  std::string base(folder);
  std::uint32_t result = 0;
  if (os::FindFiles(JoinPath(base, pattern), &entries) == os::kOk) {
    for (const os::FindData& entry : entries) {
      // Following ".." would carry the recursion out of the folder and into its parent.
      if (entry.name == "." || entry.name == "..") continue;
      std::string child = JoinPath(base, entry.name);
      if ((entry.attributes & os::kAttrDirectory) && recurse)
        result = RemoveTree(child, pattern, recurse, allowDefer);
      else
        result = RemoveFile(child, true, allowDefer, false);
    }
  }
  // Contents go first because only an empty folder can be removed. A failure counts only if the
  // folder is still there.
  if (os::RemoveDirectory(base) != os::kOk && os::PathExists(base)) result = os::LastError();
  return result;
}

std::uint32_t RemoveFile(std::string_view path, bool clearAttributes, bool, bool deferOnly) {
  if (!os::PathExists(path) || deferOnly) return 0;
  // Windows refuses to delete a read-only file.
  if (clearAttributes) os::SetFileAttributes(path, os::kAttrNormal);
  return os::DeleteFile(path);
}

bool CopyFileWithRetry(std::string_view source, std::string_view target, bool failIfExists) {
  os::SetFileAttributes(target, 0);
  return os::CopyFile(source, target, failIfExists) == os::kOk;
}

bool IsPending(std::string_view, bool) { return false; }

std::uint32_t CommitDeferred(const std::vector<std::string>&) { return 0; }
