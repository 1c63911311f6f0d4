/*
 * Fetches files from the servers that m_servers selects, checks them and puts them in place of the
 * local copies. GetFileWithRetry does the fetching: after a failed attempt it takes the current
 * server out and selects another, so the choice of server carries over from one file to the next.
 * The two GetNewer methods first decide whether the local file can stay, by stamp or by size and
 * signature, then load into a temporary file, verify it and copy it over. Transfer counts go to
 * the settings record, so they add up across calls. TheDownloader builds the run-wide instance and
 * registers its proxy store and server facts.
 */
#include "net/downloader.h"

#include "log/setup_log.h"
#include "net/net_results.h"
#include "net/setup_temp.h"
#include "net/stamp.h"
#include "net/url_split.h"
#include "os/clock.h"
#include "os/file.h"
#include "pkg/errors.h"
#include "pkg/signature.h"
#include "settings/messages.h"
#include "settings/progress.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"

namespace {

constexpr std::uint32_t kStampTries = 10;
// Seconds between 1601 and 1970, for FILETIME values.
constexpr std::uint64_t kUnixEpochSeconds = 11644473600ULL;

// Both 0 and kSizeUnknown mean that the caller has no size to compare, so the size test is
// skipped.
bool SizeKnown(std::uint32_t size) { return size != 0 && size != kSizeUnknown; }

// The results after which another server is tried only after a pause: no
// connection, bad signatures, broken or short files.
bool PausesBeforeNextServer(std::uint32_t result) {
  switch (result) {
    case 0x20000002:
    case 0x20000003:
    case 0x20000004:
    case pkg::ERR_BAD_SIGNATURE:
    case pkg::ERR_BAD_PACKAGE:
      return true;
    // Any other result makes GetFileWithRetry give up on the file, except a 404, which it handles
    // before it asks here.
    default:
      return false;
  }
}

// The folder is created on first use. Names are fixed, so both GetNewer methods share "onefile"
// and each fetch replaces what the last one left there.
std::string TempFile(const char* name) {
  if (TheSettings().m_strTempFolder.empty()) (void)CreateSetupTemp();
  return JoinPath(TheSettings().m_strTempFolder, name);
}

os::Error SetFileStamp(std::string_view path, std::uint32_t seconds) {
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kReadWrite,
                                 os::FileDisposition::kOpenExisting, os::kShareRead, &error);
  if (!file.IsOpen()) return error;
  // FILETIME counts units of 100 ns since 1601. The 64-bit constant widens the sum before the
  // multiplication: stamp 0 becomes 116444736000000000, and stamp 1 is 10000000 more.
  std::uint64_t time = (seconds + kUnixEpochSeconds) * 10000000ULL;
  return file.SetTimes(nullptr, &time, &time);
}

// The sink of the run at each event: the progress display installs itself
// after the downloader exists.
class RunProgressSink final : public ProgressSink {
 public:
  std::int32_t OnProgressEvent(std::uint32_t event, std::uint32_t value,
                               const char* text) override {
    // The leading :: picks the global function; without it the member would call itself without
    // end.
    return ::OnProgressEvent(event, value, text);
  }
};

// Reads the state of the latest request when it is called, so the facts describe the last host
// contacted, which need not be the server selected now.
ServerFacts RunServerFacts() {
  Downloader& downloader = TheDownloader();
  const Zuzaza& http = downloader.Http();
  ServerFacts facts;
  facts.host = std::string(HostOfHostText(http.LastHost()));
  facts.port = http.LastPort();
  facts.path = http.LastPath();
  facts.httpStatus = http.LastStatus();
  facts.serverCount = downloader.Servers().TotalServerCount();
  return facts;
}

}  // namespace

Downloader::Downloader(ProgressSink& sink)
    : m_sink(sink),
      m_http(sink),
      m_proxyStore(m_http),
      m_pause([](std::uint32_t ms) { os::Sleep(ms); }) {
  // The callbacks link the two members without either knowing the other: m_http asks for the
  // selected server's address, and m_servers switches the connection for a mirror. They capture
  // this, so the object must stay at its address.
  m_http.SetCurrentServerUrl([this] { return m_servers.CurrentServer().url; });
  m_servers.SetConnectionSwitch([this](bool directForMirror) {
    if (directForMirror)
      m_http.UseDirectConnection();
    else
      m_http.RestoreConnection();
  });
}

Downloader::~Downloader() = default;

RetrievalCounters Downloader::Counters() const {
  const TransferCounters& c = TheSettings().m_counters;
  // The values are matched by position, so their order must follow the fields of
  // RetrievalCounters.
  return {c.filesOk, c.bytesOk, c.millisecondsOk, c.retriesTotal, c.retriedFiles};
}

void Downloader::AddAccepted(const TransferCount& file) {
  TransferCounters& c = TheSettings().m_counters;
  c.filesOk += file.files;
  c.bytesOk += file.bytes;
  c.millisecondsOk += file.milliseconds;
}

// Must run before SelectNext, since it acts on the current server. A server that gave up is
// excluded and its result kept for ExcludedResult; after any other failure it is only invalidated.
void Downloader::TakeOutCurrent(std::uint32_t result) {
  if (m_http.ServerGaveUp()) {
    m_servers.ExcludeCurrent();
    m_dwExcludedResult = result;
  } else {
    m_servers.InvalidateCurrent();
  }
}

std::uint32_t Downloader::ExcludedResult() const {
  LogMessage(kLogNrm, kLogPackage, "the current server '%s' is not asked again (0x%08X)",
             m_servers.CurrentServer().name.c_str(), m_dwExcludedResult);
  // The fallback covers an exclusion with no result recorded here, so that 0 is not returned as if
  // the file had been fetched.
  return m_dwExcludedResult != 0 ? m_dwExcludedResult : kResultNoServer;
}

// Joins kind and name, so that servers of the same name but of different kinds differ: kind 2 and
// name "a" give "2/a". GetNewerStampedFile uses it to tell whether the server changed during a
// fetch.
std::string Downloader::CurrentServerKey() const {
  if (m_servers.CurrentKind() == kServerNone) return {};
  return std::to_string(m_servers.CurrentKind()) + "/" + m_servers.CurrentServer().name;
}

std::uint32_t Downloader::GetFileWithRetry(std::string_view localPath, std::string_view remoteName,
                                           std::uint32_t expectedSize, bool verify, int mode,
                                           std::uint32_t maxTries) {
  TransferCounters& counters = TheSettings().m_counters;
  std::string local(localPath), remote(remoteName);
  std::uint32_t tries = 0, count404 = 0;
  bool paused = false;
  // Without a server nothing can be fetched, which is no success.
  std::uint32_t result = kResultNoServer;
  // An excluded server is not contacted again; the caller gets the result that excluded it.
  if (m_servers.CurrentExcluded()) return ExcludedResult();
  bool haveServer =
      m_servers.CurrentKind() != kServerNone && !m_servers.CurrentServer().name.empty();
  // A maxTries of 0 sets no limit; the loop then ends by success, by a result that stops it, or
  // when no server is left.
  while (haveServer && (maxTries == 0 || tries < maxTries)) {
    // The address is built anew in each pass, because SelectNext may have changed the server.
    result = m_http.FetchFile(local, m_servers.CurrentUrlFor(remote), expectedSize);
    bool verified = false;
    if (result == 0) {
      std::uint64_t size = 0;
      if (os::Error error = os::GetFileSize(local, &size)) {
        LogMessage(kLogMin, kLogPackage, "GetFileWithRetry:_tstat failed: %s, error: 0x%08X",
                   local.c_str(), error);
        result = error;
      } else if (SizeKnown(expectedSize) && size != expectedSize) {
        LogMessage(kLogMin, kLogPackage, "GetFileWithRetry:incorrect size(%s), %d!=%d",
                   local.c_str(), static_cast<int>(size), static_cast<int>(expectedSize));
        result = pkg::ERR_BAD_PACKAGE;
      } else if (verify) {
        result = pkg::DSA_FileVerify(local, mode, nullptr);
        if (result != 0)
          LogMessage(kLogMin, kLogPackage, "GetFileWithRetry:DSA_FileVerify(%s), error: 0x%08X",
                     local.c_str(), result);
        verified = result == 0;
      }
    }
    if (result == 0) {
      // A file counts once in retriedFiles however many attempts it took, while retriesTotal grows
      // with each failed attempt. Every exit after a failed attempt keeps to this.
      if (tries > 0) ++counters.retriedFiles;
      AddAccepted(m_http.FileCounters());
      LogMessage(kLogNrm, kLogPackage, "GetFileWithRetry: %s downloaded %s", remote.c_str(),
                 verified ? " and verified" : ".");
      return 0;
    }
    (void)os::DeleteFile(local);
    // A cancel, and what this computer cannot do, no other server mends.
    if (result == kResultCancelled || result == kNetSystemLibraryNeeded) break;
    // Comes after the test for a cancel, so a cancelled fetch costs no server and counts as no
    // try.
    TakeOutCurrent(result);
    bool next = m_servers.SelectNext(false, kUrlDownload);
    ++tries;
    ++counters.retriesTotal;
    LogMessage(kLogNrm, kLogPackage,
               "while trying to get file '%s', error 0x%08X has occured, try %d", remote.c_str(),
               result, static_cast<int>(tries));
    if (result == 0x20000006 && m_http.LastStatus() == 404) {
      LogMessage(kLogNrm, kLogPackage, "Server returned 404 on file %s", remote.c_str());
      // A 404 moves to the next server without a pause. With m_dwLimit404 at 2, the first two move
      // on and the third ends the search.
      if (++count404 > m_dwLimit404) {
        // No server has the file: the first kind is given back for the
        // next file, and this one is not there.
        m_servers.RevalidateFirst(false);
        if (tries > 0) ++counters.retriedFiles;
        return result;
      }
      if (!next) break;
      continue;
    }
    // A result outside the pausing group ends the loop even if another server was selected; the
    // next file then starts with that server.
    if (!next || !PausesBeforeNextServer(result)) break;
    // The pauses lie between attempts; none after the last one.
    if (maxTries != 0 && tries >= maxTries) break;
    // The first pause lasts m_dwDownloadWait seconds, later ones twice m_dwRetryPauseUnit seconds:
    // a unit of 5 gives 10000 ms.
    m_pause(paused ? m_dwRetryPauseUnit * 2000 : TheSettings().m_dwDownloadWait * 1000);
    paused = true;
  }
  if (tries > 0) ++counters.retriedFiles;
  if (IsError(result) && tries > 0)
    LogMessage(kLogNrm, kLogPackage, "tried %d servers to get file '%s', but failed (0x%08X)",
               static_cast<int>(tries), remote.c_str(), result);
  return result;
}

std::uint32_t Downloader::GetNewerStampedFile(std::string_view localPath,
                                              std::string_view remoteName, int mode,
                                              const char* commentPrefix,
                                              std::uint32_t /*maxTries*/) {
  std::string local(localPath), remote(remoteName);
  if (m_servers.CurrentExcluded()) return ExcludedResult();
  std::string url = m_servers.CurrentUrlFor(remote);
  if (url.empty()) return kResultNoServer;
  std::uint32_t localStamp = 0;
  // A missing local file is always fetched, whatever the server's stamp.
  bool haveLocal = os::PathExists(local) && os::GetFileWriteTime(local, &localStamp) == os::kOk;
  bool stampKnown = false;
  std::uint32_t remoteStamp = 0;
  // Taken before the stamp is fetched, because a failure below can select another server and the
  // stamp belongs to the one asked here.
  std::string stampServer = CurrentServerKey();
  if (url.compare(0, 7, "http://") == 0) {
    std::string stampFile = TempFile("stamp.tmp");
    std::uint32_t fetched = m_http.FetchFile(stampFile, url + ".stamp", kSizeUnknown);
    // These two results end the call before the server is judged, so it stays selected.
    if (fetched == 0x20000005 || fetched == kNetSystemLibraryNeeded) return fetched;
    // A server that did not answer for the stamp would not for the file: the
    // file comes from the next server, or not at all.
    if (m_http.ServerGaveUp()) {
      (void)os::DeleteFile(stampFile);
      TakeOutCurrent(fetched);
      if (!m_servers.SelectNext(false, kUrlDownload)) return fetched;
    }
    // A stamp that cannot be fetched is no error in itself: stampKnown stays false and the file is
    // fetched without a comparison.
    if (fetched == 0) {
      AddAccepted(m_http.FileCounters());
      os::Error error = os::kOk;
      os::File file = os::File::Open(stampFile, os::FileAccess::kRead,
                                     os::FileDisposition::kOpenExisting, os::kShareRead, &error);
      if (file.IsOpen()) {
        char text[32];
        std::uint32_t got = 0;
        // The buffer has no terminator, so the length read bounds the text; bytes past the first
        // 32 are not looked at.
        if (file.Read(text, sizeof text, &got) == os::kOk)
          stampKnown = ParseStamp(std::string_view(text, got), &remoteStamp);
        // Closed before the deletion, since Windows does not delete a file held open with read
        // sharing only.
        file.Close();
        (void)os::DeleteFile(stampFile);
        // The test is for equality, not for newer, so a server with an older stamp also replaces
        // the local file.
        if (stampKnown && haveLocal && localStamp == remoteStamp) return 0;
      }
    }
  } else {
    std::string source = url.compare(0, 7, "file://") == 0 ? url.substr(7) : url;
    for (char& c : source)
      if (c == '/') c = '\\';
    stampKnown = os::GetFileWriteTime(source, &remoteStamp) == os::kOk;
    if (stampKnown && haveLocal && localStamp == remoteStamp) return 0;
  }

  std::string onefile = TempFile("onefile");
  // Verification is off here because GetFileWithRetry has no commentPrefix to pass on; the
  // signature is checked below with it.
  std::uint32_t result = GetFileWithRetry(onefile, remote, kSizeUnknown, false, mode, kStampTries);
  if (result != 0) {
    LogMessage(kLogMin, kLogPackage,
               "GetNewerStampedFile:GetFileWithRetry failed: %s, %s, error: 0x%08X", local.c_str(),
               remote.c_str(), result);
    return result;
  }
  std::uint64_t size = 0;
  if (os::Error error = os::GetFileSize(onefile, &size)) {
    LogMessage(kLogMin, kLogPackage, "GetNewerStampedFile:_tstat failed: %s, %s, error: 0x%08X",
               local.c_str(), remote.c_str(), error);
    return error;
  }
  if (size == 0) {
    (void)os::DeleteFile(onefile);
    LogMessage(kLogMin, kLogPackage, "GetNewerStampedFile:buf.st_size == 0 on %s", remote.c_str());
    return os::kErrorFileNotFound;
  }
  if (std::uint32_t bad = pkg::DSA_FileVerify(onefile, mode, commentPrefix)) {
    (void)os::DeleteFile(onefile);
    LogMessage(kLogMin, kLogPackage, "GetNewerStampedFile:DSA_FileVerify(%s), error: 0x%08X",
               onefile.c_str(), bad);
    return pkg::ERR_BAD_PACKAGE;
  }
  if (!CopyFileWithRetry(onefile, local, false)) {
    // Read before the deletion, which could overwrite the error of the copy.
    std::uint32_t error = os::LastError();
    (void)os::DeleteFile(onefile);
    LogMessage(kLogMin, kLogPackage,
               "GetNewerStampedFile:compatCopyFile failed: %s, %s, error: 0x%08X", local.c_str(),
               remote.c_str(), error);
    return error;
  }
  // The copy is verified too, and copied once more if it fails. If it still fails, both files are
  // deleted, so a local file that did not verify is not left for a later run.
  std::uint32_t bad = pkg::DSA_FileVerify(local, mode, commentPrefix);
  if (bad != 0 && CopyFileWithRetry(onefile, local, false))
    bad = pkg::DSA_FileVerify(local, mode, commentPrefix);
  if (bad != 0) {
    (void)os::DeleteFile(onefile);
    (void)os::DeleteFile(local);
    LogMessage(kLogMin, kLogPackage, "GetNewerStampedFile:DSA_FileVerify(%s), error: 0x%08X",
               local.c_str(), bad);
    return pkg::ERR_BAD_PACKAGE;
  }
  // The stamp describes the file of the server that gave it; a file that came
  // from another server keeps its own time and is compared afresh next time.
  if (stampKnown && CurrentServerKey() == stampServer) (void)SetFileStamp(local, remoteStamp);
  return 0;
}

std::uint32_t Downloader::GetNewerSizedFile(std::string_view localPath, std::string_view remoteName,
                                            std::uint32_t expectedSize,
                                            const std::uint8_t* expectedSignature, int mode,
                                            std::uint32_t maxTries) {
  // Without a size the stamp decides. The expected signature is not used on that path, and
  // kStampTries limits the attempts instead of maxTries.
  if (expectedSize == 0) return GetNewerStampedFile(localPath, remoteName, mode, nullptr, maxTries);
  std::string local(localPath), remote(remoteName);
  std::uint64_t size = 0;
  // The size is compared first, so a file of another length is ruled out without the work of
  // checking its signature.
  if (os::GetFileSize(local, &size) == os::kOk && size == expectedSize &&
      pkg::DSA_FileVerifyWithSigCompare(local, expectedSignature, mode, nullptr) == 0)
    return 0;
  (void)m_sink.OnProgressEvent(kProgressTotalStart, expectedSize, nullptr);
  std::string onefile = TempFile("onefile");
  if (std::uint32_t result = GetFileWithRetry(onefile, remote, expectedSize, true, mode, maxTries))
    return result;
  // The check in the retry loop does not know expectedSignature, so a file it accepted is compared
  // with it here. A mismatch ends the call without asking another server.
  if (std::uint32_t bad =
          pkg::DSA_FileVerifyWithSigCompare(onefile, expectedSignature, mode, nullptr)) {
    (void)os::DeleteFile(onefile);
    LogMessage(kLogMin, kLogPackage,
               "GetNewerSizedFile:DSA_FileVerifyWithSigCompare(%s), error: 0x%08X", onefile.c_str(),
               bad);
    return pkg::ERR_BAD_PACKAGE;
  }
  if (!CopyFileWithRetry(onefile, local, false)) {
    std::uint32_t error = os::LastError();
    (void)os::DeleteFile(onefile);
    LogMessage(kLogMin, kLogPackage,
               "GetNewerSizedFile:compatCopyFile failed: %s, %s, error: 0x%08X", local.c_str(),
               remote.c_str(), error);
    return error;
  }
  return 0;
}

Downloader& TheDownloader() {
  // Declared before the downloader, which keeps a reference to it; statics are destroyed in
  // reverse order, so the sink outlives its user.
  static RunProgressSink sink;
  static Downloader downloader(sink);
  // The variable exists for its initialiser, which runs once, on the first call, after the
  // downloader is built.
  static const bool installed = [] {
    SetProxySettingsStore(&downloader.ProxyStore());
    SetServerFactsSource(RunServerFacts);
    return true;
  }();
  (void)installed;
  return downloader;
}
