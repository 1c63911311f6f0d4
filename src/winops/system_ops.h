// Starting other programs, restarting Windows, process privileges and the
// description of the machine at the start of every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True when the program was started; with `wait` its exit code goes to
// `exitCode` (may be null). A wait longer than `waitMilliseconds` gives up
// on the program (it goes on running) and reports the exit code 259 that a
// running process has.
bool RunProcess(std::string_view commandLine, bool wait, bool hidden, std::uint32_t* exitCode,
                bool log, std::uint32_t waitMilliseconds = 0xFFFFFFFF);
// How long an unattended run (modes 2 and 3) waits for a helper program it
// starts before it counts the helper's answer as a refusal, in milliseconds;
// infinite in the other modes.
std::uint32_t HelperWaitLimit();
// Returns only when the system refuses or delays the restart.
void RestartWindows();
// 0 or the system error code; nothing to do on the 9x line.
std::uint32_t EnablePrivilege(std::string_view name);
bool GetCurrentUserName(std::string* name, std::string* domain);
void LogSystemInformation();
