// The part descriptions whose versions changed, and the additional files
// for administrators, fetched through the engine's source.
#include <cstring>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "os/file.h"
#include "os/ini.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "product/package_files.h"
#include "settings/settings_record.h"
#include "update/additional_files.h"
#include "update/update_engine.h"
#include "update/update_source.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"

namespace {

// The start of 1970 in Windows file time, which counts 100-nanosecond steps from 1601.
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ull;

// Sets access and modification time and leaves creation time alone. Failure is silent;
// IsListedFile would then see a different time, and the file would be fetched again on the next
// run.
void SetFileTime(const std::string& path, std::uint32_t seconds) {
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kOpenExisting,
                                 os::kShareRead, &error);
  if (!file.IsOpen()) return;
  const std::uint64_t time = kFileTimeOf1970 + std::uint64_t{seconds} * 10000000ull;
  (void)file.SetTimes(nullptr, &time, &time);
}

// The local copy is the listed file: its time, size and digest.
bool IsListedFile(const std::string& path, const AdditionalFile& file) {
  // The tests run from cheap to costly, and the digest is computed only when time and size already
  // match.
  std::uint32_t time = 0;
  std::uint64_t size = 0;
  std::uint8_t digest[pkg::kMd5Size];
  return os::GetFileWriteTime(path, &time) == os::kOk && time == file.m_dwTime &&
         os::GetFileSize(path, &size) == os::kOk && size == file.m_dwSize &&
         pkg::ComputeFileMD5(digest, path, 0, 0) == 0 &&
         std::memcmp(digest, file.m_btMd5, sizeof digest) == 0;
}

}  // namespace

// Brings part descriptions up to date and widens the request: a part nobody asked for is added
// when its installed description isn't okay. The first failed fetch ends the loop, and parts
// handled before it stay requested and marked.
std::uint32_t UpdateEngine::DownloadPartVpus() {
  if (!m_product.m_bLoaded) return pkg::ERR_BAD_PACKAGE;
  if (!m_pSource) return os::kErrorNotSupported;
  const std::string folder = DescriptionFolder();
  const ProductContext context = Context();
  for (int type = 0; type < kPartTypeCount; ++type) {
    PartInfo* part = m_product.Part(type);
    if (!part) continue;
    // Only a part that is both unrequested and in order is skipped; a requested one goes on even
    // if its description is fine.
    if (!(RequestedParts() & part->Bit()) && IsInstalledPartVpuOkay(*part, context)) continue;
    RequestParts(part->Bit());
    const std::string name = PartDescriptionName(
        part->m_strAvailableName, static_cast<std::uint32_t>(part->m_nAvailableVersion));
    if (std::uint32_t result = m_pSource->GetNewerSizedFile(
            JoinPath(folder, name), name, part->m_dwFlen, part->m_btFsig, pkg::SIGCHECK_DSA, 10))
      return result;
    // With version 7 both available and installed, the description is still refreshed but the part
    // isn't marked for installation.
    if (part->m_nAvailableVersion != part->m_nInstalledVersion) MarkPartForInstall(*part);
    // Reached only after the fetch succeeded, so a failed download doesn't cost the old
    // description.
    DeleteObsoletePackages(folder, "part-" + part->m_strInstalledName,
                           static_cast<std::uint32_t>(part->m_nInstalledVersion));
  }
  return 0;
}

// Fetches into a temporary file, checks it, then moves it to `local`, so a failed or wrong
// download leaves the existing copy untouched. m_pSource must be set; DownloadAdditionalFiles
// checks that before calling.
std::uint32_t UpdateEngine::FetchAdditionalFile(const AdditionalFile& file,
                                                const std::string& local) {
  // The list carries only a digest anybody can compute: what was fetched
  // must have the listed digest before it takes the local file's place.
  const std::string landed = m_settings.ExpandPath("%TEMP%", "addfile.tmp");
  // Verification is off for the download itself because the digest comparison below does that job.
  if (std::uint32_t result = m_pSource->GetFileWithRetry(landed, file.RemotePath(), file.m_dwSize,
                                                         false, pkg::SIGCHECK_NONE, 10))
    return result;
  std::uint8_t digest[pkg::kMd5Size];
  if (pkg::ComputeFileMD5(digest, landed, 0, 0) != 0 ||
      std::memcmp(digest, file.m_btMd5, sizeof digest) != 0) {
    LogMessage(kLogMin, kLogPackage, "ERROR: additional file %s does not match its digest",
               file.RemotePath().c_str());
    (void)os::DeleteFile(landed);
    return pkg::ERR_BAD_PACKAGE;
  }
  (void)CreateDirectoryTree(FolderOf(local));
  if (!MoveFileWithRetry(landed, local)) {
    // The error is read before the cleanup, which could overwrite it. If it is zero, access denied
    // is returned instead, so a failed move can't look like success.
    const std::uint32_t result = os::LastError();
    (void)os::DeleteFile(landed);
    return result ? result : os::kErrorAccessDenied;
  }
  // IsListedFile compares this time, so without it the file would be downloaded again on every
  // run.
  SetFileTime(local, file.m_dwTime);
  return 0;
}

std::uint32_t UpdateEngine::DownloadAdditionalFiles() {
  const std::string list =
      JoinPath(DescriptionFolder(), std::string("addfiles_") + kEditionCode + ".def");
  // A missing list means there is nothing to fetch, which is success even without a source.
  if (!FileExists(list)) return 0;
  if (!m_pSource) return os::kErrorNotSupported;
  const int count = os::GetProfileInt(list, "files", "count", 0);
  std::uint32_t first = 0;
  for (int i = 0; i < count; ++i) {
    AdditionalFile file;
    const std::string line = os::GetProfileString(list, "files", "file" + std::to_string(i), "");
    if (ParseAdditionalFileLine(line, &file) != 0) return first ? first : pkg::ERR_BAD_PACKAGE;
    const std::string local = m_settings.ExpandPath("%ADMINPATH%", file.m_strName);
    // A copy that already matches needs no request, so a repeated run fetches only what is missing
    // or changed.
    if (IsListedFile(local, file)) continue;
    // Every line is tried; the first failure is the result.
    std::uint32_t result = FetchAdditionalFile(file, local);
    if (result && !first) first = result;
  }
  return first;
}
