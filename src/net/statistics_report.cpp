/*
 * Formats the gathered facts as report text and decides whether a run may send one.
 * BuildStatisticsReport adds its lines in a fixed order to a ReportText, leaving out some keys
 * that have no value. ShouldSendStatistics is a separate test on its own small set of conditions.
 * Neither reads the global settings or counters, so callers must fill the structures first.
 */
#include "net/statistics_report.h"

#include <cstdarg>
#include <cstdio>

#include "build_info/build_info.h"
#include "os/compiler.h"
#include "settings/settings_record.h"

namespace {

class ReportText {
 public:
  // The formats are this file's own; the values may be of any length.
  VORDA_PRINTF(2, 3) void Line(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // The first vsnprintf uses up `args`, so the second pass needs its own copy of the list.
    std::va_list again;
    va_copy(again, args);
    // Only measures: the result excludes the closing zero, and a negative one (a format error)
    // appends nothing.
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
      std::size_t at = m_text.size();
      // One byte extra for the zero that vsnprintf writes: a 5-character line added to 10
      // characters grows the text to 16, and the last resize cuts it to 15.
      m_text.resize(at + static_cast<std::size_t>(length) + 1);
      std::vsnprintf(m_text.data() + at, static_cast<std::size_t>(length) + 1, format, again);
      m_text.resize(at + static_cast<std::size_t>(length));
    }
    va_end(again);
  }
  void Part(const char* name, const PartReport& part) {
    Line("part.%s=%d,%d,%d,%d\n", name, static_cast<int>(part.first),
         static_cast<int>(part.available), part.updated ? 1 : 0, part.full ? 1 : 0);
  }
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

// Fits the unsigned counters to "%d"; values above 2147483647 print as negative numbers.
int Signed(std::uint32_t value) { return static_cast<int>(value); }

}  // namespace

std::string BuildStatisticsReport(const StatisticsFacts& f) {
  ReportText r;
  r.Line("statver=2.10\n");
  r.Line("lan_addr=%s\nlan_ip=%s\n", f.hostName.c_str(), f.hostIp.c_str());
  r.Line("product=%s\nversion=%d\n", "ed_std", SETUP_BUILD);
  r.Line("type=%s\n", f.pro ? "pro" : "home");
  r.Part("program", f.program);
  r.Part("setup", f.setup);
  r.Part("news", f.news);
  r.Part("vps", f.vps);
  if (f.firstInstall) r.Line("firstInstall=1\n");
  if (f.arCookie != 0) r.Line("ARCookie=%d\n", static_cast<int>(f.arCookie));
  if (!f.guid.empty()) r.Line("guid=%s\n", f.guid.c_str());
  // A negative value means unknown and drops the line; any other nonzero value is sent as 1.
  if (f.suitableForArPot >= 0) r.Line("SuitableForArPot=%d\n", f.suitableForArPot != 0 ? 1 : 0);
  // The server mark follows the architecture without a comma, as in "AMD64srv".
  r.Line("os=win,%d,%d,%d,%d,%d,%s%s\n", Signed(f.osMajor), Signed(f.osMinor), Signed(f.osPlatform),
         Signed(f.osBuild), Signed(f.osServicePack), f.architecture.c_str(),
         f.serverEdition ? "srv" : "");
  r.Line("lang=%04X\n", static_cast<unsigned>(f.language));
  if (!f.oem.empty()) r.Line("oem=%s\n", f.oem.c_str());
  r.Line("server=%s\n", f.serverName.c_str());
  // Times are cut to whole seconds, so 1999 milliseconds are sent as 1.
  r.Line("filesOK=%d\nbytesOK=%d\ntspanOK=%d\n", Signed(f.filesOk), Signed(f.bytesOk),
         Signed(f.millisecondsOk / 1000));
  r.Line("files=%d\nbytes=%d\ntspan=%d\n", Signed(f.files), Signed(f.bytes),
         Signed(f.milliseconds / 1000));
  r.Line("RetriesTotal=%d\nRetriedFiles=%d\nTriedServers=%d\n", Signed(f.retriesTotal),
         Signed(f.retriedFiles), Signed(f.triedServers));
  r.Line("PostFilesOK=%d\nPostBytesOK=%d\nPostTspanOK=%d\n", Signed(f.postFilesOk),
         Signed(f.postBytesOk), Signed(f.postMillisecondsOk / 1000));
  r.Line("PostFiles=%d\nPostBytes=%d\nPostTspan=%d\n", Signed(f.postFiles), Signed(f.postBytes),
         Signed(f.postMilliseconds / 1000));
  r.Line("SubmitRejected=%d\n", Signed(f.submitRejected));
  r.Line("SubmitTime=%d\n", Signed(f.submitTime));
  r.Line("UpdatingTime=%d\n", Signed(f.updatingTime / 1000));
  r.Line("status=%08x\n", f.status);
  return r.Text();
}

// Each test can only rule the run out. In the first, 0x1F keeps the bits of parts 0 to 4, so a
// mask of 0x20 alone counts as no update.
bool ShouldSendStatistics(const StatisticsConditions& run) {
  // A "done" run reports only when it updated a part; changing only the
  // component set is no update.
  if (run.result == 0x20000000 && (run.updatedParts & 0x1F) == 0) return false;
  if (run.serverKind == 0 || run.serverName.empty()) return false;
  if (run.downloadSource != DLDSRC_INET || run.httpFiles == 0) return false;
  if (run.operation == INST_OP_UNINSTALL || run.operation == INST_OP_CHECK_UPDATE) return false;
  // 1223 is the Windows code for an operation cancelled by the user.
  return run.result != 0x20000001 && run.result != 0x2000001B && run.result != 1223;
}
