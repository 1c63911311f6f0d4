/*
 * Sets up and clears away what tests need on the machine. Without _WIN32 it drives the emulated
 * machine in os::host; with _WIN32 it works on a Wine prefix, where the host's own ln and rm
 * handle links. The emulated machine is changed by writing its ini first and reloading it after.
 * Scratch folders are emptied by the tree removal, which takes links away without entering them.
 */
#include "support/test_machine.h"

#include <vector>

#include "os/clock.h"
#include "os/file.h"
#include "os/library.h"
#include "os/process.h"
#include "os/system.h"

#ifndef _WIN32
#include <unistd.h>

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

namespace {

#ifdef _WIN32
// The host path of a path of the Wine prefix (Wine's own export); empty
// elsewhere.
std::string UnixPathOf(const std::string& path) {
  using UnixFileName = char*(__cdecl*)(const wchar_t*);
  os::Library kernel;
  if (os::Library::Load("kernel32.dll", &kernel) != os::kOk) return {};
  auto unixName = reinterpret_cast<UnixFileName>(kernel.Find("wine_get_unix_file_name"));
  // Only Wine exports this function; without it the path stays empty and MakeLink returns false.
  if (!unixName) return {};
  std::wstring wide(path.begin(), path.end());
  const char* name = unixName(wide.c_str());
  return name ? std::string(name) : std::string();
}

// Runs a host program of the Wine machine: Wine starts a host executable of
// drive Z: as a host process, which it cannot wait for.
bool RunHostCommand(const std::string& commandLine) {
  os::Process process;
  // kOk says only that the start worked, so callers poll for the command's effect.
  return os::Process::Start(commandLine, os::StartOptions{true, false, false}, &process) == os::kOk;
}

bool WaitUntil(bool (*done)(const std::string&), const std::string& path) {
  // 250 rounds of 20 ms give up after about 5 seconds.
  for (int i = 0; i < 250; ++i) {
    if (done(path)) return true;
    os::Sleep(20);
  }
  return false;
}
#endif

bool IsLink(const std::string& path) {
  std::uint32_t attributes = os::GetFileAttributes(path);
  // Win32's invalid value has all bits set, so without the first test a missing path would pass as
  // a link.
  return attributes != os::kInvalidAttributes && (attributes & os::kAttrReparsePoint);
}

// Wine removes no link, only what it points to: its host link goes with the
// host's "rm".
void RemoveTestLink(const std::string& path) {
  if (os::RemoveLink(path) == os::kOk) return;
#ifdef _WIN32
  std::string unixPath = UnixPathOf(path);
  if (!unixPath.empty() && RunHostCommand("Z:\\bin\\rm -f \"" + unixPath + "\""))
    WaitUntil([](const std::string& p) { return !os::PathExists(p); }, path);
#endif
}

}  // namespace

bool MakeLink(const std::string& link, const std::string& target) {
#ifndef _WIN32
  const os::host::Machine& machine = os::host::Machine::Get();
  // symlink() does not overwrite: if the link's name is already taken, it fails and the result is
  // false.
  if (::symlink(machine.Resolve(target).path.c_str(), machine.Resolve(link).path.c_str()) != 0)
    return false;
#else
  std::string from = UnixPathOf(target), to = UnixPathOf(link);
  if (from.empty() || to.empty()) return false;
  if (!RunHostCommand("Z:\\bin\\ln -s \"" + from + "\" \"" + to + "\"")) return false;
  WaitUntil([](const std::string& p) { return os::PathExists(p); }, link);
#endif
  return IsLink(link);
}

void BeAdministrator(bool administrator) {
#ifndef _WIN32
  os::host::WriteMachineIni(MachineRoot(), administrator ? "" : "[Machine]\nAdministrator=0\n");
  // Unlike ConfigureMachine, this does not reset the database, which keeps the registry.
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
      // Tested before the directory flag because a link to a folder can carry both, and recursing
      // would delete the target's files.
      if (entry.attributes & os::kAttrReparsePoint) {
        RemoveTestLink(child);  // never what it points to
      } else if (entry.attributes & os::kAttrDirectory) {
        RemoveFolderTree(child);
      } else {
        // Win32 refuses to delete a read-only file, so its attributes are cleared first.
        os::SetFileAttributes(child, os::kAttrNormal);
        os::DeleteFile(child);
      }
    }
  }
  // Comes last, since a directory must be empty to be removed.
  os::RemoveDirectory(path);
}

namespace {
std::string BuildFolder() {
  std::string module = os::ModulePath();  // <build>\tests\test_x
  // Each cut drops one path part: C:\b\tests\test_x becomes C:\b\tests, then C:\b.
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
  // Null while no test is running; the folder is then called "scratch".
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  // Parameterized tests have slashes in their names: "Inst/Suite.Works/0" becomes
  // "Inst_Suite.Works_0", one folder instead of nested ones.
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  std::string base = IsHost() ? std::string("C:\\scratch")
                              : os::TempDirectory() + "vtest-" + std::to_string(os::CurrentProcessId());
  os::CreateDirectory(base);
  std::string folder = base + "\\" + name;
  // The name depends only on the test, so a second call in the same test empties the folder the
  // first one returned.
  RemoveFolderTree(folder);
  os::CreateDirectory(folder);
  return folder;
}

}  // namespace vtest
