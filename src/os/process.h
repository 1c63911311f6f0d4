// Starting other programs, waiting for them and reading their exit codes.
//
// On the host machine the program named by a command line is a host
// executable found through the machine's paths. The child receives its
// Windows command-line tail in VORDA_CMDLINE (os::CommandLineArguments reads
// it) and hands its full 32-bit exit code back through the file named by
// VORDA_RESULT_FILE, which os::ExitProcess writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "os/scoped_handle.h"

namespace os {

// GetExitCodeProcess's answer while the process runs.
inline constexpr std::uint32_t kStillActive = 259;

struct ProcessHandleTraits {
  using Value = std::intptr_t;
  static Value Invalid() { return 0; }
  static void Close(Value value);
};

struct StartOptions {
  bool hidden = false;         // STARTF_USESHOWWINDOW with SW_HIDE
  bool inheritHandles = true;  // the child gets the inheritable handles
  bool suspended = false;      // CREATE_SUSPENDED; Resume starts it
  // The program file itself (CreateProcessA's application name); empty: the
  // first token of the command line names it.
  std::string applicationName;
  bool belowNormalPriority = false;  // BELOW_NORMAL_PRIORITY_CLASS (Windows 2000 and later)
  bool detached = false;             // DETACHED_PROCESS: no console of ours
};

// A process handle (CreateProcessA, OpenProcess).
class Process {
 public:
  Process() = default;
  // CreateProcessA: the program is the application name of the options, or
  // else the first token of the command line (quoted, or up to the blank
  // after which an existing program file is found); normal priority unless
  // the options lower it, this process's current folder and environment.
  static Error Start(std::string_view commandLine, const StartOptions& options, Process* out);
  // An inheritable handle to this process with the right to wait for it; a
  // child given its value (Value()) waits for this process's end.
  static Error OpenCurrentForWaiting(Process* out);
  // Takes over a handle value inherited from the parent ("/waitfordelete").
  static Process FromHandleValue(std::uint32_t value);

  bool IsOpen() const { return m_handle.IsValid(); }
  // Whether the handle is one of a process other than this one: a wait for
  // this process's own handle (such as the value -1, which the system reads
  // as the current process) would never end.
  bool IsAnotherProcess() const;
  // WaitForSingleObject: kOk once the process has ended, kErrorWaitTimeout,
  // or kErrorInvalidHandle for a value that is no process handle.
  Error Wait(std::uint32_t milliseconds) const;
  // GetExitCodeProcess: kStillActive while running.
  Error GetExitCode(std::uint32_t* code) const;
  // ResumeThread of the main thread of a process started suspended.
  Error Resume() const;
  // TerminateProcess with the given exit code.
  Error Terminate(std::uint32_t exitCode) const;
  std::uint32_t Id() const { return m_id; }
  // The handle's value as the system gives it (passed on command lines).
  std::uint32_t Value() const { return static_cast<std::uint32_t>(m_handle.Get()); }
  void Close() {
    m_thread.Reset();
    m_handle.Reset();
  }

 private:
  ScopedHandle<ProcessHandleTraits> m_handle;
  ScopedHandle<ProcessHandleTraits> m_thread;  // main thread of a suspended start (Windows)
  std::uint32_t m_id = 0;
};

// Lets a process bring its windows to the foreground although the user is
// working in ours (AllowSetForegroundWindow, looked up by name: Windows 98
// and 2000 on). Nothing on systems without it and on the host machine.
void AllowSetForegroundWindow(std::uint32_t processId);

// Ends this process with a full 32-bit exit code (ExitProcess). On the host
// machine the code is written to VORDA_RESULT_FILE when that is set; the
// status the host sees is the low byte, or 1 when that byte is 0 but the code
// is not, so that only 0 reads as 0.
[[noreturn]] void ExitProcess(std::uint32_t code);

// The first token of a command line (quotes removed) and the rest after the
// blanks that follow it.
void SplitProgramName(std::string_view commandLine, std::string* program, std::string* tail);

// A command line split into arguments by the C runtime's rules (blanks
// outside quotes separate; backslashes count only before a quote; "" inside
// quotes is one quote).
std::vector<std::string> SplitArguments(std::string_view line);

}  // namespace os
