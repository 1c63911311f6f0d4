/*
 * Answers questions about the system, the process and the user through the A functions, and adds
 * small services such as UUID creation and COM start-up. Functions that older systems lack are
 * looked up at run time, with a fallback, an empty result, zero or false when they are missing.
 * The COM functions share thread-local flags, so starting and ending COM belong on the same
 * thread.
 */
#include "os/system.h"

#include <cstdlib>
#include <vector>

#include "os/win32/support.h"

#include <objbase.h>
#include <rpc.h>

namespace os {

using win32::Lookup;
using win32::Z;

VersionInfo GetVersion() {
  OSVERSIONINFOA info{};
  // The size has to be set before the call; it tells the system which form of the structure it is
  // to fill.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ::GetVersionExA(&info);
#pragma GCC diagnostic pop
  VersionInfo version;
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  version.build = info.dwBuildNumber;
  version.platformId = info.dwPlatformId;
  version.servicePack = info.szCSDVersion;
  return version;
}

// Expands %NAME% references. `limit` counts characters without the NUL, hence the extra byte in
// the buffer.
std::string ExpandEnvironment(std::string_view text, std::size_t limit) {
  std::string source = Z(text);
  std::vector<char> buffer(limit + 1);
  DWORD length = ::ExpandEnvironmentStringsA(source.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // With a limit of 10 the buffer has 11 bytes; a result that needs 15 is dropped, and the first
  // 10 characters of the unexpanded text are returned instead.
  if (length == 0 || length > buffer.size()) return source.substr(0, limit);
  return std::string(buffer.data());
}

bool GetEnvironment(std::string_view name, std::string* value) {
  std::string key = Z(name);
  // Without a buffer the call returns the size including the NUL, and the second call the length
  // without it: "abc" gives 4, then 3, and the resize drops the NUL. A variable that is set but
  // empty gives 1 here and so still counts as found.
  DWORD size = ::GetEnvironmentVariableA(key.c_str(), nullptr, 0);
  if (size == 0) return false;
  std::string result(size, '\0');
  DWORD length = ::GetEnvironmentVariableA(key.c_str(), result.data(), size);
  result.resize(length);
  if (value) *value = result;
  return true;
}

std::string SystemDirectory() {
  char buffer[MAX_PATH + 1] = {};
  UINT length = ::GetSystemDirectoryA(buffer, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
  // more is a failure just as 0 is.
  return length && length < MAX_PATH ? std::string(buffer, length) : std::string();
}

std::string WindowsDirectory() {
  char buffer[MAX_PATH + 1] = {};
  UINT length = ::GetWindowsDirectoryA(buffer, MAX_PATH);
  return length && length < MAX_PATH ? std::string(buffer, length) : std::string();
}

std::string SystemWow64Directory() {
  using Fn = UINT(WINAPI*)(LPSTR, UINT);
  auto fn = Lookup<Fn>("kernel32.dll", "GetSystemWow64DirectoryA");
  if (!fn) return {};
  char buffer[MAX_PATH + 1] = {};
  // On a 32-bit system the function may exist but fails with 0, which gives the same empty string
  // as a missing function.
  UINT length = fn(buffer, MAX_PATH);
  return length && length < MAX_PATH ? std::string(buffer, length) : std::string();
}

// True for a 32-bit process on 64-bit Windows; a missing function or a failed call reads as false.
bool IsWow64Process() {
  using Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto fn = Lookup<Fn>("kernel32.dll", "IsWow64Process");
  BOOL wow64 = FALSE;
  return fn && fn(::GetCurrentProcess(), &wow64) && wow64;
}

std::uint16_t NativeProcessorArchitecture() {
  using Fn = void(WINAPI*)(LPSYSTEM_INFO);
  SYSTEM_INFO info{};
  // Under WOW64 GetSystemInfo describes the emulated 32-bit processor, so the native query is
  // preferred where it exists.
  if (auto fn = Lookup<Fn>("kernel32.dll", "GetNativeSystemInfo"))
    fn(&info);
  else
    ::GetSystemInfo(&info);
  return info.wProcessorArchitecture;
}

std::string ModulePath() {
  char buffer[MAX_PATH + 1] = {};
  DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, length);
}

std::string CommandLineArguments() {
  // For a line such as "C:\My App\a.exe" /x 1, with the quotes, the result is /x 1. The blank
  // inside the quotes does not end the program name.
  const char* line = ::GetCommandLineA();
  // Skip the program name the way the system's own parser does.
  if (*line == '"') {
    ++line;
    while (*line && *line != '"') ++line;
    // A missing closing quote leaves the pointer on the NUL, and the result is empty.
    if (*line == '"') ++line;
  } else {
    while (*line && *line != ' ' && *line != '\t') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

std::string ComputerName() {
  char buffer[MAX_COMPUTERNAME_LENGTH + 2] = {};
  DWORD size = sizeof buffer;
  // `size` goes in as the buffer's capacity and comes back as the name's length without the NUL.
  return ::GetComputerNameA(buffer, &size) ? std::string(buffer, size) : std::string();
}

std::uint16_t UserDefaultLanguage() { return ::GetUserDefaultLangID(); }

bool GetUserName(std::string* name) {
  char buffer[257] = {};
  DWORD size = 256;
  if (!::GetUserNameA(buffer, &size)) return false;
  *name = buffer;
  return true;
}

bool GetTokenAccount(std::string* name, std::string* domain) {
  HANDLE token = nullptr;
  // The thread's own token comes first, so an impersonating thread reports the account it acts
  // for; without one the process token is used. TRUE has the access check made against the
  // process's identity instead of the impersonated one.
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  std::vector<unsigned char> buffer(256);
  DWORD needed = 0;
  bool ok = ::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
  // 256 bytes are a first try; when they are too few the call reports the size needed and is
  // repeated once with that.
  if (!ok && needed > buffer.size()) {
    buffer.resize(needed);
    ok = ::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
  }
  ::CloseHandle(token);
  if (!ok) return false;
  // The SID this structure points to lies in the same buffer, so the buffer has to stay alive and
  // unresized until the account lookup is done.
  auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
  char account[256] = {}, accountDomain[256] = {};
  DWORD accountSize = sizeof account, domainSize = sizeof accountDomain;
  SID_NAME_USE use;
  if (!::LookupAccountSidA(nullptr, user->User.Sid, account, &accountSize, accountDomain, &domainSize, &use))
    return false;
  *name = account;
  *domain = accountDomain;
  return true;
}

MemoryStatus GetMemoryStatus() {
  MemoryStatus status;
  using Fn = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
  // The extended call reports 64-bit sizes, which the older one cannot do in a 32-bit process; the
  // older one serves only when this is missing or fails.
  if (auto fn = Lookup<Fn>("kernel32.dll", "GlobalMemoryStatusEx")) {
    MEMORYSTATUSEX ex{};
    ex.dwLength = sizeof ex;
    if (fn(&ex)) {
      status.loadPercent = ex.dwMemoryLoad;
      status.totalPhys = ex.ullTotalPhys;
      status.availPhys = ex.ullAvailPhys;
      status.totalPageFile = ex.ullTotalPageFile;
      status.availPageFile = ex.ullAvailPageFile;
      status.totalVirtual = ex.ullTotalVirtual;
      status.availVirtual = ex.ullAvailVirtual;
      return status;
    }
  }
  MEMORYSTATUS basic{};
  basic.dwLength = sizeof basic;
  ::GlobalMemoryStatus(&basic);
  status.loadPercent = basic.dwMemoryLoad;
  status.totalPhys = basic.dwTotalPhys;
  status.availPhys = basic.dwAvailPhys;
  status.totalPageFile = basic.dwTotalPageFile;
  status.availPageFile = basic.dwAvailPageFile;
  status.totalVirtual = basic.dwTotalVirtual;
  status.availVirtual = basic.dwAvailVirtual;
  return status;
}

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

std::uint32_t CurrentSessionId() {
  using ToSession = BOOL(WINAPI*)(DWORD, DWORD*);
  DWORD session = 0;
  auto toSession = win32::Lookup<ToSession>("kernel32.dll", "ProcessIdToSessionId");
  // A missing function or a failed call gives 0, which a caller cannot tell from the real session
  // 0.
  if (!toSession || !toSession(::GetCurrentProcessId(), &session)) return 0;
  return session;
}

bool SystemErrorText(std::uint32_t code, std::uint16_t language, std::string* text) {
  char* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the last
  // pointer, which is why the address of `buffer` is passed as a string; LocalFree has to release
  // it. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are given.
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, language, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  if (length == 0 || !buffer) return false;
  *text = std::string(buffer, length);
  ::LocalFree(buffer);
  return true;
}

Error CreateUuid(std::string* text) {
  UUID uuid;
  RPC_STATUS status = ::UuidCreate(&uuid);
  // A local-only UUID is unique on this computer only. It is still written to `text`, but its
  // nonzero status is returned.
  if (status == RPC_S_OK || status == RPC_S_UUID_LOCAL_ONLY) {
    RPC_CSTR string = nullptr;
    if (::UuidToStringA(&uuid, &string) == RPC_S_OK) {
      *text = reinterpret_cast<char*>(string);
      ::RpcStringFreeA(&string);
    }
  }
  return static_cast<Error>(status);
}


namespace {
thread_local bool t_comWanted = false;
// Whether this thread has a successful CoInitialize that UninitializeCom must balance.
thread_local bool t_comReady = false;
}  // namespace

void InitializeCom() { t_comWanted = true; }

// Starts COM on the calling thread at the first call and reuses it afterwards. A failed attempt is
// not remembered, so the next call tries again.
bool EnsureCom() {
  if (!t_comReady) t_comReady = SUCCEEDED(::CoInitialize(nullptr));
  return t_comReady;
}

void UninitializeCom() {
  // CoUninitialize has to match a successful CoInitialize on the same thread, so it is skipped
  // when EnsureCom did not succeed here.
  if (t_comReady) ::CoUninitialize();
  t_comReady = false;
  t_comWanted = false;
}

// Applies to the whole process: failing calls return their error instead of stopping at a system
// message box.
void SuppressErrorBoxes() { ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

}  // namespace os
