// Processes of the emulated machine: host executables started from Windows
// command lines. A process handle is a pidfd, which also lets a process that
// is not the parent wait for the end of another (the "/waitfordelete"
// hand-off). The child's full 32-bit exit code comes back through a result
// file, because a host exit status holds one byte.
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/host/machine.h"
#include "os/host/posix.h"
#include "os/system.h"
#include "os/text.h"

extern char** environ;

namespace os {
namespace {

using host::Machine;

struct Entry {
  pid_t pid = 0;  // our child; 0 for a handle to another process
  int pidfd = -1;
  std::string resultFile;
  bool reaped = false;
  bool suspended = false;
  bool terminated = false;
  std::uint32_t exitCode = kStillActive;
};

struct Table {
  std::mutex mutex;
  std::map<ProcessHandleTraits::Value, Entry> entries;
  std::set<int> inheritable;   // fds a child gets when handles are inherited
  std::vector<Entry> orphans;  // children whose handles were closed unreaped
  unsigned counter = 0;
};
Table& Processes() {
  static Table table;
  return table;
}

Error Fail(Error error) {
  SetLastError(error);
  return error;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool IsPidfd(int fd) {
  char link[64] = {};
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(path.c_str(), link, sizeof link - 1);
  return length > 0 &&
         std::string_view(link, static_cast<std::size_t>(length)) == "anon_inode:[pidfd]";
}

// The exit code a Windows program would report for a host status.
std::uint32_t CodeOfStatus(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return 1;
  switch (WTERMSIG(status)) {
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005;  // access violation
    case SIGFPE:
      return 0xC0000094;  // integer division by zero
    case SIGILL:
      return 0xC000001D;  // illegal instruction
    case SIGABRT:
      return 3;  // what abort() exits with
    default:
      return 0xC000013A;  // ended from outside
  }
}

// Reaps a child when it has ended; the result file wins over the status.
bool Reap(Entry* entry, bool block) {
  if (entry->reaped) return true;
  int status = 0;
  pid_t done;
  do done = ::waitpid(entry->pid, &status, block ? 0 : WNOHANG);
  while (done < 0 && errno == EINTR);
  if (done == 0) return false;
  entry->reaped = true;
  std::uint32_t code = done > 0 ? CodeOfStatus(status) : 1;
  std::string text;
  if (!entry->resultFile.empty() && host::ReadHostFile(entry->resultFile, &text) && !text.empty())
    code = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
  if (!entry->resultFile.empty()) ::unlink(entry->resultFile.c_str());
  if (!entry->terminated) entry->exitCode = code;
  return true;
}

void ReapOrphans(Table& table) {
  for (auto it = table.orphans.begin(); it != table.orphans.end();) {
    if (Reap(&*it, false))
      it = table.orphans.erase(it);
    else
      ++it;
  }
}

ProcessHandleTraits::Value Add(Table& table, const Entry& entry) {
  table.entries[entry.pidfd] = entry;
  return entry.pidfd;
}


bool HasExtension(std::string_view name) {
  std::size_t slash = name.find_last_of("\\/");
  std::size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

bool IsFile(const std::string& hostPath) {
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Finds the program file of a name as CreateProcess does: ".exe" appended
// when the name has none (host programs may also have no extension), and a
// bare name searched in the program's folder, the current folder, the system
// folders and the path.
bool FindProgram(const std::string& name, std::string* windowsPath, std::string* hostPath) {
  std::vector<std::string> names;
  if (!HasExtension(name)) names.push_back(name + ".exe");
  names.push_back(name);
  std::vector<std::string> folders;
  bool bare = name.find_first_of("\\/:") == std::string::npos;
  if (bare) {
    folders = {FolderOf(ModulePath()), Machine::Get().CurrentDirectory(), SystemDirectory(),
               WindowsDirectory()};
    std::string path;
    if (GetEnvironment("PATH", &path)) {
      std::size_t pos = 0;
      while (pos <= path.size()) {
        std::size_t end = path.find(';', pos);
        if (end == std::string::npos) end = path.size();
        if (end > pos) folders.push_back(path.substr(pos, end - pos));
        pos = end + 1;
      }
    }
  } else {
    folders.push_back("");
  }
  for (const std::string& folder : folders) {
    for (const std::string& candidate : names) {
      std::string full =
          folder.empty() ? candidate : folder + (folder.back() == '\\' ? "" : "\\") + candidate;
      Machine::HostPath resolved = Machine::Get().Resolve(full);
      if (resolved.valid && IsFile(resolved.path)) {
        *windowsPath = Machine::Get().WindowsPathOf(resolved.path);
        *hostPath = resolved.path;
        return true;
      }
    }
  }
  return false;
}

// The program and the tail of a command line: a quoted first token, or the
// shortest run of words that names an existing program.
bool LocateProgram(std::string_view line, std::string* windowsPath, std::string* hostPath,
                   std::string* tail) {
  std::string program, rest;
  SplitProgramName(line, &program, &rest);
  std::string_view text = line.substr(line.find_first_not_of(" \t") == std::string_view::npos
                                          ? line.size()
                                          : line.find_first_not_of(" \t"));
  if (!text.empty() && text.front() != '"') {
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
      if (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') continue;
      std::string candidate(text.substr(0, pos));
      if (FindProgram(candidate, windowsPath, hostPath)) {
        std::string_view after = text.substr(pos);
        while (!after.empty() && (after.front() == ' ' || after.front() == '\t'))
          after.remove_prefix(1);
        *tail = std::string(after);
        return true;
      }
    }
    return false;
  }
  *tail = rest;
  return FindProgram(program, windowsPath, hostPath);
}

Error CheckExecutable(const std::string& hostPath) {
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return host::ErrorFromErrno(errno);
  char magic[4] = {};
  ssize_t got = ::read(fd, magic, sizeof magic);
  ::close(fd);
  bool elf = got == 4 && std::memcmp(magic,
                                     "\x7f"
                                     "ELF",
                                     4) == 0;
  bool script = got >= 2 && magic[0] == '#' && magic[1] == '!';
  if (!elf && !script) return kErrorBadExeFormat;
  // Windows runs any program file; the host needs the execute bit, which a
  // program the machine wrote itself (a copy made by its bytes) lacks.
  if (::access(hostPath.c_str(), X_OK) != 0) {
    struct stat st;
    if (::stat(hostPath.c_str(), &st) != 0 || ::chmod(hostPath.c_str(), st.st_mode | S_IXUSR) != 0)
      return kErrorAccessDenied;
  }
  return kOk;
}

bool IsOurVariable(const char* entry) {
  for (const char* name :
       {"VORDA_CMDLINE=", "VORDA_RESULT_FILE=", "VORDA_MODULE_PATH=", "VORDA_CURRENT_DIRECTORY="})
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
  return false;
}

}  // namespace

void ProcessHandleTraits::Close(Value value) {
  Table& table = Processes();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(value);
  if (it == table.entries.end()) return;
  Entry entry = it->second;
  table.entries.erase(it);
  table.inheritable.erase(entry.pidfd);
  ::close(entry.pidfd);
  if (entry.pid && !Reap(&entry, false)) table.orphans.push_back(entry);
  ReapOrphans(table);
}

Error Process::Start(std::string_view commandLine, const StartOptions& options, Process* out) {
  *out = Process();
  std::string windowsPath, hostPath, tail;
  if (!options.applicationName.empty()) {
    // The named file and nothing else; the program's own view of its
    // command line still starts with its first token.
    Machine::HostPath resolved = Machine::Get().Resolve(options.applicationName);
    if (!resolved.valid || !IsFile(resolved.path)) return Fail(kErrorFileNotFound);
    windowsPath = Machine::Get().WindowsPathOf(resolved.path);
    hostPath = resolved.path;
    std::string program;
    SplitProgramName(commandLine, &program, &tail);
  } else if (!LocateProgram(commandLine, &windowsPath, &hostPath, &tail)) {
    return Fail(kErrorFileNotFound);
  }
  if (Error error = CheckExecutable(hostPath)) return Fail(error);

  Table& table = Processes();
  std::lock_guard lock(table.mutex);
  ReapOrphans(table);
  std::string resultFile = Machine::Get().StatePath("proc/" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(++table.counter) + ".result");
  ::unlink(resultFile.c_str());

  // Everything the child needs is built before the fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<std::string> args = SplitArguments(tail);
  args.insert(args.begin(), hostPath);
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry)
    if (!IsOurVariable(*entry)) env.emplace_back(*entry);
  env.push_back("VORDA_CMDLINE=" + tail);
  env.push_back("VORDA_RESULT_FILE=" + resultFile);
  env.push_back("VORDA_MODULE_PATH=" + windowsPath);
  env.push_back("VORDA_CURRENT_DIRECTORY=" + Machine::Get().CurrentDirectory());
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<int> closeInChild;
  if (!options.inheritHandles)
    closeInChild.assign(table.inheritable.begin(), table.inheritable.end());

  // A detached program has no console of ours: its standard streams go nowhere.
  int nowhere = options.detached ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (nowhere >= 0) ::close(nowhere);
    return Fail(host::ErrorFromErrno(errno));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    if (nowhere >= 0) ::close(nowhere);
    return Fail(kErrorNotEnoughMemory);
  }
  if (pid == 0) {
    for (int fd : closeInChild) ::close(fd);
    if (nowhere >= 0)
      for (int fd = 0; fd < 3; ++fd) ::dup2(nowhere, fd);
    if (options.belowNormalPriority) {
      int ignored = ::nice(4);
      (void)ignored;
    }
    if (options.suspended) ::raise(SIGSTOP);
    ::execve(argv[0], argv.data(), envp.data());
    int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  if (nowhere >= 0) ::close(nowhere);
  Entry entry;
  entry.pid = pid;
  entry.resultFile = resultFile;
  if (options.suspended) {
    int status = 0;
    while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    entry.suspended = true;
  } else {
    int error = 0;
    ssize_t got;
    do got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    if (got == sizeof error) {
      ::close(report[0]);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return Fail(error == ENOEXEC ? kErrorBadExeFormat : host::ErrorFromErrno(error));
    }
  }
  ::close(report[0]);
  entry.pidfd = PidfdOpen(pid);
  if (entry.pidfd < 0) {
    Error error = host::ErrorFromErrno(errno);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Fail(error);
  }
  out->m_handle.Reset(Add(table, entry));
  out->m_id = static_cast<std::uint32_t>(pid);
  return kOk;
}

// The emulated machine has no windows to bring forward.
void AllowSetForegroundWindow(std::uint32_t) {}

Error Process::OpenCurrentForWaiting(Process* out) {
  *out = Process();
  int fd = PidfdOpen(::getpid());
  if (fd < 0) return Fail(host::ErrorFromErrno(errno));
  ::fcntl(fd, F_SETFD, 0);  // inheritable
  Table& table = Processes();
  std::lock_guard lock(table.mutex);
  Entry entry;
  entry.pidfd = fd;
  table.inheritable.insert(fd);
  out->m_handle.Reset(Add(table, entry));
  out->m_id = static_cast<std::uint32_t>(::getpid());
  return kOk;
}

Process Process::FromHandleValue(std::uint32_t value) {
  Process process;
  int fd = static_cast<int>(value);
  if (value > 0x7FFFFFFF || !IsPidfd(fd)) return process;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // ours now; no grandchild gets it
  Table& table = Processes();
  std::lock_guard lock(table.mutex);
  if (table.entries.count(fd)) return process;
  Entry entry;
  entry.pidfd = fd;
  process.m_handle.Reset(Add(table, entry));
  return process;
}

bool Process::IsAnotherProcess() const {
  int fd = -1;
  {
    Table& table = Processes();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(m_handle.Get());
    if (it == table.entries.end()) return false;
    if (it->second.pid) return true;  // a child this process started
    fd = it->second.pidfd;
  }
  // The process a pidfd refers to ("Pid:" of its fdinfo; -1 once it ended).
  std::string info;
  if (!host::ReadHostFile("/proc/self/fdinfo/" + std::to_string(fd), &info)) return false;
  std::size_t at = info.find("\nPid:");
  if (at == std::string::npos) return false;
  long pid = std::strtol(info.c_str() + at + 5, nullptr, 10);
  return pid != static_cast<long>(::getpid());
}

Error Process::Wait(std::uint32_t milliseconds) const {
  int fd = -1;
  {
    Table& table = Processes();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(m_handle.Get());
    if (it == table.entries.end()) return Fail(kErrorInvalidHandle);
    if (it->second.reaped) return kOk;
    fd = it->second.pidfd;
  }
  std::uint64_t remaining = milliseconds;
  for (;;) {
    pollfd poller{fd, POLLIN, 0};
    int slice = milliseconds == 0xFFFFFFFF
                    ? -1
                    : static_cast<int>(remaining > 1000000 ? 1000000 : remaining);
    int ready = ::poll(&poller, 1, slice);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return Fail(kErrorInvalidHandle);
    if (ready == 0 && milliseconds != 0xFFFFFFFF) {
      remaining -= static_cast<std::uint64_t>(slice);
      if (remaining == 0) return Fail(kErrorWaitTimeout);
    }
  }
  Table& table = Processes();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(m_handle.Get());
  if (it != table.entries.end() && it->second.pid) Reap(&it->second, true);
  return kOk;
}

Error Process::GetExitCode(std::uint32_t* code) const {
  Table& table = Processes();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(m_handle.Get());
  if (it == table.entries.end()) return Fail(kErrorInvalidHandle);
  Entry& entry = it->second;
  if (!entry.pid) return Fail(kErrorAccessDenied);  // opened only to wait for it
  Reap(&entry, false);
  *code = entry.reaped ? entry.exitCode : kStillActive;
  return kOk;
}

Error Process::Resume() const {
  Table& table = Processes();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(m_handle.Get());
  if (it == table.entries.end()) return Fail(kErrorInvalidHandle);
  if (!it->second.pid) return Fail(kErrorAccessDenied);
  if (it->second.suspended && !it->second.reaped) ::kill(it->second.pid, SIGCONT);
  it->second.suspended = false;
  return kOk;
}

Error Process::Terminate(std::uint32_t exitCode) const {
  Table& table = Processes();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(m_handle.Get());
  if (it == table.entries.end()) return Fail(kErrorInvalidHandle);
  Entry& entry = it->second;
  if (!entry.pid) return Fail(kErrorAccessDenied);
  if (Reap(&entry, false)) return Fail(kErrorAccessDenied);  // it has ended already
  ::kill(entry.pid, SIGKILL);
  Reap(&entry, true);
  entry.terminated = true;
  entry.exitCode = exitCode;
  return kOk;
}

void ExitProcess(std::uint32_t code) {
  if (const char* file = std::getenv("VORDA_RESULT_FILE"); file && *file) {
    // Written beside and renamed, so the parent never reads half a number.
    std::string temp = std::string(file) + ".part";
    if (host::WriteHostFile(temp, std::to_string(code) + "\n")) ::rename(temp.c_str(), file);
  }
  int status = static_cast<int>(code & 0xFF);
  if (status == 0 && code != 0) status = 1;
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace os
