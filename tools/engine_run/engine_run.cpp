// setup with the update engine's flows as its operations: the whole run of
// setup (command line, settings, lock, servers, the end steps) with the
// installation, the update, the download and the installation of the
// downloaded packages carried out the way the process chain carries them
// out. The scenario tests and the demonstration drive updates through it
// until setup's own process chain does.
#include <cstdint>

#include "build_info/build_info.h"
#include "driver/setup_run.h"
#include "log/setup_log.h"
#include "os/process.h"
#include "os/system.h"
#include "product/product.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "update/update_engine.h"

namespace {

struct Flows {
  SGW32P& sg = TheSettings();
  Product& product = TheProduct();
  UpdateEngine& engine = TheUpdateEngine();

  // The update preparation: the definitions (fetched, unless the run installs
  // from a local source), the product description, the part descriptions.
  std::uint32_t LoadAllDefs(bool download) {
    const ProductContext context = engine.Context();
    if (download) {
      if (std::uint32_t result = engine.DownloadDefinitions()) return result;
    }
    if (std::uint32_t result = product.LoadProductVpu({}, context)) return result;
    if (download) {
      if (std::uint32_t result = engine.DownloadPartVpus()) return result;
    } else {
      engine.SetPartsToAvailable();
    }
    if (std::uint32_t result = product.LoadAllPartsVpus(context)) {
      LogMessage(kLogDbg, kLogPackage, "ERROR:LoadAllPartsVpus, code:0x%08X", result);
      return result;
    }
    return 0;
  }

  bool SelfUpdateDue() {
    if (sg.m_dwOperation == INST_OP_INSTALL || sg.m_dwDldSrc == DLDSRC_SFX) return false;
    if (product.m_bCurrentVersionForbidden) {
      LogText(kLogMin, kLogPackage, "Forcing program update, current version is forbidden");
      return true;
    }
    // A newer setup than this one is described: only it knows the files of
    // its version. (An earlier run that fetched its packages may have ended
    // before it staged it.)
    if (const PackageInfo* setup = product.Info(kPackageSetup);
        setup && !setup->m_versions.empty() &&
        setup->m_versions[0].m_dwVersion > static_cast<std::uint32_t>(SETUP_BUILD)) {
      LogMessage(kLogMin, kLogPackage, "Setup version is different: %d<>%d", SETUP_BUILD,
                 static_cast<int>(setup->m_versions[0].m_dwVersion));
      return true;
    }
    for (std::uint32_t package : {kPackageUpdlink, kPackageSetup}) {
      const PackageInfo* info = product.Info(package);
      if (!info || !engine.IsFullOkay(*info)) return true;
    }
    // The packages are current, but an earlier run that staged the new setup
    // ended before it said so: the new setup still has to run.
    return engine.IsNewSetupStaged(os::ModulePath());
  }

  std::uint32_t UpdateGetPackages() {
    engine.EnsureFolders();
    std::uint32_t result = LoadAllDefs(sg.m_dwDldSrc == DLDSRC_INET);
    if (result) {
      LogMessage(kLogMin, kLogPackage, "LoadAllDefs failed 0x%08X", result);
      return result;
    }
    if (SelfUpdateDue()) {
      const std::uint32_t requested = sg.m_dwRequestedParts;
      sg.m_dwRequestedParts = kPartBitSetup | kPartBitProgram;
      result = engine.DownloadPackages(sg.m_dwRequestedParts, product.m_selection);
      if (result == 0) result = engine.UpdateSetupPart();
      if (result) return result;
      // Only a staged program that verifies and is not this one runs next.
      if (engine.IsNewSetupStaged(os::ModulePath())) return kResultNewSetup;
      sg.m_dwRequestedParts = requested;
    }
    result = engine.CopyFromSource();
    if (result == 0) result = engine.CopyAdminFiles();
    if (result == 0) result = engine.DownloadPackages(sg.m_dwRequestedParts, product.m_selection);
    if (result == 0 && !sg.m_bOperationDidSomething) NoteWhatIsLeftToInstall();
    return result;
  }

  // Nothing fetched in this run does not mean nothing to install: an
  // earlier run may have fetched everything and ended before installing.
  // Program files that are not current, or parts whose installed version is
  // behind, still need the installation.
  void NoteWhatIsLeftToInstall() {
    if (sg.m_dwRequestedParts & kPartBitProgram) {
      const std::uint32_t current = engine.m_currentFiles.Count();
      const std::uint32_t selected = Product::FilesOfComponents(product.m_selection).Count();
      const std::uint64_t bytes = engine.BytesToDownload(
          false, kBytesProgramFiles, sg.m_dwRequestedParts, product.m_selection);
      LogMessage(kLogMin, kLogGeneral, "m_bOperationDidSomething %d/%d/%d",
                 static_cast<int>(current), static_cast<int>(selected), static_cast<int>(bytes));
      if (current != selected || bytes) sg.m_bOperationDidSomething = true;
    }
    for (int type = 0; type < kPartTypeCount; ++type) {
      const PartInfo* part = product.Part(type);
      if (part && (sg.m_dwRequestedParts & part->Bit()) &&
          part->m_nVersionAtStart != part->m_nAvailableVersion)
        sg.m_bOperationDidSomething = true;
    }
  }

  std::uint32_t InstallPackages() {
    std::uint32_t result = LoadAllDefs(false);
    if (result == 0 && !engine.ArePartsInstallable()) result = pkg::ERR_BAD_PACKAGE;
    if (result) {
      LogMessage(kLogMin, kLogPackage, "Error processing packages. 0x%08X", result);
      return result;
    }
    return engine.InstallParts();
  }

  std::uint32_t Install() {
    engine.EnsureFolders();
    std::uint32_t result = LoadAllDefs(sg.m_dwDldSrc == DLDSRC_INET);
    if (result) return result;
    // Nothing shown: the typical components, unless the administrator's
    // configuration chose.
    if (!product.m_selection.Any())
      product.SelectByInstallType(product.m_selection, sg.m_dwRequestedParts, kCompTypical,
                                  engine.Context());
    result = engine.CopyFromSource();
    if (result == 0) result = engine.CopyAdminFiles();
    if (result == 0) result = engine.DownloadPackages(sg.m_dwRequestedParts, product.m_selection);
    if (result == 0) result = engine.InstallParts();
    return result;
  }

  std::uint32_t Run(std::uint32_t operation) {
    LogMessage(kLogDbg, kLogGeneral, "Entered the engine's flow ( %s )", OperationName(operation));
    switch (operation) {
      case INST_OP_INSTALL:
        return Install();
      case INST_OP_UPDATE_GET_PACKAGES:
        return UpdateGetPackages();
      case INST_OP_UPDATE_INSTALL_PACKAGES:
        return InstallPackages();
      case INST_OP_UPDATE: {
        std::uint32_t result = UpdateGetPackages();
        if (result == 0 && sg.m_bOperationDidSomething) result = engine.InstallParts();
        return result;
      }
      default:
        return kResultNotAvailable;
    }
  }
};

}  // namespace

int main() {
  os::ExitProcess(RunSetup([](std::uint32_t operation) { return Flows().Run(operation); }));
}
