#include <cstdio>

#include "commands.h"
#include "os/dialog.h"
#include "os/logon.h"
#include "os/service.h"

namespace vordahost {

// Lists the message boxes the emulated machine recorded, one a line.
int MessageBoxesCommand(const Args& args) {
  if (!args.empty()) return kUsage;
  std::vector<os::RecordedMessageBox> boxes;
  if (os::Error error = os::ReadMessageBoxes(&boxes)) {
    Complain(error == os::kErrorNotSupported
                 ? "message boxes are recorded only on the emulated machine"
                 : "cannot read the message boxes: error " + std::to_string(error));
    return kFailed;
  }
  for (const os::RecordedMessageBox& box : boxes) {
    std::string text;
    for (char c : box.text) text += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::printf("%u\t%s\t%s\t%s\t%s\n", box.processId, box.program.c_str(), Hex(box.type).c_str(),
                box.caption.c_str(), text.c_str());
  }
  return kOk;
}

// Lists the logons the emulated machine's domain saw, one a line.
int DomainLogonsCommand(const Args& args) {
  if (!args.empty()) return kUsage;
  std::vector<os::RecordedLogon> logons;
  if (os::Error error = os::ReadDomainLogons(&logons)) {
    Complain(error == os::kErrorNotSupported
                 ? "logons are recorded only on the emulated machine"
                 : "cannot read the logons: error " + std::to_string(error));
    return kFailed;
  }
  for (const os::RecordedLogon& logon : logons)
    std::printf("%u\t%s\t%s\n", logon.processId, logon.account.c_str(), Hex(logon.result).c_str());
  return kOk;
}

// service-state NAME: prints the state of an installed service (4 running,
// 1 stopped); fails for a service that is not installed.
int ServiceStateCommand(const Args& args) {
  if (args.size() != 1) return kUsage;
  std::uint32_t state = 0;
  if (os::Error error = os::QueryServiceState(args[0], &state)) {
    Complain("cannot query " + args[0] + ": error " + std::to_string(error));
    return kFailed;
  }
  std::printf("%u\n", state);
  return kOk;
}

}  // namespace vordahost
