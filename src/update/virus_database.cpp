// The virus database: built in memory from the "vps" base data and the
// "vpsm" increment, written whole under a name of its own, moved over
// ".bak" and from there over the old one in one step (or by the restart's
// rename), after which the product's scanners are told. setup.ini records
// which database it put in place, so that none older follows it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "log/setup_log.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/sync.h"
#include "pkg/buffer_transformations.h"
#include "pkg/diff_package.h"
#include "pkg/file_stream.h"
#include "pkg/full_package.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "product/package_files.h"
#include "settings/progress.h"
#include "settings/settings_record.h"
#include "update/update_engine.h"
#include "winops/base/path.h"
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

using Digest = std::array<std::uint8_t, pkg::kMd5Size>;

bool DigestOf(const std::string& path, Digest* digest) {
  return FileExists(path) && pkg::ComputeFileMD5(digest->data(), path, 0, 0) == 0;
}

// setup.ini's record of the databases this setup put in place, in section
// "Database": "Installed" the one that is "400.vps", "Waiting" the one that
// waits as "400.vps.bak" for the restart's rename; each the version in
// hexadecimal, a comma and the file's digest. The digest tells which of them
// a file is, whoever put it there since (the restart, above all). Unlike
// the part versions, nothing but a database's replacement writes it.
class DatabaseRecords {
 public:
  explicit DatabaseRecords(std::string setupIni) : m_strIni(std::move(setupIni)) {}

  // The recorded version of the database with this digest; -1 when none.
  std::int64_t VersionOf(const Digest& digest) const {
    for (const char* key : {kInstalled, kWaiting}) {
      std::int64_t version = -1;
      Digest recorded;
      if (Read(key, &version, &recorded) && recorded == digest) return version;
    }
    return -1;
  }
  void Set(const char* key, std::uint32_t version, const Digest& digest) const {
    char text[16 + 2 * pkg::kMd5Size];
    int length = std::snprintf(text, sizeof text, "%x,", version);
    pkg::HexEncode(text + length, 2 * pkg::kMd5Size, digest.data());
    text[length + 2 * pkg::kMd5Size] = '\0';
    if (!os::WriteProfileString(m_strIni, kSection, key, std::string_view(text)))
      LogMessage(kLogMin, kLogIni, "vps: can't record the database in %s", m_strIni.c_str());
  }
  void Remove(const char* key) const {
    (void)os::WriteProfileString(m_strIni, kSection, key, std::nullopt);
  }
  // The digest a record names; false when there is no such record.
  bool RecordedDigest(const char* key, Digest* digest) const {
    std::int64_t version = -1;
    return Read(key, &version, digest);
  }
  // A record's text, to be put back as it was.
  std::string Text(const char* key) const {
    return os::GetProfileString(m_strIni, kSection, key, "");
  }
  void Restore(const char* key, const std::string& text) const {
    if (text.empty())
      Remove(key);
    else
      (void)os::WriteProfileString(m_strIni, kSection, key, std::string_view(text));
  }

  static constexpr const char* kInstalled = "Installed";
  static constexpr const char* kWaiting = "Waiting";

 private:
  static constexpr const char* kSection = "Database";

  bool Read(const char* key, std::int64_t* version, Digest* digest) const {
    const std::string value = os::GetProfileString(m_strIni, kSection, key, "");
    const std::size_t comma = value.find(',');
    if (comma == std::string::npos || comma == 0 || value.size() != comma + 1 + 2 * pkg::kMd5Size)
      return false;
    *version = static_cast<std::int64_t>(std::strtoul(value.c_str(), nullptr, 16));
    pkg::HexDecode(digest->data(), digest->size(), value.c_str() + comma + 1);
    return true;
  }

  std::string m_strIni;
};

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

namespace {

// Writes the new database under a name of its own beside the database:
// made new (never a file somebody else made there, in a folder every user
// may add files to), closed to everybody but administrators and SYSTEM
// before its first byte while only this handle is open, written and flushed
// through that handle. So nobody else ever holds it open or can change it on
// its way to becoming the database.
std::uint32_t WriteStagedDatabase(const std::string& path, const pkg::PackageContent& database,
                                  std::string* staged) {
  os::File file;
  os::Error error = CreateNewFileBeside(path, os::FileAccess::kReadWrite, &file, staged);
  if (error) {
    LogMessage(kLogMin, kLogPackage, "vps: can't create %s, error code: 0x%08X", path.c_str(),
               error);
    return pkg::ERR_BAD_PACKAGE;
  }
  error = ProtectFileAccess(*staged);
  const std::uint8_t* data = database.Data();
  for (std::uint32_t left = database.Length(); !error && left > 0;) {
    std::uint32_t done = 0;
    error = file.Write(data, std::min<std::uint32_t>(left, 1u << 20), &done);
    if (!error && done == 0) error = os::kErrorDiskFull;
    data += done;
    left -= done;
  }
  if (!error) error = file.Flush();
  file.Close();
  if (error) {
    LogMessage(kLogMin, kLogPackage, "vps: can't write to %s, error code: 0x%08X", path.c_str(),
               error);
    (void)os::DeleteFile(*staged);
    return pkg::ERR_BAD_PACKAGE;
  }
  return 0;
}

// What killed runs left beside the database under the names of their staged
// databases.
void RemoveStagedDatabases(const std::string& path) {
  std::vector<os::FindData> entries;
  const std::size_t slash = path.rfind('\\');
  const std::string folder = path.substr(0, slash);
  if (os::FindFiles(path + ".*.tmp", &entries) != os::kOk) return;
  for (const os::FindData& entry : entries)
    if (!(entry.attributes & (os::kAttrDirectory | os::kAttrReparsePoint)))
      (void)os::DeleteFile(JoinPath(folder, entry.name));
}

}  // namespace

std::uint32_t UpdateEngine::ReplaceDatabase(const std::string& path,
                                            const pkg::PackageContent& database,
                                            std::uint32_t version, const std::uint8_t* digest,
                                            bool* replaced) {
  *replaced = false;
  const std::string backup = path + ".bak";
  std::string fresh;
  const DatabaseRecords records(m_settings.SetupIniPath());
  Digest wanted, present, waitingDigest;
  std::memcpy(wanted.data(), digest, wanted.size());
  RemoveStagedDatabases(path);
  // Before a restart ".bak" may be the source of the rename that waits for
  // it: it is only ever replaced whole, never written into. One that holds
  // this database already, put there by this setup (its record says so:
  // any user may make files in the data folder), is not written again.
  const bool waiting = records.RecordedDigest(DatabaseRecords::kWaiting, &waitingDigest) &&
                       waitingDigest == wanted && DigestOf(backup, &present) && present == wanted;
  if (!waiting) {
    if (std::uint32_t result = WriteStagedDatabase(path, database, &fresh)) return result;
    // Only a file that reads back as the database may take its place.
    if (!DigestOf(fresh, &present) || present != wanted) {
      LogMessage(kLogMin, kLogPackage, "vps: %s does not read back as written", fresh.c_str());
      (void)os::DeleteFile(fresh);
      return pkg::ERR_BAD_PACKAGE;
    }
  }
  // Recorded before it can take the database's place, so that the database
  // this run or the restart puts there is known by its digest (and put back
  // when ".bak" still holds what it held).
  const std::string previous = records.Text(DatabaseRecords::kWaiting);
  records.Set(DatabaseRecords::kWaiting, version, wanted);
  // The old database is never deleted first: a scanner that holds it keeps a
  // usable one, and the new one takes its place at the restart.
  Placement placement = Placement::kReplaced;
  os::Error error = os::kOk;
  if (waiting) {
    bool deferred = false;
    error = ReplaceFileOrDefer(backup, path, &deferred);
    if (deferred) placement = Placement::kDeferred;
  } else {
    error = ReplaceThroughStaging(fresh, backup, path, true, nullptr, &placement);
    if (error) (void)os::DeleteFile(fresh);
  }
  if (error) {
    LogMessage(kLogMin, kLogPackage, "vps: can't replace %s, error code: 0x%08X", path.c_str(),
               error);
    if (!DigestOf(backup, &present) || present != wanted)
      records.Restore(DatabaseRecords::kWaiting, previous);
    return error;
  }
  if (placement == Placement::kDeferred) {
    LogMessage(kLogNrm, kLogPackage, "vps: %s is in use, replaced at the next restart",
               path.c_str());
    return 0;
  }
  records.Set(DatabaseRecords::kInstalled, version, wanted);
  records.Remove(DatabaseRecords::kWaiting);
  *replaced = true;
  return 0;
}

std::int64_t UpdateEngine::InstalledDatabaseVersion(const std::string& path,
                                                    const std::uint8_t* present) {
  const DatabaseRecords records(m_settings.SetupIniPath());
  Digest digest;
  std::int64_t installed = -1;
  if (present) {
    std::memcpy(digest.data(), present, digest.size());
    installed = records.VersionOf(digest);
  }
  // One that waits for the restart counts as installed: it takes the place
  // of the old one, and a run before the restart must not put an older one
  // in its way.
  if (DigestOf(path + ".bak", &digest)) installed = std::max(installed, records.VersionOf(digest));
  if (installed != -1) return installed;
  // A database this setup never recorded: setup.ini's part version, which
  // only an installation of the database changes.
  const PartInfo* part = m_product.Part(PART_VPS);
  return part ? part->m_nRecordedVersion : -1;
}

std::uint32_t UpdateEngine::UpdateVps(bool checkOnly) {
  OnProgressEvent(kProgressStatusText, 0, "VPS");
  (void)CreateDirectoryTree(m_settings.ExpandPath("%RWPATH%"));
  const std::string path = m_settings.ExpandPath("%RWPATH%", "400.vps");
  const bool install = m_settings.m_dwOperation == INST_OP_INSTALL;
  const PackageInfo* vpsm = m_product.Info(kPackageVpsm);
  const std::uint32_t version =
      vpsm && !vpsm->m_versions.empty() ? vpsm->m_versions[0].m_dwVersion : 0;

  std::uint8_t before[pkg::kMd5Size] = {};
  bool known = false;
  if (!install && FileExists(path)) {
    if (pkg::Result result = pkg::ComputeFileMD5(before, path, 0, 0))
      LogMessage(kLogNrm, kLogPackage, "vps: ComputeFileMD5(%s) failed, error code: 0x%08X",
                 path.c_str(), result);
    else
      known = true;
  }
  // A lagging mirror or a replayed description must not take the database
  // back to an older version than the one in place (or waiting for the
  // restart): the database's own record says which that is, not the part
  // version an earlier download of the same update may have raised.
  if (!install && vpsm && FileExists(path)) {
    const std::int64_t installed = InstalledDatabaseVersion(path, known ? before : nullptr);
    if (installed != -1 && version < static_cast<std::uint64_t>(installed)) {
      LogMessage(kLogMin, kLogPackage, "vps: %06X is older than the installed %06X, kept", version,
                 static_cast<std::uint32_t>(installed));
      return 0;
    }
  }

  pkg::PackageContent database;
  if (std::uint32_t result = MakeVps(&database)) return result;
  std::uint8_t after[pkg::kMd5Size] = {};
  pkg::ComputeBufferMD5(after, database.Data(), database.Length());
  if (install || std::memcmp(before, after, sizeof before) != 0) {
    if (checkOnly) {
      LogMessage(kLogNrm, kLogPackage, "vps: needs to be updated [%06X]", version);
      MarkChanged();
    } else {
      bool replaced = false;
      if (std::uint32_t result = ReplaceDatabase(path, database, version, after, &replaced))
        return result;
      if (replaced && !install) PulseDatabaseEvent();
      LogMessage(kLogNrm, kLogPackage, "vps: updated [%06X]", version);
      MarkChanged();
      RecordInstalled(PART_VPS);
    }
  } else {
    LogMessage(kLogNrm, kLogPackage, "vps: same as previous [%06X]", version);
    if (!checkOnly) {
      // The database in place is this one: known by its record from now on,
      // and nothing else may follow it at the restart.
      const DatabaseRecords records(m_settings.SetupIniPath());
      Digest digest;
      std::memcpy(digest.data(), after, digest.size());
      records.Set(DatabaseRecords::kInstalled, version, digest);
      records.Remove(DatabaseRecords::kWaiting);
      if (FileExists(path + ".bak")) (void)os::DeleteFile(path + ".bak");
      RemoveStagedDatabases(path);
      RecordInstalled(PART_VPS);
    }
  }
  database.Reset();
  if (!checkOnly && FileExists(path)) (void)ProtectFileAccess(path);
  return 0;
}
