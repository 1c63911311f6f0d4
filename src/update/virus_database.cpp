// The virus database: built in memory from the "vps" base data and the
// "vpsm" increment, written as one file through ".bak" and moved over the
// old one in one step, after which the product's scanners are told.
#include <cstring>
#include <memory>
#include <new>

#include "log/setup_log.h"
#include "os/file.h"
#include "os/sync.h"
#include "pkg/buffer_transformations.h"
#include "pkg/diff_package.h"
#include "pkg/file_stream.h"
#include "pkg/full_package.h"
#include "pkg/md5.h"
#include "product/package_files.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "update/update_engine.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/security_ops.h"

namespace {

// Passed to PerformDiff by MakeVps, which has no context to hand over, so the first argument goes
// unused. Kind 0 opens a progress item with the given value and kind 2 closes it; other kinds are
// dropped.
void ReportProgress(void*, int kind, std::uint32_t value) {
  if (kind == 0)
    OnProgressEvent(kProgressItemStart, value);
  else if (kind == 2)
    OnProgressEvent(kProgressItemDone, 0);
}

// Zeroes the expanded database before its memory goes.
void Wipe(pkg::PackageContent& content) {
  // An object that holds no data is skipped, as memset must not be given a null pointer. The
  // length has to be read before Reset gives the memory up.
  if (content.Data()) std::memset(content.m_pbtData.get(), 0, content.Length());
  content.Reset();
}

}  // namespace

// Loads base and increment, checks that they fit, expands them into one buffer and lets
// PerformBufferTransformations fill the caller's database from it. The database may be used only
// after a return of 0; UpdateVps gives up on any other result before it touches the old file.
std::uint32_t UpdateEngine::MakeVps(pkg::PackageContent* database) {
  const PackageInfo* vps = m_product.Info(kPackageVps);
  const PackageInfo* vpsm = m_product.Info(kPackageVpsm);
  // The paths below take element 0 of both version lists, so an empty list has to be refused
  // first.
  if (!vps || !vpsm || vps->m_versions.empty() || vpsm->m_versions.empty())
    return pkg::ERR_BAD_PACKAGE;
  const std::string basePath = InSetupFolder(
      FullPackageName(PackageTable()[kPackageVps].m_pszName, vps->m_versions[0].m_dwVersion));
  const std::string diffPath = InSetupFolder(
      FullPackageName(PackageTable()[kPackageVpsm].m_pszName, vpsm->m_versions[0].m_dwVersion));
  pkg::PackageContent base;
  int zlibStatus = 0;
  if (pkg::Result result = pkg::LoadFullPackage(basePath, &base, &zlibStatus)) {
    LogMessage(kLogMin, kLogPackage, "ERROR MakeVps LoadFullPackage: %s, error 0x%08X (%d)",
               basePath.c_str(), result, zlibStatus);
    LogVpuInfo(basePath);
    return result;
  }
  pkg::DiffPackage diff;
  if (pkg::Result result = pkg::LoadDiffPackage(diffPath, &diff, &zlibStatus)) {
    LogMessage(kLogMin, kLogPackage, "ERROR MakeVps LoadDiffPackage: %s, error 0x%08X (%d)",
               diffPath.c_str(), result, zlibStatus);
    LogVpuInfo(diffPath);
    return result;
  }
  // An increment applies only to a base of exactly the length it was made from. A mismatch means
  // the two packages do not belong together, and it is caught before memory is taken or a byte is
  // copied.
  if (base.Length() != diff.m_dwOldLen) {
    LogText(kLogMin, kLogPackage, "ERROR MakeVps ( dwLen != pdx.m_dwOldLen )");
    return pkg::ERR_BAD_PACKAGE;
  }
  pkg::PackageContent expanded;
  // The size of the output comes from the increment, and PerformDiff receives the same length as
  // the bound of what it fills.
  if (!expanded.Allocate(diff.m_dwNewLen, false)) {
    LogText(kLogMin, kLogPackage, "ERROR PerformPkgDiff: pbtNBuf == NULL");
    return os::kErrorNotEnoughMemory;
  }
  if (!pkg::PerformDiff(base.Data(), base.Length(), expanded.m_pbtData.get(), expanded.Length(),
                        diff.m_pbtData.get(), diff.m_dwDataLen, ReportProgress, nullptr)) {
    LogText(kLogMin, kLogPackage, "ERROR MakeVps PerformDiff");
    LogVpuInfo(basePath);
    LogVpuInfo(diffPath);
    Wipe(expanded);
    return pkg::ERR_BAD_PACKAGE;
  }
  // Neither input is needed once the expansion is complete. Giving both up here keeps base,
  // increment, expanded data and finished database from all being in memory at once.
  base.Reset();
  diff = pkg::DiffPackage();
  pkg::Result result =
      pkg::PerformBufferTransformations(expanded.Data(), expanded.Length(), database, &zlibStatus);
  // The result is tested only after this call, so the expanded data is wiped on success and on
  // failure alike.
  Wipe(expanded);
  if (result) {
    LogVpuInfo(basePath);
    LogVpuInfo(diffPath);
    LogMessage(kLogMin, kLogPackage,
               "Error MakeVps PerformBufferTransformations, error 0x%08X (%d)", result, zlibStatus);
  }
  return result;
}

// Called after the new file is in place, so a failure here is only logged: without an event to
// open, the update itself still stands. The "Global\" prefix puts the name in the namespace shared
// by all Windows sessions, so a listener in another session can have the same event.
void UpdateEngine::PulseDatabaseEvent() {
  std::string name =
      m_settings.OsIs(OS_2000 | OS_XP_OR_LATER) ? "Global\\vpsNew.sig" : "vpsNew.sig";
  name += m_settings.m_strOemId;
  // The prefixed name takes 17 characters, which leaves 110 for the OEM id. A longer id loses its
  // end, and a listener has to cut its name the same way to meet this event.
  if (name.size() > 127) name.resize(127);
  os::NamedEvent event;
  if (os::NamedEvent::Open(name, &event) != os::kOk) {
    LogMessage(kLogNrm, kLogPackage, "vps: can't open event %s", name.c_str());
    return;
  }
  if (os::Error error = event.Pulse())
    LogMessage(kLogNrm, kLogPackage, "vps: can't pulse event %s, error code: 0x%08X", name.c_str(),
               error);
}

// A return of 0 covers two outcomes: the new file is in place, or it waits for the restart. Only
// the first sets *replaced, and UpdateVps relies on that to decide whether to pulse the event.
std::uint32_t UpdateEngine::ReplaceDatabase(const std::string& path,
                                            const pkg::PackageContent& database, bool* replaced) {
  *replaced = false;
  const std::string backup = path + ".bak";
  {
    // The stream lives in a block of its own, so the backup is closed before its access is changed
    // and it is moved over the database.
    pkg::FileStream stream;
    if (pkg::Result result = stream.Create(backup)) {
      LogMessage(kLogMin, kLogPackage, "vps: can't create %s, error code: 0x%08X", path.c_str(),
                 result);
      return pkg::ERR_BAD_PACKAGE;
    }
    if (!stream.Write(database.Data(), database.Length(), nullptr)) {
      LogMessage(kLogMin, kLogPackage, "vps: can't write to %s, error code: 0x%08X", path.c_str(),
                 stream.LastError());
      // A partly written backup must not stay behind, so it is marked to go when the stream
      // closes.
      stream.SetDeleteOnClose(true);
      return pkg::ERR_BAD_PACKAGE;
    }
    stream.Close();
  }
  (void)ProtectFileAccess(backup);
  // One step, the old database never deleted first: a scanner that holds it
  // keeps a usable database, and the new one takes its place at the restart.
  bool deferred = false;
  if (os::Error error = ReplaceFileOrDefer(backup, path, &deferred)) {
    LogMessage(kLogMin, kLogPackage, "vps: can't replace %s, error code: 0x%08X", path.c_str(),
               error);
    return error;
  }
  *replaced = !deferred;
  if (deferred)
    LogMessage(kLogNrm, kLogPackage, "vps: %s is in use, replaced at the next restart",
               path.c_str());
  return 0;
}

// A check builds the whole database just as an update does, since the comparison is made on the
// finished content. With checkOnly the difference is only logged and marked, and the database file
// stays as it is.
std::uint32_t UpdateEngine::UpdateVps(bool checkOnly) {
  OnProgressEvent(kProgressStatusText, 0, "VPS");
  (void)CreateDirectoryTree(m_settings.ExpandPath("%RWPATH%"));
  const std::string path = m_settings.ExpandPath("%RWPATH%", "400.vps");
  const bool install = m_settings.m_dwOperation == INST_OP_INSTALL;
  const PackageInfo* vpsm = m_product.Info(kPackageVpsm);
  // A package without versions counts as version 0, which the test below takes as older than any
  // positive installed version. Without package information that test is passed over and MakeVps
  // reports the error.
  const std::uint32_t version =
      vpsm && !vpsm->m_versions.empty() ? vpsm->m_versions[0].m_dwVersion : 0;

  // A lagging mirror or a replayed description must not take the database
  // back to an older version.
  PartInfo* part = m_product.Part(PART_VPS);
  // The test for -1 has to come before the cast, which would turn it into 0xFFFFFFFF and make
  // nearly every version look older. With 0x070A01 installed, 0x0709FF is refused, while an equal
  // version goes on to the comparison of contents. A missing file is rebuilt even from an older
  // version.
  if (!install && part && vpsm && part->m_nVersionAtStart != -1 &&
      version < static_cast<std::uint32_t>(part->m_nVersionAtStart) && FileExists(path)) {
    LogMessage(kLogMin, kLogPackage, "vps: %06X is older than the installed %06X, kept", version,
               static_cast<std::uint32_t>(part->m_nVersionAtStart));
    // The offered version was not installed, so the part is put back to the version it started
    // with.
    part->m_nInstalledVersion = part->m_nVersionAtStart;
    return 0;
  }

  // Stays zero when there is no old file to digest, so the comparison finds a difference and the
  // database is written.
  std::uint8_t before[pkg::kMd5Size] = {};
  if (!install && FileExists(path)) {
    if (pkg::Result result = pkg::ComputeFileMD5(before, path, 0, 0))
      LogMessage(kLogNrm, kLogPackage, "vps: ComputeFileMD5(%s) failed, error code: 0x%08X",
                 path.c_str(), result);
  }
  pkg::PackageContent database;
  if (std::uint32_t result = MakeVps(&database)) return result;
  std::uint8_t after[pkg::kMd5Size] = {};
  if (!install) pkg::ComputeBufferMD5(after, database.Data(), database.Length());
  // An install computes no digests and writes in any case.
  if (install || std::memcmp(before, after, sizeof before) != 0) {
    if (checkOnly) {
      LogMessage(kLogNrm, kLogPackage, "vps: needs to be updated [%06X]", version);
      MarkChanged();
    } else {
      bool replaced = false;
      if (std::uint32_t result = ReplaceDatabase(path, database, &replaced)) return result;
      // After a deferred replacement the old database is still under this path, so a signal now
      // would only make the scanners load it again.
      if (replaced && !install) PulseDatabaseEvent();
      LogMessage(kLogNrm, kLogPackage, "vps: updated [%06X]", version);
      MarkChanged();
    }
  } else {
    LogMessage(kLogNrm, kLogPackage, "vps: same as previous [%06X]", version);
  }
  database.Reset();
  // Also reached when the content was the same, so the file's protection is renewed even by a run
  // that writes nothing.
  if (!checkOnly && FileExists(path)) (void)ProtectFileAccess(path);
  return 0;
}
