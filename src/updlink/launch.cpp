#include "updlink/launch.h"

#include <cstdlib>
#include <set>
#include <vector>

#include "os/clock.h"
#include "os/ini.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/security.h"
#include "os/service.h"
#include "os/sync.h"
#include "os/system.h"
#include "os/text.h"
#include "pkg/file_stream.h"
#include "pkg/full_package.h"
#include "pkg/signature.h"
#include "updlink/program_folder.h"

namespace updlink {
namespace {

constexpr char kSetupPackage[] = "setup_ed_std";
constexpr std::uint32_t kCopyLifetime = 18000;  // seconds: five hours
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ULL;

// Index 0 is the shared copy; the others get at least two digits, so 7 gives "vorda07.setup". The
// names are lower case, which the lookup in FindFreeSetupCopyName relies on.
std::string CopyName(int index) {
  if (index == 0) return "vorda.setup";
  char name[32];
  std::snprintf(name, sizeof name, "vorda%02d.setup", index);
  return name;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

void SetExit(std::uint32_t* exitCode, std::uint32_t value) {
  if (exitCode) *exitCode = value;
}

// The age of a file by the time it was made: a copy keeps the write time of
// the file it was copied from, so that time says nothing about the copy.
bool IsOlderThanLifetime(const std::string& path) {
  os::Error error;
  os::File file = os::File::Open(path, os::FileAccess::kRead, os::FileDisposition::kOpenExisting,
                                 os::kShareAll, &error);
  std::uint64_t creation = 0;
  // A file that cannot be opened or dated counts as young, so the caller leaves it alone.
  if (!file.IsOpen() || file.GetTimes(&creation, nullptr, nullptr) != os::kOk ||
      creation < kFileTimeOf1970)
    return false;
  // File times count 100-nanosecond steps from 1601, so the offset to 1970 is taken off and the
  // rest divided by ten million to give seconds.
  std::uint64_t made = (creation - kFileTimeOf1970) / 10000000ULL;
  std::uint64_t now = os::TimeNow();
  // The first test keeps the unsigned subtraction from wrapping when the creation time lies in the
  // future. An age of exactly 18000 seconds is still within the lifetime; 18001 is past it.
  return now > made && now - made > kCopyLifetime;
}

// Copies a program into the private copy made for it, through the handle
// that made it: nobody else writes there, and the copy's times are its own.
os::Error CopyInto(const std::string& source, os::File* target) {
  os::Error error;
  os::File in = os::File::Open(source, os::FileAccess::kRead, os::FileDisposition::kOpenExisting,
                               os::kShareRead, &error);
  // A failed open must not come back as success, so a missing error code is replaced by "file not
  // found".
  if (!in.IsOpen()) return error ? error : os::kErrorFileNotFound;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    std::uint32_t got = 0, written = 0;
    if (os::Error read = in.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got))
      return read;
    if (got == 0) break;
    if (os::Error write = target->Write(buffer.data(), got, &written)) return write;
    // A short write without an error is reported as a full disk, since the copy would be
    // incomplete.
    if (written != got) return os::kErrorDiskFull;
  }
  return target->Flush();
}

std::string SetupIni(const std::string& setupFolder) { return setupFolder + "\\setup.ini"; }

// Sends the start to the service and turns its answer into this library's results. A well-formed
// reply supplies both the returned result and the exit code. A reply of the wrong form, or one
// longer than the 64 bytes asked for, gives kBadServiceReply and leaves exitCode untouched; other
// pipe errors go out through exitCode with kLaunchFailed.
Result Delegate(const std::string& program, const std::string& commandText,
                const std::string& ownCopy, std::uint32_t* exitCode, const RunSettings& settings) {
  ServiceRequest request{program, commandText, os::CurrentSessionId()};
  std::string message, reply;
  if (!BuildServiceMessage(request, &message)) {
    SetExit(exitCode, kCommandTooLong);
    return kLaunchFailed;
  }
  // The time-out bounds the wait for the service to take the call; setup
  // then runs as long as it needs before the service answers.
  os::Error error = os::CallNamedPipe(kServicePipe, message, 64, &reply, settings.serviceTimeout);
  // The service removes the copy it made; one it left in a folder the
  // caller may not change stays, refused at once.
  if (!ownCopy.empty()) DeleteWithRetry(ownCopy);
  std::uint32_t result = 0, code = 0;
  if (error == os::kOk && ParseServiceReply(reply, &result, &code)) {
    SetExit(exitCode, code);
    return result;
  }
  if (error == os::kOk || error == os::kErrorMoreData) return kBadServiceReply;
  SetExit(exitCode, error);
  return kLaunchFailed;
}

}  // namespace

os::Error DeleteWithRetry(const std::string& path, bool justRan, int* attempts) {
  os::Error error = os::kOk;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt) os::Sleep(200);
    if (attempts) *attempts = attempt + 1;
    error = os::DeleteFile(path);
    if (error == os::kOk || error == os::kErrorFileNotFound || error == os::kErrorPathNotFound)
      return os::kOk;
    // A refusal stays a refusal, but for a program that has just ended,
    // whose file the system may hold a moment longer.
    if (error == os::kErrorAccessDenied && !justRan) break;
  }
  return error;
}

// Every failed query counts as "not an administrator", so doubt leads towards delegation rather
// than a direct start.
bool IsUserAdmin() {
#ifdef VORDA_TEST_HOOKS
  // Test builds only: under Wine the user is always an elevated
  // administrator, and the delegation to the service must be shown anyway.
  std::string value;
  if (os::GetEnvironment("VORDA_TEST_NOT_ADMIN", &value) && value == "1") return false;
#endif
  os::VersionInfo version = os::GetVersion();
  if (version.platformId != os::kPlatformWin32Nt) return true;
  os::AccessToken token;
  if (os::AccessToken::OpenProcessToken(&token) != os::kOk) return false;
  // From version 6 on, an administrator may run with a limited token, so elevation is required as
  // well as membership.
  if (version.major >= 6) {
    bool elevated = false;
    if (token.IsElevated(&elevated) != os::kOk || !elevated) return false;
  }
  bool member = false;
  return token.HasGroup(os::AdministratorsSid(), &member) == os::kOk && member;
}

// A service that cannot be queried, or is in a state other than running, means a direct start.
bool WouldDelegate(bool noService) {
  if (noService || os::GetVersion().platformId != os::kPlatformWin32Nt || IsUserAdmin())
    return false;
  std::uint32_t state = 0;
  return os::QueryServiceState(kServiceName, &state) == os::kOk && state == os::kServiceRunning;
}

// The directory listing only saves attempts; what reserves a name is the exclusive creation below.
// If another process takes a name after the listing, creation fails and the loop goes on to the
// next index.
bool FindFreeSetupCopyName(const std::string& setupFolder, bool checkOnly, std::string* path,
                           os::File* file) {
  path->clear();
  *file = os::File();
  std::vector<os::FindData> entries;
  std::set<std::string> existing;
  if (os::FindFiles(setupFolder + "\\vorda*.setup", &entries) == os::kOk)
    for (const os::FindData& entry : entries) existing.insert(os::ToLower(entry.name));
  // All hundred names are looked at, so that every stale copy goes.
  for (int index = 0; index < 100; ++index) {
    std::string name = CopyName(index), candidate = setupFolder + "\\" + name;
    bool exists = existing.count(name) != 0;
    // A stale copy that cannot be deleted, for instance because it is still running, keeps its
    // name occupied.
    if (exists && IsOlderThanLifetime(candidate) && os::DeleteFile(candidate) == os::kOk)
      exists = false;
    // Once a name is found the loop continues only for the deletions above.
    if (!path->empty() || exists) continue;
    if (checkOnly) {
      if (!os::PathExists(candidate)) *path = candidate;
      continue;
    }
    os::Error error;
    os::File made = os::File::Open(candidate, os::FileAccess::kWrite,
                                   os::FileDisposition::kCreateNew, os::kShareNone, &error);
    if (made.IsOpen()) {
      *path = candidate;
      *file = std::move(made);
    }
  }
  return !path->empty();
}

Result RebuildSetupOvr(const std::string& programFolder) {
  std::string setupFolder = programFolder + "\\setup", ovr = setupFolder + "\\setup.ovr";
  std::vector<os::FindData> packages;
  std::string pattern = setupFolder + "\\" + kSetupPackage + "-*.vpu", newest;
  unsigned long highest = 0;
  if (os::FindFiles(pattern, &packages) == os::kOk) {
    for (const os::FindData& package : packages) {
      // sizeof counts the terminator, which here stands for the dash: 12 characters plus 1 skips
      // "setup_ed_std-" and leaves the version digits.
      std::string digits = package.name.substr(sizeof kSetupPackage);
      unsigned long version = std::strtoul(digits.c_str(), nullptr, 16);
      // The version is hexadecimal and parsing stops at the dot: "1a.vpu" gives 26, which beats
      // "19.vpu" with 25. The test for an empty name lets a package with version 0 be chosen too.
      if (newest.empty() || version > highest) {
        newest = setupFolder + "\\" + package.name;
        highest = version;
      }
    }
  }
  if (newest.empty()) return kBrokenPackage;
  pkg::PackageContent content;
  if (pkg::LoadFullPackage(newest, &content, nullptr) != 0) return kBrokenPackage;
  // Written beside it first: the setup program in place is replaced only by
  // one that verifies.
  std::string temporary;
  // The temporary file is in the setup folder itself, so the final move stays on one volume.
  if (os::GetTempFileName(setupFolder, "ovr", &temporary) != os::kOk) return kBrokenPackage;
  pkg::FileStream stream;
  bool written =
      stream.Create(temporary) == 0 && stream.Write(content.Data(), content.Length(), nullptr);
  // Closed before the check, so that verification and the move work on the finished file.
  stream.Close();
  if (!written || pkg::DSA_FileVerify(temporary, pkg::SIGCHECK_DSA, nullptr) != 0 ||
      os::MoveFileEx(temporary, ovr, os::kMoveReplaceExisting) != os::kOk) {
    DeleteWithRetry(temporary);
    return kBrokenPackage;
  }
  return kOk;
}

namespace {

// Removes "UpdateSummary"/"LastError" before a start; false when it is
// still there.
bool ClearLastError(const std::string& ini) {
  if (os::WriteProfileString(ini, "UpdateSummary", "LastError", std::nullopt)) return true;
  for (const std::string& key : os::GetProfileKeys(ini, "UpdateSummary"))
    if (os::EqualsNoCase(key, "LastError")) return false;
  return true;
}

}  // namespace

Result StartSetupProcess(const std::string& program, const RunRequest& request, bool detached,
                         std::uint32_t* exitCode, const RunSettings& settings) {
  std::string setupFolder = FolderOf(program), oem, serviceSwitches;
  bool delegate = WouldDelegate(request.noService) &&
                  ServiceSwitchesFor(request.command, &serviceSwitches, &oem);
  if (!os::PathExists(program)) {
    SetExit(exitCode, os::kErrorFileNotFound);
    return kLaunchFailed;
  }

  std::string start = program, ownCopy;
  if (request.privateCopy) {
    std::uint8_t signature[pkg::kSignatureSize];
    std::string shared = setupFolder + "\\vorda.setup";
    if (pkg::DSA_FileGetSig(program, signature, nullptr, nullptr) == 0 &&
        pkg::DSA_FileVerifyWithSigCompare(shared, signature, pkg::SIGCHECK_DSA, nullptr) == 0) {
      start = shared;
    } else {
      os::File file;
      if (!FindFreeSetupCopyName(setupFolder, delegate, &ownCopy, &file)) {
        SetExit(exitCode, kNoFreeCopyName);
        return kLaunchFailed;
      }
      if (!delegate) {
        os::Error error = CopyInto(program, &file);
        file.Close();
        if (error) {
          DeleteWithRetry(ownCopy);
          SetExit(exitCode, error);
          return kLaunchFailed;
        }
      }
      start = ownCopy;
      // "vorda.setup" is the shared copy: it stays for the starts to come.
      if (os::EqualsNoCase(ownCopy, shared)) ownCopy.clear();
    }
  }
  if (delegate)
    return Delegate(start, "\"" + start + "\" " + serviceSwitches, ownCopy, exitCode, settings);
  std::string text = "\"" + start + "\"" + (request.command.empty() ? "" : " " + request.command);

  if (pkg::Result verified = pkg::DSA_FileVerify(start, pkg::SIGCHECK_DSA, nullptr)) {
    DeleteWithRetry(start);
    SetExit(exitCode, verified);
    return kLaunchFailed;
  }
  // "LastError" is setup's own result only when this run wrote it: not
  // when it was kept for setup, nor when it could not be removed (a
  // setup.ini this user may not write, which setup then cannot write
  // either).
  std::string ini = SetupIni(setupFolder);
  bool lastErrorIsThisRuns = !request.keepLastError && ClearLastError(ini);
  os::VersionInfo version = os::GetVersion();
  os::StartOptions options;
  options.suspended = true;
  options.inheritHandles = true;
  options.belowNormalPriority = version.platformId == os::kPlatformWin32Nt && version.major >= 5;
  options.detached = detached;
  options.applicationName = start;
  os::Process process;
  if (os::Error error = os::Process::Start(text, options, &process)) {
    if (!ownCopy.empty()) DeleteWithRetry(ownCopy);
    SetExit(exitCode, error);
    return kLaunchFailed;
  }
  os::AllowSetForegroundWindow(process.Id());
  process.Resume();
  if (request.noWait) return kOk;
  std::uint32_t code = 0;
  os::Error error = process.Wait(os::kInfinite);
  if (!error) error = process.GetExitCode(&code);
  process.Close();
  if (!ownCopy.empty()) DeleteWithRetry(ownCopy, true);
  if (error) {
    SetExit(exitCode, error);
    return kLaunchFailed;
  }
  // A run that ends with 1 may have left its real result in setup.ini.
  if (code == 1 && lastErrorIsThisRuns)
    code = static_cast<std::uint32_t>(os::GetProfileInt(ini, "UpdateSummary", "LastError", 1));
  SetExit(exitCode, code);
  return kOk;
}

// Without a program folder or a usable setup program it returns before exitCode is written, so
// callers should initialise that variable.
Result RunSetupProgram(const RunRequest& request, std::uint32_t* exitCode,
                       const RunSettings& settings) {
  std::string folder, ovr;
  if (!FindProgramFolder(request.oem, &folder) || !SetupPath(folder, "setup.ovr", &ovr))
    return kNoProgramFolder;
  // Any verification failure, a missing file included, leads to a rebuild; success there means the
  // new file has already been verified.
  pkg::Result verified = pkg::DSA_FileVerify(ovr, pkg::SIGCHECK_DSA, nullptr);
  if (verified != 0 && RebuildSetupOvr(folder) != kOk) {
    // A setup program whose signature fails is never started, nor kept.
    if (verified == pkg::ERR_BAD_SIGNATURE) DeleteWithRetry(ovr);
    return kBrokenPackage;
  }
  return StartSetupProcess(ovr, request, true, exitCode, settings);
}

}  // namespace updlink
