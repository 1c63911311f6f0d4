#include "log/setup_log.h"
#include "os/security.h"
#include "product/availability.h"
#include "settings/settings_record.h"
#include "update/update_engine.h"
#include "update/update_source.h"
#include "winops/base/path.h"
#include "winops/file_ops.h"
#include "winops/security_ops.h"

UpdateEngine::UpdateEngine(SGW32P& settings, Product& product)
    : m_settings(settings), m_product(product) {}

UpdateEngine::~UpdateEngine() = default;

ProductContext UpdateEngine::Context() const {
  ProductContext context = m_settings.ProductEnvironment();
  context.m_strDescriptionFolder = m_strDescriptionFolder;
  return context;
}

std::string UpdateEngine::SetupFolder() const { return m_settings.ExpandPath("%SETUPPATH%"); }

// Without a description folder of its own the engine falls back to the setup folder, so callers
// get a usable path either way.
std::string UpdateEngine::DescriptionFolder() const {
  return m_strDescriptionFolder.empty() ? SetupFolder() : m_strDescriptionFolder;
}

std::string UpdateEngine::InSetupFolder(std::string_view name) const {
  return JoinPath(SetupFolder(), name);
}

// Windows language ids 1029 (Czech, hex 405) and 1051 (Slovak) share one news package; every other
// language gets the 409 one.
std::uint32_t UpdateEngine::NewsPackage() const {
  const std::uint16_t language = m_settings.m_wLanguage;
  return language == 1029 || language == 1051 ? kPackageNews405 : kPackageNews409;
}

std::uint32_t UpdateEngine::RequestedParts() const { return m_settings.m_dwRequestedParts; }

// Bits are only added: with 1 already set, requesting 4 gives 5.
void UpdateEngine::RequestParts(std::uint32_t parts) { m_settings.m_dwRequestedParts |= parts; }

void UpdateEngine::MarkChanged() { m_settings.m_bOperationDidSomething = true; }

void UpdateEngine::RecordInstalled(int type) {
  PartInfo* part = m_product.Part(type);
  if (!part) return;
  part->m_strRecordedName = part->m_strInstalledName;
  part->m_nRecordedVersion = part->m_nInstalledVersion;
}

void UpdateEngine::EnsureFolders() {
  for (const char* folder : {"%ROPATH%", "%RWPATH%", "%SETUPPATH%"})
    (void)CreateDirectoryTree(m_settings.ExpandPath(folder));
  // The product's programs of every user write their data there, but only
  // administrators replace what setup put there (the database).
  (void)GrantEveryoneDataAccess(m_settings.ExpandPath("%RWPATH%"));
  // The update service runs setup from the setup folder with its own
  // rights, reading admin.ini and setup.ini there: nobody else may write it,
  // wherever the product was installed. A portable copy (zero footprint)
  // has no service, and a run without administrator rights could only lock
  // its own user out.
  if (!m_settings.m_bZeroFootprint && os::IsUserAdministrator())
    (void)ProtectFolderAccess(m_settings.ExpandPath("%SETUPPATH%"));
}

void UpdateEngine::ExcludeUnavailableComponents() {
  if (m_settings.m_dwDldSrc != DLDSRC_SFX) return;
  ::ExcludeUnavailableComponents(m_product, m_settings.ExpandPath("%TEMP%"), SetupFolder());
}

void UpdateEngine::SetPartsToAvailable() {
  for (int type = 0; type < kPartTypeCount; ++type) {
    PartInfo* part = m_product.Part(type);
    if (part && (RequestedParts() & part->Bit())) MarkPartForInstall(*part);
  }
}

// Zero bytes left to download for the requested parts means that installation can start.
bool UpdateEngine::ArePartsInstallable() {
  const std::uint64_t bytes =
      BytesToDownload(true, kBytesPackages, RequestedParts(), m_product.m_selection);
  LogMessage(kLogNrm, kLogPackage, "ArePartsInstallable: %d", static_cast<int>(bytes));
  return bytes == 0;
}

UpdateEngine& TheUpdateEngine() {
  // The inner static is the engine and the outer one a reference to it, so the lambda, and with it
  // SetSource, runs once, before any caller gets the engine.
  static UpdateEngine& engine = []() -> UpdateEngine& {
    static UpdateEngine made(TheSettings(), TheProduct());
    made.SetSource(&DownloaderSource());  // the run's files come from its downloader
    return made;
  }();
  return engine;
}
