// The maintenance flow of an installed product: the menu page (268) with its
// tiles, "Check for updates" and "Proxy settings", and what the chosen entry
// needs before it starts.
#include "ui/pages.h"

#include <vector>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "os/clock.h"
#include "os/dialog.h"
#include "product/product.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/control_ids.h"
#include "ui/message_box.h"
#include "ui/page.h"
#include "ui/ui_state.h"

namespace {

// An entry of the maintenance menu: the operation it starts.
struct MenuEntry {
  std::uint32_t operation;
  // True just for the Update entry that a DLDSRC_SFX source puts first; PreselectedEntry looks for
  // it before anything else.
  bool localUpdate;
};

// The menu's entries in their order, each only when it is offered.
std::vector<MenuEntry> MenuEntries(const SGW32P& sg) {
  // The source decides where Update stands. With all four operations offered, a DLDSRC_SFX run
  // gets Update, Change, Uninstall, Repair, and any other run gets Change, Uninstall, Update,
  // Repair.
  const std::uint32_t offered = sg.m_dwOfferedOperations;
  const bool local = sg.m_dwDldSrc == DLDSRC_SFX;
  std::vector<MenuEntry> entries;
  if ((offered & kOfferUpdate) && local) entries.push_back({INST_OP_UPDATE, true});
  if (offered & kOfferChange) entries.push_back({INST_OP_CHANGE, false});
  if (offered & kOfferUninstall) entries.push_back({INST_OP_UNINSTALL, false});
  if ((offered & kOfferUpdate) && !local) entries.push_back({INST_OP_UPDATE, false});
  if (offered & kOfferRepair) entries.push_back({INST_OP_REPAIR, false});
  // The list is never empty, so index 0 is valid for PreselectedEntry and for the lookups by the
  // chosen index.
  if (entries.empty()) entries.push_back({INST_OP_UNINSTALL, false});
  return entries;
}

// The entry the menu starts with.
std::size_t PreselectedEntry(const SGW32P& sg, const std::vector<MenuEntry>& entries) {
  // The passes run in order of preference: a local update, then Change when the installed version
  // equals SETUP_BUILD, then Update when it is older. An installed version newer than SETUP_BUILD,
  // or a wanted entry that is not offered, ends at the first entry.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].localUpdate) return i;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].operation == INST_OP_CHANGE && sg.m_nOldVersion == SETUP_BUILD) return i;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].operation == INST_OP_UPDATE && sg.m_nOldVersion < SETUP_BUILD) return i;
  return 0;
}

// A local source must hold every component that is selected now.
bool SourceHoldsTheSelection(const Product& product) {
  // One component that is both selected and excluded is enough to refuse the source; an excluded
  // component that nobody selected does not matter.
  for (std::uint32_t c = 0; c < kComponentCount; ++c)
    if (product.m_selection.Test(c) && product.m_excluded.Test(c)) return false;
  return true;
}

std::string String(std::uint32_t id, const char* fallback = "") {
  std::string text = fallback;
  TheSettings().LoadString(id, &text);
  return text;
}

// The description of the Update entry: the installed and the available
// version of every part, and when the newest database was published.
std::string UpdateDescription() {
  const Product& product = TheProduct();
  const std::string unknown = String(2418, "<unknown>");
  std::string installed, available;
  for (int type = 0; type < kPartTypeCount; ++type) {
    const PartInfo* part = product.Part(type);
    if (!part) continue;
    installed += std::string(" - ") + PartTypeName(type) + ": " +
                 FormatPartVersion(type, part->m_nInstalledVersion, unknown) + "\r\n";
    // A version counts as available only once the product is loaded and the number is above 0;
    // otherwise -1 goes to the formatter together with the "unknown" text.
    const std::int32_t latest =
        product.m_bLoaded && part->m_nAvailableVersion > 0 ? part->m_nAvailableVersion : -1;
    available += std::string(" - ") + PartTypeName(type) + ": " +
                 FormatPartVersion(type, latest, unknown) + "\r\n";
  }
  std::uint32_t stamp = 0;
  // PART_VPS is asked first. PART_NEWS supplies the stamp only when the first part is absent or
  // its stamp is 0.
  for (int type : {PART_VPS, PART_NEWS})
    if (const PartInfo* part = product.Part(type); !stamp && part && part->m_dwFtim)
      stamp = part->m_dwFtim;
  std::string published = unknown;
  os::LocalTime time;
  char date[64];
  // `published` keeps the "unknown" text when there is no stamp or when either conversion fails.
  if (stamp && os::ToLocalTime(stamp, &time) &&
      os::FormatLocalTime("%b %d, %Y", time, date, sizeof date))
    published = date;
  std::string text = String(2379);
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
    if (at == 0 || text[at - 1] != '\r') text.insert(at, "\r");
  // The fields are filled after the line ends were adjusted, as the two version lists already end
  // their lines with "\r\n".
  return FillTextFields(text, {installed, available, published});
}

struct EntryTexts {
  std::uint32_t title, description, icon;
};

// The default case serves Uninstall, the one remaining operation that MenuEntries produces.
EntryTexts TextsOf(const MenuEntry& entry) {
  switch (entry.operation) {
    case INST_OP_UPDATE:
      return {2368, 2379, IDI_UPDATE};
    case INST_OP_CHANGE:
      return {2360, 2361, IDI_CHANGE};
    case INST_OP_REPAIR:
      return {2358, 2359, IDI_REPAIR};
    default:
      return {2356, 2357, IDI_UNINSTALL};
  }
}

// The page holds a reference to the entries and a pointer to the choice, both owned by
// RunMaintenanceFlow, so it must not outlive them. Writing the choice through the pointer lets it
// survive the page.
class MenuPage final : public WizardPage {
 public:
  MenuPage(const std::vector<MenuEntry>& entries, std::size_t* chosen)
      : WizardPage(IDD_MENU), m_entries(entries), m_pChosen(chosen) {}

 private:
  void InitPage(os::Dialog& page) override {
    const SGW32P& sg = TheSettings();
    // Tiles are added in the order of m_entries, so a list index is also an entry index;
    // OnPageControl relies on this.
    page.ClearList(IDC_MENU_ENTRIES);
    for (const MenuEntry& entry : m_entries) {
      EntryTexts texts = TextsOf(entry);
      // The tile's second line: the first line of its description.
      std::string second = String(texts.description);
      std::size_t end = second.find('\n');
      if (end != std::string::npos) second.resize(end);
      page.AddListItem(IDC_MENU_ENTRIES, String(texts.title) + "\n" + second, texts.icon);
    }
    page.SetListSelection(IDC_MENU_ENTRIES, static_cast<int>(*m_pChosen));
    const bool local = sg.m_dwDldSrc == DLDSRC_SFX;
    // A local source hides both buttons. The proxy button also needs Update among the offered
    // operations.
    page.Show(IDC_CHECK_UPDATES, !local);
    page.Show(IDC_PROXY_SETTINGS, !local && (sg.m_dwOfferedOperations & kOfferUpdate));
    ShowMoreInfo(page);
  }

  void ShowMoreInfo(os::Dialog& page) {
    const MenuEntry& entry = m_entries[*m_pChosen];
    EntryTexts texts = TextsOf(entry);
    page.SetItemText(IDC_MORE_INFO_TEXT, entry.operation == INST_OP_UPDATE
                                             ? UpdateDescription()
                                             : String(texts.description));
  }

  bool OnPageControl(os::Dialog& page, int id, os::ControlEvent event, int item) override {
    if (id == IDC_MENU_ENTRIES) {
      // An item outside the list is ignored and the earlier choice stands, which keeps every
      // m_entries[*m_pChosen] in range.
      if (event == os::ControlEvent::kSelectionChanged && item >= 0 &&
          static_cast<std::size_t>(item) < m_entries.size()) {
        *m_pChosen = static_cast<std::size_t>(item);
        ShowMoreInfo(page);
      }
      // A double click acts as Next on the current choice. OnNext must run first: when it refuses,
      // the page stays open.
      if (event == os::ControlEvent::kDoubleClicked && OnNext(page)) page.End(IDC_NEXT);
      return true;
    }
    if ((id == IDC_PROXY_SETTINGS || id == IDC_CHECK_UPDATES) &&
        event == os::ControlEvent::kClicked) {
      // The button's id becomes the page result, and RunMaintenanceFlow branches on it.
      page.End(id);
      return true;
    }
    return false;
  }

  bool OnNext(os::Dialog&) override { return AcceptMenuChoice(m_entries[*m_pChosen].operation); }

  bool OnCancel(os::Dialog& page, int id) override {
    // When the base class refuses the cancel, the page goes on and the operation must stay as it
    // is.
    if (!WizardPage::OnCancel(page, id)) return false;
    TheSettings().m_dwOperation = INST_OP_UNKNOWN;
    return true;
  }

  const std::vector<MenuEntry>& m_entries;
  std::size_t* m_pChosen;
};

}  // namespace

bool AcceptMenuChoice(std::uint32_t operation) {
  SGW32P& sg = TheSettings();
  // Uninstall is left out on purpose: it is accepted beside another setup, and RunMaintenanceFlow
  // then waits for the lock.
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

std::uint32_t RunMaintenanceFlow(const MaintenanceActions& actions) {
  SGW32P& sg = TheSettings();
  // This check comes before the menu, so a source that lacks a selected component ends the run
  // whichever entry would have been chosen.
  if (sg.m_dwDldSrc == DLDSRC_SFX && !SourceHoldsTheSelection(TheProduct())) {
    ShowMessageById(2260, 2250, os::kMbOk | os::kMbIconError, kMessageInteractiveOnly);
    return kResultCancelled;
  }
  // The system installer asks for Uninstall alone; while another setup
  // holds the lock, Uninstall is all this run may do.
  if (sg.m_bSystemInstaller || sg.m_bAnotherInstance) sg.m_dwOfferedOperations = kOfferUninstall;
  const std::vector<MenuEntry> entries = MenuEntries(sg);
  // `chosen` lives outside the loop, so the menu comes back with the same entry selected after the
  // proxy page or an update check.
  std::size_t chosen = PreselectedEntry(sg, entries);
  bool accepted = false;
  if (sg.m_dwUiMode == UI_GUI) {
    for (;;) {
      MenuPage page(entries, &chosen);
      std::uint32_t result = page.Show();
      // Leaving the loop with `accepted` still false sends the preselected entry through
      // AcceptMenuChoice below, as in a run without pages.
      if (result == kPageNotShown) break;
      if (result == IDC_PROXY_SETTINGS) {
        NoQuitQuestion noQuestion;
        // Settings are saved only after Next; whatever the answer, the menu is shown again.
        if (ShowProxyPage(false) == kPageNext) sg.SaveProxySettings("Common");
        continue;
      }
      if (result == IDC_CHECK_UPDATES) {
        // The result of the check goes to ShowError and does not end the flow. The entries were
        // built before the loop, so the tiles stay the same, while a new page reads the version
        // texts again.
        if (actions.checkForUpdates) ShowError(actions.checkForUpdates());
        continue;
      }
      if (result != kPageNext) return kResultCancelled;
      // The page's OnNext has already called AcceptMenuChoice, so it must not be called a second
      // time below.
      accepted = true;
      break;
    }
  }
  // Nobody chooses again after a refusal in a run that shows no pages.
  if (!accepted && !AcceptMenuChoice(entries[chosen].operation)) return kResultCancelled;
  if (sg.m_dwOperation == INST_OP_UNINSTALL && sg.m_bAnotherInstance && actions.takeInstanceLock) {
    // A nonzero answer ends the flow with that code and leaves m_bAnotherInstance set; the flag is
    // cleared only once the lock is held.
    if (std::uint32_t waited = actions.takeInstanceLock()) return waited;
    sg.m_bAnotherInstance = false;
  }
  return 0;
}
