#include "ui/pages.h"

#include <vector>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "os/dialog.h"
#include "os/ini.h"
#include "product/product.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/message_box.h"
#include "ui/ui_language.h"

namespace {

// An entry of the maintenance menu: the operation it starts.
struct MenuEntry {
  std::uint32_t operation;
  bool localUpdate;
};

// The menu's entries in their order, each only when it is offered.
std::vector<MenuEntry> MenuEntries(const SGW32P& sg) {
  const std::uint32_t offered = sg.m_dwOfferedOperations;
  const bool local = sg.m_dwDldSrc == DLDSRC_SFX;
  std::vector<MenuEntry> entries;
  if ((offered & kOfferUpdate) && local) entries.push_back({INST_OP_UPDATE, true});
  if (offered & kOfferChange) entries.push_back({INST_OP_CHANGE, false});
  if (offered & kOfferUninstall) entries.push_back({INST_OP_UNINSTALL, false});
  if ((offered & kOfferUpdate) && !local) entries.push_back({INST_OP_UPDATE, false});
  if (offered & kOfferRepair) entries.push_back({INST_OP_REPAIR, false});
  if (entries.empty()) entries.push_back({INST_OP_UNINSTALL, false});
  return entries;
}

// The entry the menu starts with.
std::uint32_t PreselectedOperation(const SGW32P& sg, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& entry : entries)
    if (entry.localUpdate) return entry.operation;
  for (const MenuEntry& entry : entries)
    if (entry.operation == INST_OP_CHANGE && sg.m_nOldVersion == SETUP_BUILD)
      return entry.operation;
  for (const MenuEntry& entry : entries)
    if (entry.operation == INST_OP_UPDATE && sg.m_nOldVersion < SETUP_BUILD) return entry.operation;
  return entries.front().operation;
}

// A local source must hold every component that is selected now.
bool SourceHoldsTheSelection(const Product& product) {
  for (std::uint32_t c = 0; c < kComponentCount; ++c)
    if (product.m_selection.Test(c) && product.m_excluded.Test(c)) return false;
  return true;
}

}  // namespace

std::uint32_t ShowLanguagePage() {
  InitUiLanguage();
  return kPageNext;
}

std::uint32_t ShowWelcomeToDestinationPages(std::uint32_t) {
  const SGW32P& sg = TheSettings();
  LogMessage(kLogVrb, kLogGeneral, "Destination folder: %s", sg.m_strInstallFolder.c_str());
  return kPageNext;
}

std::uint32_t ShowConfigurationPage(std::uint32_t operation) {
  SGW32P& sg = TheSettings();
  Product& product = TheProduct();
  if (operation != INST_OP_INSTALL) return kPageNext;
  // An administrator's selection stays; otherwise an installation that
  // shows no page installs the "Typical" set.
  if (AdministratorChoosesComponents()) return kPageNext;
  product.SelectByInstallType(product.m_selection, sg.m_dwRequestedParts, kCompTypical,
                              sg.ProductEnvironment());
  return kPageNext;
}

bool AdministratorChoosesComponents() {
  const SGW32P& sg = TheSettings();
  return sg.HasAdminIni() &&
         !os::GetProfileString(sg.AdminIniPath(), "Groups.setupini", "Group1", "").empty();
}

std::uint32_t ShowInstallInfoPage(std::uint32_t) { return kPageNext; }

void ShowFinishedPage(std::uint32_t result, std::uint32_t textId) {
  LogMessage(kLogVrb, kLogGeneral, "Finished: 0x%08X (text %u)", result, textId);
}

std::uint32_t ShowProxyPage(bool) { return kPageNext; }

bool AcceptMenuChoice(std::uint32_t operation) {
  SGW32P& sg = TheSettings();
  const bool changesTheProduct =
      operation == INST_OP_UPDATE || operation == INST_OP_REPAIR || operation == INST_OP_CHANGE;
  if (sg.m_bAnotherInstance && changesTheProduct) {
    LogMessage(kLogMin, kLogGeneral, "Another setup is running: %s not started",
               OperationName(operation));
    ShowMessage("Setup cannot be started at this time.", "Setup Selfextract",
                os::kMbOk | os::kMbIconError, kMessageInteractiveOnly,
                "dorize! is currently running automatic update.\nPlease wait until it finishes and "
                "run setup again.");
    return false;
  }
  sg.SetOperation(operation);
  return true;
}

std::uint32_t RunMaintenanceFlow() {
  SGW32P& sg = TheSettings();
  if (sg.m_dwDldSrc == DLDSRC_SFX && !SourceHoldsTheSelection(TheProduct())) {
    ShowMessageById(2260, 2250, os::kMbOk | os::kMbIconError, kMessageInteractiveOnly);
    return kResultCancelled;
  }
  // The system installer asks for Uninstall alone; while another setup
  // holds the lock, Uninstall is all this run may do.
  if (sg.m_bSystemInstaller || sg.m_bAnotherInstance) sg.m_dwOfferedOperations = kOfferUninstall;
  const std::vector<MenuEntry> entries = MenuEntries(sg);
  // Nobody chooses again after a refusal in a run that shows no pages.
  if (!AcceptMenuChoice(PreselectedOperation(sg, entries))) return kResultCancelled;
  return 0;
}
