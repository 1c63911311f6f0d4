// Download planning: which installed files are current, which packages the
// requested parts need, and for each package whether its full package or a
// chain of diffs from an older full package in the setup folder is fetched.
#include <algorithm>
#include <cstring>
#include <vector>

#include "log/setup_log.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/text.h"
#include "pkg/signature.h"
#include "product/package_files.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "update/pkg_diff_storage.h"
#include "update/save_queue.h"
#include "update/update_engine.h"
#include "winops/base/disk.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/existing_files.h"
#include "winops/file_ops.h"

namespace {

const char* PackageName(std::uint32_t package) { return PackageTable()[package].m_pszName; }

// The installed file is not older than the version of the file table.
bool IsVersionCurrent(const std::string& path, const FileEntry& file) {
  std::uint32_t high = 0, low = 0;
  // A file whose version cannot be read counts as outdated and is fetched again.
  if (GetFileVersion(path, true, &high, &low) != os::kOk) return false;
  // The high half decides first, the low half only on a tie: 5 and 0 beats 4 and 9.
  return high > file.m_dwVersionHigh ||
         (high == file.m_dwVersionHigh && low >= file.m_dwVersionLow);
}

// Counts and amounts in the log's "%u" and "%d" fields.
unsigned Clamp32(std::uint64_t value) {
  return static_cast<unsigned>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

// Whether the download set holds a package after `package`.
bool AnotherFollows(const BitSet& set, std::uint32_t package) {
  for (std::uint32_t p = package + 1; p < kPackageCount; ++p)
    if (set.Test(p)) return true;
  return false;
}

// The part of a package row, for the masks DownloadPackages fills.
std::uint32_t PackageParts(std::uint32_t package, std::uint32_t requested, std::uint32_t news,
                           bool fullPackage) {
  // The news package's row is passed in, as the caller gets it from NewsPackage, and it is tested
  // before the fixed rows.
  if (package == news) return (requested & kPartBitNews) ? kPartBitNews : 0;
  if (package == kPackageVps || package == kPackageVpsm) {
    if (!(requested & kPartBitVps)) return 0;
    // Both database packages count as an updated VPS part, but only kPackageVps counts as a full
    // download of it.
    return fullPackage && package != kPackageVps ? 0 : kPartBitVps;
  }
  if (!(requested & kPartBitProgram)) return 0;
  // These two rows are reported as the setup part, although the program part must have been
  // requested for them.
  return package == kPackageUpdlink || package == kPackageSetup ? kPartBitSetup : kPartBitProgram;
}

void LogDatabasePackages(const std::string& setupFolder) {
  std::vector<os::FindData> entries;
  // With no match or an unreadable folder nothing is logged; the listing is only for the log.
  if (os::FindFiles(JoinPath(setupFolder, "vps*.vpu"), &entries) != os::kOk) return;
  for (const os::FindData& entry : entries)
    if (!(entry.attributes & os::kAttrDirectory)) LogVpuInfo(JoinPath(setupFolder, entry.name));
}

}  // namespace

void UpdateEngine::SetExistingFilesBitmap() {
  m_currentFiles.ClearAll();
  if (!(RequestedParts() & (kPartBitProgram | kPartBitSetup))) return;
  const ProductContext context = Context();
  const auto files = FileTable();
  // Asked once: most runs find nothing scheduled, and the per-path checks
  // cost a lookup of the short name and of the system's list each.
  const bool pendingInRun = HasPendingOperations(false),
             pendingInSystem = HasPendingOperations(true);
  std::uint32_t existing = 0;
  ExistingFiles listings;
  for (std::uint32_t c = 0; c < kComponentCount; ++c) {
    const ComponentEntry& component = ComponentTable()[c];
    for (std::uint32_t k = component.m_wFirstFile;
         k < static_cast<std::uint32_t>(component.m_wFirstFile) + component.m_wFileCount; ++k) {
      const std::uint32_t index = ComponentFileList()[k];
      const FileEntry& file = files[index];
      const std::string path = m_settings.ExpandPath(file.m_pszFolder, file.m_pszName);
      if (!m_product.IsComponentAllowed(c, false, true, true, context)) continue;
      // A file about to be replaced or deleted at the restart counts as absent.
      if (!listings.Exists(path) || (pendingInRun && IsPending(path, false)) ||
          (pendingInSystem && IsPending(path, true)))
        continue;
      if (!m_product.m_selection.Test(c))
        LogMessage(kLogNrm, kLogPackage,
                   "SetExistingFilesBitmap: Setting group %s because of existing file %s",
                   component.m_pszName, path.c_str());
      m_product.SelectComponent(m_product.m_selection, c, context);
      ++existing;
      bool current = false;
      if (file.m_dwFlags & kFileAlwaysCurrent)
        current = true;
      else if (file.m_dwFlags & kFileNotOlder)
        current = IsVersionCurrent(path, file);
      else
        current = IsInstalledFileCurrent(index, &listings);
      if (current) m_currentFiles.Set(index);
    }
  }
  LogMessage(kLogNrm, kLogPackage, "SetExistingFilesBitmap: %d->%d->%d",
             static_cast<int>(kFileCount), static_cast<int>(existing),
             static_cast<int>(m_currentFiles.Count()));
}

// Changes `files` in place: {1, 2, 3} with 2 current leaves {1, 3}. The log line gives the counts
// before, of the current files, and after.
void UpdateEngine::FilterOutExistingFiles(BitSet& files, const BitSet& current) {
  const std::uint32_t before = files.Count();
  files.Subtract(current);
  LogMessage(kLogNrm, kLogPackage, "FilterOutExistingFiles: %d & %d = %d", static_cast<int>(before),
             static_cast<int>(current.Count()), static_cast<int>(files.Count()));
}

// Leaves two results: m_downloadSet says which packages are wanted, and the download flags in each
// package's version list say what is to be fetched for them. DownloadPackages goes by the set,
// BytesToDownload by the flags, so both must come from the same call.
void UpdateEngine::ComputeDownloadSet(std::uint32_t parts, const BitSet& selection) {
  m_downloadSet.ClearAll();
  for (int type = 0; type < kPartTypeCount; ++type) {
    const PartInfo* part = m_product.Part(type);
    // Parts that the product lacks or nobody requested are passed over without an error.
    if (!part || !(parts & part->Bit())) continue;
    // The program part goes from components to files to packages. Once the current files are taken
    // out, a package whose files are all current is not wanted.
    if (type == PART_PROGRAM) {
      BitSet files = Product::FilesOfComponents(selection);
      FilterOutExistingFiles(files, m_currentFiles);
      m_downloadSet |= Product::PackagesOfFiles(files);
    } else if (type == PART_NEWS) {
      m_downloadSet.Set(NewsPackage());
    } else {
      // Other parts take their whole run of packages: first 4 and count 2 give 4 and 5.
      for (std::uint32_t p = part->m_dwFirstPackage;
           p < part->m_dwFirstPackage + part->m_dwPackageCount; ++p)
        m_downloadSet.Set(p);
    }
  }
  // Chains of diffs are planned only for an Internet source; other sources use full packages.
  const bool useDiffs = m_settings.m_dwDldSrc == DLDSRC_INET;
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    PackageInfo* info = m_product.Info(p);
    // A wanted package without information stays in the set, and DownloadPackages then stops with
    // ERR_BAD_PACKAGE.
    if (!info) continue;
    // Done for unwanted packages too, or flags from an earlier plan would still count in
    // BytesToDownload.
    ClearDownloadFlags(*info);
    if (m_downloadSet.Test(p)) SetDownloadBits(*info, useDiffs);
  }
}

// Version entry 0 is the one to reach. Its full package is okay when the file exists and, if
// packages are verified, carries a valid signature equal to the one recorded in the package
// information. Each refusal is logged with its reason.
bool UpdateEngine::IsFullOkay(const PackageInfo& info) {
  if (info.m_versions.empty()) return false;
  const std::string path =
      InSetupFolder(FullPackageName(PackageName(info.m_dwPackage), info.m_versions[0].m_dwVersion));
  if (!FileExists(path)) {
    LogMessage(kLogNrm, kLogPackage, "IsFullOkay: %s - not okay (doesn't exist)", path.c_str());
    LogVpuInfo(path);
    return false;
  }
  // Without verification the file name, which contains the version, is all that is checked.
  if (!m_settings.m_bVerifyPackages) return true;
  if (pkg::Result result = pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr)) {
    LogMessage(kLogNrm, kLogPackage, "IsFullOkay: %s - not okay (DSA_FileVerify failed 0x%08X)",
               path.c_str(), result);
    LogVpuInfo(path);
    return false;
  }
  std::uint8_t signature[pkg::kSignatureSize];
  if (pkg::Result result = pkg::DSA_FileGetSig(path, signature, nullptr, nullptr)) {
    LogMessage(kLogNrm, kLogPackage, "IsFullOkay: %s - not okay (DSA_FileGetSig failed 0x%08X)",
               path.c_str(), result);
    LogVpuInfo(path);
    return false;
  }
  // A valid signature alone does not tell which package this is: an older one under the new name
  // would verify, but its signature differs from the recorded one.
  if (std::memcmp(signature, info.m_btSigf, sizeof signature) != 0) {
    LogMessage(kLogNrm, kLogPackage, "IsFullOkay: %s - not okay (compare sig failed)",
               path.c_str());
    LogVpuInfo(path);
    return false;
  }
  return true;
}

// Checks the file once more, so the flag is 1 only when the full package really has to be fetched.
// A package without versions stays unmarked.
void UpdateEngine::SetFullAsMarked(PackageInfo& info) {
  if (info.m_versions.empty()) return;
  info.m_versions[0].m_btDownload = IsFullOkay(info) ? 0 : 1;
  LogMessage(kLogNrm, kLogPackage, "SetFullAsMarked: Package %s set to %d",
             PackageName(info.m_dwPackage), info.m_versions[0].m_btDownload);
}

void UpdateEngine::ClearDownloadFlags(PackageInfo& info) {
  for (VersionEntry& entry : info.m_versions) entry.m_btDownload = 0;
}

// Plans the fetch of one package. Flag 0 stands for the full package, flags 1 to i for the diffs
// that lead from the full package of version i up to version 0. At most one of the two ways is
// marked, and neither if the full package is already okay.
void UpdateEngine::SetDownloadBits(PackageInfo& info, bool useDiffs) {
  ClearDownloadFlags(info);
  if (IsFullOkay(info)) return;
  if (!useDiffs || info.m_versions.size() < 2) {
    SetFullAsMarked(info);
    return;
  }
  const char* name = PackageName(info.m_dwPackage);
  // The search starts next to the target, so the first base found gives the shortest chain. With
  // versions 105, 104, 103 and only 103 in the folder, i is 2 and two diffs are marked; with 104
  // there as well, one is enough.
  for (std::size_t i = 1; i < info.m_versions.size(); ++i) {
    const std::string base = InSetupFolder(FullPackageName(name, info.m_versions[i].m_dwVersion));
    if (!FileExists(base)) continue;
    if (m_settings.m_bVerifyPackages) {
      if (pkg::Result result = pkg::DSA_FileVerify(base, pkg::SIGCHECK_DSA, nullptr)) {
        LogMessage(kLogNrm, kLogPackage,
                   "SetDownloadBits: %s exists, but is invalid! DSA_FileVerify error code 0x%08X",
                   base.c_str(), result);
        // A damaged base cannot carry diffs, so the next older version is tried.
        continue;
      }
    }
    LogMessage(kLogNrm, kLogPackage, "SetDownloadBits: %s setting %d diffs to process", name,
               static_cast<int>(i));
    for (std::size_t k = 1; k <= i; ++k) info.m_versions[k].m_btDownload = 1;
    return;
  }
  // No usable base was found, so the full package is fetched.
  SetFullAsMarked(info);
}

// `what` is a mask of amounts to add up. Without `recompute` the package sum uses the flags of the
// last ComputeDownloadSet and `parts` has no effect; `selection` still matters for the program
// files.
std::uint64_t UpdateEngine::BytesToDownload(bool recompute, std::uint32_t what, std::uint32_t parts,
                                            const BitSet& selection) {
  if (recompute) ComputeDownloadSet(parts, selection);
  std::uint64_t bytes = 0;
  if (what & kBytesPackages) {
    for (std::uint32_t p = 0; p < kPackageCount; ++p)
      if (const PackageInfo* info = m_product.Info(p))
        for (const VersionEntry& entry : info->m_versions)
          if (entry.m_btDownload) bytes += entry.m_dwSize;
  }
  if (what & kBytesProgramFiles) bytes += ProgramBytesNeeded(selection);
  return bytes;
}

std::uint32_t UpdateEngine::DownloadPackages(std::uint32_t parts, const BitSet& selection,
                                             const std::function<void()>& meanwhile) {
  ComputeDownloadSet(parts, selection);
  const std::uint64_t need = BytesToDownload(false, kBytesPackages, parts, selection);
  OnProgressEvent(kProgressTotalStart, Clamp32(need));
  const std::uint64_t free = GetDiskFreeBytes(m_settings.m_strInstallFolder);
  if (free < need) {
    LogMessage(kLogMin, kLogPackage, "ERROR DownloadPackages: Not enough space (%u < %d)",
               Clamp32(free), static_cast<int>(Clamp32(need)));
    return os::kErrorDiskFull;
  }
  const std::string setupFolder = SetupFolder();
  LogText(kLogNrm, kLogPackage, "Packages before download");
  LogDatabasePackages(setupFolder);
  const std::uint32_t start = os::TickCount();
  const std::uint32_t news = NewsPackage();
  std::uint32_t result = 0;
  auto record = [&](std::uint32_t p, std::uint32_t packageResult, bool downloaded,
                    bool fullDownloaded) {
    if (packageResult == 0 && downloaded) m_dwUpdatedParts |= PackageParts(p, parts, news, false);
    if (fullDownloaded) m_dwFullDownloadParts |= PackageParts(p, parts, news, true);
    if (result == 0) result = packageResult;
  };
  // A rebuilt package compresses while the next ones are fetched and
  // rebuilt; the rebuilt packages are saved in their order, and a package
  // that comes whole does not wait for them. After a failure no further
  // package starts, but those rebuilt already are saved.
  SaveQueue saves(SaveQueue::WorkersFor(m_settings.m_bCpuLimitRequested));
  bool ranMeanwhile = false;
  auto saveOldest = [&] {
    SaveQueue::Job job = saves.Pop();
    const pkg::CompressedContent compressed = job.compressed.get();
    bool fullDownloaded = false;
    const std::uint32_t saved = FinishPackage(*m_product.Info(job.package), job.package,
                                              job.storage, true, &compressed, &job.downloaded,
                                              &fullDownloaded);
    record(job.package, saved, job.downloaded, fullDownloaded);
  };
  for (std::uint32_t p = 0; p < kPackageCount && result == 0; ++p) {
    if (!m_downloadSet.Test(p)) continue;
    PackageInfo* info = m_product.Info(p);
    if (!info) {
      LogText(kLogMin, kLogPackage, "ERROR DownloadPackages: No pInfo loaded?");
      result = pkg::ERR_BAD_PACKAGE;
      break;
    }
    PkgDiffStorage storage;
    bool downloaded = false, rebuilt = false, fullDownloaded = false;
    std::uint32_t packageResult = ApplyChain(*info, p, storage, &downloaded, &rebuilt);
    if (packageResult == 0 && rebuilt && saves.Enabled()) {
      while (!saves.Fits(storage.m_base.Length())) saveOldest();
      // The last package compresses here unless there is other work for
      // this thread meanwhile.
      const bool last = !AnotherFollows(m_downloadSet, p);
      saves.Push(p, downloaded, std::move(storage), last && !meanwhile);
      if (last && meanwhile && !ranMeanwhile) {
        ranMeanwhile = true;
        meanwhile();
      }
      continue;
    }
    if (packageResult == 0)
      packageResult =
          FinishPackage(*info, p, storage, rebuilt, nullptr, &downloaded, &fullDownloaded);
    record(p, packageResult, downloaded, fullDownloaded);
  }
  while (!saves.Empty()) saveOldest();
  if (meanwhile && !ranMeanwhile) meanwhile();
  m_settings.m_counters.updatingTime += os::TickCount() - start;
  return result;
}

// Brings the descriptions an installation was made from into the setup folder. Other operations do
// nothing here. The first required file that cannot be copied ends it with the system's error.
std::uint32_t UpdateEngine::CopyFromSource() {
  if (m_settings.m_dwOperation != INST_OP_INSTALL) return 0;
  const std::string from = DescriptionFolder(), to = SetupFolder();
  auto copy = [&](const std::string& name) -> std::uint32_t {
    const std::string source = JoinPath(from, name), target = JoinPath(to, name);
    // Both folders may be the same, and a file must not be copied onto itself. Windows paths
    // ignore case, so the comparison does too.
    if (os::EqualsNoCase(source, target)) return 0;
    return CopyFileWithRetry(source, target, false) ? 0 : os::LastError();
  };
  // Product description, a description for each part the product has, and the server definitions:
  // all of them are required.
  std::vector<std::string> names = {ProductDescriptionName()};
  for (int type = 0; type < kPartTypeCount; ++type)
    if (const PartInfo* part = m_product.Part(type))
      names.push_back(PartDescriptionName(part->m_strInstalledName,
                                          static_cast<std::uint32_t>(part->m_nInstalledVersion)));
  names.push_back("servers.def");
  for (const std::string& name : names)
    if (std::uint32_t result = copy(name)) return result;
  // The mirror list is optional wherever it is read: only a list that is
  // there and cannot be copied counts.
  std::uint32_t result =
      FileExists(JoinPath(from, "servers_mirror.def")) ? copy("servers_mirror.def") : 0;
  if (m_settings.m_dwDldSrc != DLDSRC_SFX) return result;
  // A local source also hands over these two full packages, in the version of entry 0. Missing
  // version information is an error here, because no file name can be formed without it.
  for (std::uint32_t package : {kPackageSetup, kPackageUpdlink}) {
    const PackageInfo* info = m_product.Info(package);
    if (!info || info->m_versions.empty()) return pkg::ERR_BAD_PACKAGE;
    if ((result = copy(FullPackageName(PackageName(package), info->m_versions[0].m_dwVersion))))
      return result;
  }
  return result;
}

// Copies what an administrator supplied. None of it is required: failures are at most logged, and
// the result is 0 on every path.
std::uint32_t UpdateEngine::CopyAdminFiles() {
  const bool install = m_settings.m_dwOperation == INST_OP_INSTALL;
  const std::string current = m_settings.ExpandPath(".");
  // The mirror list is handled before the test for the admin ini, so an installation takes it over
  // without one.
  if (install) {
    const std::string mirrors = JoinPath(current, "servers_mirror.def");
    if (FileExists(mirrors))
      (void)CopyFileWithRetry(mirrors, InSetupFolder("servers_mirror.def"), false);
  }
  if (!m_settings.HasAdminIni()) return 0;
  // An installation takes the files from the administrator's source, any other operation from the
  // current folder.
  const std::string source = install ? m_settings.ExpandPath("%ADMINSRCPATH%") : current;
  auto copy = [](const std::string& from, const std::string& to) {
    std::uint32_t result = CopyFileWithRetry(from, to, false) ? 0 : os::LastError();
    if (result)
      LogMessage(kLogNrm, kLogFile, "Copy admin file: %s->%s, result: 0x%08X", from.c_str(),
                 to.c_str(), result);
    return result;
  };
  (void)copy(JoinPath(source, "Tasks.xml"), m_settings.ExpandPath("%ROPATH%", "Tasks.xml"));
  if (RequestedParts() & kPartBitProgram) {
    // Copied under a second name first and moved only if that succeeded, so a failed copy leaves
    // the existing target whole. The move can be put off when the target is in use, and the staged
    // file then has to stay.
    const std::string staged = m_settings.ExpandPath("%RWPATH%", "mrkResp1.dat");
    const std::string target = m_settings.ExpandPath("%RWPATH%", "mrkResp.dat");
    if (copy(JoinPath(source, "mrkResp.dat"), staged) == 0)
      (void)MoveFileOrDefer(staged, target.c_str(), true, false, true);
  }
  return 0;
}
