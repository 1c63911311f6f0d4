// The end of every run, also of a failed one: settings, reboot signal,
// deferred file operations, log files, restart, exit code.
#pragma once

#include <cstdint>
#include <string>

class CpuLimiter;
class SGW32P;
class SetupProcess;

// The log file in the system's temporary folder of the runs whose setup
// folder cannot keep their log: no setup folder at the end (a first
// installation that failed, a run on a machine without the product), one
// that cannot be written, and every uninstallation.
inline constexpr const char* kTemporaryFolderLogName = "VordaSetup.log";

// The text of the run's last line, "Return code: 0x%08X [%s]": "Something
// done", "Nothing done", or the English text of the code.
std::string ReturnCodeText(std::uint32_t result);

// "reboot<OEM id>.txt" in the setup folder: it exists while a restart that
// setup asked for is pending.
std::string RebootSignalPath(const SGW32P& settings);

// The reboot signal of the end of a run: created and scheduled for deletion
// at the restart when one is needed, an old one removed otherwise.
void UpdateRebootSignal(SGW32P& settings);
// Without a restart needed, a signal that is not waiting for a restart's
// deletion goes.
void ClearRebootSignal(SGW32P& settings);

class RunEnd {
 public:
  // Carries out the end steps for `result`; returns the exit code.
  std::uint32_t Finish(SGW32P& settings, SetupProcess& process, CpuLimiter& limiter,
                       std::uint32_t result);
};
