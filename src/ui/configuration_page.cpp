// The configuration page (255): the install type, the component tree, the
// download size and time at the chosen connection speed.
#include "ui/configuration_page.h"

#include <cstdio>
#include <vector>

#include "log/setup_log.h"
#include "os/ini.h"
#include "os/text.h"
#include "product/product.h"
#include "settings/settings_record.h"
#include "ui/component_tree.h"
#include "ui/control_ids.h"
#include "ui/message_box.h"
#include "ui/page.h"
#include "ui/pages.h"
#include "update/update_engine.h"

namespace {

// Runs parallel to kSpeedBits: the index in both is the speed choice and also the item number in
// the page's list. A new speed needs an entry at the same place in each.
constexpr const char* kSpeedTexts[kSpeedChoiceCount] = {
    "33 Kbit/s", "56 Kbit/s", "192 Kbit/s", "256 Kbit/s", "512 Kbit/s", "1 Mbit/s", "Unlimited"};
constexpr std::uint32_t kSpeedBits[kSpeedChoiceCount] = {33600,  57600,   192000,    256000,
                                                         512000, 1024000, 0xFFFFFFFF};

// Fills the first "%s" only. The text is never used as a printf format, so other percent signs in
// a translation do no harm.
std::string Format(std::uint32_t id, const char* fallback, const std::string& value) {
  std::string format = fallback;
  TheSettings().LoadString(id, &format);
  std::size_t slot = format.find("%s");
  if (slot != std::string::npos) format.replace(slot, 2, value);
  return format;
}

std::string Number(std::uint64_t value) { return os::FormatNumber(static_cast<double>(value), 0); }

// The install types in the order of their tiles.
struct InstallType {
  std::uint32_t flag;
  std::uint32_t titleId;
  const char* title;
  std::uint32_t iconId;
};
// The position is the install type everywhere on the page: list item, index into m_typeSets, and
// kCustom for the last one. The id after a titleId is used as that type's description, 2351 for
// "Typical", so the title ids must leave it free.
constexpr InstallType kTypes[] = {{kCompTypical, 2350, "Typical", IDI_TYPICAL},
                                  {kCompMinimal, 2352, "Minimal", IDI_MINIMAL},
                                  {kCompCustom, 2354, "Custom", IDI_CUSTOM}};
constexpr int kCustom = 2;

// Works on copies of the product's selection. The user's changes reach the product only when
// ShowConfigurationPage takes Result() after Next; leaving the page another way discards them.
class ConfigurationPage final : public WizardPage {
 public:
  explicit ConfigurationPage(std::uint32_t operation)
      : WizardPage(IDD_CONFIGURATION), m_dwOperation(operation) {
    SGW32P& sg = TheSettings();
    Product& product = TheProduct();
    m_context = sg.ProductEnvironment();
    if (Install()) {
      // The sets of the three types are computed once here. The tree then starts from the custom
      // set, and later toggles change m_tree while m_typeSets keeps the starting state.
      for (std::size_t t = 0; t < 3; ++t)
        product.SelectByInstallType(m_typeSets[t], sg.m_dwRequestedParts, kTypes[t].flag,
                                    m_context);
      m_nType = 0;
      m_tree = m_typeSets[kCustom];
    } else {
      // No install type applies here, so m_nType stays -1 and the tree starts from the product's
      // present selection.
      m_tree = product.m_selection;
    }
  }

  const BitSet& Result() const { return m_result; }
  std::uint32_t Speed() const { return m_dwSpeed; }

 private:
  bool Install() const { return m_dwOperation == INST_OP_INSTALL; }
  // Gives the set that the checks, the size and Next all refer to. Install() is tested first
  // because m_nType is -1 for the other operations and must not be used as an index.
  const BitSet& Shown() const {
    return Install() && m_nType != kCustom ? m_typeSets[m_nType] : m_tree;
  }

  // Counts the packages alone, for the requested parts and the given set; the installation
  // information page adds the program files for its disk space check.
  std::uint64_t DownloadBytes(const BitSet& set) const {
    return TheUpdateEngine().BytesToDownload(true, kBytesPackages, TheSettings().m_dwRequestedParts,
                                             set);
  }

  void InitPage(os::Dialog& page) override {
    const SGW32P& sg = TheSettings();
    if (Install()) {
      page.ClearList(IDC_INSTALL_TYPES);
      // The list is filled in the order of kTypes, as its item number is used directly as m_nType.
      // The size beside "Custom" belongs to its starting set and does not follow later toggles.
      for (std::size_t t = 0; t < 3; ++t) {
        std::string title = kTypes[t].title;
        sg.LoadString(kTypes[t].titleId, &title);
        page.AddListItem(IDC_INSTALL_TYPES,
                         title + "\n" + Number(DownloadBytes(m_typeSets[t])) + " B",
                         kTypes[t].iconId);
      }
      page.SetListSelection(IDC_INSTALL_TYPES, m_nType);
    } else {
      // Without the types the tree takes the list's place.
      os::Bounds list = page.ItemBounds(IDC_INSTALL_TYPES), tree = page.ItemBounds(IDC_COMPONENTS);
      page.Show(IDC_INSTALL_TYPES, false);
      // The left edge moves to the list's and the right edge stays: a list at 10 and a tree at 150
      // with width 200 give a width of 340.
      page.SetItemBounds(IDC_COMPONENTS,
                         {list.x, tree.y, tree.x + tree.width - list.x, tree.height});
    }
    page.ClearTree(IDC_COMPONENTS);
    // Gives m_items a place for each row before AddEntry writes to it by row number.
    for (std::uint32_t row = 0; row < kComponentTreeSize; ++row) m_items.push_back(-1);
    for (std::uint32_t row = 0; row < kComponentTreeTopCount; ++row) AddEntry(page, row, -1);
    page.ClearList(IDC_SPEED_LIST);
    for (const char* text : kSpeedTexts) page.AddListItem(IDC_SPEED_LIST, text);
    // Refresh reads the speed back from this selection, so it has to be set before Refresh runs.
    page.SetListSelection(IDC_SPEED_LIST, static_cast<int>(SpeedChoiceOf(sg.m_dwSpeed)));
    if (sg.m_dwDldSrc == DLDSRC_SFX) {
      // A local source downloads nothing: the list and tree take the room.
      os::Bounds tree = page.ItemBounds(IDC_COMPONENTS), speed = page.ItemBounds(IDC_SPEED_LIST);
      for (int id : {IDC_DOWNLOAD_SIZE, IDC_DOWNLOAD_TIME, IDC_SPEED_LABEL, IDC_SPEED_LIST})
        page.Show(id, false);
      // The tree's bounds were read again after the change for operations without install types,
      // so its greater width is kept and only the height grows to the bottom of the speed list.
      page.SetItemBounds(IDC_COMPONENTS,
                         {tree.x, tree.y, tree.width, speed.y + speed.height - tree.y});
      page.Show(IDC_COMPONENT_INFO, false);
      os::Bounds list = page.ItemBounds(IDC_INSTALL_TYPES);
      page.SetItemBounds(IDC_INSTALL_TYPES,
                         {list.x, list.y, list.width, speed.y + speed.height - list.y});
    }
    // Comes last because it sets a check on the tree item of each row and reads the speed list,
    // both filled above.
    Refresh(page);
  }

  // Adds a row and then its children below it, recursively, and records the link between row and
  // tree item in both directions. The table must not contain a row that is its own descendant, or
  // this would not end.
  void AddEntry(os::Dialog& page, std::uint32_t row, int parent) {
    const ComponentTreeEntry& entry = kComponentTree[row];
    std::string text;
    TheSettings().LoadString(entry.m_dwTextId, &text);
    int item = page.AddTreeItem(IDC_COMPONENTS, parent, text);
    m_items[row] = item;
    // Item numbers serve as indexes. The resize also cuts the vector when a number is lower than
    // an earlier one, so the mapping relies on AddTreeItem giving rising numbers.
    m_rows.resize(static_cast<std::size_t>(item) + 1, 0);
    m_rows[static_cast<std::size_t>(item)] = row;
    for (std::uint32_t child = 0; child < entry.m_dwChildCount; ++child)
      AddEntry(page, entry.m_dwFirstChild + child, item);
    if (parent < 0) page.ExpandTreeItem(IDC_COMPONENTS, item);
  }

  // Whether the user may change a leaf: its component is allowed here and
  // not left out, and the install type is "Custom".
  bool Changeable(std::uint32_t row) const {
    const ComponentTreeEntry& entry = kComponentTree[row];
    // Headings cannot be changed themselves. The install type is not looked at here; Refresh and
    // Toggle test it before they call this.
    if (entry.m_dwChildCount || entry.m_nComponent < 0) return false;
    auto c = static_cast<std::uint32_t>(entry.m_nComponent);
    const Product& product = TheProduct();
    return !product.m_excluded.Test(c) &&
           product.IsComponentAllowed(c, true, true, true, m_context);
  }

  // A heading counts as selected as soon as one leaf anywhere below it is, so its check shows
  // "something in here", not "all of it".
  bool AnySelected(std::uint32_t row, const BitSet& set) const {
    const ComponentTreeEntry& entry = kComponentTree[row];
    if (entry.m_nComponent >= 0 && set.Test(static_cast<std::uint32_t>(entry.m_nComponent)))
      return true;
    for (std::uint32_t child = 0; child < entry.m_dwChildCount; ++child)
      if (AnySelected(entry.m_dwFirstChild + child, set)) return true;
    return false;
  }

  // Brings checks, size, time and description in line with the current type, tree and speed. Each
  // change of one of these ends here, so no control has to be updated singly.
  void Refresh(os::Dialog& page) {
    const BitSet& set = Shown();
    const bool custom = !Install() || m_nType == kCustom;
    for (std::uint32_t row = 0; row < kComponentTreeSize; ++row) {
      const bool on = AnySelected(row, set);
      // A grey check still tells whether the row is selected, but that the user cannot change it.
      // Headings are therefore grey also under "Custom".
      os::TreeCheck check =
          custom && Changeable(row)
              ? (on ? os::TreeCheck::kChecked : os::TreeCheck::kUnchecked)
              : (on ? os::TreeCheck::kGreyChecked : os::TreeCheck::kGreyUnchecked);
      page.SetTreeCheck(IDC_COMPONENTS, m_items[row], check);
    }
    const std::uint64_t bytes = DownloadBytes(set);
    page.SetItemText(IDC_DOWNLOAD_SIZE, Format(2365, "Download size: %s B", Number(bytes)));
    int speed = page.ListSelection(IDC_SPEED_LIST);
    // With nothing selected in the list the slowest speed is taken, as OnNext does when it stores
    // the setting.
    std::uint32_t bits = SpeedChoiceBits(speed < 0 ? 0 : static_cast<std::uint32_t>(speed));
    page.SetItemText(IDC_DOWNLOAD_TIME,
                     Format(2366, "Download time: %s", DownloadTimeText(bytes, bits)));
    ShowDescription(page, page.TreeSelection(IDC_COMPONENTS));
  }

  void ShowDescription(os::Dialog& page, int item) {
    std::uint32_t id = 0;
    // Without a selected tree item the text describes the install type. A selected tree item takes
    // precedence, also after the type has changed.
    if (Install() && item < 0 && m_nType >= 0) id = kTypes[m_nType].titleId + 1;
    if (item >= 0 && static_cast<std::size_t>(item) < m_rows.size()) {
      std::uint32_t row = m_rows[static_cast<std::size_t>(item)];
      id = kComponentTree[row].m_dwDescriptionId;
      // A leaf says what its heading says.
      for (std::uint32_t heading = 0; id == 0 && heading < kComponentTreeSize; ++heading) {
        const ComponentTreeEntry& entry = kComponentTree[heading];
        // The children of a heading are consecutive rows: a first child of 4 and a count of 3
        // cover rows 4 to 6, so row 5 takes that heading's description.
        if (row >= entry.m_dwFirstChild && row < entry.m_dwFirstChild + entry.m_dwChildCount)
          id = entry.m_dwDescriptionId;
      }
    }
    std::string text;
    if (id) TheSettings().LoadString(id, &text);
    page.SetItemText(IDC_COMPONENT_INFO, text);
  }

  // Tests everything again before it changes m_tree, so a toggle on a heading, on a fixed
  // component or outside "Custom" has no effect.
  void Toggle(os::Dialog& page, int item) {
    if (item < 0 || static_cast<std::size_t>(item) >= m_rows.size()) return;
    if (Install() && m_nType != kCustom) return;
    std::uint32_t row = m_rows[static_cast<std::size_t>(item)];
    if (!Changeable(row)) return;
    auto c = static_cast<std::uint32_t>(kComponentTree[row].m_nComponent);
    Product& product = TheProduct();
    // The product does the change, with the page's context, on the page's own set. Refresh then
    // redraws all rows, so further components altered by that call show up too.
    if (m_tree.Test(c))
      product.DeselectComponent(m_tree, c, m_context);
    else
      product.SelectComponent(m_tree, c, m_context);
    Refresh(page);
  }

  bool OnPageControl(os::Dialog& page, int id, os::ControlEvent event, int item) override {
    if (id == IDC_INSTALL_TYPES && event == os::ControlEvent::kSelectionChanged) {
      // A change that reports no valid item keeps the former type, so during an installation
      // m_nType stays a valid index.
      if (item >= 0 && item < 3) m_nType = item;
      Refresh(page);
      return true;
    }
    if (id == IDC_COMPONENTS) {
      if (event == os::ControlEvent::kTreeToggled) Toggle(page, item);
      if (event == os::ControlEvent::kSelectionChanged) ShowDescription(page, item);
      return true;
    }
    if (id == IDC_SPEED_LIST) {
      if (event == os::ControlEvent::kSelectionChanged) Refresh(page);
      return true;
    }
    return false;
  }

  bool OnNext(os::Dialog& page) override {
    const SGW32P& sg = TheSettings();
    const BitSet& set = Shown();
    // Tested before anything is stored: a set without a language component leaves m_result and
    // m_dwSpeed as they were.
    if (!sg.AnyLanguageComponentSelected(set)) {
      ShowMessageById(22018, 2300, os::kMbOk | os::kMbIconWarning, kMessageInteractiveOnly);
      return false;
    }
    m_result = set;
    int speed = page.ListSelection(IDC_SPEED_LIST);
    // Stores kbit/s, not the list index, so "56 Kbit/s" gives 57.
    m_dwSpeed = SpeedSettingOf(speed < 0 ? 0 : static_cast<std::uint32_t>(speed));
    return true;
  }

  std::uint32_t m_dwOperation;
  ProductContext m_context;
  BitSet m_typeSets[3] = {BitSet(kComponentCount), BitSet(kComponentCount),
                          BitSet(kComponentCount)};
  // The set the user edits: the custom set of an installation, or the whole selection for other
  // operations.
  BitSet m_tree{kComponentCount};
  BitSet m_result{kComponentCount};
  // Index into kTypes and m_typeSets; -1 when the operation is not an installation.
  int m_nType = -1;
  std::uint32_t m_dwSpeed = 0;
  std::vector<int> m_items;           // tree item of each row
  std::vector<std::uint32_t> m_rows;  // row of each tree item
};

// A run that shows no page installs the "Typical" set, unless the
// administrator chose the components.
void SelectionWithoutPage(std::uint32_t operation) {
  SGW32P& sg = TheSettings();
  Product& product = TheProduct();
  // Other operations keep the selection the product already has.
  if (operation != INST_OP_INSTALL) return;
  if (AdministratorChoosesComponents()) return;
  product.SelectByInstallType(product.m_selection, sg.m_dwRequestedParts, kCompTypical,
                              sg.ProductEnvironment());
}

}  // namespace

// An index outside the table gives the first, slowest speed, as in SpeedChoiceBits, so text and
// rate still belong together.
const char* SpeedChoiceText(std::uint32_t choice) {
  return choice < kSpeedChoiceCount ? kSpeedTexts[choice] : kSpeedTexts[0];
}

std::uint32_t SpeedChoiceBits(std::uint32_t choice) {
  return choice < kSpeedChoiceCount ? kSpeedBits[choice] : kSpeedBits[0];
}

// The division drops the rest: 57600 becomes 57. "Unlimited" is stored as 4294967.
std::uint32_t SpeedSettingOf(std::uint32_t choice) { return SpeedChoiceBits(choice) / 1000; }

std::uint32_t SpeedChoiceOf(std::uint32_t kbits) {
  // Each choice takes the settings up to the one it stores: "56 Kbit/s"
  // stores 57 and is preselected by it again.
  for (std::uint32_t choice = 0; choice + 1 < kSpeedChoiceCount; ++choice)
    if (kbits < SpeedSettingOf(choice) + 1) return choice;
  // The loop stops before the last choice, so a setting above 1024 means "Unlimited". Below that,
  // a setting between two choices goes to the faster one: 100 selects "192 Kbit/s".
  return kSpeedChoiceCount - 1;
}

// 10000000 bytes at 57600 bit/s take 1388 whole seconds, shown as "23 m, 08 s". A rate of 0 gives
// "0 s" instead of a division by zero.
std::string DownloadTimeText(std::uint64_t bytes, std::uint32_t bitsPerSecond) {
  const std::uint64_t seconds64 = bitsPerSecond ? bytes * 8 / bitsPerSecond : 0;
  // Times beyond 32 bits are held at the largest value, as a plain cast would wrap to a short
  // time.
  const auto seconds = static_cast<unsigned>(seconds64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : seconds64);
  char text[64];
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%u s", seconds);
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%u m, %02u s", seconds / 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%u h, %02u m, %02us", seconds / 3600, seconds % 3600 / 60,
                  seconds % 60);
  return text;
}

// One entry in the first group is enough to count as the administrator's choice; the file is read
// only if there is one.
bool AdministratorChoosesComponents() {
  const SGW32P& sg = TheSettings();
  return sg.HasAdminIni() &&
         !os::GetProfileString(sg.AdminIniPath(), "Groups.setupini", "Group1", "").empty();
}

std::uint32_t ShowConfigurationPage(std::uint32_t operation) {
  SGW32P& sg = TheSettings();
  if (sg.m_dwUiMode != UI_GUI) {
    SelectionWithoutPage(operation);
    return kPageNext;
  }
  ConfigurationPage page(operation);
  std::uint32_t result = page.Show();
  // A page that could not be shown is treated like a mode without pages: the default selection is
  // made and the wizard goes on.
  if (result == kPageNotShown) {
    SelectionWithoutPage(operation);
    return kPageNext;
  }
  if (result == kPageNext) {
    // The selection and the speed are taken over together, and only on Next; with another result
    // both keep their former values.
    TheProduct().m_selection = page.Result();
    sg.m_dwSpeed = page.Speed();
    LogMessage(kLogVrb, kLogGeneral, "Configuration: speed %u kbit/s", sg.m_dwSpeed);
  }
  return result;
}
