/*
 * Keeps a running account of one update in the "UpdateSummary" section of setup.ini and turns it
 * into "summary.txt". WriteSummary adds a run's error text, wanted parts and transfer counts to
 * what is already stored, so several runs add up. CloseSummary reads the start values and the
 * section, builds the text with SummaryText and puts it in place through a temporary file. Then it
 * deletes the section, so it has to come after the last WriteSummary. The helpers between them
 * share the section through setup.ini and keep nothing in memory.
 */
#include "settings/update_summary.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "log/setup_log.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/text.h"
#include "product/bit_set.h"
#include "product/part_names.h"
#include "product/product.h"
#include "settings/bit_set_text.h"
#include "settings/messages.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"

namespace {

constexpr const char* kSection = "UpdateSummary";
// The requested-parts mask of the update engine has six bits.
constexpr std::uint32_t kPartSetBits = 6;

// A missing key takes the default and text without leading digits gives 0. Parsing in 64 bits
// keeps values above 2147483647, such as 3000000000, before the cast to 32 bits.
std::uint32_t StoredNumber(const std::string& file, const char* key, const char* defaultValue) {
  std::string text = os::GetProfileString(file, kSection, key, defaultValue);
  // Sums and tick counts use all 32 bits; a stored "-1" reads as the same bits.
  return static_cast<std::uint32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

void Store(const std::string& file, const char* key, std::string_view value) {
  os::WriteProfileString(file, kSection, key, value);
}

// Errors whose text the closing run reports: not the successes, not a
// cancellation, not a new setup or a pending restart.
bool IsSummaryError(std::uint32_t result) {
  // From 0x20000000 on, the two lowest codes, 0x20000010 and 0x20000012 leave the stored message
  // alone; 0x20000011 would replace it.
  if (result == 0 || result == 145 || result == 1223) return false;
  if (result < 0x20000000) return true;
  return result >= 0x20000002 && result != 0x20000010 && result != 0x20000012;
}

// An INI value ends at its line, so a message of several lines is joined with spaces before it is
// stored.
std::string OneLine(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1))
    text.replace(at, 2, " ");
  return text;
}

// A string of the table filled in: its "%s" and "%d" slots take the values in
// order. The translated text is data, never a format.
std::string Filled(std::uint32_t id, std::initializer_list<std::string_view> values) {
  std::string text;
  TheSettings().LoadString(id, &text);
  auto value = values.begin();
  // Ends when either the slots or the values run out; slots left over stay in the text as they
  // are.
  for (std::size_t at = text.find('%'); at != std::string::npos && value != values.end();
       at = text.find('%', at)) {
    if (at + 1 < text.size() && (text[at + 1] == 's' || text[at + 1] == 'd')) {
      text.replace(at, 2, *value);
      // Continues behind the inserted value, so a "%s" inside a server name or an error text is
      // not taken for the next slot.
      at += value->size();
      ++value;
    } else {
      ++at;
    }
  }
  return text;
}

// Every line ends with CR LF, also where the texts already had one.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a bare LF gets a CR: "a\nb" becomes "a\r\nb", while "a\r\nb" passes unchanged.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// The version comes from the product at the time of the call, so the closing run sees what the
// update left installed. A part the product does not know gives -1, which differs from the stored
// default of 0.
std::int32_t InstalledVersionNow(int type) {
  const PartInfo* part = TheProduct().Part(type);
  return part ? part->m_nInstalledVersion : -1;
}

std::string VersionText(int type, std::int32_t version) {
  std::string unknown = "<unknown>";
  TheSettings().LoadString(2418, &unknown);
  return FormatPartVersion(type, version, unknown);
}

// " Updated" and the versions; `current` alone when nothing was before.
std::string UpdatedLines(int type, std::int32_t old, std::int32_t current) {
  std::string text = Filled(3208, {});
  // An old version of 0 means that no start value was stored or that the part was not there, so
  // there is no pair of versions to show.
  if (old != 0)
    text += Filled(3214, {VersionText(type, old), VersionText(type, current)});
  else
    text += Filled(3213, {VersionText(type, current)});
  return text;
}

std::string PartLines(std::uint32_t headingId, int type, std::int32_t old, std::int32_t current) {
  std::string text = Filled(headingId, {});
  // Equal versions mean the part was wanted but did not change; it gets text 3207 and its one
  // version.
  if (old == current) return text + Filled(3207, {}) + Filled(3213, {VersionText(type, current)});
  return text + UpdatedLines(type, old, current);
}

struct StartValues {
  std::uint32_t ticks = 0;
  std::int32_t setupOld = 0, programOld = 0, vpsOld = 0;
};

StartValues ReadStartValues(const std::string& file) {
  StartValues start;
  // Without a stored start time this is 0, and SummaryText then leaves the total time out.
  start.ticks = StoredNumber(file, "UpdateStartTime", "0");
  start.setupOld = os::GetProfileInt(file, kSection, "SetupOld", 0);
  start.programOld = os::GetProfileInt(file, kSection, "PrgOld", 0);
  start.vpsOld = os::GetProfileInt(file, kSection, "VPSOld", 0);
  return start;
}

std::string SummaryText(const std::string& setupIni, const StartValues& start,
                        std::uint32_t nowTicks) {
  std::string text = Filled(3201, {});
  std::string lastError = os::GetProfileString(setupIni, kSection, "LastErrorMsg", "");
  if (!lastError.empty()) text += Filled(3215, {lastError}) + "\r\n";
  // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFC18 and an
  // end of 1000 give 2000 ms, shown as "2 s".
  if (start.ticks != 0)
    text += Filled(3203, {FormatSummaryDuration((nowTicks - start.ticks) / 1000)}) + "\r\n";

  BitSet wanted(kPartSetBits);
  BitSetFromText(os::GetProfileString(setupIni, kSection, "PartsWanted", ""), &wanted);
  if (wanted.Test(PART_PROGRAM))
    text += PartLines(3204, PART_PROGRAM, start.programOld, InstalledVersionNow(PART_PROGRAM));
  if (wanted.Test(PART_VPS))
    text += PartLines(3205, PART_VPS, start.vpsOld, InstalledVersionNow(PART_VPS));
  // Setup is listed only when its version changed. The program and the VPS part are also listed as
  // unchanged.
  std::int32_t setupNow = InstalledVersionNow(PART_SETUP);
  if (wanted.Test(PART_SETUP) && start.setupOld != setupNow)
    text += Filled(3216, {}) + UpdatedLines(PART_SETUP, start.setupOld, setupNow);

  std::string address = os::GetProfileString(setupIni, kSection, "IP", "");
  // WriteSummary stores "IP" only for Internet transfers, so an empty value means there is nothing
  // to tell about a download.
  if (!address.empty()) {
    std::uint32_t files = StoredNumber(setupIni, "DldFiles", "0");
    std::uint32_t bytes = StoredNumber(setupIni, "DldBytes", "0");
    std::uint32_t milliseconds = StoredNumber(setupIni, "DldTime", "0");
    text += "\r\n";
    text += Filled(3210, {os::GetProfileString(setupIni, kSection, "Server", ""), address});
    text += Filled(3211, {std::to_string(files), os::FormatNumber(bytes / 1024.0, 2)});
    // Counts the started second as a full one: 0 ms shows "1 s" and 1500 ms shows "2 s".
    text += Filled(3212, {FormatSummaryDuration((milliseconds + 1000) / 1000)});
  }
  // Macros are expanded first, so that line ends they bring in are made CR LF too.
  return WithCrLf(ExpandMessageMacros(text));
}

// Replaces "summary.txt" only by a complete new text: written beside it
// first, then moved over it.
os::Error WriteSummaryFile(const std::string& path, const std::string& text) {
  std::string temporary;
  // The temporary file lies in the target's own folder, which keeps the move within one volume.
  os::Error status = os::GetTempFileName(FolderOf(path), "sum", &temporary);
  if (status != os::kOk) return status;
  status = os::WriteWholeFile(temporary, text);
  if (status == os::kOk) status = os::MoveFileEx(temporary, path, os::kMoveReplaceExisting);
  // After a failed write or move the temporary file goes; an earlier "summary.txt" was not touched
  // by the write.
  if (status != os::kOk) (void)os::DeleteFile(temporary);
  return status;
}

}  // namespace

// 42 gives "42 s", 75 gives "1:15" and 3725 gives "1:02:05". The largest value gives
// "1193046:28:15", well within the buffer.
std::string FormatSummaryDuration(std::uint32_t seconds) {
  char text[40];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  else if (seconds >= 60)
    std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%u s", seconds);
  return text;
}

void WriteSummary(std::uint32_t result, const SummaryRunFacts& facts) {
  const SGW32P& sg = TheSettings();
  std::string setupIni = sg.SetupIniPath();
  // A later error replaces an earlier one, and a later success does not remove it, so the summary
  // shows the last error of the whole update.
  if (IsSummaryError(result))
    Store(setupIni, "LastErrorMsg", OneLine(ErrorText(result, sg.m_wLanguage)));
  // A run that staged a new setup ends before the operation is done, by the
  // new setup's run, which tells what was wanted; what it fetched counts
  // for the update all the same.
  if (result != 0 && result != kResultNewSetup) return;

  if (result == 0) {
    // The wanted parts are the union over the runs: a part stored by an earlier run stays even if
    // this run did not ask for it.
    BitSet wanted(kPartSetBits);
    BitSetFromText(os::GetProfileString(setupIni, kSection, "PartsWanted", ""), &wanted);
    for (std::uint32_t type = 0; type < kPartSetBits; ++type)
      if (facts.requestedParts & (1u << type)) wanted.Set(type);
    Store(setupIni, "PartsWanted", BitSetToText(wanted));
  }

  if (sg.m_dwDldSrc != DLDSRC_INET || facts.serverCount == 0) return;
  // The three counters add up over the runs, while "Server" and "IP" below are overwritten and
  // name the last run's server.
  Store(setupIni, "DldFiles",
        std::to_string(StoredNumber(setupIni, "DldFiles", "0") + facts.filesOk));
  Store(setupIni, "DldBytes",
        std::to_string(StoredNumber(setupIni, "DldBytes", "0") + facts.bytesOk));
  Store(setupIni, "DldTime",
        std::to_string(StoredNumber(setupIni, "DldTime", "0") + facts.millisecondsOk));
  Store(setupIni, "Server", ExpandMessageMacros("%CURR_SERV_NAME%"));
  std::string address = facts.mirrorServer ? std::string("Mirror")
                        : facts.proxyAccess == 1
                            ? ExpandMessageMacros("%CURR_SERV_IP%")
                            : ExpandMessageMacros("%CURR_SERV_IP%:%CURR_SERV_PORT%");
  Store(setupIni, "IP", address);
}

void CloseSummary(std::uint32_t nowTicks) {
  const SGW32P& sg = TheSettings();
  std::string setupIni = sg.SetupIniPath();
  const std::string& exchange = sg.m_strSummaryDataFile;
  // Without an exchange file the start values lie in the same section that is deleted below, so
  // they must be read before that.
  StartValues start = ReadStartValues(exchange.empty() ? setupIni : exchange);

  std::string path = sg.ExpandPath("%SETUPPATH%", "summary.txt");
  os::Error status = WriteSummaryFile(path, SummaryText(setupIni, start, nowTicks));
  if (status != os::kOk)
    LogMessage(kLogNrm, kLogFile, "ERROR: CloseSummary: %s not written: 0x%08X", path.c_str(),
               status);

  // With neither key nor value the whole section goes, also when the file could not be written, so
  // the next update starts from empty counts.
  os::WriteProfileString(setupIni, kSection, std::nullopt, std::nullopt);
  // Only a file that is an exchange file goes: the name comes from the
  // command line.
  if (!exchange.empty() && !os::GetProfileKeys(exchange, kSection).empty())
    (void)os::DeleteFile(exchange);
}

void CloseSummary() { CloseSummary(os::TickCount()); }
