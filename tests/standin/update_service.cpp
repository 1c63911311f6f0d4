// A stand-in for the product's update service in the interface library's
// tests: a real service program under Wine (registered with the service
// manager), a process serving the host form of the pipe on the emulated
// machine. It keeps the contract of docs/update-service.md: it runs only the
// product's setup program from the product's setup folder (or a private copy
// of it there), verified by its signature, with only the switches the
// library's service-allowed exports build, and takes the caller's session
// from the pipe, never from the message.
//
//   update_service LOG
//
// LOG gets one line per request ("session=... claimed=... program=...
// command=... result=0x... exit=0x..."), and LOG.ready appears once the
// pipe is served.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "os/clock.h"
#include "os/file.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/registry.h"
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
};

Answer Serve(const ServiceRequest& request) {
  std::string oem, folder;
  bool isCopy = false;
  if (!updlink::IsServiceCommand(request.program, request.command, &oem)) return {kRefused, 0};
  if (!SetupFolder(oem, &folder)) return {kNoProduct, 0};
  if (!IsSetupProgram(folder, request.program, &isCopy)) return {kRefused, 0};
  // A private copy the library only named is made here, from a setup
  // program that verifies.
  if (isCopy && !os::PathExists(request.program)) {
    std::string ovr = folder + "\\setup.ovr";
    if (std::uint32_t error = pkg::DSA_FileVerify(ovr, pkg::SIGCHECK_DSA, nullptr))
      return {kLaunchFailed, error};
    if (os::Error error = os::CopyFile(ovr, request.program, true)) return {kLaunchFailed, error};
  }
  // Held against changes from the check to the start.
  os::Error error;
  os::File held = os::File::Open(request.program, os::FileAccess::kRead,
                                 os::FileDisposition::kOpenExisting, os::kShareRead, &error);
  if (!held.IsOpen()) return {kLaunchFailed, error};
  if (std::uint32_t bad = pkg::DSA_FileVerify(request.program, pkg::SIGCHECK_DSA, nullptr))
    return {kLaunchFailed, bad};
  os::StartOptions options;
  options.applicationName = request.program;
  os::Process process;
  if (os::Error failed = os::Process::Start(request.command, options, &process))
    return {kLaunchFailed, failed};
  held.Close();
  std::uint32_t code = 0;
  if (os::Error failed = process.Wait(os::kInfinite)) return {kLaunchFailed, failed};
  if (os::Error failed = process.GetExitCode(&code)) return {kLaunchFailed, failed};
  return {0, code};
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
         "\tresult=" + Hex(answer.result) + "\texit=" + Hex(answer.exitCode));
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
