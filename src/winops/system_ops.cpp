/*
 * Starts helper programs, restarts Windows, switches process privileges and describes the machine
 * in the log. The system flags in TheSettings() choose the branches: the 9x line has no access
 * tokens, so privileges and account domains are handled on NT only. LogSystemInformation does more
 * than log: it also seeds the random generator, enables the restore and backup privileges and
 * initializes COM, so code that relies on these must run after it.
 */
#include "winops/system_ops.h"

#include <cstdio>
#include <cstdlib>

#include "log/setup_log.h"
#include "os/clock.h"
#include "os/process.h"
#include "os/restart.h"
#include "os/security.h"
#include "os/sync.h"
#include "os/system.h"
#include "os/text.h"
#include "settings/settings_record.h"

// The result tells only whether the program started. `exitCode` is written only after a successful
// start with `wait`, so callers should set it beforehand.
bool RunProcess(std::string_view commandLine, bool wait, bool hidden, std::uint32_t* exitCode,
                bool log, std::uint32_t waitMilliseconds) {
  std::string line(commandLine);
  // A password the run was given never reaches the log with the line.
  std::string logged = TheLog().MaskSecrets(line);
  if (log) LogConcat(kLogVrb, kLogSystem, "Executing:", logged);
  os::StartOptions options;
  options.hidden = hidden;
  os::Process process;
  os::Error error = os::Process::Start(line, options, &process);
  if (error == os::kOk && wait) {
    // Logged even when `log` is false. Whole seconds are shown: 300000 ms gives 300, 1500 ms gives
    // 1.
    if (process.Wait(waitMilliseconds) == os::kErrorWaitTimeout)
      LogMessage(kLogMin, kLogSystem, "ERROR:%s did not end within %u s, not waiting any longer",
                 logged.c_str(), waitMilliseconds / 1000);
    std::uint32_t code = 0;
    // Also reached after a timeout, so the caller then sees 259 together with a true result.
    if (exitCode && process.GetExitCode(&code) == os::kOk) *exitCode = code;
  }
  if (log) {
    // `error` comes from the start alone: "Executed:" also follows a wait that timed out, or no
    // wait at all.
    if (error == os::kOk)
      LogConcat(kLogVrb, kLogSystem, "Executed:", logged);
    else
      LogMessage(kLogMin, kLogSystem, "ERROR:Not executed:%s, code:0x%08X", logged.c_str(), error);
  }
  return error == os::kOk;
}

std::uint32_t EnablePrivilege(std::string_view name) {
  if (TheSettings().OsIs(OS_9X)) return 0;
  os::AccessToken token;
  os::Error error = os::AccessToken::OpenProcessToken(&token);
  if (error != os::kOk) return error;
  return token.SetPrivilege(name, true);
}

void RestartWindows() {
  const SGW32P& sg = TheSettings();
  LogMessage(kLogVrb, kLogSystem, "Restart windows");
  bool nt = sg.OsIs(OS_NT);
  os::AccessToken token;
  // NT refuses a shutdown request unless this privilege is enabled in the caller's token. On 9x
  // the token stays unopened.
  if (nt && os::AccessToken::OpenProcessToken(&token) == os::kOk)
    (void)token.SetPrivilege("SeShutdownPrivilege", true);
  if (!nt) {
    (void)os::ExitWindows(os::kExitReboot, 0);
  } else {
    std::string message = "vorda! Setup requires Windows to be restarted.";
    sg.LoadString(2818, &message);
    // NT 4 lacks the Ex function, which came with Windows 2000; majors 5 and 6 take the Ex route.
    bool exact4 = sg.m_osvi.major == 4;
    os::ShutdownFunction function = exact4 ? os::ShutdownFunction::kInitiateSystemShutdown
                                           : os::ShutdownFunction::kInitiateSystemShutdownEx;
    // Without the chosen function the restart happens through ExitWindows, with neither message
    // nor countdown.
    if (!os::HasShutdownFunction(function)) {
      (void)os::ExitWindows(os::kExitReboot, 0);
    } else if (exact4) {
      (void)os::InitiateSystemShutdown("", message, sg.m_dwRestartCountdown, false, true);
    } else {
      os::Error error = os::InitiateSystemShutdownEx("", message, sg.m_dwRestartCountdown, false, true,
                                                     0x80040002);
      if (error != os::kOk)
        LogMessage(kLogMin, kLogSystem, "pfnInitiateSystemShutdownEx returned 0x%08X", error);
    }
  }
  // A shutdown request returns while the countdown runs, so the privilege is switched off again
  // here. IsOpen covers a token that could not be opened.
  if (nt && token.IsOpen()) (void)token.SetPrivilege("SeShutdownPrivilege", false);
}

bool GetCurrentUserName(std::string* name, std::string* domain) {
  name->clear();
  domain->clear();
  bool read = os::GetUserName(name);
  if (TheSettings().OsIs(OS_NT)) {
    // Read into locals so that a failed lookup keeps the name from GetUserName. The return value
    // reflects that first read only, even when the token supplied the name; on 9x the domain stays
    // empty.
    std::string account, accountDomain;
    if (os::GetTokenAccount(&account, &accountDomain)) {
      *name = account;
      *domain = accountDomain;
    }
  }
  return read;
}

namespace {

// For 5.1, build 2600 and service pack word 0x0200 the line reads "Operating system: WindowsXP ver
// 5.1, build 2600, sp 2.0", followed by the bracketed service pack text, if there is one, and the
// flags.
std::string OperatingSystemLine(const SGW32P& sg) {
  const os::VersionInfo& v = sg.m_osvi;
  std::string line = "Operating system: ";
  char numbers[96];
  if (sg.OsIs(OS_9X) || v.platformId == os::kPlatformWin32Windows) {
    if (v.minor == 0) line += "Windows95";
    else if (v.minor == 10) line += "Windows98";
    else if (v.minor == 90) line += "WindowsMe";
    // On 9x the high word of the build number repeats the version, so it is masked off: 0x040A08AE
    // gives 2222.
    std::snprintf(numbers, sizeof numbers, " ver %d.%d, build %d", static_cast<int>(v.major),
                  static_cast<int>(v.minor), static_cast<int>(v.build & 0xFFFF));
  } else {
    // A version that matches no branch gets no name, only its numbers.
    if (v.major == 4) line += "WindowsNT";
    else if (v.major == 5 && v.minor == 0) line += "Windows2000";
    else if (v.major == 5 && v.minor == 1) line += "WindowsXP";
    else if (v.major == 5 && v.minor == 2) line += "Windows2003";
    else if (v.major == 6) line += "Windows Vista";
    std::snprintf(numbers, sizeof numbers, " ver %d.%d, build %d, sp %d.%d", static_cast<int>(v.major),
                  static_cast<int>(v.minor), static_cast<int>(v.build), sg.m_wServicePack >> 8,
                  sg.m_wServicePack & 0xFF);
  }
  line += numbers;
  if (!v.servicePack.empty()) line += " [" + v.servicePack + "]";
  if (sg.OsIs(OS_SERVER)) line += " SERVER";
  if (sg.OsIs(OS_IA64)) line += " IA64";
  if (sg.OsIs(OS_AMD64)) line += " AMD64";
  return line;
}

}  // namespace

void LogSystemInformation() {
  const SGW32P& sg = TheSettings();
  std::srand(os::TickCount());  // the generator the server choice draws from
  LogText(kLogNrm, kLogSystem, OperatingSystemLine(sg));
  os::MemoryStatus memory = os::GetMemoryStatus();
  // Bytes are shifted down to K before the cast, which keeps large sizes within an int: 4 GB
  // becomes 4194304.
  LogMessage(kLogNrm, kLogSystem, "Memory: %d%% load. Phys:%d/%dK free, Page:%d/%dK free, Virt:%d/%dK free",
             static_cast<int>(memory.loadPercent), static_cast<int>(memory.availPhys >> 10),
             static_cast<int>(memory.totalPhys >> 10), static_cast<int>(memory.availPageFile >> 10),
             static_cast<int>(memory.totalPageFile >> 10), static_cast<int>(memory.availVirtual >> 10),
             static_cast<int>(memory.totalVirtual >> 10));
  LogMessage(kLogVrb, kLogSystem, "Computer WinName: %s", sg.m_strComputerName.c_str());
  (void)EnablePrivilege("SeRestorePrivilege");
  (void)EnablePrivilege("SeBackupPrivilege");
  std::string name, domain;
  GetCurrentUserName(&name, &domain);
  // The built-in "NT AUTHORITY" domain is left out, so the system account appears by its name
  // alone.
  std::string user = !domain.empty() && !os::EqualsNoCase(domain, "NT AUTHORITY") ? domain + "\\" + name : name;
  LogMessage(kLogMin, kLogSystem, "Windows Net User: %s", user.c_str());
  // COM is set up per thread, so the shell's link objects need this call made on the thread that
  // uses them.
  os::InitializeCom();
}

namespace {

// The default of an unattended run's wait for a helper program: long enough
// for a helper that works, short enough that a hanging one does not keep the
// instance lock for good.
constexpr std::uint32_t kHelperWaitMilliseconds = 5 * 60 * 1000;

}  // namespace

std::uint32_t HelperWaitLimit() {
  const SGW32P& sg = TheSettings();
  // Both silent modes fall through to the bounded wait, 300000 ms by default.
  if (sg.m_dwUiMode != UI_SILENT && sg.m_dwUiMode != UI_VERYSILENT) return os::kInfinite;
#ifdef VORDA_TEST_HOOKS
  std::string value;
  // An empty variable counts as unset. Text that is no number yields 0, which makes RunProcess
  // give up at once on a helper still running.
  if (os::GetEnvironment("VORDA_TEST_HELPER_WAIT_MS", &value) && !value.empty())
    return static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
#endif
  return kHelperWaitMilliseconds;
}
