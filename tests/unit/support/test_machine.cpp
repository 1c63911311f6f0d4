#include "support/test_machine.h"

#include <vector>

#include "os/file.h"
#include "os/system.h"

#ifndef _WIN32
#include "os/host/database.h"
#include "os/host/machine.h"
#endif

namespace vtest {

bool IsHost() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

std::string MachineRoot() {
#ifdef _WIN32
  return {};
#else
  return os::host::Machine::Get().Root();
#endif
}

void ConfigureMachine(const std::string& machineIni) {
#ifndef _WIN32
  os::host::WriteMachineIni(MachineRoot(), machineIni);
  os::host::Machine::Get().Reload();
  os::host::Database::Reset();
#else
  (void)machineIni;
#endif
}

void ResetMachine() { ConfigureMachine(""); }

void BeAdministrator(bool administrator) {
#ifndef _WIN32
  os::host::WriteMachineIni(MachineRoot(), administrator ? "" : "[Machine]\nAdministrator=0\n");
  os::host::Machine::Get().Reload();
#else
  (void)administrator;
#endif
}

void RemoveFolderTree(const std::string& path) {
  std::vector<os::FindData> entries;
  if (os::FindFiles(path + "\\*", &entries) == os::kOk) {
    for (const os::FindData& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      std::string child = path + "\\" + entry.name;
      if (entry.attributes & os::kAttrDirectory) {
        RemoveFolderTree(child);
      } else {
        os::SetFileAttributes(child, os::kAttrNormal);
        os::DeleteFile(child);
      }
    }
  }
  os::RemoveDirectory(path);
}

namespace {
std::string BuildFolder() {
  std::string module = os::ModulePath();  // <build>\tests\test_x
  std::string tests = module.substr(0, module.find_last_of('\\'));
  return tests.substr(0, tests.find_last_of('\\'));
}
std::string Executable(const std::string& name) { return IsHost() ? name : name + ".exe"; }
}  // namespace

std::string TestProgram(const std::string& name) {
  return BuildFolder() + "\\tests\\" + Executable(name);
}

std::string ToolProgram(const std::string& name) {
  return BuildFolder() + "\\bin\\" + Executable(name);
}

std::string ScratchFolder() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  std::string base = IsHost() ? std::string("C:\\scratch")
                              : os::TempDirectory() + "vtest-" + std::to_string(os::CurrentProcessId());
  os::CreateDirectory(base);
  std::string folder = base + "\\" + name;
  RemoveFolderTree(folder);
  os::CreateDirectory(folder);
  return folder;
}

}  // namespace vtest
