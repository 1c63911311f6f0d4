// A stand-in for the control device of the product's self-protection
// driver, which is outside this system: it serves the device's three
// requests ("active", "pause", "resume") on the pipe that the setup's
// requests go to, answers "active" with 1 or 0 as it was told, and records
// every request it served.
//
//   self_protection LOG ACTIVE [KEY;KEY...]
//
// LOG gets one line per request: its name, then for each KEY (a name under
// HKLM\SYSTEM\CurrentControlSet\Services) "KEY=1" when that service key
// exists at that moment, else "KEY=0", so that a test sees what a pause and
// its resume enclose. LOG.ready appears once the pipe is served.
#include <cstdio>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/text.h"
#include "winops/self_protection_device.h"

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) items.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

void Record(const std::string& log, const std::string& request,
            const std::vector<std::string>& keys) {
  std::string line = request;
  for (const std::string& key : keys) {
    os::RegKey opened;
    bool exists =
        os::RegKey::Open(os::RegRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\" + key,
                         os::kKeyRead, &opened) == os::kOk;
    line += "\t" + key + (exists ? "=1" : "=0");
  }
  std::string text;
  os::ReadWholeFile(log, &text);
  os::WriteWholeFile(log, text + line + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: self_protection LOG ACTIVE [KEY;KEY...]\n");
    os::ExitProcess(2);
  }
  const std::string log = argv[1];
  const std::string active = argv[2];
  const std::vector<std::string> keys = argc == 4 ? Split(argv[3]) : std::vector<std::string>();
  // One instance waits while another serves: a client that finds no
  // instance at all fails at once.
  os::NamedPipeServer waiting;
  if (os::Error error = os::NamedPipeServer::Create(kSelfProtectionPipe, 4, &waiting))
    os::ExitProcess(error);
  os::WriteWholeFile(log + ".ready", "serving");
  for (;;) {
    if (waiting.Connect() != os::kOk) continue;
    os::NamedPipeServer spare;
    (void)os::NamedPipeServer::Create(kSelfProtectionPipe, 4, &spare);
    std::string request;
    if (waiting.Read(64, &request) == os::kOk) {
      Record(log, request, keys);
      waiting.Write(request == kSelfProtectionActive ? active : std::string("0"));
    }
    waiting.Disconnect();
    if (spare.IsOpen()) waiting = std::move(spare);
  }
}
