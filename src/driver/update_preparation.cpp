// The update logic of the process chain: the preparation that loads the
// definitions and descriptions, its repetition across servers, the update
// proper with the self-update test, and the update check.
#include <string>

#include "build_info/build_info.h"
#include "driver/run_end.h"
#include "driver/setup_process.h"
#include "log/setup_log.h"
#include "net/downloader.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/process.h"
#include "pkg/md5.h"
#include "product/product.h"
#include "settings/progress.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/pages.h"
#include "update/update_engine.h"

namespace {

void OpenProgress(const SGW32P& sg) {
  OnProgressEvent(kProgressOpen);
  if (sg.m_bAlreadyInstalled) OnProgressEvent(kProgressCaption, 2394);
}

bool IsFullOkay(UpdateEngine& engine, std::uint32_t package) {
  PackageInfo* info = TheProduct().Info(package);
  return info && engine.IsFullOkay(*info);
}

// Whether the run must fetch the setup part and hand over to the new
// setup program before it updates anything else.
bool SelfUpdateNeeded(const SGW32P& sg, UpdateEngine& engine) {
  if (sg.m_dwOperation == INST_OP_INSTALL || sg.m_dwDldSrc == DLDSRC_SFX) return false;
  bool needed = !(IsFullOkay(engine, kPackageUpdlink) && IsFullOkay(engine, kPackageSetup));
  const PackageInfo* setup = TheProduct().Info(kPackageSetup);
  if ((sg.m_dwRequestedParts & kPartBitSetup) && setup && !setup->m_versions.empty() &&
      setup->m_versions[0].m_dwVersion != static_cast<std::uint32_t>(SETUP_BUILD)) {
    LogMessage(kLogMin, kLogPackage, "Setup version is different: %d<>%d", SETUP_BUILD,
               static_cast<int>(setup->m_versions[0].m_dwVersion));
    needed = true;
  }
  if (TheProduct().m_bCurrentVersionForbidden) {
    LogMessage(kLogMin, kLogGeneral, "Forcing program update, current version is forbidden");
    needed = true;
  }
  return needed;
}

}  // namespace

std::uint32_t SetupProcess::LoadAllDefs(bool quiet, bool alsoInstall) {
  SGW32P& sg = TheSettings();
  UpdateEngine& engine = TheUpdateEngine();
  Product& product = TheProduct();
  std::uint32_t result = 0;
  if (!quiet) {
    OpenProgress(sg);
    result = engine.DownloadDefinitions();
  }
  if (result == 0) result = product.LoadProductVpu(engine.DescriptionFolder(), engine.Context());
  if (result == 0) {
    if (!quiet)
      result = engine.DownloadPartVpus();
    else if (alsoInstall)
      engine.SetPartsToAvailable();
  }
  if (result == 0) {
    result = product.LoadAllPartsVpus(engine.Context());
    if (result) LogMessage(kLogDbg, kLogPackage, "ERROR:LoadAllPartsVpus, code:0x%08X", result);
  }
  if (result == 0 && !(sg.m_dwRequestedParts & (kPartBitProgram | kPartBitVps)) &&
      sg.m_dwOperation != INST_OP_INSTALL && sg.m_dwDldSrc != DLDSRC_SFX &&
      !os::PathExists(RebootSignalPath(sg))) {
    // A part update that leaves the program files of the selection behind
    // brings them along.
    std::uint32_t what = sg.m_dwOperation == INST_OP_UPDATE_GET_PACKAGES
                             ? kBytesPackages
                             : kBytesPackages | kBytesProgramFiles;
    if (EngineBytes(what, kPartBitProgram) != 0) sg.m_dwRequestedParts |= kPartBitProgram;
  }
  if (!quiet) OnProgressEvent(kProgressClose);
  return result;
}

std::uint32_t SetupProcess::LoadAllDefsWithRetry() {
  SGW32P& sg = TheSettings();
  // A local source is read where it is; only the Internet is fetched.
  if (sg.m_dwDldSrc != DLDSRC_INET) return LoadAllDefs(true, true);
  Downloader& downloader = TheDownloader();
  ServerDefinitions& servers = downloader.Servers();
  std::uint32_t result = 0;
  for (;;) {
    if (downloader.Http().Access() == kAccessUndecided && ShowProxyPage(true) == kPageCancelled)
      return kResultCancelled;
    for (;;) {
      result = LoadAllDefs(false, true);
      if (!IsRetryable(result)) return result;
      servers.InvalidateCurrent();
      if (!servers.SelectNext(false, kUrlDownload)) break;
    }
    // Every server failed: perhaps the way to them is wrong. Ask again how
    // to reach them, with the definitions as the files give them.
    LogMessage(
        kLogNrm, kLogInternet,
        "LoadAllDefsWithRetry: no server left (0x%08X), proxy type reset, definitions reloaded",
        result);
    downloader.Http().ResetAccessType();
    servers.LoadDefinitions(kEditionCode);
    if (!servers.SelectNext(false, kUrlDownload) || sg.m_dwUiMode != UI_GUI) return result;
  }
}

std::uint32_t SetupProcess::UpdateGetPackages() {
  SGW32P& sg = TheSettings();
  UpdateEngine& engine = TheUpdateEngine();
  OpenProgress(sg);
  engine.EnsureFolders();
  if (sg.m_dwUiMode == UI_VERYSILENT && sg.m_bCpuLimitRequested &&
      (sg.m_dwRequestedParts & kPartBitNews))
    os::Sleep(sg.m_dwDownloadWait * 1000);
  const bool quiet = sg.m_dwDldSrc != DLDSRC_INET;
  std::uint32_t result = LoadAllDefs(quiet, true);
  if (result) {
    LogMessage(kLogMin, kLogPackage, "LoadAllDefs failed 0x%08X", result);
  } else if (!SelfUpdateNeeded(sg, engine)) {
    result = FetchRequestedParts();
  } else {
    const std::uint32_t requested = sg.m_dwRequestedParts;
    sg.m_dwRequestedParts = kPartBitSetup | kPartBitProgram;
    result = LoadAllDefs(quiet, true);
    // The running program as it started: the self-update may write its file
    // (the shared copy of the setup program) where the system lets it. It is
    // read, with the self-update files in place, while the setup package
    // compresses.
    std::uint8_t running[pkg::kMd5Size];
    bool runningKnown = false, read = false;
    auto readDigests = [&] {
      read = true;
      runningKnown = pkg::ComputeFileMD5(running, os::ModulePath(), 0, 0) == 0;
      engine.ReadSelfUpdateDigests();
    };
    if (result == 0)
      result =
          engine.DownloadPackages(sg.m_dwRequestedParts, TheProduct().m_selection, readDigests);
    if (!read) runningKnown = pkg::ComputeFileMD5(running, os::ModulePath(), 0, 0) == 0;
    if (result == 0) result = engine.UpdateSetupPart();
    // Only a staged setup that verifies and is not this program is worth
    // running next: one that is this program would be started again and
    // again for nothing.
    if (result == 0 && engine.IsNewSetupStaged(runningKnown ? running : nullptr)) {
      OnProgressEvent(kProgressClose);
      return kResultNewSetup;
    }
    // The new setup is this program (an earlier run fetched it, or lost its
    // package and fetched it again): the run goes on with every part it was
    // asked for, not only those of the self-update.
    if (result == 0) {
      LogMessage(kLogMin, kLogPackage, "setup: the staged setup is the running one, going on");
      sg.m_dwRequestedParts = requested;
      result = FetchRequestedParts();
    }
  }
  OnProgressEvent(kProgressClose);
  return result;
}

std::uint32_t SetupProcess::FetchRequestedParts() {
  SGW32P& sg = TheSettings();
  UpdateEngine& engine = TheUpdateEngine();
  std::uint32_t result = engine.CopyFromSource();
  if (result == 0) result = engine.CopyAdminFiles();
  if (result == 0) result = engine.DownloadPackages(sg.m_dwRequestedParts, TheProduct().m_selection);
  return result;
}

std::uint32_t SetupProcess::CheckUpdate(int partType) {
  SGW32P& sg = TheSettings();
  UpdateEngine& engine = TheUpdateEngine();
  Product& product = TheProduct();
  OpenProgress(sg);
  std::uint32_t result = engine.DownloadDefinitions();
  if (result == 0) result = product.LoadProductVpu(engine.DescriptionFolder(), engine.Context());
  if (result == 0) {
    sg.m_bOperationDidSomething = false;
    for (int type = 0; type < kPartTypeCount; ++type) {
      if (partType != -1 && type != partType) continue;
      const PartInfo* part = product.Part(type);
      if (!part || !(sg.m_dwRequestedParts & part->Bit())) continue;
      // What is installed, as the update itself judges it: setup.ini's
      // record, not a description an earlier download brought along (nor
      // this build's floor for the program), and the program files on disk.
      if (part->m_nInstalledVersion != part->m_nAvailableVersion ||
          part->m_nInstalledVersion == -1 || RecordedDiffers(*part) ||
          (type == PART_PROGRAM && ProgramFilesBehind())) {
        sg.m_bOperationDidSomething = true;
        break;
      }
    }
    if (partType == -1 || partType == PART_VPS) (void)engine.UpdateVps(true);
  }
  OnProgressEvent(kProgressClose);
  return result;
}
