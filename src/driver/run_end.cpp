#include "driver/run_end.h"

#include <cstdio>
#include <string>
#include <vector>

#include "driver/cpu_limiter.h"
#include "driver/setup_process.h"
#include "log/setup_log.h"
#include "net/downloader.h"
#include "net/setup_temp.h"
#include "net/statistics.h"
#include "net/submission.h"
#include "os/clock.h"
#include "os/dialog.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/process.h"
#include "os/system.h"
#include "pkg/signature.h"
#include "product/product.h"
#include "settings/messages.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "settings/update_summary.h"
#include "ui/message_box.h"
#include "ui/ui_language.h"
#include "update/update_engine.h"
#include "winops/base/path.h"
#include "winops/base/registry_ops.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/system_ops.h"

namespace {

bool SavesSettings(std::uint32_t operation) {
  switch (operation) {
    case 0:
    case 1:
    case 11:
    case 16:
    case 17:
    case 18:
    case 19:
    case 21:
    case 23:
    case 25:
    case 26:
      return false;
    default:
      return true;
  }
}

// The one file of the system's temporary folder that a run appends its log
// to when it has no setup folder to keep it in.
std::string TemporaryFolderLogPath() { return ChooseTempBase(kTemporaryFolderLogName, false); }

// Appends the log where any user may add files (the data folder, the
// system's temporary folder): a link put there in the log's name would have
// the run write wherever it points.
void FlushNotThroughLink(const std::string& path, std::uint32_t level, std::uint32_t form) {
  if (!IsReparsePoint(path)) (void)TheLog().FlushToFile(path, level, form);
}

// The table form below the data folder, in a "Log" folder made for it; a
// data folder that is not there is not made for it.
void WriteTableLog(const SGW32P& sg) {
  if (!IsDirectory(sg.ExpandPath("%RWPATH%"))) return;
  const std::string folder = sg.ExpandPath("%RWPATH%", "Log");
  if (IsReparsePoint(folder)) return;
  if (!IsDirectory(folder)) (void)os::CreateDirectory(folder);
  FlushNotThroughLink(sg.ExpandPath("%RWPATH%", "Log\\Setup.log"), sg.m_dwLogVerbosity,
                      kLogFormTable);
}

void WriteLogFiles(const SGW32P& sg, std::uint32_t result) {
  SetupLog& log = TheLog();
  bool failed = IsError(result);
  std::uint32_t level = failed && result != kResultCancelled ? kLogDbg : sg.m_dwLogVerbosity;
  // An uninstallation writes nothing into the folders it removes; the table
  // form goes with the setup folder's log, so that a run that leaves no
  // product behind leaves none of its logs in the product's folders.
  bool kept = false;
  if (sg.m_dwOperation != INST_OP_UNINSTALL)
    kept =
        log.FlushToFile(sg.ExpandPath("%SETUPPATH%", "setup.log"), level, kLogFormText) == os::kOk;
  if (kept) WriteTableLog(sg);
  // Without a setup folder (a first installation that failed, a run on a
  // machine without the product), one the run may not write, and after an
  // uninstallation, the log would be nowhere.
  if (!kept) FlushNotThroughLink(TemporaryFolderLogPath(), level, kLogFormText);
  if (!sg.m_strSaveLogPath.empty())
    (void)log.FlushToFile(sg.m_strSaveLogPath, kLogDbg, kLogFormText);
}

// What the update summary takes of the run: the parts asked for, the
// accepted transfers and the server they came from.
SummaryRunFacts SummaryFactsOfRun(const SGW32P& sg) {
  Downloader& downloader = TheDownloader();
  SummaryRunFacts facts;
  facts.requestedParts = sg.m_dwRequestedParts;
  facts.serverCount = downloader.Servers().TotalServerCount();
  facts.filesOk = sg.m_counters.filesOk;
  facts.bytesOk = sg.m_counters.bytesOk;
  facts.millisecondsOk = sg.m_counters.millisecondsOk;
  facts.mirrorServer = downloader.Servers().CurrentKind() == kServerMirror;
  facts.proxyAccess = downloader.Http().Access();
  return facts;
}

// Spooled files go out after a package download that succeeded.
void SubmitAfterDownload(const SGW32P& sg, std::uint32_t result) {
  ServerDefinitions& servers = TheDownloader().Servers();
  if (!sg.m_bAllowSubmit || servers.CurrentKind() == kServerNone || sg.m_dwDldSrc != DLDSRC_INET ||
      sg.m_dwOperation != INST_OP_UPDATE_GET_PACKAGES ||
      (result != kResultSomethingDone && result != kResultNothingDone))
    return;
  (void)SubmitSpooledFiles();
  const TransferCounters& c = sg.m_counters;
  LogMessage(kLogNrm, kLogPackage, "Submit: files %d, bytes %d, time %d ms",
             static_cast<int>(c.postFiles), static_cast<int>(c.postBytes),
             static_cast<int>(c.postMilliseconds));
  LogMessage(kLogNrm, kLogPackage, "Submit success: files %d, bytes %d, time %d ms",
             static_cast<int>(c.postFilesOk), static_cast<int>(c.postBytesOk),
             static_cast<int>(c.postMillisecondsOk));
}

// The copy of setup that waits for this one to end and removes the staged
// setup program.
void SpawnDeleter(const SGW32P& sg) {
  // Only a staged program that verifies is started.
  const std::string program = sg.ExpandPath("%SETUPPATH%", "setup.ovr");
  if (pkg::Result result = pkg::DSA_FileVerify(program, pkg::SIGCHECK_DSA, nullptr)) {
    LogMessage(kLogMin, kLogGeneral, "ERROR: %s does not verify (0x%08X), not started",
               program.c_str(), result);
    return;
  }
  os::Process self;
  if (os::Process::OpenCurrentForWaiting(&self) != os::kOk) return;
  char line[600];
  // Quoted: unquoted, a blank in the folder ("C:\Program Files") makes the
  // system try "C:\Program.exe" first.
  std::snprintf(line, sizeof line, "\"%s\" %s %d", program.c_str(), "/waitfordelete",
                static_cast<int>(self.Value()));
  RunProcess(line, false, false, nullptr, true);
  self.Close();
  os::Sleep(2000);
}

}  // namespace

std::string ReturnCodeText(std::uint32_t result) {
  if (result == kResultSomethingDone) return "Something done";
  if (result == kResultNothingDone) return "Nothing done";
  return ErrorText(result, 1033);
}

std::string RebootSignalPath(const SGW32P& sg) {
  return sg.ExpandPath("%SETUPPATH%", "reboot" + sg.m_strOemId + ".txt");
}

void UpdateRebootSignal(SGW32P& sg) {
  std::string signal = RebootSignalPath(sg);
  if (sg.m_bNeedReboot) {
    LogMessage(kLogVrb, kLogFile, "NeedReboot=true");
    if (!os::PathExists(signal)) (void)os::WriteWholeFile(signal, "");
    // Gone with the next restart.
    (void)RemoveFile(signal, true, true, true);
    return;
  }
  std::uint32_t written = 0;
  // A signal written in this second may read as a moment ahead of the
  // clock: only one older than a day goes.
  const std::uint32_t now = os::TimeNow();
  if (os::GetFileWriteTime(signal, &written) == os::kOk && written < now && now - written > 86400) {
    if (os::DeleteFile(signal) == os::kOk)
      LogMessage(kLogVrb, kLogFile, "Old reboot signal removed");
    else
      LogMessage(kLogVrb, kLogFile, "Reboot file couldn't be deleted");
  }
  LogMessage(kLogVrb, kLogFile, "NeedReboot=false");
}

void ClearRebootSignal(SGW32P& sg) {
  std::string signal = RebootSignalPath(sg);
  if (!sg.m_bNeedReboot && !IsPending(signal, true) && os::PathExists(signal))
    (void)RemoveFile(signal, true, true, false);
}

std::uint32_t RunEnd::Finish(SGW32P& sg, SetupProcess& process, CpuLimiter& limiter,
                             std::uint32_t result) {
  std::uint32_t operation = sg.m_dwOperation;
  // E1: the settings are saved only after success.
  if (!IsError(result)) {
    if (operation == INST_OP_PROXYDLG) {
      sg.SaveProxySettings("Common");
    } else if (operation != INST_OP_UNINSTALL && SavesSettings(operation)) {
      (void)sg.SaveAll();
    }
  }
  // E2: not for an uninstall, the proxy page or the summary's own runs.
  if (operation != INST_OP_UNINSTALL && operation != INST_OP_PROXYDLG &&
      operation != INST_OP_STOP_STAT && operation != INST_OP_SHOW_SUMMARY)
    WriteSummary(result, SummaryFactsOfRun(sg));
  // E3
  if (result == 0) result = sg.m_bOperationDidSomething ? kResultSomethingDone : kResultNothingDone;
  // E4
  sg.m_counters.triedServers = TheDownloader().Servers().TriedServers();
  const TransferCounters& c = sg.m_counters;
  LogMessage(kLogNrm, kLogPackage, "Transferred: files %d, bytes %d, time %d ms",
             static_cast<int>(c.files), static_cast<int>(c.bytes),
             static_cast<int>(c.milliseconds));
  LogMessage(kLogNrm, kLogPackage, "Retries: total %d, files %d, servers %d",
             static_cast<int>(c.retriesTotal), static_cast<int>(c.retriedFiles),
             static_cast<int>(c.triedServers));
  // E5
  SubmitAfterDownload(sg, result);
  // E6
  const UpdateEngine& engine = TheUpdateEngine();
  SendStatistics(result, UpdateOutcome{engine.m_dwUpdatedParts, engine.m_dwFullDownloadParts});
  // E7
  UpdateRebootSignal(sg);
  // E8
  std::string setupIni = sg.SetupIniPath();
  if (operation == INST_OP_UPDATE || operation == INST_OP_UPDATE_GET_PACKAGES ||
      operation == INST_OP_UPDATE_INSTALL_PACKAGES)
    os::WriteProfileString(setupIni, "UpdateSummary", "LastError", std::to_string(result));
  else
    os::WriteProfileString(setupIni, "UpdateSummary", "LastError", std::nullopt);
  // E9
  if (sg.m_dwDldSrc == DLDSRC_SFX && operation == INST_OP_INSTALL && sg.m_bNeedReboot &&
      sg.m_bRebootAllowed && !sg.m_strTempFolder.empty()) {
    (void)RemoveTree(sg.m_strTempFolder, "*.*", true, true);
  } else {
    ClearRebootSignal(sg);
  }
  // The temporary folder goes before the deferred operations are handed to
  // the system, so that what cannot be removed now goes at the next restart.
  RemoveSetupTemp();
  // E10: the staged copies of the self-update survive every run but an uninstall.
  std::vector<std::string> exempt;
  if (operation != INST_OP_UNINSTALL)
    exempt = {sg.ExpandPath("%SETUPPATH%", "updlink.ovr"),
              sg.ExpandPath("%SETUPPATH%", "setup.ovr")};
  (void)CommitDeferred(exempt);
  // E11, E12
  LogMessage(kLogMin, kLogGeneral, "Return code: 0x%08X [%s]", result,
             ReturnCodeText(result).c_str());
  TheLog().LogStopped();
  // E13: a run that finds a new program version always leaves its log (an
  // uninstallation in the temporary folder only).
  const PartInfo* program = TheProduct().Part(0);
  bool newProgram = program && program->m_nAvailableVersion > 0 &&
                    program->m_nAvailableVersion != sg.m_nOldVersion;
  if (!sg.m_bNoLog || IsError(result) || newProgram) WriteLogFiles(sg, result);
  // E14
  UploadLogTail();
  // E15
  if (sg.m_bSpawnForDeleter) SpawnDeleter(sg);
  // E16: a finished run, for the product's other components; nothing of it in
  // the registry in zero-footprint mode.
  if (operation != INST_OP_UNINSTALL && !sg.m_bZeroFootprint)
    SetRegDword(os::RegRoot::kLocalMachine, sg.m_strProductKey, "UpdateReady", 1, false);
  // E17
  os::UninitializeCom();
  limiter.Stop();
  // E18
  if (sg.m_bNeedReboot && sg.m_bRebootAllowed && sg.m_bAskForReboot) {
    std::string question, caption = "vorda! Antivirus";
    sg.LoadString(2202, &question);
    int answer = ShowMessage(question, caption, os::kMbYesNo | os::kMbIconQuestion, kMessageAlways);
    if (answer != 0) sg.m_bRebootAllowed = answer == os::kIdYes;
  }
  ReleaseUserInterface();
  process.UnlockInstance();
  if (sg.m_bNeedReboot && sg.m_bRebootAllowed) {
    if (sg.m_dwDldSrc != DLDSRC_SFX || sg.m_dwRestartCountdown != 0)
      RestartWindows();
    else
      result = kResultRestartRequired;
  }
  return result;
}
