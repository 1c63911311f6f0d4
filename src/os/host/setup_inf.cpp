// The emulated machine's INF installer: the sections the product's INF
// files use, applied with the machine's files, registry and service manager.
#include "os/setup_inf.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/host/machine.h"
#include "os/registry.h"
#include "os/service.h"
#include "os/system.h"
#include "os/text.h"

namespace os {
namespace {

constexpr Error kErrorSectionNotFound = 0xE0000102;  // ERROR_SECTION_NOT_FOUND
constexpr Error kErrorGeneralSyntax = 0xE0000003;    // ERROR_GENERAL_SYNTAX
constexpr Error kErrorBadSectionNameLine = 0xE0000001;

struct Line {
  std::string key;                  // empty for a line without "="
  std::vector<std::string> fields;  // the values after "=", or the line's fields
};

struct Inf {
  std::map<std::string, std::vector<Line>> sections;  // by upper-case name
  std::map<std::string, std::string> strings;         // by upper-case key
  std::string folder;                                 // the INF file's folder
};

std::string Trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// The fields of a value: commas separate, double quotes keep commas and
// blanks ("" is one quote), blanks around a field go.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      any = true;
    } else if (c == ',' && !quoted) {
      fields.push_back(any ? field : Trim(field));
      field.clear();
      any = false;
    } else if (quoted) {
      field += c;
    } else {
      field += c;
    }
  }
  fields.push_back(any ? field : Trim(field));
  for (std::string& f : fields) f = Trim(f);
  return fields;
}

Error Parse(const std::string& text, Inf* inf) {
  std::vector<Line>* section = nullptr;
  std::size_t at = 0;
  bool any = false;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // A ";" outside quotes starts a comment.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') quoted = !quoted;
      if (line[i] == ';' && !quoted) {
        line.resize(i);
        break;
      }
    }
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      if (close == std::string::npos) return kErrorBadSectionNameLine;
      section = &inf->sections[ToUpper(Trim(line.substr(1, close - 1)))];
      any = true;
      continue;
    }
    if (!section) return kErrorGeneralSyntax;
    Line entry;
    std::size_t equals = std::string::npos;
    quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') quoted = !quoted;
      if (line[i] == '=' && !quoted) {
        equals = i;
        break;
      }
    }
    if (equals == std::string::npos) {
      entry.fields = Fields(line);
    } else {
      entry.key = Trim(line.substr(0, equals));
      if (entry.key.size() >= 2 && entry.key.front() == '"' && entry.key.back() == '"')
        entry.key = entry.key.substr(1, entry.key.size() - 2);
      entry.fields = Fields(line.substr(equals + 1));
    }
    section->push_back(entry);
  }
  if (!any) return kErrorGeneralSyntax;
  auto strings = inf->sections.find("STRINGS");
  if (strings != inf->sections.end())
    for (const Line& line : strings->second)
      if (!line.key.empty() && !line.fields.empty())
        inf->strings[ToUpper(line.key)] = line.fields[0];
  return kOk;
}

// The folders of the directory ids, as the 32-bit program sees them.
std::string DirectoryOf(const std::string& dirid) {
  switch (std::atoi(dirid.c_str())) {
    case 10:
      return WindowsDirectory();
    case 11:
      return SystemDirectory();
    case 12:
      return SystemDirectory() + "\\drivers";
    default:
      return {};
  }
}

// %key% of [Strings], %10% to %12% the folders, %% a percent sign.
std::string Substitute(const Inf& inf, const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    std::size_t close = text.find('%', i + 1);
    if (close == std::string::npos) {
      out += text.substr(i);
      break;
    }
    std::string key = text.substr(i + 1, close - i - 1);
    if (key.empty()) {
      out += '%';
    } else if (std::isdigit(static_cast<unsigned char>(key[0]))) {
      out += DirectoryOf(key);
    } else {
      auto found = inf.strings.find(ToUpper(key));
      out += found != inf.strings.end() ? found->second : "%" + key + "%";
    }
    i = close;
  }
  return out;
}

const std::vector<Line>* Section(const Inf& inf, std::string_view name) {
  auto found = inf.sections.find(ToUpper(name));
  return found == inf.sections.end() ? nullptr : &found->second;
}

std::vector<std::string> Values(const Inf& inf, const std::vector<Line>& section,
                                std::string_view key) {
  std::vector<std::string> values;
  for (const Line& line : section)
    if (EqualsNoCase(line.key, key))
      for (const std::string& field : line.fields) values.push_back(Substitute(inf, field));
  return values;
}

std::string Value(const Inf& inf, const std::vector<Line>& section, std::string_view key) {
  std::vector<std::string> values = Values(inf, section, key);
  return values.empty() ? std::string() : values[0];
}

// The folder of a file-list section ([DestinationDirs]).
std::string Destination(const Inf& inf, std::string_view list) {
  const std::vector<Line>* dirs = Section(inf, "DestinationDirs");
  if (!dirs) return DirectoryOf("12");
  std::string dir = Value(inf, *dirs, list);
  if (dir.empty()) dir = Value(inf, *dirs, "DefaultDestDir");
  std::vector<std::string> parts;
  for (const Line& line : *dirs)
    if (EqualsNoCase(line.key, list) && line.fields.size() > 1) parts.push_back(line.fields[1]);
  std::string folder = DirectoryOf(dir.empty() ? "12" : dir);
  if (!parts.empty() && !parts[0].empty()) folder += "\\" + Substitute(inf, parts[0]);
  return folder;
}

Error FileLists(const Inf& inf, const std::vector<Line>& section, bool copy) {
  Error failure = kOk;
  for (const std::string& list : Values(inf, section, copy ? "CopyFiles" : "DelFiles")) {
    const std::vector<Line>* files = Section(inf, list);
    if (!files) return kErrorSectionNotFound;
    const std::string folder = Destination(inf, list);
    for (const Line& line : *files) {
      const std::string target = Substitute(inf, line.key.empty() ? line.fields[0] : line.key);
      const std::string source = line.fields.size() > 1 && !line.fields[1].empty()
                                     ? Substitute(inf, line.fields[1])
                                     : target;
      const std::string path = folder + "\\" + target;
      if (!copy) {
        (void)DeleteFile(path);
        continue;
      }
      (void)CreateDirectory(folder);
      // A file the queue cannot copy is skipped, never asked for.
      if (Error error = CopyFile(inf.folder + "\\" + source, path, false)) failure = error;
    }
  }
  return failure;
}

Error Registry(const Inf& inf, const std::vector<Line>& section, const std::string& serviceKey,
               bool add) {
  for (const std::string& list : Values(inf, section, add ? "AddReg" : "DelReg")) {
    const std::vector<Line>* entries = Section(inf, list);
    if (!entries) return kErrorSectionNotFound;
    for (const Line& line : *entries) {
      std::vector<std::string> f = line.fields;
      if (!line.key.empty()) f.insert(f.begin(), line.key);
      if (f.empty()) continue;
      f.resize(std::max<std::size_t>(f.size(), 5));
      for (std::string& field : f) field = Substitute(inf, field);
      RegRoot root = RegRoot::kLocalMachine;
      std::string path = f[1];
      const std::string base = ToUpper(f[0]);
      if (base == "HKR") {
        if (serviceKey.empty()) continue;
        path = path.empty() ? serviceKey : serviceKey + "\\" + path;
      } else if (base == "HKCU") {
        root = RegRoot::kCurrentUser;
      } else if (base == "HKCR") {
        root = RegRoot::kClassesRoot;
      } else if (base != "HKLM") {
        continue;
      }
      RegKey key;
      if (!add) {
        if (RegKey::Open(root, path, kKeyAllAccess, &key) == kOk) (void)key.DeleteValue(f[2]);
        continue;
      }
      if (Error error = RegKey::Create(root, path, kKeyAllAccess, &key)) return error;
      if (f[2].empty() && f[4].empty() && line.fields.size() < 3) continue;
      const std::uint32_t flags =
          static_cast<std::uint32_t>(std::strtoul(f[3].c_str(), nullptr, 0));
      const std::uint32_t type = flags & 0x00010001u   ? kRegDword
                                 : flags & 0x00020000u ? kRegExpandSz
                                 : flags & 0x00010000u ? kRegMultiSz
                                                       : kRegSz;
      Error error = kOk;
      if (type == kRegDword) {
        error =
            key.SetDword(f[2], static_cast<std::uint32_t>(std::strtoul(f[4].c_str(), nullptr, 0)));
      } else if (type == kRegMultiSz) {
        std::string items;
        for (std::size_t i = 4; i < f.size(); ++i)
          if (!f[i].empty()) items += f[i] + '\0';
        items += '\0';
        error =
            key.SetValue(f[2], kRegMultiSz, items.data(), static_cast<std::uint32_t>(items.size()));
      } else {
        error = key.SetString(f[2], f[4], type);
      }
      if (error) return error;
    }
  }
  return kOk;
}

std::map<const InfFile*, std::unique_ptr<Inf>>& Files() {
  static std::map<const InfFile*, std::unique_ptr<Inf>> files;
  return files;
}

const Inf* Parsed(const InfFile* file) {
  auto found = Files().find(file);
  return found == Files().end() ? nullptr : found->second.get();
}

Error AddService(const Inf& inf, const std::vector<std::string>& fields) {
  if (fields.size() < 3) return kErrorGeneralSyntax;
  const std::vector<Line>* section = Section(inf, fields[2]);
  if (!section) return kErrorSectionNotFound;
  const std::string& name = fields[0];
  ServiceConfig config;
  config.displayName = Value(inf, *section, "DisplayName");
  config.serviceType = static_cast<std::uint32_t>(
      std::strtoul(Value(inf, *section, "ServiceType").c_str(), nullptr, 0));
  config.startType = static_cast<std::uint32_t>(
      std::strtoul(Value(inf, *section, "StartType").c_str(), nullptr, 0));
  config.errorControl = static_cast<std::uint32_t>(
      std::strtoul(Value(inf, *section, "ErrorControl").c_str(), nullptr, 0));
  config.binaryPath = Value(inf, *section, "ServiceBinary");
  config.loadOrderGroup = Value(inf, *section, "LoadOrderGroup");
  for (const std::string& dependency : Values(inf, *section, "Dependencies"))
    if (!dependency.empty()) config.dependencies.push_back(dependency);
  Error error = CreateService(name, config, "");
  if (error == kErrorServiceExists) {
    ServiceConfigChange change;
    change.serviceType = config.serviceType;
    change.startType = config.startType;
    change.errorControl = config.errorControl;
    change.binaryPath = config.binaryPath;
    change.loadOrderGroup = config.loadOrderGroup;
    change.dependencies = config.dependencies;
    change.displayName = config.displayName;
    error = ChangeServiceConfig(name, change);
  }
  if (error) return error;
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + name;
  RegKey opened;
  if (RegKey::Open(RegRoot::kLocalMachine, key, kKeyAllAccess, &opened) == kOk) {
    const std::string description = Value(inf, *section, "Description");
    if (!description.empty()) (void)opened.SetString("Description", description);
    // The 32-bit installer on 64-bit Windows marks what it installed.
    if (IsWow64Process()) (void)opened.SetDword("WOW64", 1);
  }
  return Registry(inf, *section, key, true);
}

}  // namespace

Error LoadSetupApi() { return host::Machine::Get().Settings().IsNt() ? kOk : kErrorModNotFound; }

InfFile::~InfFile() { Files().erase(this); }

Error InfFile::Open(std::string_view path, InfFile* out) {
  if (Error error = LoadSetupApi()) return error;
  std::string text;
  Error error = kOk;
  if (!ReadWholeFile(path, &text, &error)) return error ? error : kErrorFileNotFound;
  auto inf = std::make_unique<Inf>();
  if (Error parsed = Parse(text, inf.get())) return parsed;
  const std::string file(path);
  inf->folder = file.substr(0, file.rfind('\\'));
  Files()[out] = std::move(inf);
  out->m_strPath = file;
  return kOk;
}

Error InfFile::InstallSection(std::string_view name, std::uint32_t, std::uint32_t) const {
  const Inf* inf = Parsed(this);
  if (!inf) return kErrorInvalidHandle;
  // A section the file does not have installs nothing, as the system's
  // installer does it.
  const std::vector<Line>* section = Section(*inf, name);
  if (!section) return kOk;
  Error files = FileLists(*inf, *section, true);
  (void)FileLists(*inf, *section, false);
  if (Error error = Registry(*inf, *section, "", false)) return error;
  if (Error error = Registry(*inf, *section, "", true)) return error;
  return files;
}

Error InfFile::InstallServices(std::string_view name, std::uint32_t) const {
  const Inf* inf = Parsed(this);
  if (!inf) return kErrorInvalidHandle;
  const std::vector<Line>* section = Section(*inf, name);
  if (!section) return kErrorSectionNotFound;
  for (const Line& line : *section) {
    std::vector<std::string> fields;
    for (const std::string& field : line.fields) fields.push_back(Substitute(*inf, field));
    if (EqualsNoCase(line.key, "AddService")) {
      if (Error error = AddService(*inf, fields)) return error;
    } else if (EqualsNoCase(line.key, "DelService") && !fields.empty()) {
      const std::uint32_t flags =
          fields.size() > 1
              ? static_cast<std::uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 0))
              : 0;
      if (flags & 0x200) {
        ServiceStatus status;
        (void)StopService(fields[0], &status);
      }
      Error error = DeleteService(fields[0]);
      if (error && error != kErrorServiceDoesNotExist) return error;
    }
  }
  return kOk;
}

}  // namespace os
