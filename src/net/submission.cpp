#include "net/submission.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "log/setup_log.h"
#include "net/downloader.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/text.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"

namespace {

// Says only that the server answered with an HTTP error; the status beside it tells a refusal
// (406) from the rest.
constexpr std::uint32_t kHttpError = 0x20000006;
constexpr std::uint32_t kAccepted = 204;
constexpr std::uint32_t kRejected = 406;
// A file is tried once more while its count of failed runs is at most this.
constexpr std::int32_t kRetryLimit = 9;

// Eight digits and the closing zero fill the buffer exactly: 255 gives "000000FF".
std::string Hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Any failure but a refusal stops the walk, the user's cancel included: the
// rest waits for a later run rather than each file counting a failed run
// against a server that is down.
bool StopsTheWalk(std::uint32_t result, std::uint32_t status) {
  return result != 0 && !(result == kHttpError && status == kRejected);
}

// Adds what the HTTP client's post counters hold at this moment, so it has to be called right
// after the post it is meant for.
void AddPostCounters(std::uint32_t* files, std::uint32_t* bytes, std::uint32_t* milliseconds) {
  const TransferCount& post = TheDownloader().Http().PostCounters();
  *files += post.files;
  *bytes += post.bytes;
  *milliseconds += post.milliseconds;
}

struct SpoolEntry {
  std::string name;
  std::string path;
};

// Whether the spool folder, or a folder of it below the data folder, is a
// link: what lies behind one is not the product's to post and delete.
bool SpoolBehindLink(const std::string& dataFolder, const std::string& folder) {
  for (std::string path = folder; path.size() > dataFolder.size();
       path = path.substr(0, path.rfind('\\')))
    if (IsReparsePoint(path)) return true;
  return false;
}

// The spooled files. Any user of the machine may make entries in the spool
// folder: a link there is left alone, since posting and deleting it would
// send and delete what it points to.
std::vector<SpoolEntry> SpoolFiles(const std::string& dataFolder, const std::string& folder,
                                   std::uint32_t* totalBytes) {
  std::vector<os::FindData> found;
  std::vector<SpoolEntry> files;
  *totalBytes = 0;
  if (SpoolBehindLink(dataFolder, folder)) {
    LogMessage(kLogNrm, kLogInternet, "submit: %s is a link, nothing submitted", folder.c_str());
    return files;
  }
  if (os::FindFiles(JoinPath(folder, "*"), &found) != os::kOk) return files;
  for (const os::FindData& entry : found) {
    if (entry.attributes & (os::kAttrDirectory | os::kAttrReparsePoint)) continue;
    files.push_back({entry.name, JoinPath(folder, entry.name)});
    *totalBytes += static_cast<std::uint32_t>(entry.size);
  }
  return files;
}

// Asks whether the server wants an automatic submission; posts the file, or
// after a refusal its header as a statistics record.
std::uint32_t SubmitAutomatic(const SpoolEntry& file, const SubmitRecord& record,
                              const ServerRecord& server, const std::string& baseUrl, bool* stop) {
  Zuzaza& http = TheDownloader().Http();
  SGW32P& sg = TheSettings();
  // Receives the body of the answer, which is deleted unread: only the result and the status
  // decide what follows.
  std::string check = sg.ExpandPath("%TEMP%", "submit.chk");
  std::uint32_t result = http.FetchFile(check, baseUrl, 0);
  // Taken before any further request, which could replace the client's last status.
  std::uint32_t status = http.LastStatus();
  (void)os::DeleteFile(check);
  OnProgressEvent(kProgressItemMarqueeOff);
  std::uint32_t postStatus = 0;
  if (result == 0 && status == kAccepted) {
    result = PostSubmission(baseUrl, file.path, &postStatus, record, kWholeFile);
    *stop = StopsTheWalk(result, postStatus);
    return result;
  }
  // Only the bytes before the "DATA" chunk are posted here: a header of 300 bytes gives
  // "?len=0000012C" and a post of 300 bytes. PostSubmission still deletes the whole spool file on
  // a 204 or 406 answer.
  if (result == kHttpError && status == kRejected) {
    ++sg.m_counters.submissionsRejected;
    std::string statsUrl = server.submit_stats + "?len=" + Hex32(record.m_dwHeaderLength) +
                           ";id=" + record.m_strHash + ";type=stat_heur";
    result = PostSubmission(statsUrl, file.path, &postStatus, record, record.m_dwHeaderLength);
    LogMessage(kLogNrm, kLogInternet, "submit GET(%s) returned 0x%08X, server reply %d",
               statsUrl.c_str(), result, static_cast<int>(postStatus));
    *stop = StopsTheWalk(result, postStatus);
    return result;
  }
  // Any other answer ends the walk, even when `result` is 0 because the request succeeded with a
  // status other than 204.
  LogMessage(kLogNrm, kLogInternet, "submit GET(%s) returned 0x%08X, server reply %d",
             baseUrl.c_str(), result, static_cast<int>(status));
  *stop = true;
  return result;
}

// Counts a failed delivery of a file that is still there; the eleventh
// failed run gives it up. A file that went takes its count along, so that a
// new file of the same name starts afresh.
void CountRetry(const SpoolEntry& file) {
  std::string setupIni = TheSettings().SetupIniPath();
  if (!os::PathExists(file.path)) {
    os::WriteProfileString(setupIni, "SubmitRetries", file.name, std::nullopt);
    return;
  }
  std::int32_t count = os::GetProfileInt(setupIni, "SubmitRetries", file.name, 0);
  // A missing count reads as 0. Stored counts of 0 to 9 are raised by one; a stored 10 removes
  // both the file and its count.
  if (count > kRetryLimit) {
    (void)os::DeleteFile(file.path);
    os::WriteProfileString(setupIni, "SubmitRetries", file.name, std::nullopt);
  } else {
    os::WriteProfileString(setupIni, "SubmitRetries", file.name, std::to_string(count + 1));
  }
}

// One parsed spool file to the current submit server, by its kind.
std::uint32_t SubmitOne(const SpoolEntry& file, const SubmitRecord& record, bool* stop) {
  ServerRecord server = TheDownloader().Servers().CurrentServer();
  std::string baseUrl = server.submit + "?len=" + record.m_strSpoolSize + ";id=" + record.m_strHash;
  OnProgressEvent(kProgressItemMarqueeOn);
  *stop = false;
  std::uint32_t status = 0;
  switch (record.m_dwKind) {
    case kSubmitAutomatic:
      return SubmitAutomatic(file, record, server, baseUrl, stop);
    case kSubmitManual:
    case kSubmitFalsePositive:
    case kSubmitStatistics: {
      std::string url = record.m_dwKind == kSubmitManual ? baseUrl + ";type=manual_submit"
                        : record.m_dwKind == kSubmitFalsePositive
                            ? baseUrl + ";type=fp"
                            : server.submit_stats + "?len=" + record.m_strSpoolSize +
                                  ";id=" + record.m_strHash + ";type=stat";
      std::uint32_t result = PostSubmission(url, file.path, &status, record, kWholeFile);
      *stop = StopsTheWalk(result, status);
      return result;
    }
    default:
      return 0;  // a kind this program does not know is not sent
  }
}

}  // namespace

// The whole file is held in memory, so the try around the function body turns an allocation
// failure into an error code instead of letting it pass to the caller.
std::uint32_t PostFile(std::string_view url, std::string_view path, std::uint32_t* status,
                       std::uint32_t length) try {
  *status = 0;
  // The result is 0 but *status stays 0 too, so PostSubmission does not take this for a delivery
  // and keeps the file.
  if (url.empty()) return 0;
  std::string data;
  os::Error error = os::kOk;
  // A failed read that brings no error code is given one, because 0 would look like success.
  if (!os::ReadWholeFile(path, &data, &error))
    return error != os::kOk ? error : os::kErrorFileNotFound;
  // Only ever shortens: a length beyond the end of the file posts the file as it is.
  if (length != kWholeFile && length < data.size()) data.resize(length);
  Zuzaza& http = TheDownloader().Http();
  std::uint32_t result = http.HttpPost(url, "iupd4/upload", data.data(),
                                       static_cast<std::uint32_t>(data.size()), status);
  TransferCounters& counters = TheSettings().m_counters;
  // Counts the post whatever its outcome; PostSubmission adds the accepted ones to the "Ok"
  // counters.
  AddPostCounters(&counters.postFiles, &counters.postBytes, &counters.postMilliseconds);
  return result;
} catch (const std::bad_alloc&) {
  return os::kErrorNotEnoughMemory;
}

std::uint32_t PostSubmission(std::string_view url, std::string_view spoolPath,
                             std::uint32_t* status, const SubmitRecord& record,
                             std::uint32_t length) {
  SGW32P& sg = TheSettings();
  std::string text = "Submitting file:";
  sg.LoadString(2700, &text);
  text += " " + os::FromUtf16(record.m_strName);
  // A negative answer is the user's cancel. *status is not written on this path, so callers set it
  // to 0 beforehand, and StopsTheWalk ends the walk on 1223.
  if (OnProgressEvent(kProgressStatusText, 0, text.c_str()) < 0) return 1223;

  // Owned copies, because the log calls need zero-terminated text and a string_view does not
  // promise it.
  std::string target(url), spool(spoolPath);
  std::uint32_t result = PostFile(url, spoolPath, status, length);
  // A refusal is final: the file goes, so CountRetry finds nothing to count, and StopsTheWalk lets
  // this result pass to the next file.
  if (result == kHttpError && *status == kRejected) {
    ++sg.m_counters.submissionsRejected;
    LogMessage(kLogNrm, kLogInternet, "submit POST(%s) returned http error %d", target.c_str(),
               static_cast<int>(*status));
    (void)os::DeleteFile(spool);
    return result;
  }
  if (result == 0 && *status == kAccepted) {
    TransferCounters& c = sg.m_counters;
    AddPostCounters(&c.postFilesOk, &c.postBytesOk, &c.postMillisecondsOk);
    LogMessage(kLogNrm, kLogInternet, "file %s submitted (%s)", spool.c_str(),
               record.m_strHash.c_str());
    (void)os::DeleteFile(spool);
    return 0;
  }
  LogMessage(kLogNrm, kLogInternet, "submit POST(%s) returned 0x%08X, server reply %d",
             target.c_str(), result, static_cast<int>(*status));
  // The file stays for another try. The result can be 0 here when the post itself succeeded but
  // the answer was not 204.
  return result;
}

std::uint32_t SubmitSpooledFiles() {
  SGW32P& sg = TheSettings();
  std::uint32_t totalBytes = 0;
  std::vector<SpoolEntry> files = SpoolFiles(
      sg.ExpandPath("%RWPATH%"), sg.ExpandPath("%RWPATH%", "spool\\suspic"), &totalBytes);
  if (files.empty()) return 0;

  std::uint32_t started = os::TickCount();
  OnProgressEvent(kProgressCaption, 2395);
  OnProgressEvent(kProgressOpen);
  OnProgressEvent(kProgressShowControls, 0x10000000 | 0x08 | 0x01);
  OnProgressEvent(kProgressTotalStart, totalBytes);

  ServerDefinitions& servers = TheDownloader().Servers();
  std::uint32_t result = 0;
  for (const SpoolEntry& file : files) {
    SubmitRecord record;
    if (ParseSubmitFile(file.path, &record) != 0) {
      LogMessage(kLogNrm, kLogInternet, "File %s is invalid", file.path.c_str());
      continue;
    }
    if (!servers.SelectNext(true, kUrlSubmit)) {
      LogMessage(kLogNrm, kLogInternet, "Couldn't find submit server");
      continue;
    }
    bool stop = false;
    result = SubmitOne(file, record, &stop);
    CountRetry(file);
    if (stop) break;
  }

  OnProgressEvent(kProgressClose);
  sg.m_counters.submissionTime = os::TickCount() - started;
  return result;
}

std::uint32_t SubmitFile(std::string_view path) {
  SubmitRecord record;
  if (std::uint32_t result = ParseSubmitFile(path, &record)) {
    LogMessage(kLogNrm, kLogInternet, "File %.*s is invalid", static_cast<int>(path.size()),
               path.data());
    return result;
  }
  ServerDefinitions& servers = TheDownloader().Servers();
  if (!servers.SelectNext(true, kUrlSubmit)) {
    LogMessage(kLogNrm, kLogInternet, "Couldn't find submit server");
    return servers.LastError() ? servers.LastError() : 0x2000000Cu;
  }
  std::string full(path);
  std::string name = full.substr(full.find_last_of('\\') + 1);
  bool stop = false;
  return SubmitOne({name, full}, record, &stop);
}
