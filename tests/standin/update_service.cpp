// A stand-in for the product's update service in the interface library's
// tests: a real service program under Wine (registered with the service
// manager), a process serving the host form of the pipe on the emulated
// machine. It keeps the contract of docs/update-service.md: it runs only the
// product's setup program from the product's setup folder (or a private copy
// of it there), verified by its signature, with only the switches the
// library's service-allowed exports build and only very silent, only when
// nobody but the administrators can change the setup folder, the program,
// admin.ini and setup.ini, and takes the caller's session from the pipe,
// never from the message. It removes the private copies it made.
//
//   update_service LOG
//
// LOG gets one line per request ("session=... claimed=... program=...
// command=... result=0x... exit=0x...", and "reason=..." for a refusal the
// result does not tell), and LOG.ready appears once the pipe is served.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/file.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/security.h"
#include "os/service.h"
#include "os/sync.h"
#include "os/text.h"
#include "pkg/signature.h"
#include "updlink/program_folder.h"
#include "updlink/service_message.h"

namespace {

using updlink::ServiceRequest;

constexpr std::uint32_t kRefused = 5;       // not the setup program, or switches not allowed
constexpr std::uint32_t kMalformed = 87;    // the message is not the protocol's
constexpr std::uint32_t kNoProduct = 3;     // no program folder for the product
constexpr std::uint32_t kLaunchFailed = 2;  // as the library reports it
// The setup folder, the program, admin.ini or setup.ini can be changed by
// others than the administrators (ERROR_INVALID_SECURITY_DESCR).
constexpr std::uint32_t kOpenToOthers = 1338;

// The rights by which someone changes a file or a folder, or what it holds:
// its data, a new entry, a deletion, its list, its owner.
constexpr std::uint32_t kChangeRights = os::kFileWriteData | os::kFileAppendData |
                                        os::kFileDeleteChild | os::kAccessDelete | os::kWriteDac |
                                        os::kWriteOwner | os::kGenericWrite | os::kGenericAll;

std::string g_log;
std::mutex g_logLock;

void Record(const std::string& line) {
  std::lock_guard lock(g_logLock);
  std::string text;
  os::ReadWholeFile(g_log, &text);
  os::WriteWholeFile(g_log, text + line + "\n");
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The setup folder of the product the OEM name chooses, from the product key
// that only administrators can write.
bool SetupFolder(const std::string& oem, std::string* folder) {
  os::RegKey key;
  if (os::RegKey::Open(os::RegRoot::kLocalMachine, updlink::ProductKey(oem), os::kKeyQueryValue,
                       &key) != os::kOk)
    return false;
  std::string program;
  if ((key.GetString("Vorda4ProgramFolder", &program) != os::kOk || program.empty()) &&
      (key.GetString("Vorda4ProgramPath", &program) != os::kOk || program.empty()))
    return false;
  *folder = program + "\\setup";
  return true;
}

// "setup.ovr" or one of the private copy names, in that folder.
bool IsSetupProgram(const std::string& folder, const std::string& program, bool* isCopy) {
  *isCopy = false;
  if (os::EqualsNoCase(program, folder + "\\setup.ovr")) return true;
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i == 0 ? "vorda.setup" : "vorda%02d.setup", i);
    if (os::EqualsNoCase(program, folder + "\\" + name)) return *isCopy = true;
  }
  return false;
}

struct Answer {
  std::uint32_t result = 0, exitCode = 0;
  std::string reason;
};

// Whether nobody but the trusted accounts can change the file or folder:
// its owner, and every account that an entry of its list grants a right to
// change it, must be one of them. Denials are not weighed: an entry that
// grants is enough to refuse. `why` tells what else can change it.
bool OnlyTrustedMayChange(const os::SecurityLibrary& library, const std::string& path,
                          const std::vector<os::Sid>& trusted, std::string* why) {
  auto isTrusted = [&](const os::Sid& sid) {
    for (const os::Sid& one : trusted)
      if (one == sid) return true;
    return false;
  };
  os::Sid owner;
  os::Acl dacl;
  if (os::Error error = library.GetNamedOwner(path, os::SecurityObject::kFile, &owner)) {
    *why = path + ": its owner cannot be read (" + std::to_string(error) + ")";
    return false;
  }
  if (!isTrusted(owner)) {
    *why = path + " belongs to " + owner.ToString();
    return false;
  }
  if (os::Error error = library.GetNamedDacl(path, os::SecurityObject::kFile, &dacl)) {
    *why = path + ": its access list cannot be read (" + std::to_string(error) + ")";
    return false;
  }
  if (dacl.IsNull()) {
    *why = path + " has no access list: everybody may change it";
    return false;
  }
  for (const os::Ace& ace : dacl.Aces()) {
    if (ace.type == os::kAccessDeniedAce || (ace.flags & os::kInheritOnlyAce)) continue;
    if ((ace.mask & kChangeRights) && !isTrusted(ace.sid)) {
      *why = path + " can be changed by " + ace.sid.ToString();
      return false;
    }
  }
  return true;
}

// The files setup trusts when it runs from the setup folder with the
// service's rights: the folder (which decides what can be made in it), the
// program, and admin.ini and setup.ini beside it, whose switches and
// settings the run takes. Trusted are the Administrators, SYSTEM and the
// service's own account, which has the service's rights anyway. Without a
// program (none made yet) the others only.
bool SetupFolderIsClosed(const std::string& folder, const std::string& program, std::string* why) {
  os::SecurityLibrary library;
  os::AccessToken token;
  os::Sid self;
  if (library.Load(os::kSecNamedInfo) != os::kOk ||
      os::AccessToken::OpenProcessToken(&token) != os::kOk || token.GetUser(&self) != os::kOk) {
    *why = "the access lists cannot be read";
    return false;
  }
  std::vector<os::Sid> trusted = {os::AdministratorsSid(), os::LocalSystemSid(), self};
  for (const std::string& path :
       {folder, program, folder + "\\admin.ini", folder + "\\setup.ini"}) {
    if (path.empty() || (path != folder && path != program && !os::PathExists(path))) continue;
    if (!OnlyTrustedMayChange(library, path, trusted, why)) return false;
  }
  return true;
}

// Runs the program once it is held, the folder closed and the signature
// verified.
Answer RunHeld(const ServiceRequest& request, const std::string& folder) {
  // Held against changes from the check to the start; while it is held (and
  // while it runs) its folder cannot be renamed away either.
  os::Error error;
  os::File held = os::File::Open(request.program, os::FileAccess::kRead,
                                 os::FileDisposition::kOpenExisting, os::kShareRead, &error);
  if (!held.IsOpen()) return {kLaunchFailed, error, {}};
  std::string why;
  if (!SetupFolderIsClosed(folder, request.program, &why)) return {kOpenToOthers, 0, why};
  if (std::uint32_t bad = pkg::DSA_FileVerify(request.program, pkg::SIGCHECK_DSA, nullptr))
    return {kLaunchFailed, bad, {}};
  os::StartOptions options;
  options.applicationName = request.program;
  os::Process process;
  if (os::Error failed = os::Process::Start(request.command, options, &process))
    return {kLaunchFailed, failed, {}};
  held.Close();
  std::uint32_t code = 0;
  if (os::Error failed = process.Wait(os::kInfinite)) return {kLaunchFailed, failed, {}};
  if (os::Error failed = process.GetExitCode(&code)) return {kLaunchFailed, failed, {}};
  return {0, code, {}};
}

Answer Serve(const ServiceRequest& request) {
  std::string oem, folder;
  bool isCopy = false;
  if (!updlink::IsServiceCommand(request.program, request.command, &oem))
    return {kRefused, 0, "switches the service does not run"};
  if (!SetupFolder(oem, &folder)) return {kNoProduct, 0, {}};
  if (!IsSetupProgram(folder, request.program, &isCopy))
    return {kRefused, 0, "not the setup program"};
  // A private copy the library only named is made here, from a setup
  // program that verifies.
  bool made = false;
  if (isCopy && !os::PathExists(request.program)) {
    std::string why;
    if (!SetupFolderIsClosed(folder, {}, &why)) return {kOpenToOthers, 0, why};
    std::string ovr = folder + "\\setup.ovr";
    if (std::uint32_t error = pkg::DSA_FileVerify(ovr, pkg::SIGCHECK_DSA, nullptr))
      return {kLaunchFailed, error, {}};
    if (os::Error error = os::CopyFile(ovr, request.program, true))
      return {kLaunchFailed, error, {}};
    made = true;
  }
  Answer answer = RunHeld(request, folder);
  // The copy it made is the service's to remove: the caller may not change
  // the folder. "vorda.setup" stays, the copy of the next starts.
  if (made && !os::EqualsNoCase(request.program, folder + "\\vorda.setup"))
    os::DeleteFile(request.program);
  return answer;
}

void Handle(os::NamedPipeServer pipe) {
  std::string message;
  std::uint32_t session = 0;
  os::Error read = pipe.Read(updlink::kServiceMessageLimit, &message);
  bool known = pipe.ClientSessionId(&session) == os::kOk;
  ServiceRequest request;
  Answer answer{kMalformed, 0};
  if (read == os::kOk && known && updlink::ParseServiceMessage(message, &request)) {
    // The session the program would run in is the pipe client's.
    answer = Serve(request);
  }
  Record("session=" + std::to_string(session) + "\tclaimed=" + std::to_string(request.session) +
         "\tprogram=" + request.program + "\tcommand=" + request.command +
         "\tresult=" + Hex(answer.result) + "\texit=" + Hex(answer.exitCode) +
         (answer.reason.empty() ? "" : "\treason=" + answer.reason));
  pipe.Write(updlink::BuildServiceReply(answer.result, answer.exitCode));
  pipe.Disconnect();
}

class Service : public os::ServiceBody {
 public:
  void Run() override {
    bool announced = false;
    while (!m_bStop) {
      os::NamedPipeServer pipe;
      if (os::NamedPipeServer::Create(updlink::kServicePipe, 16, &pipe) != os::kOk) {
        os::Sleep(50);
        continue;
      }
      if (!announced) {
        os::WriteWholeFile(g_log + ".ready", "serving");
        announced = true;
      }
      if (pipe.Connect() != os::kOk || m_bStop) break;
      std::thread(Handle, std::move(pipe)).detach();
    }
  }
  void Stop() override {
    m_bStop = true;
    // Wakes the instance waiting for a client.
    std::string reply;
    os::CallNamedPipe(updlink::kServicePipe, "", 1, &reply, 1000);
  }

 private:
  std::atomic<bool> m_bStop{false};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: update_service LOG\n");
    os::ExitProcess(2);
  }
  g_log = argv[1];
  Service service;
  os::ExitProcess(os::RunService(updlink::kServiceName, &service));
}
