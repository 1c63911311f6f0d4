// The pages that tell: the installation information before the work, the
// Finished page after it, the update summary and the log viewer.
#include <string>
#include <vector>

#include "log/setup_log.h"
#include "os/clock.h"
#include "os/dialog.h"
#include "os/file.h"
#include "os/process.h"
#include "os/text.h"
#include "product/product.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/component_tree.h"
#include "ui/control_ids.h"
#include "ui/page.h"
#include "ui/pages.h"
#include "ui/ui_state.h"
#include "update/update_engine.h"
#include "winops/base/disk.h"

namespace {

std::string Number(std::uint64_t value) { return os::FormatNumber(static_cast<double>(value), 0); }

// Language 0 is handed on as the default; the log of selected groups passes 1033, the identifier
// of US English.
std::string String(std::uint32_t id, std::uint16_t language = 0) {
  std::string text;
  TheSettings().LoadString(id, &text, language);
  return text;
}

// The rows of the component tree in the order it shows them.
void TreeOrder(std::uint32_t row, std::vector<std::uint32_t>* rows) {
  // An entry comes before its children, and they before its next sibling. Children are addressed
  // by row number and may lie far from their heading, so walking the table from top to bottom
  // would give another order.
  rows->push_back(row);
  const ComponentTreeEntry& entry = kComponentTree[row];
  for (std::uint32_t child = 0; child < entry.m_dwChildCount; ++child)
    TreeOrder(entry.m_dwFirstChild + child, rows);
}

// Shows what is about to happen and decides whether there is room for it. It only reads the
// settings and the product; the operation it was made for determines whether part versions are
// listed.
class InstallInfoPage final : public WizardPage {
 public:
  explicit InstallInfoPage(std::uint32_t operation)
      : WizardPage(IDD_INSTALL_INFO), m_dwOperation(operation) {}

 private:
  void InitPage(os::Dialog& page) override {
    const SGW32P& sg = TheSettings();
    const Product& product = TheProduct();
    // The template's own text of the button: "&Install".
    page.SetItemText(IDC_NEXT, TemplateText(IDC_NEXT));
    std::string parts;
    // Version changes are listed for operations other than install and uninstall, and only for
    // parts that the product knows and the run has requested.
    if (m_dwOperation != INST_OP_INSTALL && m_dwOperation != INST_OP_UNINSTALL) {
      for (int type = 0; type < kPartTypeCount; ++type) {
        const PartInfo* part = product.Part(type);
        if (!part || !(sg.m_dwRequestedParts & part->Bit())) continue;
        char line[512];
        std::snprintf(line, sizeof line, "%s (%d -> %d)\r\n", part->m_strInstalledName.c_str(),
                      static_cast<int>(part->m_nInstalledVersion),
                      static_cast<int>(part->m_nAvailableVersion));
        parts += line;
      }
      // The empty line separates the parts from the groups and is added only when there are parts.
      if (!parts.empty()) parts += "\r\n";
    }
    std::string groups;
    std::vector<std::uint32_t> rows;
    for (std::uint32_t top = 0; top < kComponentTreeTopCount; ++top) TreeOrder(top, &rows);
    for (std::uint32_t row : rows) {
      const ComponentTreeEntry& entry = kComponentTree[row];
      // Only selected leaves are listed; headings serve to order them and are not named.
      if (entry.m_dwChildCount || entry.m_nComponent < 0 ||
          !product.m_selection.Test(static_cast<std::uint32_t>(entry.m_nComponent)))
        continue;
      groups += String(entry.m_dwTextId) + "\r\n";
      // The log names groups in one fixed language, whatever language the page uses, so logs can
      // be compared.
      LogMessage(kLogVrb, kLogGeneral, "Selected group: %s",
                 String(entry.m_dwTextId, 1033).c_str());
    }
    // The selection may contain no leaf of the tree, and the field would otherwise be empty.
    if (groups.empty()) groups = "vorda! Antivirus\r\n";
    // Space is needed for the downloaded packages and for the installed program files, so this
    // figure can exceed the download size on the configuration page.
    const std::uint64_t required = TheUpdateEngine().BytesToDownload(
        true, kBytesPackages | kBytesProgramFiles, sg.m_dwRequestedParts, product.m_selection);
    const std::uint64_t free = GetDiskFreeBytes(sg.m_strInstallFolder);
    std::string text = String(2363);
    // After an insertion the LF has moved to at + 1, so the search goes on at at + 2: in "a\nb"
    // the LF at 1 moves to 2 and the search resumes at the "b". Without that step the same LF
    // would be found again.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
      if (at == 0 || text[at - 1] != '\r') text.insert(at, "\r");
    // The values go in by position: parts, groups, folder, required and free space in KB. Their
    // order must agree with the fields of text 2363.
    page.SetItemText(IDC_INFO_TEXT,
                     FillTextFields(text, {parts, groups, sg.m_strInstallFolder,
                                           Number(required / 1024), Number(free / 1024)}));
    page.ScrollToEnd(IDC_INFO_TEXT);
    // Below 4 GiB the free space must be greater than the required space, as an equal amount is
    // not enough. From 4 GiB on, the button is enabled without the comparison.
    page.Enable(IDC_NEXT, free >= 0x100000000ULL || free > required);
  }

  std::uint32_t m_dwOperation;
};

bool Succeeded(std::uint32_t result) { return !IsError(result); }

// One page for success and failure. InitPage settles in m_bSucceeded which of the two it is, and
// the page's single extra button follows that: the install folder after a success, the log after a
// failure.
class FinishedPage final : public WizardPage {
 public:
  FinishedPage(std::uint32_t result, std::uint32_t textId, bool offerFolder)
      : WizardPage(IDD_FINISHED),
        m_dwResult(result),
        m_dwTextId(textId),
        m_bOfferFolder(offerFolder) {}

 private:
  void InitPage(os::Dialog& page) override {
    const SGW32P& sg = TheSettings();
    const std::uint32_t operation = sg.m_dwOperation;
    // Update, change and the two package steps share one caption and one set of result texts.
    const bool maintenance = operation == INST_OP_UPDATE || operation == INST_OP_CHANGE ||
                             operation == INST_OP_UPDATE_GET_PACKAGES ||
                             operation == INST_OP_UPDATE_INSTALL_PACKAGES;
    // An operation not named here, installation included, gets caption 2402.
    std::uint32_t caption = operation == INST_OP_UNINSTALL ? 2405
                            : operation == INST_OP_REPAIR  ? 2404
                            : maintenance                  ? 2403
                                                           : 2402;
    page.SetItemText(IDC_CAPTION_LINE, String(caption));
    // A text id given by the caller wins; 0 lets the operation and the result choose.
    std::uint32_t text = m_dwTextId;
    m_bSucceeded = Succeeded(m_dwResult);
    if (m_bSucceeded) {
      // After a success an operation without a text of its own keeps 0, and the result line is
      // then empty.
      if (!text)
        text = operation == INST_OP_INSTALL                   ? 2411
               : operation == INST_OP_UNINSTALL               ? 2414
               : (maintenance || operation == INST_OP_REPAIR) ? 2415
                                                              : 0;
      page.Show(IDC_FINISHED_BUTTON, m_bOfferFolder);
    } else {
      if (!text)
        text = operation == INST_OP_UNINSTALL                 ? 2408
               : (maintenance || operation == INST_OP_REPAIR) ? 2407
                                                              : 2406;
      // After a failure the button is relabelled and always shown, regardless of whether the
      // caller offered the folder.
      page.SetItemText(IDC_FINISHED_BUTTON, String(2105));
      page.Show(IDC_FINISHED_BUTTON, true);
    }
    page.SetItemText(IDC_RESULT_TEXT, text ? String(text) : std::string());
    // A restart the user may choose: now, or later.
    m_bChoosesRestart = sg.m_bNeedReboot && sg.m_bAskForReboot;
    if (m_bChoosesRestart) {
      page.Show(IDC_RESTART_NOW, true);
      page.Show(IDC_RESTART_LATER, true);
      // The preselected answer is the present setting, so pressing Next without a change leaves it
      // as it was.
      page.SetChecked(sg.m_bRebootAllowed ? IDC_RESTART_NOW : IDC_RESTART_LATER, true);
      // The restart warning is left out after an uninstall.
      page.Show(IDC_RESTART_WARNING, operation != INST_OP_UNINSTALL);
    }
  }

  bool OnPageControl(os::Dialog&, int id, os::ControlEvent event, int) override {
    if (id != IDC_FINISHED_BUTTON || event != os::ControlEvent::kClicked) return false;
    // Relies on the state set in InitPage, so that the action fits the label the button was given
    // there.
    if (!m_bSucceeded) {
      ShowLogViewer();
    } else {
      // The quotes keep a folder with spaces, such as one below "Program Files", together as one
      // argument.
      const std::string command = "explorer.exe \"" + TheSettings().m_strInstallFolder + "\"";
      os::Process explorer;
      (void)os::Process::Start(command, os::StartOptions{}, &explorer);
    }
    return true;
  }

  bool OnNext(os::Dialog& page) override {
    SGW32P& sg = TheSettings();
    // Without the question on the page the restart settings stay as they are, since the state of
    // the hidden buttons says nothing.
    if (m_bChoosesRestart) {
      sg.m_bRebootAllowed = page.IsChecked(IDC_RESTART_NOW);
      // The user has chosen: the end of the run does not ask again.
      sg.m_bAskForReboot = false;
    }
    return true;
  }

  std::uint32_t m_dwResult;
  std::uint32_t m_dwTextId;
  bool m_bOfferFolder;
  bool m_bSucceeded = true;
  // Set once in InitPage and used again in OnNext, so both go by the same decision even if the
  // settings change in between.
  bool m_bChoosesRestart = false;
};

class SummaryPage final : public WizardPage {
 public:
  SummaryPage() : WizardPage(IDD_SUMMARY) {}

 private:
  // Reads the file that CloseSummary writes in the setup folder, so the closing run has to come
  // first. The result of the read is ignored; the page appears either way.
  void InitPage(os::Dialog& page) override {
    std::string text;
    (void)os::ReadWholeFile(TheSettings().ExpandPath("%SETUPPATH%", "summary.txt"), &text);
    page.SetItemText(IDC_SUMMARY_TEXT, text);
  }
  // Closing the summary asks nothing.
  bool OnCancel(os::Dialog&, int) override { return true; }
};

// The log viewer: the log in its rich-text form at a level and for the
// categories the user picks.
class LogViewer final : public os::DialogHandler {
 public:
  void OnInit(os::Dialog& dialog) override {
    dialog.SetIcon(IDI_SETUP);
    dialog.SetTitle(TheSettings().m_strProductTitle);
    dialog.ClearList(IDC_LOG_LEVEL);
    // The item number is the log level itself, from 0 for "Minimal" to 3 for "Debug", so the order
    // of these texts matters.
    for (const char* level : {"Minimal", "Normal", "Verbose", "Debug"})
      dialog.AddListItem(IDC_LOG_LEVEL, level);
    dialog.SetListSelection(IDC_LOG_LEVEL, 3);
    // The viewer opens with the highest level in the list and no category excluded; the user
    // narrows the view from there.
    for (int id : kCategoryBoxes) dialog.SetChecked(id, true);
    // The size at the start is the base for the first resize.
    m_client = dialog.ClientBounds();
    Render(dialog);
  }

  void OnControl(os::Dialog& dialog, int id, os::ControlEvent event, int) override {
    // A changed level or category rebuilds the whole view, as the filter applies to all entries
    // and not just to new ones.
    if (id == IDC_LOG_LEVEL && event == os::ControlEvent::kSelectionChanged) return Render(dialog);
    for (int box : kCategoryBoxes)
      if (id == box && event == os::ControlEvent::kClicked) return Render(dialog);
    if (event != os::ControlEvent::kClicked) return;
    // Copies the same selection of entries in two forms, so that a program without rich text can
    // paste it as well.
    if (id == IDC_LOG_COPY) {
      (void)os::SetClipboard(dialog.Handle(), PlainText(dialog), Rtf(dialog));
    } else if (id == IDC_CLOSE || id == os::kIdCancel || id == os::kIdOk) {
      dialog.End(IDC_CLOSE);
    }
  }

  // The view grows with the window; the controls below it keep to its bottom.
  void OnResize(os::Dialog& dialog, int width, int height) override {
    // Before OnInit has stored a size there is nothing to compare with, and the controls must not
    // be moved.
    if (m_client.width == 0) return;
    // Growing from 600 x 400 to 700 x 450 gives dx 100 and dy 50: the text grows by both, the
    // controls below it move down 50, and the close button moves right 100 and down 50.
    const int dx = width - m_client.width, dy = height - m_client.height;
    // Stored at once, so the next change is measured from this size and not added a second time.
    m_client = {0, 0, width, height};
    os::Bounds text = dialog.ItemBounds(IDC_LOG_TEXT);
    dialog.SetItemBounds(IDC_LOG_TEXT, {text.x, text.y, text.width + dx, text.height + dy});
    for (int id : {IDC_LOG_LEVEL, IDC_LOG_GENERAL, IDC_LOG_FILE, IDC_LOG_REGISTRY, IDC_LOG_INI,
                   IDC_LOG_SYSTEM, IDC_LOG_PACKAGE, IDC_LOG_COPY}) {
      os::Bounds b = dialog.ItemBounds(id);
      dialog.SetItemBounds(id, {b.x, b.y + dy, b.width, b.height});
    }
    os::Bounds close = dialog.ItemBounds(IDC_CLOSE);
    dialog.SetItemBounds(IDC_CLOSE, {close.x + dx, close.y + dy, close.width, close.height});
  }

 private:
  // The position is the category number used in the mask and in PlainText. Reordering the boxes
  // would make a box filter another category.
  static constexpr int kCategoryBoxes[6] = {IDC_LOG_GENERAL, IDC_LOG_FILE,   IDC_LOG_REGISTRY,
                                            IDC_LOG_INI,     IDC_LOG_SYSTEM, IDC_LOG_PACKAGE};

  static std::uint32_t Level(const os::Dialog& dialog) {
    int level = dialog.ListSelection(IDC_LOG_LEVEL);
    // With nothing selected the full level applies, so entries are not hidden by accident.
    return level < 0 ? 3u : static_cast<std::uint32_t>(level);
  }

  // Box n stands for category n (bit 1 << n).
  static std::uint32_t Excluded(const os::Dialog& dialog) {
    std::uint32_t excluded = 0;
    // The mask names what to leave out: clearing boxes 1 and 3 gives binary 1010, which is 10, and
    // with all boxes checked it is 0.
    for (std::uint32_t category = 0; category < 6; ++category)
      if (!dialog.IsChecked(kCategoryBoxes[category])) excluded |= 1u << category;
    return excluded;
  }

  // Serves both the view and the clipboard, so the copied rich text is what the dialog shows for
  // the present choice.
  static std::string Rtf(const os::Dialog& dialog) {
    return TheLog().RenderRtf(Level(dialog), Excluded(dialog));
  }

  static std::string PlainText(const os::Dialog& dialog) {
    const std::uint32_t level = Level(dialog), excluded = Excluded(dialog);
    std::string text;
    for (const LogEntry& entry : TheLog().Entries()) {
      // A level includes the lower ones: at 1 the entries of levels 0 and 1 stay. The category
      // test uses the same mask that Rtf hands to RenderRtf.
      if (entry.level > level || (excluded & (1u << entry.category))) continue;
      os::LocalTime time;
      (void)os::ToLocalTime(entry.time, &time);
      char head[64];
      std::snprintf(head, sizeof head, "%02d.%02d.%4d %02d:%02d:%02d %s: ", time.day, time.month,
                    time.year, time.hour, time.minute, time.second,
                    LogCategoryName(entry.category));
      // Only the fixed-width head goes through the buffer; the entry's text is appended as a
      // string and can have any length.
      text += head + entry.text + "\r\n";
    }
    return text;
  }

  void Render(os::Dialog& dialog) { dialog.SetRichText(IDC_LOG_TEXT, Rtf(dialog)); }

  os::Bounds m_client;
};

}  // namespace

std::uint32_t ShowInstallInfoPage(std::uint32_t operation) {
  if (TheSettings().m_dwUiMode != UI_GUI) return kPageNext;
  std::uint32_t result = InstallInfoPage(operation).Show();
  // A page that could not be shown must not stop the wizard, so it counts as passed, as it does in
  // modes without the page.
  return result == kPageNotShown ? kPageNext : result;
}

void ShowFinishedPage(std::uint32_t result, std::uint32_t textId, bool offerFolder) {
  const SGW32P& sg = TheSettings();
  // The page is tried only in the full interface. If it was not shown for either reason, the log
  // line below is the only trace of the result; after a shown page that line is not written.
  if (sg.m_dwUiMode == UI_GUI && FinishedPage(result, textId, offerFolder).Show() != kPageNotShown)
    return;
  LogMessage(kLogVrb, kLogGeneral, "Finished: 0x%08X (text %u)", result, textId);
}

std::uint32_t ShowSummary() {
  // Its own operation, shown in every mode that has windows.
  if (TheSettings().m_dwUiMode == UI_VERYSILENT) return 0;
  // Unlike the other pages this one does not ask for the full interface, and how it was closed has
  // no influence on the returned 0.
  SummaryPage page;
  (void)page.Show();
  return 0;
}

void ShowLogViewer() {
  // Must live until the viewer has closed, so it is a named local and not a temporary, which would
  // be gone before ShowPage starts.
  NoQuitQuestion noQuestion;
  LogViewer viewer;
  (void)ShowPage(IDD_LOG_VIEWER, viewer);
}
