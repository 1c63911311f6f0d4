/*
 * Prints the restart requests read through os::ReadRestartRequests as tab-separated lines, with
 * the flags and the reason in hex. An empty list prints nothing and still succeeds.
 */
#include <cstdio>

#include "commands.h"
#include "os/restart.h"

namespace vordahost {

// Lists the restart requests the emulated machine recorded, one a line.
int RestartRequestsCommand(const Args& args) {
  if (!args.empty()) return kUsage;
  std::vector<os::RestartRequest> requests;
  if (os::Error error = os::ReadRestartRequests(&requests)) {
    // This error means that the platform keeps no such record, so it gets an explanation instead
    // of a bare number.
    Complain(error == os::kErrorNotSupported
                 ? "restart requests are recorded only on the emulated machine"
                 : "cannot read the restart requests: error " + std::to_string(error));
    return kFailed;
  }
  for (const os::RestartRequest& r : requests)
    std::printf(
        "%u\t%u\t%s\t%s\tmachine=%s\ttimeout=%u\tforce=%d\treboot=%d\tflags=%s\treason=%s\t%s\n",
        r.time, r.processId, r.program.c_str(), r.function.c_str(), r.machine.c_str(), r.timeout,
        r.forceAppsClosed ? 1 : 0, r.reboot ? 1 : 0, Hex(r.flags).c_str(), Hex(r.reason).c_str(),
        r.message.c_str());
  return kOk;
}

}  // namespace vordahost
