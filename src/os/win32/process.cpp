#include "os/process.h"

#include <cstdio>
#include <vector>

#include "os/win32/support.h"

namespace os {

namespace {
HANDLE AsHandle(ProcessHandleTraits::Value value) { return reinterpret_cast<HANDLE>(value); }
}  // namespace

void ProcessHandleTraits::Close(Value value) { ::CloseHandle(AsHandle(value)); }

Error Process::Start(std::string_view commandLine, const StartOptions& options, Process* out) {
  *out = Process();
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (options.hidden) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION info{};
  // CreateProcessA may write into the command line.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  DWORD flags =
      (options.belowNormalPriority ? BELOW_NORMAL_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS) |
      (options.suspended ? CREATE_SUSPENDED : 0) | (options.detached ? DETACHED_PROCESS : 0);
  std::string application = options.applicationName;
  if (!::CreateProcessA(application.empty() ? nullptr : application.c_str(), line.data(), nullptr,
                        nullptr, options.inheritHandles, flags, nullptr, nullptr, &startup, &info))
    return ::GetLastError();
  // The main thread is kept only while it may have to be resumed.
  if (options.suspended)
    out->m_thread.Reset(reinterpret_cast<ProcessHandleTraits::Value>(info.hThread));
  else
    ::CloseHandle(info.hThread);
  out->m_handle.Reset(reinterpret_cast<ProcessHandleTraits::Value>(info.hProcess));
  out->m_id = info.dwProcessId;
  return kOk;
}

Error Process::OpenCurrentForWaiting(Process* out) {
  *out = Process();
  // With the right to ask whose it is, so that a handle that comes back to
  // this process is known as its own (IsAnotherProcess).
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, TRUE, ::GetCurrentProcessId());
  if (!process) return ::GetLastError();
  out->m_handle.Reset(reinterpret_cast<ProcessHandleTraits::Value>(process));
  out->m_id = ::GetCurrentProcessId();
  return kOk;
}

Process Process::FromHandleValue(std::uint32_t value) {
  Process process;
  process.m_handle.Reset(static_cast<ProcessHandleTraits::Value>(value));
  return process;
}

bool Process::IsAnotherProcess() const {
  HANDLE handle = AsHandle(m_handle.Get());
  if (!handle || handle == ::GetCurrentProcess()) return false;
  using GetProcessIdFunction = DWORD(WINAPI*)(HANDLE);
  if (auto getProcessId = win32::Lookup<GetProcessIdFunction>("kernel32.dll", "GetProcessId")) {
    if (DWORD id = getProcessId(handle)) return id != ::GetCurrentProcessId();
  }
  // A handle with the right to wait only (what a run hands its successor)
  // does not tell its process, nor does the system before XP SP1: any
  // handle that can be waited for counts.
  return ::WaitForSingleObject(handle, 0) != WAIT_FAILED;
}

Error Process::Wait(std::uint32_t milliseconds) const {
  return win32::WaitForObject(AsHandle(m_handle.Get()), milliseconds);
}

Error Process::GetExitCode(std::uint32_t* code) const {
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(AsHandle(m_handle.Get()), &exitCode)) return ::GetLastError();
  *code = exitCode;
  return kOk;
}

Error Process::Resume() const {
  if (!m_thread.IsValid()) return kOk;
  return ::ResumeThread(AsHandle(m_thread.Get())) == static_cast<DWORD>(-1) ? ::GetLastError()
                                                                            : kOk;
}

Error Process::Terminate(std::uint32_t exitCode) const {
  return ::TerminateProcess(AsHandle(m_handle.Get()), exitCode) ? kOk : ::GetLastError();
}

void AllowSetForegroundWindow(std::uint32_t processId) {
  using Allow = BOOL(WINAPI*)(DWORD);
  if (auto allow = win32::Lookup<Allow>("user32.dll", "AllowSetForegroundWindow")) allow(processId);
}

void ExitProcess(std::uint32_t code) {
  std::fflush(nullptr);
  ::ExitProcess(code);
}

}  // namespace os
