// Starting setup: the verified setup program of the setup folder (rebuilt
// from the newest setup package when it is missing or does not verify), a
// private copy to run it from, the start itself, directly or through the
// update service for a user without administrator rights, and the wait for
// its exit code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/file.h"
#include "updlink/results.h"
#include "updlink/service_message.h"

namespace updlink {

struct RunRequest {
  std::string oem;      // chooses the product key, and so the program folder
  std::string command;  // setup's switches
  bool noService = true;
  bool privateCopy = false;
  bool noWait = false;
  // The start keeps "UpdateSummary"/"LastError" of setup.ini: the statistics
  // close hands the caller's last error to setup there.
  bool keepLastError = false;
};

// What tests may shorten.
struct RunSettings {
  std::uint32_t serviceTimeout = kServiceConnectTimeout;
};

// The program folder, the setup program, the start; the launch result, and
// setup's exit code (or a launch error) in `exitCode` (may be null).
Result RunSetupProgram(const RunRequest& request, std::uint32_t* exitCode,
                       const RunSettings& settings = {});

// Starts a program of the setup folder for a request, as RunSetupProgram
// does once it has the setup program.
Result StartSetupProcess(const std::string& program, const RunRequest& request, bool detached,
                         std::uint32_t* exitCode, const RunSettings& settings = {});

// "setup.ovr" written anew from the content of the setup package with the
// highest version in the setup folder, and only once that content verifies;
// kBrokenPackage when there is none or it cannot be loaded or written.
Result RebuildSetupOvr(const std::string& programFolder);

// A name for a private copy of the setup program among "vorda.setup" and
// "vorda01.setup" to "vorda99.setup" in the setup folder; every candidate
// made more than five hours ago is deleted on the way. With `checkOnly` a
// name that does not exist; otherwise a name created here, exclusively,
// whose open file comes back in `file`. False when none is free.
bool FindFreeSetupCopyName(const std::string& setupFolder, bool checkOnly, std::string* path,
                           os::File* file);

// Whether the user of this process is an administrator: always on the 9x
// line; on the NT line a member of the built-in Administrators group, from
// Vista on with an elevated token.
bool IsUserAdmin();
// Whether a start without the no-service flag goes through the update
// service: a user without administrator rights on the NT line while the
// service runs.
bool WouldDelegate(bool noService);

// Deletes a file, up to 10 attempts 200 ms apart; a file that is not there
// is gone already (kOk). A refusal (5) ends the attempts at once, unless
// the file is a program that has just ended (`justRan`): the system may
// still hold its image for a moment, and refuses with 5 meanwhile. The
// last error comes back; `attempts` (may be null) the attempts made.
os::Error DeleteWithRetry(const std::string& path, bool justRan = false, int* attempts = nullptr);

}  // namespace updlink
