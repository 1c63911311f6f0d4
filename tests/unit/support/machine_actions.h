// Things a test does to the machine from outside the code under test: hold a
// file open in another process (vordahost hold), and restart the machine as
// far as the pending file operations go (the emulated restart on the host;
// "wineboot -r" under Wine, which carries out the pending renames and
// WININIT.INI as a boot does).
#pragma once

#include <string>

#include "os/clock.h"
#include "os/file.h"
#include "os/process.h"
#include "os/restart.h"
#include "os/system.h"
#include "support/test_machine.h"

namespace vtest {

class FileHolder {
 public:
  FileHolder() = default;
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  ~FileHolder() { Stop(); }

  // Starts "vordahost hold PATH" with the share mode ("none", "read",
  // "readwrite", "all") and waits until it has the file open.
  bool Start(const std::string& path, const std::string& share, unsigned seconds = 120) {
    m_marker = path + ".held";
    os::DeleteFile(m_marker);
    std::string line = "\"" + ToolProgram("vordahost") + "\" hold \"" + path + "\" " +
                       std::to_string(seconds) + " --share " + share + " --ready \"" + m_marker +
                       "\"";
    if (os::Process::Start(line, os::StartOptions{true, false, false}, &m_process) != os::kOk)
      return false;
    for (int i = 0; i < 600; ++i) {
      if (os::PathExists(m_marker)) return true;
      std::uint32_t code = 0;
      if (m_process.GetExitCode(&code) == os::kOk && code != os::kStillActive) return false;
      os::Sleep(20);
    }
    return false;
  }

  // Ends the holder; its handle closes with it.
  void Stop() {
    if (!m_process.IsOpen()) return;
    m_process.Terminate(1);
    m_process.Wait(10000);
    m_process.Close();
    os::DeleteFile(m_marker);
  }

 private:
  os::Process m_process;
  std::string m_marker;
};

// The machine's restart as far as files go. Returns the platform's result.
inline os::Error RestartMachine() {
  if (IsHost()) return os::RestartEmulatedMachine();
  os::Process boot;
  std::string line = "\"" + os::SystemDirectory() + "\\wineboot.exe\" -r";
  if (os::Error error = os::Process::Start(line, os::StartOptions{true, false, false}, &boot))
    return error;
  os::Error error = boot.Wait(120000);
  std::uint32_t code = 0;
  if (!error) boot.GetExitCode(&code);
  return error ? error : code;
}

}  // namespace vtest
