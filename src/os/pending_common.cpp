// The system's list of file operations for the next start, read the same way
// on every platform: the host machine keeps the value where Windows does.
#include <string>

#include "os/file.h"
#include "os/registry.h"

namespace os {
namespace {

constexpr const char* kSessionManager = "System\\CurrentControlSet\\Control\\Session Manager";

std::string WithoutPrefix(std::string path) {
  if (path.rfind("\\??\\", 0) == 0) path.erase(0, 4);
  return path;
}

}  // namespace

Error ReadPendingFileOperations(std::vector<PendingFileOperation>* operations) {
  operations->clear();
  RegKey key;
  Error error = RegKey::Open(RegRoot::kLocalMachine, kSessionManager, kKeyQueryValue, &key);
  if (error == kErrorFileNotFound) return kOk;
  if (error) return error;
  std::uint32_t type = 0, size = 0;
  error = key.QueryValue("PendingFileRenameOperations", &type, nullptr, &size);
  if (error == kErrorFileNotFound) return kOk;
  if (error) return error;
  std::string data(size, '\0');
  if ((error = key.QueryValue("PendingFileRenameOperations", &type, data.data(), &size)))
    return error;
  data.resize(size);
  // Pairs of strings; the list ends at its end or at an empty source.
  std::vector<std::string> strings;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find('\0', pos);
    if (end == std::string::npos) end = data.size();
    strings.push_back(data.substr(pos, end - pos));
    pos = end + 1;
  }
  for (std::size_t i = 0; i < strings.size(); i += 2) {
    if (strings[i].empty()) break;
    PendingFileOperation operation;
    operation.source = WithoutPrefix(strings[i]);
    std::string destination = i + 1 < strings.size() ? strings[i + 1] : std::string();
    if (!destination.empty() && destination[0] == '!') {
      operation.replaceExisting = true;
      destination.erase(0, 1);
    }
    operation.destination = WithoutPrefix(destination);
    operations->push_back(std::move(operation));
  }
  return kOk;
}

}  // namespace os
