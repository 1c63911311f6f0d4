// Package reconstruction: the steps of one chain of diffs, applied in memory
// to the content of an older full package, and the one save of the result
// as the current full package with the maker's signature.
#include <cstring>
#include <utility>

#include "log/setup_log.h"
#include "os/file.h"
#include "pkg/diff_package.h"
#include "pkg/file_stream.h"
#include "pkg/full_package.h"
#include "pkg/signature.h"
#include "product/package_files.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "update/pkg_diff_storage.h"
#include "update/update_engine.h"

namespace {

// PerformDiff's progress on bar 1, the position at most every 64 KiB of the
// command stream.
struct DiffProgressState {
  std::uint32_t lastPosition = 0;
};

// PerformDiff calls this with the DiffProgressState passed as `context`. Kind 0 starts the bar
// with `value`, kind 1 moves it, any other kind finishes it.
void ReportDiffProgress(void* context, int kind, std::uint32_t value) {
  auto* state = static_cast<DiffProgressState*>(context);
  if (kind == 0) {
    state->lastPosition = 0;
    OnProgressEvent(kProgressItemStart, value);
  } else if (kind == 1) {
    // The distance counts from the last reported position, not from fixed multiples: after 0x10500
    // is reported, 0x20400 is dropped and 0x20500 passes.
    if (value - state->lastPosition < 0x10000) return;
    state->lastPosition = value;
    OnProgressEvent(kProgressItemPosition, value);
  } else {
    OnProgressEvent(kProgressItemDone, 0);
  }
}

}  // namespace

// Loads the full package a chain starts from; UpdatePackage calls it only while the storage has no
// base. A failed load frees the base again, so no partial content can pass for one.
std::uint32_t UpdateEngine::ReadOriginal(PkgDiffStorage& storage, std::string_view name,
                                         std::uint32_t version) {
  storage.FreeBase();
  const std::string path = InSetupFolder(FullPackageName(name, version));
  // UpdatePackage compares this with the old version of the next diff to see that the chain is
  // unbroken.
  storage.m_dwBaseVersion = version;
  int zlibStatus = 0;
  pkg::Result result = pkg::LoadFullPackage(path, &storage.m_base, &zlibStatus);
  if (result) {
    storage.FreeBase();
    LogVpuInfo(path);
    LogMessage(kLogMin, kLogPackage, "ReadOriginal(%s), LoadPackage result: 0x%08X (%d)",
               path.c_str(), result, zlibStatus);
  }
  return result;
}

std::uint32_t UpdateEngine::ReadDiff(PkgDiffStorage& storage, std::string_view name,
                                     std::uint32_t oldVersion, std::uint32_t newVersion) {
  storage.FreeDiff();
  // Stored before the load, so that PerformPkgDiff can delete the file even when loading it fails.
  // DiffPackageName takes the new version first, unlike this method.
  storage.m_strDiffName = DiffPackageName(name, newVersion, oldVersion);
  storage.m_dwNewVersion = newVersion;
  const std::string path = InSetupFolder(storage.m_strDiffName);
  int zlibStatus = 0;
  pkg::Result result = pkg::LoadDiffPackage(path, &storage.m_diff, &zlibStatus);
  if (result) {
    LogVpuInfo(path);
    LogMessage(kLogMin, kLogPackage, "ReadDiff(%s), LoadDiffPackage result: 0x%08X (%d)",
               path.c_str(), result, zlibStatus);
  }
  storage.m_dwNewLen = storage.m_diff.m_dwNewLen;
  return result;
}

// Applies one link of the chain to the base in memory and makes the result the new base. With
// diffs 5 to 6 and 6 to 7, the second call works on the content of 6 that the first one left. Once
// the diff is loaded, any failure frees the base, so the chain cannot go on from it.
std::uint32_t UpdateEngine::PerformPkgDiff(PkgDiffStorage& storage, std::string_view name,
                                           std::uint32_t oldVersion, std::uint32_t newVersion) {
  std::uint32_t result = ReadDiff(storage, name, oldVersion, newVersion);
  if (result == 0) {
    // Equal lengths do not prove equal content; the signature UpdatePackage compares after the
    // save settles that.
    if (storage.m_diff.m_dwOldLen != storage.m_base.Length()) {
      // A diff made for another version of the content.
      LogMessage(kLogMin, kLogPackage, "ERROR PerformPkgDiff: %s expects %u bytes, the base has %u",
                 storage.m_strDiffName.c_str(), storage.m_diff.m_dwOldLen, storage.m_base.Length());
      storage.FreeDiff();
      storage.FreeBase();
      result = pkg::ERR_BAD_PACKAGE;
    } else if (!storage.m_new.Allocate(storage.m_dwNewLen, false)) {
      LogText(kLogMin, kLogPackage, "ERROR PerformPkgDiff: pPkgDiffStorage->m_pbtBufNew == NULL");
      storage.FreeDiff();
      storage.FreeBase();
      // Unlike ERR_BAD_PACKAGE, this code does not make UpdatePackage fall back to the full
      // package; it ends the update of the package.
      result = os::kErrorNotEnoughMemory;
    } else {
      DiffProgressState progress;
      const bool applied = pkg::PerformDiff(
          storage.m_base.Data(), storage.m_base.Length(), storage.m_new.m_pbtData.get(),
          storage.m_dwNewLen, storage.m_diff.m_pbtData.get(), storage.m_diff.m_dwDataLen,
          ReportDiffProgress, &progress);
      if (applied) {
        // Copied before FreeDiff releases the diff. Each link overwrites it, so after the last one
        // it is the signature for the final content.
        std::memcpy(storage.m_btResultSig, storage.m_diff.m_btSig, sizeof storage.m_btResultSig);
        storage.FreeDiff();
        // Content and version change together, or the next link would be checked against the wrong
        // version.
        storage.m_base = std::move(storage.m_new);
        storage.m_dwBaseVersion = newVersion;
      } else {
        LogMessage(kLogMin, kLogPackage, "ERROR PerformPkgDiff: PerformDiff(%s) failed",
                   storage.m_strDiffName.c_str());
        storage.FreeDiff();
        storage.FreeBase();
        storage.m_new.Reset();
        result = pkg::ERR_BAD_PACKAGE;
      }
    }
    if (result == 0)
      LogText(kLogNrm, kLogPackage, "PerformDiff: Ok");
    else
      LogMessage(kLogMin, kLogPackage, "PerformDiff: %s  Bad, error code 0x%08X",
                 storage.m_strDiffName.c_str(), result);
  }
  // A diff is used once, whatever came of it.
  if (!storage.m_strDiffName.empty()) {
    const std::string path = InSetupFolder(storage.m_strDiffName);
    // Logged before the deletion, while there is still a file to describe.
    if (result) LogVpuInfo(path);
    (void)os::DeleteFile(path);
  }
  return result;
}

std::uint32_t UpdateEngine::SaveRebuiltPackage(const std::string& path, PkgDiffStorage& storage,
                                                const pkg::CompressedContent* compressed) {
  if (!storage.HasBase()) return 0;
  std::string text = "Saving package, this may take a while...";
  m_settings.LoadString(2699, &text);
  OnProgressEvent(kProgressStatusText, 0, text.c_str());
  OnProgressEvent(kProgressTotalMarqueeOn);
  pkg::CompressedContent compressedHere;
  if (!compressed) {
    compressedHere = pkg::CompressContent(storage.m_base.Data(), storage.m_base.Length());
    compressed = &compressedHere;
  }
  const int zlibStatus = compressed->zlibStatus;
  pkg::Result result = pkg::SaveCompressedPackage(path, *compressed);
  OnProgressEvent(kProgressTotalMarqueeOff);
  if (result) {
    LogMessage(kLogMin, kLogPackage,
               "ERROR PerformPkgDiff: SaveFullPackage(%s) failed, error 0x%08X (%d)", path.c_str(),
               result, zlibStatus);
    LogVpuInfo(path);
    storage.FreeBase();
    return result;
  }
  if ((result = pkg::DSA_FileSetSig_Bin(path, storage.m_btResultSig))) {
    LogMessage(kLogMin, kLogPackage,
               "ERROR PerformPkgDiff: DSA_FileSetSig_Bin(%s) failed, error 0x%08X", path.c_str(),
               result);
    return result;
  }
  pkg::PackageContent content = std::move(storage.m_base);
  storage.FreeBase();
  // Always, whatever the verification switch: the signature came with a diff.
  if ((result = pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr)))
    LogMessage(kLogMin, kLogPackage,
               "ERROR PerformPkgDiff: DSA_FileVerify(%s) failed, error 0x%08X", path.c_str(),
               result);
  else
    KeepContent(path, std::move(content));
  return result;
}

void UpdateEngine::KeepContent(const std::string& path, pkg::PackageContent&& content) {
  pkg::FileStream stream;
  os::crt::FileIdentity identity;
  if (stream.Open(path) != 0 || !stream.Identify(&identity)) return;
  if (auto it = m_kept.find(path); it != m_kept.end()) {
    m_keptBytes -= it->second.content.Length();
    m_kept.erase(it);
  }
  if (m_keptBytes + content.Length() > kKeptBytes) return;
  m_keptBytes += content.Length();
  m_kept[path] = KeptContent{std::move(content), identity};
}

pkg::Result UpdateEngine::LoadPackageContent(const std::string& path, pkg::PackageContent* content,
                                             int* zlibStatus) {
  if (zlibStatus) *zlibStatus = 0;
  if (auto it = m_kept.find(path); it != m_kept.end()) {
    pkg::FileStream stream;
    os::crt::FileIdentity identity;
    const KeptContent& kept = it->second;
    if (stream.Open(path) == 0 && stream.Identify(&identity) && identity == kept.identity) {
      // A copy: a content may be asked for more than once (the news page's
      // digest, then the page).
      if (!content->Allocate(kept.content.Length(), false)) return os::kErrorNotEnoughMemory;
      std::memcpy(content->m_pbtData.get(), kept.content.Data(), kept.content.Length());
      LogMessage(kLogDbg, kLogPackage, "%s: the content this run rebuilt", path.c_str());
      return 0;
    }
    // Another file by now: what is kept is not its content.
    m_keptBytes -= kept.content.Length();
    m_kept.erase(it);
  }
  return pkg::LoadFullPackage(path, content, zlibStatus);
}
