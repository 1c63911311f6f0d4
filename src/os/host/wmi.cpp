// The emulated machine's WMI: a namespace is a folder below <root>/wmi, an
// instance a file in it named by its path (both ignore case).
#include "os/wmi.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "os/host/machine.h"
#include "os/text.h"

namespace os {
namespace {

std::string Folded(std::string_view text) {
  std::string out;
  for (char c : ToLower(text)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    out += plain ? std::string(1, c) : "%" + std::to_string(static_cast<unsigned char>(c));
  }
  return out;
}

std::filesystem::path NamespaceFolder(std::string_view nameSpace) {
  return host::Machine::Get().StatePath("wmi/" + Folded(nameSpace));
}

}  // namespace

std::int32_t DeleteWmiInstance(std::string_view nameSpace, std::string_view path) {
  const std::filesystem::path folder = NamespaceFolder(nameSpace);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return kWbemInvalidNamespace;
  return std::filesystem::remove(folder / Folded(path), error) ? 0 : kWbemNotFound;
}

Error PutWmiInstance(std::string_view nameSpace, std::string_view path) {
  const std::filesystem::path folder = NamespaceFolder(nameSpace);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream(folder / Folded(path)) << path << "\n";
  return std::filesystem::exists(folder / Folded(path)) ? kOk : kErrorAccessDenied;
}

bool WmiInstanceExists(std::string_view nameSpace, std::string_view path) {
  std::error_code error;
  return std::filesystem::exists(NamespaceFolder(nameSpace) / Folded(path), error);
}

}  // namespace os
