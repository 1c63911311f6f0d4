#include "net/statistics.h"

#include <string>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "net/downloader.h"
#include "net/log_tail.h"
#include "net/product_library.h"
#include "net/statistics_report.h"
#include "os/ini.h"
#include "product/product.h"
#include "settings/settings_record.h"

namespace {

// `type` is also the part's bit number in both masks: with type 2 and updatedParts 0x04, (0x04 >>
// 2) & 1 marks the part as updated. A part the product does not have gets the available version 0.
PartReport PartLine(int type, std::int32_t first, const UpdateOutcome& outcome) {
  PartReport line;
  line.first = first;
  const PartInfo* part = TheProduct().Part(type);
  line.available = part ? part->m_nAvailableVersion : 0;
  line.updated = (outcome.updatedParts >> type) & 1;
  line.full = (outcome.fullParts >> type) & 1;
  return line;
}

// A missing part gives -1 here, which keeps it apart from a version of 0.
std::int32_t VersionAtStart(int type) {
  const PartInfo* part = TheProduct().Part(type);
  return part ? part->m_nVersionAtStart : -1;
}

StatisticsFacts Gather(const UpdateOutcome& outcome, std::uint32_t result) {
  SGW32P& sg = TheSettings();
  Downloader& downloader = TheDownloader();
  std::string setupIni = sg.SetupIniPath();
  StatisticsFacts f;
  f.hostName = sg.m_strHostName.empty() ? "unknown" : sg.m_strHostName;
  f.hostIp = sg.m_strHostIp.empty() ? "?.?.?.?" : sg.m_strHostIp;
  f.pro = TheProduct().m_selection.Test(1);
  // The program's line starts with the setup build installed before the run.
  f.program = PartLine(PART_PROGRAM, sg.m_nOldVersion, outcome);
  f.setup = PartLine(PART_SETUP, SETUP_BUILD, outcome);
  f.news = PartLine(PART_NEWS, VersionAtStart(PART_NEWS), outcome);
  f.vps = PartLine(PART_VPS, VersionAtStart(PART_VPS), outcome);
  // Only the value 1 marks a first installation; a missing key reads as 0.
  f.firstInstall = os::GetProfileInt(setupIni, "Common", "FirstInstall", 0) == 1;
  f.arCookie = os::GetProfileInt(setupIni, "Common", "ARCookie", 0);
  f.guid = sg.m_strGuid;
  f.suitableForArPot = SystemSuitableForArPot(sg.ExpandPath("%ROPATH%"));
  f.osMajor = sg.m_osvi.major;
  f.osMinor = sg.m_osvi.minor;
  f.osPlatform = sg.m_osvi.platformId;
  f.osBuild = sg.m_osvi.build;
  // Only the high byte is reported: 0x0300 becomes 3.
  f.osServicePack = sg.m_wServicePack >> 8;
  // IA64 is tested before AMD64, and a system with neither flag is reported as "32".
  f.architecture = sg.OsIs(OS_IA64) ? "IA64" : sg.OsIs(OS_AMD64) ? "AMD64" : "32";
  f.serverEdition = sg.OsIs(OS_SERVER);
  f.language = sg.m_wLanguage;
  f.oem = sg.m_strOemId;
  f.serverName = downloader.Servers().CurrentServer().name;
  const RetrievalCounters& retrieval = downloader.Counters();
  f.filesOk = retrieval.filesOk;
  f.bytesOk = retrieval.bytesOk;
  f.millisecondsOk = retrieval.millisecondsOk;
  f.retriesTotal = retrieval.retriesTotal;
  f.retriedFiles = retrieval.retriedFiles;
  f.triedServers = downloader.Servers().TriedServers();
  // These totals come from the HTTP client, while the "Ok" figures above come from the
  // downloader's own counters; the report prints the two sets on separate lines.
  const auto fetched = Zuzaza::RunTotals();
  f.files = fetched.files;
  f.bytes = fetched.bytes;
  f.milliseconds = fetched.milliseconds;
  const TransferCounters& c = sg.m_counters;
  f.postFilesOk = c.postFilesOk;
  f.postBytesOk = c.postBytesOk;
  f.postMillisecondsOk = c.postMillisecondsOk;
  f.postFiles = c.postFiles;
  f.postBytes = c.postBytes;
  f.postMilliseconds = c.postMilliseconds;
  f.submitRejected = c.submissionsRejected;
  f.submitTime = c.submissionTime;
  f.updatingTime = c.updatingTime;
  f.status = result;
  return f;
}

}  // namespace

void SendStatistics(std::uint32_t result, const UpdateOutcome& outcome) {
  SGW32P& sg = TheSettings();
  Downloader& downloader = TheDownloader();
  ServerRecord server = downloader.Servers().CurrentServer();
  StatisticsConditions run;
  run.result = result;
  run.updatedParts = outcome.updatedParts;
  run.serverKind = downloader.Servers().CurrentKind();
  run.serverName = server.name;
  run.downloadSource = sg.m_dwDldSrc;
  run.httpFiles = Zuzaza::RunTotals().files;
  run.operation = sg.m_dwOperation;
  if (!ShouldSendStatistics(run)) return;

  std::string report = BuildStatisticsReport(Gather(outcome, result));
  if (server.stats.empty()) return;
  // A server that fell silent in this run is not asked again, not even to
  // take the figures: it would hold the run (and the lock) once more.
  if (downloader.Servers().CurrentExcluded()) {
    LogMessage(kLogNrm, kLogInternet, "Sending stats '%s': skipped, the server did not answer",
               server.stats.c_str());
    return;
  }
  std::uint32_t status = 0;
  std::uint32_t posted =
      downloader.Http().HttpPost(server.stats, "iupd4/stats", report.data(),
                                 static_cast<std::uint32_t>(report.size()), &status);
  // The servers count a first installation once.
  if (status == 204)
    os::WriteProfileString(sg.SetupIniPath(), "Common", "FirstInstall", std::nullopt);
  LogMessage(kLogNrm, kLogInternet, "Sending stats '%s': %08X %d", server.stats.c_str(), posted,
             static_cast<int>(status));
}

void UploadLogTail() {
  Downloader& downloader = TheDownloader();
  ServerRecord server = downloader.Servers().CurrentServer();
  if (!ShouldUploadLogTail(server.logs, Zuzaza::RunTotals().bytes)) return;
  if (downloader.Servers().CurrentExcluded()) return;
  std::string tail, body;
  if (!ReadLogTail(TheSettings().ExpandPath("%SETUPPATH%", "setup.log"), &tail) ||
      !BuildLogTailBody(tail, &body))
    return;
  std::uint32_t status = 0;
  (void)downloader.Http().HttpPost(server.logs, "iupd4/stats", body.data(),
                                   static_cast<std::uint32_t>(body.size()), &status);
}
