#include "driver/setup_run.h"

#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "log/setup_log.h"
#include "os/system.h"
#include "settings/build_info.h"
#include "settings/settings_record.h"

namespace {

void LogCommandLine(SGW32P& sg) {
  std::vector<std::string> secrets;
  std::string masked = MaskCommandLineSecrets(sg.m_strCommandLine, &secrets);
  // Secrets long enough to be told apart from ordinary text are masked in
  // every later line too.
  for (const std::string& secret : secrets)
    if (secret.size() >= 4) TheLog().AddSecret(secret);
  LogMessage(kLogMin, kLogGeneral, "Cmdline: %s", masked.c_str());
}

void WriteLogFiles(SGW32P& sg, std::uint32_t result) {
  (void)TheLog().FlushToFile(sg.ExpandPath("%SETUPPATH%", "setup.log"), sg.m_dwLogVerbosity,
                             kLogFormText);
  (void)TheLog().FlushToFile(sg.ExpandPath("%RWPATH%", "Log\\Setup.log"), sg.m_dwLogVerbosity,
                             kLogFormTable);
  if (!sg.m_strSaveLogPath.empty())
    (void)TheLog().FlushToFile(sg.m_strSaveLogPath, kLogDbg, kLogFormText);
  (void)result;
}

}  // namespace

std::uint32_t RunSetup() {
  SGW32P& sg = TheSettings();
  TheLog().LogStarted();
  LogMessage(kLogMin, kLogGeneral, "Running %s-%x (%d)", kSetupName, SETUP_BUILD, SETUP_BUILD);

  sg.m_strCommandLine = os::CommandLineArguments();
  LogCommandLine(sg);
  std::vector<std::string> args = SplitCommandLine(sg.m_strCommandLine);
  ParseOperationSwitches(sg, args);
  sg.NormalizeLanguage();
  ParseOptionSwitches(sg, args);

  std::uint32_t result = sg.m_dwResult;
  if (result == 0) result = sg.m_bOperationDidSomething ? 0x20000000 : 0x20000001;
  LogMessage(kLogMin, kLogGeneral, "Return code: 0x%08X [%s]", result,
             result == 0x20000000 ? "Something done" : "Nothing done");
  TheLog().LogStopped();
  if (!sg.m_bNoLog) WriteLogFiles(sg, result);
  return result;
}
