// The entries the system's rundll host calls: the uninstall entry of the
// control panel (and the system installer) and the self-extracting
// installer. They run setup's wizard, follow a self-update to the new
// setup, and tell the user about a failure themselves.
#include <cstdio>
#include <string>

#include "os/dialog.h"
#include "os/text.h"
#include "updlink/command.h"
#include "updlink/export_support.h"
#include "updlink/launch.h"
#include "updlink/updlink.h"

using namespace updlink;

namespace {

// What the system installer understands.
constexpr std::uint32_t kInstallerCancelled = 1602;
constexpr std::uint32_t kInstallerFailed = 1603;

Result RunHelper(const KeptSwitches& kept, const char* operation, bool noWait,
                 std::uint32_t* exitCode) {
  RunRequest request;
  request.oem = kept.oem;
  request.command = std::string(operation) + kept.Text();
  request.noWait = noWait;
  return RunSetupProgram(request, exitCode);
}

std::string Trimmed(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t"), end = text.find_last_not_of(" \t");
  return begin == std::string_view::npos ? std::string()
                                         : std::string(text.substr(begin, end - begin + 1));
}

Result RunWizard(void* window, const char* commandLine, const char* wizardSwitch,
                 std::uint32_t* lastExitCode) {
  // The caller's own switches choose the product and how quiet the runs are.
  KeptSwitches kept = KeptSwitchesOf(commandLine ? commandLine : "");
  RunRequest request;
  request.oem = kept.oem;
  request.privateCopy = true;
  request.command = Command().Argument(commandLine).Text(wizardSwitch).Get();
  bool newSetup = false, answered = false;
  Result result = kOk;
  std::uint32_t code = 0;
  for (int run = 0; run < 3 && !answered; ++run) {
    result = RunSetupProgram(request, &code);
    if (result != kOk || code != kNewSetup) {
      answered = true;
      break;
    }
    newSetup = true;
    // The new setup goes in place of the copy the wizard runs from first.
    std::uint32_t helperCode = 0;
    result = RunHelper(kept, "/updatevordasetup", false, &helperCode);
    if (result != kOk) {
      answered = true;
      break;
    }
    request.command = Command().Argument(commandLine).Text(" /update ").Get();
  }
  if (newSetup) RunHelper(kept, "/updateupdlink", true, nullptr);
  if (!answered && result == kOk) result = kTooManySelfUpdates;
  if (lastExitCode) *lastExitCode = code;

  if (result != kOk) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "vorda!\nA updlink error has occurred: %d\nTry to reinstall or contact support, "
                  "please.",
                  static_cast<int>(result));
    os::MessageBox(reinterpret_cast<std::uintptr_t>(window), text, "Error",
                   os::kMbOk | os::kMbIconError);
    return result;
  }
  if (commandLine && os::EqualsNoCase(Trimmed(commandLine), "/msi")) {
    if (code == 0 || code == kSomethingDone) return kOk;
    return code == kCancelled ? kInstallerCancelled : kInstallerFailed;
  }
  return result;
}

}  // namespace

extern "C" {

uint32_t UPDLINK_CALL updlinkRunARP(void* window, void*, const char* commandLine, int) {
  return Guarded([&]() -> Result { return RunWizard(window, commandLine, "/uninstwiz", nullptr); });
}

#ifndef _WIN32
// The same function under its second name (updlink.def does it on Windows).
uint32_t UPDLINK_CALL RunSetup(void* window, void* instance, const char* commandLine, int show)
    __attribute__((alias("updlinkRunARP")));
#endif

uint32_t UPDLINK_CALL updlinkRunSfx(void* window, void*, const char* commandLine, int,
                                    uint32_t* exitCode) {
  return Guarded([&]() -> Result { return RunWizard(window, commandLine, "/sfxwiz", exitCode); });
}

}  // extern "C"
