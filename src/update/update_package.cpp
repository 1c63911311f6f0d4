// UpdatePackage: one package brought to its current version in the setup
// folder, through its chain of diffs or as a full download.
#include <cstring>
#include <vector>

#include "log/setup_log.h"
#include "os/file.h"
#include "pkg/signature.h"
#include "product/package_files.h"
#include "settings/settings_record.h"
#include "update/pkg_diff_storage.h"
#include "update/update_engine.h"
#include "update/update_source.h"
#include "winops/base/path.h"

namespace {

// What the retrieval layer answers when a server has no such file; only
// with status 404 does it mean that the diff is missing.
constexpr std::uint32_t kErrorDownload = 0x20000006;

void LogDatabasePackages(const std::string& setupFolder) {
  std::vector<os::FindData> entries;
  if (os::FindFiles(JoinPath(setupFolder, "vps*.vpu"), &entries) != os::kOk) return;
  for (const os::FindData& entry : entries)
    if (!(entry.attributes & os::kAttrDirectory)) LogVpuInfo(JoinPath(setupFolder, entry.name));
}

// The package file carries the signature the description names.
bool CarriesSignature(const std::string& path, const std::uint8_t* expected) {
  return pkg::DSA_FileVerifyWithSigCompare(path, expected, pkg::SIGCHECK_DSA, nullptr) == 0;
}

}  // namespace

bool UpdateEngine::NextDiff(const PackageInfo& info, std::uint32_t* oldVersion,
                            std::uint32_t* newVersion, std::uint32_t* size) {
  const auto& v = info.m_versions;
  if (v.size() < 2) return false;
  for (std::size_t i = v.size() - 1; i >= 1; --i) {
    if (!v[i].m_btDownload) continue;
    *oldVersion = v[i].m_dwVersion;
    *size = v[i].m_dwSize;
    *newVersion = v[i - 1].m_dwVersion;
    return true;
  }
  return false;
}

void UpdateEngine::MarkDiffDone(PackageInfo& info, std::uint32_t oldVersion) {
  for (VersionEntry& entry : info.m_versions) {
    if (entry.m_dwVersion != oldVersion) continue;
    entry.m_btDownload = 0;
    return;
  }
}

std::uint32_t UpdateEngine::DldPackage(const std::string& name, std::uint32_t size,
                                       std::uint32_t retries) {
  const std::string path = InSetupFolder(name);
  std::uint32_t result = os::kErrorNotSupported;
  if (m_pSource)
    result = m_pSource->GetFileWithRetry(path, name, size, true, pkg::SIGCHECK_DSA, retries);
  else
    LogMessage(kLogMin, kLogPackage, "DldPackage: %s, no source of packages", name.c_str());
  if (result)
    LogVpuInfo(path);
  else
    MarkChanged();
  LogMessage(kLogNrm, kLogPackage, "DldPackage: %s, returned 0x%08x", name.c_str(), result);
  return result;
}

void UpdateEngine::FallBackToFull(PackageInfo& info, PkgDiffStorage& storage) {
  ClearDownloadFlags(info);
  SetFullAsMarked(info);
  storage.Reset();
}

std::uint32_t UpdateEngine::UpdatePackage(PackageInfo& info, std::uint32_t package,
                                          bool* downloaded, bool* fullDownloaded) {
  PkgDiffStorage storage;
  bool rebuilt = false;
  *fullDownloaded = false;
  if (std::uint32_t result = ApplyChain(info, package, storage, downloaded, &rebuilt))
    return result;
  return FinishPackage(info, package, storage, rebuilt, nullptr, downloaded, fullDownloaded);
}

std::uint32_t UpdateEngine::ApplyChain(PackageInfo& info, std::uint32_t package,
                                       PkgDiffStorage& storage, bool* downloaded, bool* rebuilt) {
  *downloaded = *rebuilt = false;
  if (info.m_versions.empty()) return pkg::ERR_BAD_PACKAGE;
  const std::string name = PackageTable()[package].m_pszName;
  const std::size_t failures = m_pSource ? m_pSource->FailureMark() : 0;

  // The chain, oldest diff first, until none is left: each round clears the
  // flag of one entry, so a list of n entries takes at most n - 1 rounds.
  std::uint32_t result = 0, oldVersion = 0, newVersion = 0, size = 0;
  for (std::size_t round = 0; NextDiff(info, &oldVersion, &newVersion, &size); ++round) {
    if (round >= info.m_versions.size()) {
      LogMessage(kLogMin, kLogPackage,
                 "ERROR UpdatePackage: the versions of %s do not make a chain", name.c_str());
      result = pkg::ERR_BAD_PACKAGE;
      break;
    }
    const std::string diffName = DiffPackageName(name, newVersion, oldVersion);
    if ((result = DldPackage(diffName, size, 10))) break;
    *downloaded = true;
    MarkDiffDone(info, oldVersion);
    if (!storage.HasBase()) {
      result = ReadOriginal(storage, name, oldVersion);
    } else if (storage.m_dwBaseVersion != oldVersion) {
      LogMessage(kLogMin, kLogPackage, "ERROR UpdatePackage: %s-%x follows no diff of %s",
                 name.c_str(), oldVersion, name.c_str());
      result = pkg::ERR_BAD_PACKAGE;
    }
    if (result) {
      // A diff that was never applied is not kept either.
      (void)os::DeleteFile(InSetupFolder(diffName));
      break;
    }
    if ((result = PerformPkgDiff(storage, name, oldVersion, newVersion))) {
      LogMessage(kLogMin, kLogPackage, "PerformDiff( %s, %x, %x ) failed 0x%08X", name.c_str(),
                 oldVersion, newVersion, result);
      break;
    }
    *rebuilt = true;
  }
  if (result == 0) return 0;

  // A broken or missing diff turns into the full package.
  const bool missing = result == kErrorDownload && m_pSource && m_pSource->LastAnswerWasNotFound();
  if (!missing && result != pkg::ERR_BAD_SIGNATURE && result != pkg::ERR_BAD_PACKAGE)
    return result;
  LogMessage(kLogMin, kLogPackage,
             "Setting full vpu download ( %s, %x, %x ) because of error 0x%08X. Following with a "
             "list of vps.vpu's "
             "in setup folder:",
             name.c_str(), oldVersion, newVersion, result);
  LogDatabasePackages(SetupFolder());
  // The full package replaces the diff: the servers that lacked the diff or
  // gave a broken one stay selectable, for it and for the rest of the run.
  if (m_pSource) m_pSource->GiveBackServersSince(failures);
  FallBackToFull(info, storage);
  *rebuilt = false;
  return 0;
}

std::uint32_t UpdateEngine::FinishPackage(PackageInfo& info, std::uint32_t package,
                                          PkgDiffStorage& storage, bool rebuilt,
                                          const pkg::CompressedContent* compressed,
                                          bool* downloaded, bool* fullDownloaded) {
  *fullDownloaded = false;
  const std::string name = PackageTable()[package].m_pszName;
  const std::string fullName = FullPackageName(name, info.m_versions[0].m_dwVersion);
  const std::string fullPath = InSetupFolder(fullName);

  // One save after the last diff. Nothing older is deleted before the saved
  // package is the one the description names.
  if (!info.m_versions[0].m_btDownload && rebuilt) {
    std::uint32_t saved = SaveRebuiltPackage(fullPath, storage, compressed);
    // The saved file verified with the signature the last diff carried.
    if (saved == 0 &&
        std::memcmp(storage.m_btResultSig, info.m_btSigf, sizeof info.m_btSigf) != 0) {
      LogMessage(kLogMin, kLogPackage,
                 "ERROR UpdatePackage: %s is not the package the description names",
                 fullPath.c_str());
      saved = pkg::ERR_BAD_SIGNATURE;
    }
    if (saved) {
      (void)os::DeleteFile(fullPath);
      FallBackToFull(info, storage);
    }
  }

  std::uint32_t result = 0;
  if (info.m_versions[0].m_btDownload) {
    storage.Reset();
    result = DldPackage(fullName, info.m_versions[0].m_dwSize, 3);
    if (result == 0 && m_settings.m_bVerifyPackages && !CarriesSignature(fullPath, info.m_btSigf)) {
      LogMessage(kLogMin, kLogPackage,
                 "ERROR UpdatePackage: %s is not the package the description names",
                 fullPath.c_str());
      (void)os::DeleteFile(fullPath);
      result = pkg::ERR_BAD_SIGNATURE;
    }
    if (result == 0) *downloaded = true;
    *fullDownloaded = true;
  }
  if (result == 0) DeleteObsoletePackages(SetupFolder(), name, info.m_versions[0].m_dwVersion);
  return result;
}
