// The first steps of an update: the server definitions, the product
// description and the administrators' list, fetched by their stamps. The
// server choice belongs to the run-wide downloader (network layer).
#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "net/downloader.h"
#include "os/clock.h"
#include "os/file.h"
#include "pkg/file_stream.h"
#include "pkg/full_package.h"
#include "pkg/signature.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "update/update_engine.h"
#include "update/update_source.h"
#include "winops/base/path.h"

namespace {

// "servers.def" from the package that carries it, with the package's time.
std::uint32_t UnpackServerDefinitions(const std::string& folder) {
  // Both names lie in the same folder; the plain file is rewritten on each call, whether or not
  // the package has changed.
  const std::string package = JoinPath(folder, "servers.def.vpu"),
                    plain = JoinPath(folder, "servers.def");
  pkg::PackageContent content;
  // The cause of a failed load is folded into one code.
  if (pkg::LoadFullPackage(package, &content, nullptr) != 0) return pkg::ERR_BAD_PACKAGE;
  pkg::FileStream stream;
  if (pkg::Result result = stream.Create(plain)) return result;
  if (!stream.Write(content.Data(), content.Length(), nullptr)) {
    // A write can fail without an error code; disk full is then reported, since returning 0 would
    // pass for success.
    pkg::Result result = stream.LastError() ? stream.LastError() : os::kErrorDiskFull;
    // A partly written file must not stay behind, where it could be read as complete definitions.
    stream.SetDeleteOnClose(true);
    return result;
  }
  // Closed before the times are set: the file is opened anew for that, and writes still pending
  // could change the time again.
  stream.Close();
  std::uint32_t seconds = 0;
  // The time is a refinement only. If it cannot be read or set, the unpacked definitions still
  // count.
  if (os::GetFileWriteTime(package, &seconds) == os::kOk) {
    os::Error error = os::kOk;
    os::File file = os::File::Open(plain, os::FileAccess::kWrite,
                                   os::FileDisposition::kOpenExisting, os::kShareRead, &error);
    // File times count units of 100 ns from 1601. The constant is the distance to 1970, and each
    // second adds 10000000 units.
    const std::uint64_t time = 116444736000000000ull + std::uint64_t{seconds} * 10000000ull;
    if (file.IsOpen()) (void)file.SetTimes(nullptr, &time, &time);
  }
  return 0;
}

}  // namespace

std::uint32_t UpdateEngine::DownloadDefinitions() {
  if (!m_pSource) return os::kErrorNotSupported;
  const std::string folder = DescriptionFolder();
  ServerDefinitions& servers = TheDownloader().Servers();

  // The first failure of a file the run did without, or replaced by
  // another: what the run ends with when that failure left no server.
  std::uint32_t failure = 0;
  std::size_t mark = m_pSource->FailureMark();
  std::uint32_t result = m_pSource->GetNewerStampedFile(
      JoinPath(folder, "servers.def.vpu"), "servers.def.vpu", pkg::SIGCHECK_DSA, nullptr, 10);
  if (std::uint32_t unpacked = UnpackServerDefinitions(folder)) result = unpacked;
  if (result) {
    LogMessage(kLogMin, kLogPackage,
               "Download servers.def, servers.def.vpu failed with error 0x%08X.", result);
    // "servers.def" stands in for it, and may well come from the same
    // servers: a mirror that lacks the package, a server that failed on it.
    failure = result;
    m_pSource->GiveBackServersSince(mark);
  }
  if (m_settings.m_dwDldSrc == DLDSRC_SFX || result) {
    result = m_pSource->GetNewerStampedFile(JoinPath(folder, "servers.def"), "servers.def",
                                            pkg::SIGCHECK_DSA, nullptr, 10);
    if (result) {
      LogMessage(kLogMin, kLogPackage,
                 "Tried to download servers.def but failed with error 0x%08X.", result);
      return result;
    }
  }
  if (servers.CurrentKind() == kServerMirror) {
    mark = m_pSource->FailureMark();
    if (std::uint32_t mirror =
            m_pSource->GetNewerStampedFile(JoinPath(folder, "servers_mirror.def"),
                                           "servers_mirror.def", pkg::SIGCHECK_MD5, nullptr, 10)) {
      LogMessage(kLogNrm, kLogPackage,
                 "Tried to download servers_mirror.def, failed with error 0x%08X, but decided to "
                 "live with that.",
                 mirror);
      // Living with it means keeping the servers it failed on.
      m_pSource->GiveBackServersSince(mark);
      if (failure == 0) failure = mirror;
    }
  }
  if (m_settings.m_dwDldSrc == DLDSRC_INET) {
    // The definitions just fetched replace what the run started with.
    servers.LoadDefinitions(kEditionCode);
    if (!servers.SelectNext(false, kUrlDownload)) {
      if (servers.CurrentKind() != kServerMain) {
        // A server that fell silent on one of these files stays out: then
        // that file's failure tells why the run ends, unless a maintenance
        // notice does.
        const std::uint32_t error = servers.LastError();
        return failure != 0 && servers.CurrentExcluded() && error != kResultServersMaintenance
                   ? failure
                   : error;
      }
      servers.AddFailSafeServer();
      (void)servers.SelectNext(false, kUrlDownload);
    }
  }
  const std::string product = ProductDescriptionName();
  result = m_pSource->GetNewerStampedFile(JoinPath(folder, product), product, pkg::SIGCHECK_DSA,
                                          nullptr, 10);
  if (result) {
    LogMessage(kLogMin, kLogPackage, "Tried to download %s but failed with error 0x%08X",
               product.c_str(), result);
    return result;
  }
  (void)os::GetFileWriteTime(JoinPath(folder, product), &m_dwProductTime);
  m_dwProductFetchTime = os::TimeNow();
  if (servers.CurrentKind() == kServerMirror) {
    const std::string list = std::string("addfiles_") + kEditionCode + ".def";
    result =
        m_pSource->GetNewerStampedFile(JoinPath(folder, list), list, pkg::SIGCHECK_MD5, ";", 10);
    if (result) {
      LogMessage(kLogMin, kLogPackage, "Tried to download %s but failed with error 0x%08X",
                 list.c_str(), result);
      return result;
    }
    if ((result = DownloadAdditionalFiles())) {
      LogMessage(kLogMin, kLogPackage, "Download of additional files failed with error 0x%08X",
                 result);
      return result;
    }
  }
  return 0;
}
