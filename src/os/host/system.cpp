#include "os/system.h"

#include <sys/random.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "os/host/impersonation.h"
#include "os/host/machine.h"
#include "os/host/posix.h"
#include "os/text.h"

namespace os {
namespace {

const host::MachineSettings& Settings() { return host::Machine::Get().Settings(); }

// The arguments of this process as the system passed them.
std::string ProcessCommandTail() {
  // A variable that is set but empty counts here and gives an empty line, whereas ModulePath
  // passes over an empty one.
  if (const char* line = std::getenv("VORDA_CMDLINE")) return line;
  std::string raw;
  if (!host::ReadHostFile("/proc/self/cmdline", &raw)) return {};
  std::string tail;
  std::size_t pos = raw.find('\0');  // skip the program itself
  bool first = true;
  // Each argument ends in a NUL, so the last NUL has nothing after it and stops the loop:
  // "setup\0/S\0a b\0" yields /S "a b".
  while (pos != std::string::npos && pos + 1 < raw.size()) {
    std::size_t end = raw.find('\0', pos + 1);
    std::string arg = raw.substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
    if (!first) tail += ' ';
    first = false;
    // The quoting a Windows shell would use, so the line splits back the same.
    if (arg.empty() || arg.find_first_of(" \t") != std::string::npos)
      tail += '"' + arg + '"';
    else
      tail += arg;
    pos = end;
  }
  return tail;
}

}  // namespace

VersionInfo GetVersion() { return Settings().version; }

// Looks in the emulated environment, not in that of the host process; value may be null to test
// only whether the name exists.
bool GetEnvironment(std::string_view name, std::string* value) {
  const auto& env = Settings().environment;
  auto it = env.find(std::string(name));
  if (it == env.end()) return false;
  if (value) *value = it->second;
  return true;
}

std::string ExpandEnvironment(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '%') {
      out += text[pos++];
      continue;
    }
    std::size_t close = text.find('%', pos + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    std::string value;
    // A value goes to the output without being scanned again, so percent signs inside it stay.
    // "%%" has no name between its signs and is copied as it is.
    if (close > pos + 1 && GetEnvironment(text.substr(pos + 1, close - pos - 1), &value)) {
      out += value;
      pos = close + 1;
    } else {
      // An unknown name is copied with both percent signs.
      out.append(text.substr(pos, close + 1 - pos));
      pos = close + 1;
    }
  }
  // The limit applies to the expanded text and counts bytes, not the length of the input.
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string WindowsDirectory() { return Settings().windowsFolder; }

std::string SystemDirectory() {
  return Settings().windowsFolder + (Settings().IsNt() ? "\\system32" : "\\SYSTEM");
}

std::string SystemWow64Directory() {
  if (!Settings().Is64Bit()) return {};
  return Settings().windowsFolder + "\\SysWOW64";
}

// The program counts as 32-bit, so it runs under WOW64 exactly when the emulated machine is
// 64-bit.
bool IsWow64Process() { return Settings().Is64Bit(); }

std::uint16_t NativeProcessorArchitecture() { return Settings().architecture; }

std::string ModulePath() {
  if (const char* path = std::getenv("VORDA_MODULE_PATH"); path && *path) return path;
  char buffer[PATH_MAX + 1];
  ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0) return {};
  // readlink adds no terminating NUL, so the length it returned has to bound the path.
  return host::Machine::Get().WindowsPathOf(std::string_view(buffer, static_cast<std::size_t>(length)));
}

std::string CommandLineArguments() { return ProcessCommandTail(); }

std::string ComputerName() { return Settings().computerName; }

std::uint16_t UserDefaultLanguage() { return Settings().language; }

// A thread that impersonates another account answers with that account, as
// the thread's token does on Windows.
bool GetUserName(std::string* name) {
  const host::ThreadAccount* impersonated = host::ThreadImpersonation();
  *name = impersonated ? impersonated->user : Settings().userName;
  return true;
}

bool GetTokenAccount(std::string* name, std::string* domain) {
  if (!Settings().IsNt()) return false;
  const host::ThreadAccount* impersonated = host::ThreadImpersonation();
  *name = impersonated ? impersonated->user : Settings().userName;
  *domain = impersonated ? impersonated->domain : Settings().userDomain;
  return true;
}

MemoryStatus GetMemoryStatus() {
  MemoryStatus status;
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return status;
  std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  status.totalPhys = info.totalram * unit;
  status.availPhys = info.freeram * unit;
  status.totalPageFile = (info.totalram + info.totalswap) * unit;
  status.availPageFile = (info.freeram + info.freeswap) * unit;
  status.totalVirtual = 0x7FFE0000ull;  // a 32-bit program's address space
  status.availVirtual = 0x7F000000ull;
  // With 8 GB in total and 2 GB free this gives 100 - 25 = 75. The test keeps a total of zero from
  // being a divisor.
  if (status.totalPhys)
    status.loadPercent =
        static_cast<std::uint32_t>(100 - status.availPhys * 100 / status.totalPhys);
  return status;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// Session 1 has to agree with the "session1" prefix that sync.cpp gives the lock files of local
// names from version 6 on.
std::uint32_t CurrentSessionId() {
  // From Vista on services keep session 0 to themselves.
  return Settings().IsNt() && Settings().version.major >= 6 ? 1 : 0;
}

void SuppressErrorBoxes() {}

void InitializeCom() {}
bool EnsureCom() { return true; }
void UninitializeCom() {}

bool SystemErrorText(std::uint32_t code, std::uint16_t language, std::string* text) {
  // The emulated system speaks English only, and knows the codes setup meets.
  if (language != 0x0400 && language != 1033 && language != 0) return false;
  static const struct {
    std::uint32_t code;
    const char* text;
  } kTexts[] = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough storage is available to process this command."},
      {13, "The data is invalid."},
      {32, "The process cannot access the file because it is being used by another process."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {112, "There is not enough space on the disk."},
      {122, "The data area passed to a system call is too small."},
      {145, "The directory is not empty."},
      {182, "The operating system cannot run %1."},
      {183, "Cannot create a file when that file already exists."},
      {1223, "The operation was canceled by the user."},
      {1460, "This operation returned because the timeout period expired."},
  };
  // The text gets a CR LF at its end, as Windows messages have, and the %1 in the text of 182 is
  // handed over unfilled.
  for (const auto& row : kTexts) {
    if (row.code == code) {
      *text = std::string(row.text) + "\r\n";
      return true;
    }
  }
  return false;
}

Error CreateUuid(std::string* text) {
  unsigned char b[16];
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return 1739;
  // Keeps the low four bits and puts the version above them: 0xAB becomes 0x4B. The next line sets
  // the variant in the top two bits, so 0xFF becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // a random (version 4) UUID
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // Room for 32 hex digits, 4 hyphens and the closing NUL.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  *text = out;
  return kOk;
}


}  // namespace os
