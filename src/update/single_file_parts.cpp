// The parts whose package content is one file: the news page and the staged
// copies of the setup program and of the interface library.
#include <cstring>

#include "log/setup_log.h"
#include "os/file.h"
#include "pkg/file_stream.h"
#include "pkg/full_package.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "update/update_engine.h"
#include "winops/base/path.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"

namespace {

bool SameDigest(const std::uint8_t* a, const std::uint8_t* b) {
  return std::memcmp(a, b, pkg::kMd5Size) == 0;
}

// The digest of an existing file; false (logged) when it cannot be read.
bool ExistingDigest(const std::string& path, const char* tag, std::uint8_t* digest) {
  std::memset(digest, 0, pkg::kMd5Size);
  if (!FileExists(path)) return false;
  if (pkg::Result result = pkg::ComputeFileMD5(digest, path, 0, 0)) {
    LogMessage(kLogNrm, kLogPackage, "%s: ComputeFileMD5 returned 0x%08X", tag, result);
    return false;
  }
  return true;
}

// A staged file copied over its live copy once it verified. The copy is
// whole before it takes the live copy's name (a kill or a full disk leaves
// the old one), and it goes there through "<live>.new", the name a rename at
// the restart takes it from while a program holds the live copy
// (`allowDefer`); `*deferred` tells that it waits.
std::uint32_t CopyVerifiedFile(const std::string& staged, const std::string& live, bool allowDefer,
                               bool* deferred) {
  *deferred = false;
  const std::string temporary = live + ".tmp";
  std::uint32_t result = 0;
  Placement placement = Placement::kReplaced;
  if (!CopyFileWithRetry(staged, temporary, false))
    result = os::LastError();
  else
    result = ReplaceThroughStaging(temporary, live + ".new", live, allowDefer, nullptr, &placement);
  if (result == 0) {
    *deferred = placement == Placement::kDeferred;
    if (*deferred)
      LogMessage(kLogNrm, kLogPackage, "%s is in use, replaced at the next restart", live.c_str());
    return 0;
  }
  (void)os::DeleteFile(temporary);
  LogMessage(kLogMin, kLogPackage, "ERROR: copying %s over %s failed, error 0x%08X", staged.c_str(),
             live.c_str(), result);
  return result;
}

// Writes a whole content over an existing file a reader holds open with
// write sharing, and flushes it.
bool WriteInPlace(const std::string& path, const std::uint8_t* data, std::uint32_t length) {
  os::Error error = os::kOk;
  os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kOpenExisting,
                                 os::kShareRead | os::kShareWrite, &error);
  std::uint32_t written = 0;
  return file.IsOpen() && file.Truncate() == os::kOk &&
         file.Write(data, length, &written) == os::kOk && written == length &&
         file.Flush() == os::kOk;
}

}  // namespace

std::uint32_t UpdateEngine::WriteStagedFile(const std::string& destination,
                                            const std::uint8_t* data, std::uint32_t length,
                                            const std::uint8_t* wanted, const std::uint8_t* present,
                                            bool held) {
  std::uint8_t computed[pkg::kMd5Size];
  std::uint64_t size = 0;
  const std::string temporary = destination + ".tmp", staging = destination + ".new";
  // An unchanged file is not written again; what a killed run left of an
  // earlier write goes, and so does a copy that waits for the restart (it
  // would put something else over the current file).
  const bool unchanged =
      present ? SameDigest(present, wanted)
              : os::GetFileSize(destination, &size) == os::kOk && size == length &&
                    pkg::ComputeFileMD5(computed, destination, 0, 0) == 0 &&
                    SameDigest(computed, wanted);
  if (unchanged) {
    if (os::PathExists(temporary)) (void)os::DeleteFile(temporary);
    if (held && os::PathExists(staging)) (void)os::DeleteFile(staging);
    return 0;
  }
  // The new content is complete on disk before it takes the name: a full
  // disk or a kill leaves the old file, never a truncated one.
  pkg::FileStream stream;
  if (pkg::Result result = stream.Create(temporary)) {
    LogMessage(kLogMin, kLogPackage, "ERROR: ExtractSingleFileVpu(%s): cf.Create returned 0x%08X ",
               destination.c_str(), result);
    return result;
  }
  std::uint32_t written = 0;
  if (!stream.Write(data, length, &written)) {
    pkg::Result result = stream.LastError() ? stream.LastError() : os::kErrorDiskFull;
    LogMessage(kLogMin, kLogPackage,
               "ERROR: ExtractSingleFileVpu(%s): cf.Write returned 0x%08X. Len=%d;Written=%d ",
               destination.c_str(), result, static_cast<int>(length), static_cast<int>(written));
    stream.SetDeleteOnClose(true);
    return result;
  }
  stream.Close();
  std::uint32_t result = 0;
  if (!held) {
    if (!MoveFileWithRetry(temporary, destination))
      result = os::LastError() ? os::LastError() : os::kErrorAccessDenied;
  } else {
    // A reader that holds the file: with write sharing it gets the new
    // content in place, else the content waits for the restart.
    Placement placement = Placement::kReplaced;
    result = ReplaceThroughStaging(
        temporary, staging, destination, true,
        [&] { return WriteInPlace(destination, data, length); }, &placement);
    if (result == 0 && placement == Placement::kWrittenInPlace)
      LogMessage(kLogNrm, kLogPackage, "%s is in use, written in place", destination.c_str());
    else if (result == 0 && placement == Placement::kDeferred)
      LogMessage(kLogNrm, kLogPackage, "%s is in use, replaced at the next restart",
                 destination.c_str());
  }
  if (result) {
    LogMessage(kLogMin, kLogPackage,
               "ERROR: ExtractSingleFileVpu(%s): replacing it returned 0x%08X", destination.c_str(),
               result);
    (void)os::DeleteFile(temporary);
  }
  return result;
}

std::uint32_t UpdateEngine::LoadSingleFile(const std::string& destination, std::uint32_t package,
                                           pkg::PackageContent* content) {
  const PackageInfo* info = m_product.Info(package);
  if (!info || info->m_versions.empty()) {
    LogMessage(kLogMin, kLogPackage, "ERROR: ExtractSingleFileVpu(%s): pPkgInfo is NULL",
               destination.c_str());
    return pkg::ERR_BAD_PACKAGE;
  }
  const std::string path = InSetupFolder(
      FullPackageName(PackageTable()[package].m_pszName, info->m_versions[0].m_dwVersion));
  int zlibStatus = 0;
  if (pkg::Result result = LoadPackageContent(path, content, &zlibStatus)) {
    LogMessage(kLogMin, kLogPackage,
               "ERROR: ExtractSingleFileVpu(%s): LoadFullPackage error 0x%08X (%d)", path.c_str(),
               result, zlibStatus);
    return pkg::ERR_BAD_PACKAGE;
  }
  return 0;
}

std::uint32_t UpdateEngine::ExtractSingleFileVpu(const std::string& destination,
                                                 std::uint32_t package, std::uint8_t* md5,
                                                 const std::uint8_t* present, bool held) {
  pkg::PackageContent content;
  if (std::uint32_t result = LoadSingleFile(destination, package, &content)) return result;
  std::uint8_t wanted[pkg::kMd5Size];
  pkg::ComputeBufferMD5(wanted, content.Data(), content.Length());
  if (md5) std::memcpy(md5, wanted, sizeof wanted);
  return WriteStagedFile(destination, content.Data(), content.Length(), wanted, present, held);
}

std::uint32_t UpdateEngine::SingleFileDigest(const std::string& destination,
                                             std::uint32_t package, std::uint8_t* md5) {
  pkg::PackageContent content;
  if (std::uint32_t result = LoadSingleFile(destination, package, &content)) return result;
  pkg::ComputeBufferMD5(md5, content.Data(), content.Length());
  return 0;
}

std::uint32_t UpdateEngine::UpdateNews() {
  OnProgressEvent(kProgressStatusText, 0, "Bulletin.htm");
  const std::string page = m_settings.ExpandPath("%RWPATH%", "Bulletin.htm");
  std::uint8_t before[pkg::kMd5Size], after[pkg::kMd5Size];
  const bool existed = ExistingDigest(page, "news", before);
  // A reader may hold the page open: it is written in place or waits for
  // the restart rather than failing the update.
  if (std::uint32_t result =
          ExtractSingleFileVpu(page, NewsPackage(), after, existed ? before : nullptr, true)) {
    LogMessage(kLogMin, kLogPackage, "news: ExtractSingleFileVpu(%s) returned 0x%08X", page.c_str(),
               result);
    return result;
  }
  if (!SameDigest(before, after)) {
    MarkChanged();
    LogText(kLogNrm, kLogPackage, "news: updated");
  } else {
    LogText(kLogNrm, kLogPackage, "news: same as previous");
  }
  RecordInstalled(PART_NEWS);
  return 0;
}

std::uint32_t UpdateEngine::StageSelfUpdateFile(const char* tag, const char* staged,
                                                const char* live, std::uint32_t package) {
  const std::string stagedPath = InSetupFolder(staged), livePath = InSetupFolder(live);
  if (package == kPackageSetup) m_stagedSetupDigest.reset();
  std::uint8_t before[pkg::kMd5Size], after[pkg::kMd5Size];
  const bool existed = ExistingDigest(stagedPath, tag, before);
  // A staged copy that has to change but cannot be replaced would leave the
  // old program to run again: that is a failure, not a skip. One that is
  // current already is not written at all (it may be the running program).
  if (std::uint32_t result =
          ExtractSingleFileVpu(stagedPath, package, after, existed ? before : nullptr)) {
    LogMessage(kLogMin, kLogPackage, "%s: ExtractSingleFileVpu(%s) returned 0x%08X", tag,
               stagedPath.c_str(), result);
    return result;
  }
  if (!SameDigest(before, after)) {
    MarkChanged();
    LogMessage(kLogNrm, kLogPackage, "%s: updated", tag);
  } else {
    LogMessage(kLogNrm, kLogPackage, "%s: same as previous", tag);
  }
  if (pkg::Result result = pkg::DSA_FileVerify(stagedPath, pkg::SIGCHECK_DSA, nullptr)) {
    LogMessage(kLogMin, kLogPackage, "%s: %s does not verify, error 0x%08X", tag,
               stagedPath.c_str(), result);
    return result;
  }
  if (package == kPackageSetup) {
    // Whether it is a new setup is asked next: its file is not read again.
    m_stagedSetupDigest.emplace();
    std::memcpy(m_stagedSetupDigest->data(), after, pkg::kMd5Size);
  }
  // A live copy that is current already is not copied again; a copy that
  // waits for the restart would put something else over it.
  std::uint8_t present[pkg::kMd5Size];
  if (FileExists(livePath) && pkg::ComputeFileMD5(present, livePath, 0, 0) == 0 &&
      SameDigest(present, after)) {
    if (os::PathExists(livePath + ".new")) (void)os::DeleteFile(livePath + ".new");
    return 0;
  }
  bool deferred = false;
  if (package == kPackageSetup) {
    // The live copy may be the program that runs now; then it stays, and the
    // staged copy is what starts next time (and "/updatevordasetup" copies
    // it once the program has ended).
    (void)CopyVerifiedFile(stagedPath, livePath, false, &deferred);
    return 0;
  }
  // The interface library is loaded by the product's running components:
  // it is replaced at the restart then, and the run says so.
  return CopyVerifiedFile(stagedPath, livePath, true, &deferred);
}

void UpdateEngine::ReadSelfUpdateDigests() {
  std::uint8_t digest[pkg::kMd5Size];
  for (const char* name : {"setup.ovr", "vorda.setup", "updlink.ovr", "updlink.dll"}) {
    const std::string path = InSetupFolder(name);
    if (FileExists(path)) (void)pkg::ComputeFileMD5(digest, path, 0, 0);
  }
}

std::uint32_t UpdateEngine::UpdateSetupPart() {
  if (std::uint32_t result =
          StageSelfUpdateFile("setup", "setup.ovr", "vorda.setup", kPackageSetup))
    return result;
  if (std::uint32_t result =
          StageSelfUpdateFile("updl", "updlink.ovr", "updlink.dll", kPackageUpdlink))
    return result;
  RecordInstalled(PART_SETUP);
  return 0;
}

bool UpdateEngine::IsNewSetupStaged(std::string_view runningProgram) {
  std::uint8_t running[pkg::kMd5Size];
  const bool known = pkg::ComputeFileMD5(running, std::string(runningProgram), 0, 0) == 0;
  return IsNewSetupStaged(known ? running : nullptr);
}

bool UpdateEngine::IsNewSetupStaged(const std::uint8_t* runningDigest) {
  std::array<std::uint8_t, pkg::kMd5Size> staged;
  if (m_stagedSetupDigest) {
    staged = *m_stagedSetupDigest;
  } else {
    const std::string path = InSetupFolder("setup.ovr");
    if (pkg::DSA_FileVerify(path, pkg::SIGCHECK_DSA, nullptr) != 0 ||
        pkg::ComputeFileMD5(staged.data(), path, 0, 0) != 0)
      return false;
  }
  return !runningDigest || !SameDigest(staged.data(), runningDigest);
}

std::uint32_t CopyStagedFile(const std::string& staged, const std::string& live) {
  if (pkg::Result result = pkg::DSA_FileVerify(staged, pkg::SIGCHECK_DSA, nullptr)) {
    LogMessage(kLogMin, kLogPackage, "ERROR: %s does not verify (0x%08X), %s stays as it is",
               staged.c_str(), result, live.c_str());
    return result;
  }
  bool deferred = false;
  return CopyVerifiedFile(staged, live, false, &deferred);
}
