// Program installation from the full packages in the setup folder: files of
// deselected components removed, current files skipped, every other file cut
// from its package, checked against the file table and moved into place
// (deferred to the restart when a running program holds it).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/text.h"
#include "pkg/full_package.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "settings/progress.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "update/update_engine.h"
#include "winops/base/disk.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/existing_files.h"
#include "winops/file_ops.h"

namespace {

// "Setup found some files that cannot be overwritten."
constexpr std::uint32_t kResultLockedFiles = 0x20000017;

// Windows file times count 100-nanosecond steps from 1601; this is the count at the start of 1970.
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ull;

// Caps a 64-bit size for 32-bit progress and log values: 5000000000 becomes 4294967295 instead of
// wrapping round to 705032704.
unsigned Clamp32(std::uint64_t value) {
  return static_cast<unsigned>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

// Access and modification time of a file, in seconds since 1970.
void SetFileTime(const std::string& path, std::uint32_t seconds) {
  // A file that can't be opened keeps its times and nothing is reported. The disposition opens
  // existing files only, so a missing one isn't created.
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kOpenExisting,
                                 os::kShareRead, &error);
  if (!file.IsOpen()) return;
  // One second is 10000000 steps, so seconds = 1 gives 116444736010000000. The null first argument
  // leaves the creation time alone.
  const std::uint64_t time = kFileTimeOf1970 + std::uint64_t{seconds} * 10000000ull;
  (void)file.SetTimes(nullptr, &time, &time);
}

// The 32 hexadecimal digits of a digest, nothing else.
bool ParseDigest(const std::string& text, std::uint8_t* digest) {
  // The length check comes first so that HexDecode finds two digits for each of the digest's
  // bytes.
  if (text.size() != 2 * pkg::kMd5Size) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  pkg::HexDecode(digest, pkg::kMd5Size, text.c_str());
  return true;
}

// A file whose digest can't be computed counts as different, so a missing or unreadable file is
// never taken as current.
bool FileMd5Equals(const std::string& path, const std::uint8_t* expected) {
  std::uint8_t digest[pkg::kMd5Size];
  return pkg::ComputeFileMD5(digest, path, 0, 0) == 0 &&
         std::memcmp(digest, expected, sizeof digest) == 0;
}

// The attributes are reset first because Windows refuses to delete a read-only file.
void DeleteNote(const std::string& path) {
  (void)os::SetFileAttributes(path, os::kAttrNormal);
  (void)os::DeleteFile(path);
}

}  // namespace

std::uint32_t UpdateEngine::InstallParts() {
  const std::uint32_t parts = RequestedParts();
  std::uint32_t result = 0;
  if (parts & kPartBitSetup) result = UpdateSetupPart();
  if (result == 0 && (parts & kPartBitProgram)) result = InstallProgram();
  // The news page is worth less than the database: a page that could not
  // be put in place does not keep the database old. The run still reports
  // it, after the database's own outcome.
  std::uint32_t news = 0;
  if (result == 0 && (parts & kPartBitNews)) news = UpdateNews();
  if (result == 0 && (parts & kPartBitVps)) result = UpdateVps(false);
  if (result == 0) result = news;
  OnProgressEvent(kProgressTotalComplete);
  return result;
}

std::uint32_t UpdateEngine::InstallProgram() {
  const auto table = FileTable();
  BitSet files = Product::FilesOfComponents(m_product.m_selection);

  std::uint32_t removed = 0;
  ExistingFiles existing;
  for (std::uint32_t f = 0; f < kFileCount; ++f) {
    if (files.Test(f) || (table[f].m_dwFlags & kFileKeep)) continue;
    const std::string path = m_settings.ExpandPath(table[f].m_pszFolder, table[f].m_pszName);
    if (!existing.Exists(path)) continue;
    LogMessage(kLogNrm, kLogFile, "Removing obsolete program file: %s", path.c_str());
    (void)RemoveFile(path, true, true, false);
    ++removed;
  }

  SetExistingFilesBitmap();
  FilterOutExistingFiles(files, m_currentFiles);
  const BitSet packages = Product::PackagesOfFiles(files);
  // Every package a needed file lies in must be described: a file that
  // cannot be installed fails the installation.
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    if (packages.Test(p) && !m_product.Info(p)) {
      LogMessage(kLogMin, kLogPackage, "ERROR InstallProgram: No pInfo loaded for %s",
                 PackageTable()[p].m_pszName);
      return pkg::ERR_BAD_PACKAGE;
    }
  }

  std::uint64_t need = 0;
  for (std::uint32_t f = 0; f < kFileCount; ++f)
    if (files.Test(f)) need += table[f].m_dwSize;
  if (m_settings.m_bOverwrite) {
    for (std::uint32_t f = 0; f < kFileCount; ++f) {
      if (!files.Test(f)) continue;
      const std::string path = m_settings.ExpandPath(table[f].m_pszFolder, table[f].m_pszName);
      if (!IsFileWritable(path)) {
        LogMessage(kLogMin, kLogFile, "Locked file, can't overwrite: '%s'", path.c_str());
        return kResultLockedFiles;
      }
    }
  }
  const std::uint64_t free = GetDiskFreeBytes(m_settings.m_strInstallFolder);
  if (free < need) {
    LogMessage(kLogMin, kLogPackage, "ERROR InstallProgram: Not enough space (%u < %d)",
               Clamp32(free), static_cast<int>(Clamp32(need)));
    return os::kErrorDiskFull;
  }
  OnProgressEvent(kProgressTotalStart, Clamp32(need));

  const std::string extracted = m_settings.ExpandPath("%TEMP%", "onefile");
  std::uint32_t installed = 0;
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    const PackageInfo* info = m_product.Info(p);
    if (!packages.Test(p) || !info || info->m_versions.empty()) continue;
    const PackageEntry& entry = PackageTable()[p];
    const std::string path =
        InSetupFolder(FullPackageName(entry.m_pszName, info->m_versions[0].m_dwVersion));
    pkg::PackageContent content;
    if (pkg::Result result = LoadPackageContent(path, &content, nullptr)) {
      LogMessage(kLogMin, kLogPackage, "Extract: Couldn't open %s, error code 0x%08X", path.c_str(),
                 result);
      return result;
    }
    LogMessage(kLogNrm, kLogPackage, "Extracting from %s", path.c_str());
    for (std::uint32_t f = entry.m_dwFirstFile; f < entry.m_dwFirstFile + entry.m_dwFileCount;
         ++f) {
      if (!files.Test(f)) continue;
      const FileEntry& file = table[f];
      std::uint32_t result = pkg::ExtractMember(content, file.m_dwOffset, file.m_dwSize, extracted);
      // A member that is not the file the table describes is never installed.
      if (result == 0 && !IsFileCurrent(extracted, f)) result = pkg::ERR_BAD_PACKAGE;
      if (result) {
        LogMessage(
            kLogMin, kLogPackage,
            "Extract: tried to extract '%s' from pkg '%s' but failed miserably. Error code 0x%08X",
            file.m_pszName, entry.m_pszName, result);
        (void)os::DeleteFile(extracted);
        return result;
      }
      OnProgressEvent(kProgressStatusText, 0, file.m_pszName);
      SetFileTime(extracted, file.m_dwTime);
      if ((result = InstallFile(f, extracted))) {
        (void)os::DeleteFile(extracted);
        return result;
      }
      ++installed;
      if (OnProgressEvent(kProgressTotalAdvance, file.m_dwSize) < 0) {
        (void)os::DeleteFile(extracted);
        return kResultCancelled;
      }
    }
  }
  (void)os::DeleteFile(extracted);
  LogMessage(kLogNrm, kLogPackage, "program: installed %d files (%ld bytes), removed %d files",
             static_cast<int>(installed), static_cast<long>(need), static_cast<int>(removed));
  RecordInstalled(PART_PROGRAM);
  return 0;
}

// Puts the extracted `source` at its table destination. A destination that is already current is
// success without a move, and `source` then stays for the caller to delete.
std::uint32_t UpdateEngine::InstallFile(std::uint32_t index, const std::string& source) {
  const FileEntry& file = FileTable()[index];
  const std::string destination = m_settings.ExpandPath(file.m_pszFolder, file.m_pszName);
  if (FileExists(destination) && IsInstalledFileCurrent(index)) {
    LogConcat(kLogNrm, kLogFile, "Skip file:", destination);
    return 0;
  }
  // The table's folder text includes the trailing backslash, so the comparison must too. The
  // cached copy is written before the move below, which takes `source` away, and only if one
  // exists already; a failure here doesn't stop the installation.
  if (os::EqualsNoCase(file.m_pszFolder, "%SYS%\\")) {
    // The system's file protection restores system files from its cache:
    // the cached copy must be the new one too.
    const std::string cached =
        JoinPath(JoinPath(m_settings.ExpandPath("%SYS%"), "dllcache"), file.m_pszName);
    if (FileExists(cached)) {
      (void)os::SetFileAttributes(cached, os::kAttrNormal);
      (void)CopyFileWithRetry(source, cached, false);
    }
  }
  // Waiting for the restart is allowed only when all three hold: this isn't a first installation,
  // overwrite mode is off and the file isn't flagged kFileNoDefer. Otherwise a file in use is an
  // error.
  const bool allowDefer = m_settings.m_dwOperation != INST_OP_INSTALL && !m_settings.m_bOverwrite &&
                          !(file.m_dwFlags & kFileNoDefer);
  const std::uint32_t result =
      MoveFileOrDefer(source, destination.c_str(), allowDefer, false, true);
  if (result) {
    LogMessage(kLogMin, kLogFile, "ERROR:Install file:%s, code:0x%08X", destination.c_str(),
               result);
    return result;
  }
  // Reached only after a successful move, so a run that skips every file doesn't set the changed
  // flag here.
  MarkChanged();
  LogConcat(kLogNrm, kLogFile, "Installed file:", destination);
  return 0;
}

bool UpdateEngine::IsInstalledFileCurrent(std::uint32_t index, ExistingFiles* existing) {
  const FileEntry& file = FileTable()[index];
  return IsFileCurrent(m_settings.ExpandPath(file.m_pszFolder, file.m_pszName), index, existing);
}

bool UpdateEngine::IsFileCurrent(const std::string& path, std::uint32_t index,
                                 ExistingFiles* existing) {
  const std::string note = path + ".sum";
  if (existing ? existing->Exists(note) : FileExists(note)) {
    // A signed note of the maker: this build of this edition may keep a
    // file that was replaced on purpose.
    bool valid = false;
    std::uint8_t patched[pkg::kMd5Size];
    if (pkg::DSA_FileVerify(note, pkg::SIGCHECK_DSA, nullptr) == 0) {
      const int build = os::GetProfileInt(note, "PermaPatch", "Build", 0);
      const std::string product = os::GetProfileString(note, "PermaPatch", "Product", "");
      valid = os::EqualsNoCase(product, kEditionCode) && build == SETUP_BUILD &&
              ParseDigest(os::GetProfileString(note, "PermaPatch", "MD5", ""), patched);
    }
    if (valid && FileMd5Equals(path, patched)) return true;
    DeleteNote(note);
  }
  return FileMd5Equals(path, FileTable()[index].m_btMd5);
}

// Relies on m_currentFiles being up to date. Files of 100 and 50 bytes, the second one current,
// give 100.
std::uint64_t UpdateEngine::ProgramBytesNeeded(const BitSet& selection) {
  BitSet files = Product::FilesOfComponents(selection);
  files.Subtract(m_currentFiles);
  std::uint64_t bytes = 0;
  for (std::uint32_t f = 0; f < kFileCount; ++f)
    if (files.Test(f)) bytes += FileTable()[f].m_dwSize;
  return bytes;
}

// An error doesn't stop the loop, so as many files as possible go. The last error is returned:
// codes 5, 0 and 32 in turn give 32.
std::uint32_t UpdateEngine::RemoveProgramFiles() {
  const BitSet files = Product::FilesOfComponents(m_product.m_selection);
  std::uint32_t result = 0;
  for (std::uint32_t f = 0; f < kFileCount; ++f) {
    const FileEntry& file = FileTable()[f];
    if (!files.Test(f) || (file.m_dwFlags & kFileKeep)) continue;
    const std::string path = m_settings.ExpandPath(file.m_pszFolder, file.m_pszName);
    if (!FileExists(path)) continue;
    LogMessage(kLogNrm, kLogFile, "Removing file: %s", path.c_str());
    if (std::uint32_t error = RemoveFile(path, true, true, false)) result = error;
  }
  return result;
}
