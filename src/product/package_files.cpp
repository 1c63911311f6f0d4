#include "product/package_files.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "os/file.h"
#include "winops/path.h"

std::int64_t HighestPackageVersion(std::string_view folder, std::string_view packageName) {
  std::string prefix = std::string(packageName) + "-";
  std::vector<os::FindData> entries;
  std::int64_t highest = -1;
  if (os::FindFiles(JoinPath(folder, prefix + "*.vpu"), &entries) != os::kOk) return highest;
  for (const os::FindData& entry : entries) {
    if (entry.attributes & os::kAttrDirectory) continue;
    std::string number = entry.name.substr(prefix.size());
    auto version = static_cast<std::int64_t>(std::strtoul(number.c_str(), nullptr, 16));
    if (version > highest) highest = version;
  }
  return highest;
}
