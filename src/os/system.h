// Facts about the (real or emulated) Windows machine and the running program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

inline constexpr std::uint32_t kPlatformWin32Windows = 1;  // the 9x line
inline constexpr std::uint32_t kPlatformWin32Nt = 2;       // the NT line

// The system's version record (OSVERSIONINFOA).
struct VersionInfo {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t platformId = 0;
  std::string servicePack;  // the CSD text, at most 127 characters
};
VersionInfo GetVersion();

// ExpandEnvironmentStringsA: "%NAME%" of a defined variable becomes its value,
// anything else stays as written. At most `limit` characters come back.
std::string ExpandEnvironment(std::string_view text, std::size_t limit = 32767);
// The value of one environment variable; false when it is not defined.
bool GetEnvironment(std::string_view name, std::string* value);

std::string SystemDirectory();   // GetSystemDirectoryA
std::string WindowsDirectory();  // GetWindowsDirectoryA
// GetSystemWow64DirectoryA looked up at run time; empty when the function is
// missing or reports nothing (32-bit Windows).
std::string SystemWow64Directory();

// IsWow64Process looked up at run time; false when missing.
bool IsWow64Process();
// GetNativeSystemInfo's processor architecture (0 x86, 6 IA64, 9 AMD64).
std::uint16_t NativeProcessorArchitecture();

std::string ModulePath();             // full path of the running program
std::string CommandLineArguments();   // the command line without the program name
std::string ComputerName();           // GetComputerNameA
std::uint16_t UserDefaultLanguage();  // GetUserDefaultLangID

// The user name of the calling thread, and where the system knows it, the
// account and domain of its token. False when the name cannot be read.
bool GetUserName(std::string* name);
bool GetTokenAccount(std::string* name, std::string* domain);

struct MemoryStatus {
  std::uint32_t loadPercent = 0;
  std::uint64_t totalPhys = 0, availPhys = 0;
  std::uint64_t totalPageFile = 0, availPageFile = 0;
  std::uint64_t totalVirtual = 0, availVirtual = 0;
};
MemoryStatus GetMemoryStatus();

// The low word of the current process id, and the process id itself.
std::uint32_t CurrentProcessId();
// The terminal-services session this process runs in (ProcessIdToSessionId,
// looked up by name); 0 when the system cannot tell. On the emulated machine
// the user works in session 1 from Vista on, in session 0 before.
std::uint32_t CurrentSessionId();

// The system's message text for an error code in a language (0x0400 the
// user's default), as FormatMessageA gives it; false when it has none.
bool SystemErrorText(std::uint32_t code, std::uint16_t language, std::string* text);

// A new UUID in its text form (lower-case 8-4-4-4-12) and the system's
// status: 0, or 1824 (made from local data only), or 1739 (no address to
// make one from; `text` stays empty).
Error CreateUuid(std::string* text);

// CoInitialize / CoUninitialize of the calling thread (nothing on the host).
// The library is loaded when the first COM object is wanted: InitializeCom
// marks the thread, EnsureCom does the work, so a run that needs no COM
// object never pays for starting it.
void InitializeCom();
bool EnsureCom();
void UninitializeCom();

// Sets the error mode so that the system shows no critical-error or
// file-open-error boxes.
void SuppressErrorBoxes();

}  // namespace os
