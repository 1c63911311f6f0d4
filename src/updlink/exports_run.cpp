// The exports that start setup with the switches of one operation and wait
// for its answer.
#include <string>

#include "os/ini.h"
#include "updlink/command.h"
#include "updlink/export_support.h"
#include "updlink/launch.h"
#include "updlink/program_folder.h"
#include "updlink/service_message.h"
#include "updlink/setup_ini.h"
#include "updlink/updlink.h"

using namespace updlink;

namespace {

// Names for two neighbouring bool parameters of Run. kService is false because the parameter asks
// for no service, and the compiler would not notice if the two arguments were swapped.
constexpr bool kService = false, kNoService = true;
constexpr bool kPrivateCopy = true, kDirect = false;

// The one way from these exports to RunSetupProgram. The OEM name only goes into the request here;
// a command that needs the "/oem" switch has to get it from the caller. The result tells how the
// launch went, and what setup answered is in *exitCode.
Result Run(const char* oem, const Command& command, bool noService, bool privateCopy,
           std::uint32_t* exitCode, bool noWait = false, bool keepLastError = false) {
  RunRequest request;
  request.oem = OemName(oem);
  request.command = command.Get();
  request.noService = noService;
  request.privateCopy = privateCopy;
  request.noWait = noWait;
  request.keepLastError = keepLastError;
  return RunSetupProgram(request, exitCode);
}

// The launch result when there is one, else whether setup ended with one of
// its two successful codes.
Result Answer(Result launch, std::uint32_t exitCode) {
  // The exit code means something only after a successful launch, so a launch error is passed on
  // first.
  if (launch != kOk) return launch;
  return IsFinalSuccess(exitCode) ? kOk : kSetupFailed;
}

void Store(std::uint32_t* out, std::uint32_t value) {
  if (out) *out = value;
}

// A push request is a part name, a hexadecimal version and 80 hexadecimal
// digits of signature joined by "-": nothing else may reach setup's command
// line, where a request could otherwise add switches of its own.
bool IsPushRequestText(const char* request) {
  // Checks the alphabet and the length, not the order of the parts. Blanks and quotes are refused,
  // so the quotes that updlinkCheckPushReq puts around the request can't be closed early. A null
  // or empty request fails too.
  if (!request || !*request) return false;
  std::size_t length = 0;
  for (const char* c = request; *c; ++c, ++length) {
    bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                   (*c >= '0' && *c <= '9') || *c == '_' || *c == '.' || *c == '-';
    // The length counts the characters before this one, so 512 characters pass and the 513th is
    // refused.
    if (!allowed || length >= 512) return false;
  }
  return true;
}

// The pointers are input and output at once: their values go to setup in an exchange file, and
// what the file holds after the run is copied back over them. The text buffers must therefore have
// room for kProxyTextSize bytes, however short the text they bring.
Result ProxySettings(const char* oem, const char* extra, std::int32_t* accessType, char* host,
                     std::uint32_t* port, char* user, char* password, std::uint32_t* ntlm) {
  ExchangeFile file;
  if (!file.Create("mrkpxycf")) return kLaunchFailed;
  ProxyValues values;
  values.accessType = accessType ? *accessType : -1;
  values.host = host ? host : "";
  values.port = port ? *port : 0;
  values.user = user ? user : "";
  // A null password removes its key from the exchange file, while an empty one is stored as an
  // empty password.
  if (password) values.password = password;
  if (ntlm) values.ntlm = *ntlm != 0;
  WriteProxyValues(file.Path(), values);
  Command command;
  command.QuotedPathSwitch("/setproxy", file.Path().c_str()).Oem(OemName(oem));
  command.Text(" /nolog").Argument(extra);
  std::uint32_t exitCode = 0;
  Result result = Run(oem, command, kNoService, kDirect, &exitCode);
  // The values have to be read before the function returns, as the exchange file is deleted then.
  // This also happens after a failed launch, when the file still holds what was written above.
  CopyProxyValues(ReadProxyValues(file.Path()), accessType, host, port, user, password, ntlm);
  return result;
}

// The statistics close: the start values come in an exchange file, except
// through the update service, which takes no file of the caller's: then they
// go where setup finds them without one, section "UpdateSummary" of setup.ini.
// A caller who may not write setup.ini (no administrator under the program
// folder) starts setup himself with the exchange file instead, rather than
// have the service close the update with the values some other run left.
Result StopStatWithRecord(const char* oem, const UpdateStatRecord* record,
                          const char* silentSwitches) {
  if (!record) return kBadArgument;
  UpdateStart start;
  start.ticks = record->startTicks;
  start.setupOld = record->setupVersion;
  start.programOld = record->programVersion;
  start.databaseOld = record->databaseVersion;
  std::string lastError = std::to_string(record->lastError);
  Command delegated(std::string("/stopstat ") + silentSwitches);
  delegated.Oem(OemName(oem));
  std::string switches, named;
  if (WouldDelegate(kService) && ServiceSwitchesFor(delegated.Get(), &switches, &named)) {
    std::string ini;
    if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
    if (WriteUpdateStart(ini, start) &&
        os::WriteProfileString(ini, "UpdateSummary", "LastError", lastError))
      return Run(oem, delegated, kService, kPrivateCopy, nullptr, false, true);
  }
  ExchangeFile file;
  if (!file.Create("mrkUpdSum")) return kLaunchFailed;
  if (!WriteUpdateStart(file.Path(), start) ||
      !os::WriteProfileString(file.Path(), "UpdateSummary", "LastError", lastError))
    return kLaunchFailed;
  Command command(silentSwitches);
  command.QuotedPathSwitch("/stopstat", file.Path().c_str()).Oem(OemName(oem));
  return Run(oem, command, kNoService, kPrivateCopy, nullptr);
}

// Writes only the last error. The start values are those that updlinkStartStat left in the same
// section of setup.ini, so that export has to be called first.
Result StopStatWithLastError(const char* oem, std::uint32_t lastError, const char* switches) {
  std::string ini;
  if (!FindSetupIni(oem, &ini)) return kNoProgramFolder;
  os::WriteProfileString(ini, "UpdateSummary", "LastError", std::to_string(lastError));
  Command command(switches);
  return Run(oem, command.Oem(OemName(oem)), kService, kPrivateCopy, nullptr, false, true);
}

}  // namespace

extern "C" {

uint32_t UPDLINK_CALL updlinkUpdatePackages(const char* oem, const char* extra, uint32_t part,
                                            uint32_t silent, uint32_t* exitCode) {
  return Guarded([&]() -> Result {
    Command command("/downloadpkgs /noreboot");
    command.Oem(OemName(oem)).Part(part).Silent(silent).Argument(extra);
    bool newSetup = false;
    // A run that ends with kNewSetup has replaced setup itself, so the same command is given to
    // the new one. Two such runs and then a success make kOk with kSomethingDone as exit code;
    // three in a row end in kTooManySelfUpdates, with kNewSetup still in *exitCode.
    for (int run = 0; run < 3; ++run) {
      std::uint32_t code = 0;
      if (Result launch = Run(oem, command, kService, kPrivateCopy, &code)) {
        Store(exitCode, code);
        return launch;
      }
      Store(exitCode, code);
      if (code == kNewSetup) {
        newSetup = true;
        continue;
      }
      if (!IsFinalSuccess(code)) return kSetupFailed;
      // What an earlier run did counts: it replaced setup.
      if (newSetup) Store(exitCode, kSomethingDone);
      return kOk;
    }
    return kTooManySelfUpdates;
  });
}

// Runs setup once. Unlike updlinkUpdatePackages it does not repeat the command after kNewSetup;
// the caller finds that code in *exitCode.
uint32_t UPDLINK_CALL updlinkUpdateFiles(const char* oem, const char* extra, uint32_t silent,
                                         uint32_t* exitCode) {
  return Guarded([&]() -> Result {
    Command command("/refresh /noreboot");
    command.Oem(OemName(oem)).Silent(silent).Argument(extra);
    std::uint32_t code = 0;
    Result launch = Run(oem, command, kService, kPrivateCopy, &code);
    Store(exitCode, code);
    return Answer(launch, code);
  });
}

// Differs from updlinkUpdateFiles by the part switch alone. A selector that Part does not know,
// such as 0, adds nothing, so the command is then the same.
uint32_t UPDLINK_CALL updlinkUpdateFilesEx(const char* oem, const char* extra, uint32_t part,
                                           uint32_t silent, uint32_t* exitCode) {
  return Guarded([&]() -> Result {
    Command command("/refresh /noreboot");
    command.Oem(OemName(oem)).Part(part).Silent(silent).Argument(extra);
    std::uint32_t code = 0;
    Result launch = Run(oem, command, kService, kPrivateCopy, &code);
    Store(exitCode, code);
    return Answer(launch, code);
  });
}

uint32_t UPDLINK_CALL updlinkChangePackages(const char* oem, const char* extra, uint32_t silent,
                                            uint32_t* exitCode) {
  return Guarded([&]() -> Result {
    // The first command carries the same three switches, so the later runs repeat the choices of
    // the first.
    KeptSwitches kept{OemName(oem), silent, true};
    Command command("/change /noreboot");
    command.Oem(kept.oem).Silent(silent).Argument(extra);
    bool newSetup = false;
    // Remains the answer only when all three runs end with kNewSetup.
    Result result = kTooManySelfUpdates;
    for (int run = 0; run < 3; ++run) {
      std::uint32_t code = 0;
      Result launch = Run(oem, command, kService, kPrivateCopy, &code);
      Store(exitCode, code);
      if (launch != kOk || code != kNewSetup) {
        // The launch result is returned as it is, so kOk here does not mean that setup succeeded:
        // the caller has to look at *exitCode.
        result = launch;
        break;
      }
      // The new setup finishes the change as an update, as silent as asked.
      newSetup = true;
      // Starting from an empty command drops "/change" along with everything else, so the extra
      // text and the kept switches have to be added again.
      command = Command();
      command.Argument(extra).Text(" /update ").Text(kept.Text());
    }
    // Follows any run that replaced setup, even if a later one failed. The last argument means
    // that nobody waits for it, and its own result is ignored, so it can't change the answer.
    if (newSetup)
      Run(oem, Command("/updateupdlink").Text(kept.Text()), kNoService, kDirect, nullptr, true);
    return result;
  });
}

// Reports only whether setup could be run; its exit code is not asked for.
uint32_t UPDLINK_CALL updlinkSetProxyDialog(const char* oem, const char* extra) {
  return Guarded([&]() -> Result {
    Command command("/setproxy");
    command.Oem(OemName(oem)).Argument(extra);
    return Run(oem, command, kService, kDirect, nullptr);
  });
}

uint32_t UPDLINK_CALL updlinkProxySettings(const char* oem, const char* extra, int32_t* accessType,
                                           char* host, uint32_t* port, char* user, char* password) {
  return Guarded([&]() -> Result {
    // The null pointer leaves UseNTLM out of the exchange file, and the caller gets no NTLM value
    // back.
    return ProxySettings(oem, extra, accessType, host, port, user, password, nullptr);
  });
}

uint32_t UPDLINK_CALL updlinkProxySettings2(const char* oem, const char* extra, int32_t* accessType,
                                            char* host, uint32_t* port, char* user, char* password,
                                            uint32_t* ntlm) {
  return Guarded([&]() -> Result {
    // Stands in for a pointer the caller left out: setup then finds UseNTLM written as 0, where
    // updlinkProxySettings would leave the key out. The value that comes back ends here.
    uint32_t off = 0;
    return ProxySettings(oem, extra, accessType, host, port, user, password, ntlm ? ntlm : &off);
  });
}

uint32_t UPDLINK_CALL updlinkCheckPushReq(const char* oem, const char* request, uint32_t* partKind,
                                          uint32_t* exitCode) {
  return Guarded([&]() -> Result {
    // Has to come first, since a null request must not reach the string built from it below.
    if (!IsPushRequestText(request)) return kBadArgument;
    Command command(std::string("/checkpushreq \"") + request + "\"");
    command.Oem(OemName(oem));
    std::uint32_t code = 0;
    Result launch = Run(oem, command, kNoService, kDirect, &code);
    Store(exitCode, code);
    std::string text(request);
    // Uses the numbers of Command::Part, so the value can be given to updlinkUpdatePackages as its
    // part. A request that begins with "vps-" gives 1 and one with "npd-" gives 4; other
    // beginnings, capitals included, give 0. It is stored even when the launch failed.
    Store(partKind, text.rfind("npd", 0) == 0 ? 4 : text.rfind("vps", 0) == 0 ? 1 : 0);
    return Answer(launch, code);
  });
}

// Answer makes kOk of both successful codes, so a caller that wants to tell them apart has to read
// *exitCode.
uint32_t UPDLINK_CALL updlinkCheckUpdate(const char* oem, const char* extra, uint32_t* exitCode) {
  return Guarded([&]() -> Result {
    Command command("/checkupdate");
    command.Oem(OemName(oem)).Text(" /verysilent").Argument(extra);
    std::uint32_t code = 0;
    Result launch = Run(oem, command, kNoService, kPrivateCopy, &code);
    Store(exitCode, code);
    return Answer(launch, code);
  });
}

// Returns a yes or no rather than a result code. A launch that fails also counts as not running,
// so 0 is no proof that setup is idle.
uint32_t UPDLINK_CALL updlinkIsSetupRunning(const char* oem) {
  return Guarded([&]() -> Result {
    std::uint32_t code = 0;
    Result launch = Run(oem, Command("/isrunning"), kNoService, kDirect, &code);
    return launch == kOk && code == kSomethingDone ? 1 : 0;
  });
}

// Differs from updlinkStopStatNoSummary only in the silent switch, and both expect the start
// values in setup.ini.
uint32_t UPDLINK_CALL updlinkStopStat(const char* oem, uint32_t lastError) {
  return Guarded([&]() -> Result {
    return StopStatWithLastError(oem, lastError, "/stopstat /silent /noreboot ");
  });
}

uint32_t UPDLINK_CALL updlinkStopStatNoSummary(const char* oem, uint32_t lastError) {
  return Guarded([&]() -> Result {
    return StopStatWithLastError(oem, lastError, "/stopstat /verysilent /noreboot ");
  });
}

// Takes the record that updlinkStartStat2 filled, with lastError set by the caller in between.
uint32_t UPDLINK_CALL updlinkStopStat2(const char* oem, UpdateStatRecord* record) {
  return Guarded([&]() -> Result { return StopStatWithRecord(oem, record, "/silent /noreboot "); });
}

uint32_t UPDLINK_CALL updlinkStopStatNoSummary2(const char* oem, UpdateStatRecord* record) {
  return Guarded(
      [&]() -> Result { return StopStatWithRecord(oem, record, "/verysilent /noreboot "); });
}

uint32_t UPDLINK_CALL updlinkShowSummary(const char* oem) {
  return Guarded([&]() -> Result {
    Command command("/showsummary /silent /noreboot ");
    return Run(oem, command.Oem(OemName(oem)), kNoService, kDirect, nullptr);
  });
}

// The result covers the launch alone; how the removal ended is known only from the exit code,
// which is passed on without being judged.
uint32_t UPDLINK_CALL updlinkUninstallProgram(const char* oem, const char* extra, uint32_t silent,
                                              uint32_t* exitCode) {
  return Guarded([&]() -> Result {
    Command command("/uninstall /cleanall");
    command.Oem(OemName(oem)).Silent(silent).Argument(extra);
    return Run(oem, command, kNoService, kPrivateCopy, exitCode);
  });
}

uint32_t UPDLINK_CALL updlinkCopySfx(const char* path, uint32_t* exitCode) {
  return Guarded([&]() -> Result {
    // An empty path has to be refused here, because QuotedPathSwitch would add nothing and setup
    // would start without any switch.
    if (!path || !*path) return kBadArgument;
    Command command;
    command.QuotedPathSwitch("/copysfx", path);
    return Run(nullptr, command, kNoService, kDirect, exitCode);
  });
}

}  // extern "C"
