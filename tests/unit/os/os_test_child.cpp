// A small program the process and mutex suites start as a child, built for
// both platforms. Its first argument says what to do; it ends through
// os::ExitProcess so that full 32-bit codes reach the parent.
#include <atomic>
#include <cstdlib>
#include <string>

#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/service.h"
#include "os/sync.h"
#include "os/system.h"

namespace {

std::uint32_t Number(const char* text) {
  return static_cast<std::uint32_t>(std::strtoull(text, nullptr, 0));
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  // exit CODE: ends with that code.
  if (command == "exit" && argc == 3) os::ExitProcess(Number(argv[2]));
  // sleep MS: ends with 0 after that time.
  if (command == "sleep" && argc == 3) {
    os::Sleep(Number(argv[2]));
    os::ExitProcess(0);
  }
  // echo FILE ...: writes its command-line tail as the system gives it.
  if (command == "echo" && argc >= 3)
    os::ExitProcess(os::WriteWholeFile(argv[2], os::CommandLineArguments()));
  // spawn-waiter SELF MARKER: hands an inheritable handle to itself to a
  // second child ("waiter"), writes MARKER.parent when it ends, and ends.
  if (command == "spawn-waiter" && argc == 4) {
    os::Process self;
    if (os::Error error = os::Process::OpenCurrentForWaiting(&self)) os::ExitProcess(error);
    std::string line = "\"" + std::string(argv[2]) + "\" waiter " + std::to_string(self.Value()) +
                       " \"" + argv[3] + "\"";
    os::Process waiter;
    if (os::Error error = os::Process::Start(line, os::StartOptions{}, &waiter))
      os::ExitProcess(error);
    self.Close();
    os::Sleep(500);  // the waiter must really wait for this
    os::WriteWholeFile(std::string(argv[3]) + ".parent", "ended");
    os::ExitProcess(0);
  }
  // waiter HANDLE MARKER: waits for the process of the inherited handle and
  // writes "waited" (or why not) to MARKER.
  if (command == "waiter" && argc == 4) {
    os::Process parent = os::Process::FromHandleValue(Number(argv[2]));
    os::Error error = parent.Wait(os::kInfinite);
    parent.Close();
    std::string text = error ? "error " + std::to_string(error)
                       : os::PathExists(std::string(argv[3]) + ".parent") ? "waited"
                                                                          : "early";
    os::WriteWholeFile(argv[3], text);
    os::ExitProcess(0);
  }
  // wait-handle HANDLE: the error of waiting for an inherited handle value
  // (0x200 when a running process's handle does not tell it is another one).
  if (command == "wait-handle" && argc == 3) {
    os::Process other = os::Process::FromHandleValue(Number(argv[2]));
    os::Error error = other.Wait(0);
    if (error == os::kErrorWaitTimeout && !other.IsAnotherProcess()) os::ExitProcess(0x200);
    os::ExitProcess(error == os::kErrorWaitTimeout ? 0 : 0x100 + error);
  }
  // ini-writer FILE COUNT: writes the keys child0.. of section Common.
  if (command == "ini-writer" && argc == 4) {
    for (std::uint32_t i = 0; i < Number(argv[3]); ++i)
      if (!os::WriteProfileString(argv[2], "Common", "child" + std::to_string(i), "c"))
        os::ExitProcess(os::LastError() ? os::LastError() : 1);
    os::ExitProcess(0);
  }
  // pipe-call PIPE MESSAGE FILE: one call of the pipe; the reply goes to FILE.
  if (command == "pipe-call" && argc == 5) {
    std::string reply;
    if (os::Error error = os::CallNamedPipe(argv[2], argv[3], 256, &reply, 10000))
      os::ExitProcess(error);
    os::ExitProcess(os::WriteWholeFile(argv[4], reply));
  }
  // service NAME MARKER: serves as the service NAME until stopped; writes
  // MARKER once running and MARKER.stopped when asked to stop.
  if (command == "service" && argc == 4) {
    struct Body : os::ServiceBody {
      std::string marker;
      std::atomic<bool> stop{false};
      void Run() override {
        os::WriteWholeFile(marker, "running");
        while (!stop) os::Sleep(20);
      }
      void Stop() override {
        os::WriteWholeFile(marker + ".stopped", "stopped");
        stop = true;
      }
    } body;
    body.marker = argv[3];
    os::ExitProcess(os::RunService(argv[2], &body));
  }
  // hold-mutex NAME MS: creates and owns the mutex for that time.
  if (command == "hold-mutex" && argc == 4) {
    os::NamedMutex mutex;
    bool existed = false;
    if (os::Error error = os::NamedMutex::Create(argv[2], true, &mutex, &existed))
      os::ExitProcess(error);
    if (existed) os::ExitProcess(os::kErrorAlreadyExists);
    os::Sleep(Number(argv[3]));
    os::ExitProcess(0);
  }
  os::ExitProcess(2);
}
