// The machine a unit test runs on: the emulated host machine (a fresh machine
// root per test program) or the Wine prefix.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vtest {

bool IsHost();

// Makes the emulated machine a new one: the given machine.ini text, and a
// fresh machine database (registry seeded for that Windows). Host only:
// under Wine the prefix is what it is.
void ConfigureMachine(const std::string& machineIni);
// Back to the default machine of the tests.
void ResetMachine();
// The same machine, its files, their access lists and its registry kept,
// now used by an administrator (the default machine.ini) or by a user who
// is none. Host only.
void BeAdministrator(bool administrator);
// A user who is no administrator for the guard's lifetime.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() { BeAdministrator(false); }
  ~AsOrdinaryUser() { BeAdministrator(true); }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
};

// A fresh, empty folder for the running test, as a Windows path.
std::string ScratchFolder();
// Removes a folder tree (Windows path); used by the fixtures.
void RemoveFolderTree(const std::string& path);

// Makes `link` (a Windows path) a symbolic link to the folder or file
// `target`, as another user of the machine could: on the emulated machine a
// host symbolic link, which it reports as a reparse point. Wine makes no
// links itself (its CreateSymbolicLink does nothing) but shows a host
// symbolic link to a folder of the prefix's drive as a reparse point: it is
// made with the host's "ln". False when no link came.
bool MakeLink(const std::string& link, const std::string& target);

// The machine root folder (host only).
std::string MachineRoot();

// The Windows path of a program built beside the test programs ("tests"
// folder of the build) or among the tools ("bin"), e.g. TestProgram("os_test_child").
std::string TestProgram(const std::string& name);
std::string ToolProgram(const std::string& name);

}  // namespace vtest

// Skips a test that needs the emulated machine's switches.
#define VTEST_REQUIRE_HOST()                                               \
  do {                                                                     \
    if (!::vtest::IsHost()) GTEST_SKIP() << "needs the emulated machine"; \
  } while (0)
