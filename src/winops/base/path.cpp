#include "winops/base/path.h"

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (name.empty()) return std::string(folder);
  std::string result(folder);
  if (result.back() == '"') result.pop_back();
  bool endsWithSeparator = !result.empty() && result.back() == '\\';
  bool addSeparator = !endsWithSeparator && name.front() != '\\';
  if (name.front() == ':') {
    // "C:\dir" + ":name": the name replaces the folder's last character.
    if (!result.empty()) result.pop_back();
    addSeparator = false;
  }
  if (addSeparator) result += '\\';
  result += name;
  if (result.front() == '"') result += '"';
  return result;
}

std::string PathRoot(std::string_view path) {
  std::string root;
  if (!path.empty() && path.front() == '\\') {
    // "\\server\share\rest": up to the backslash after the share name.
    std::size_t server = path.find('\\', 2);
    std::size_t share = server == std::string_view::npos ? server : path.find('\\', server + 1);
    root = std::string(path.substr(0, share));
  } else {
    root = std::string(path.substr(0, 2));
  }
  return root + '\\';
}

std::string FolderOf(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string FileNameOf(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}
