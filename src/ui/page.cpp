#include "ui/page.h"

#include <vector>

#include "build_info/build_info.h"
#include "log/setup_log.h"
#include "os/sync.h"
#include "product/product.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/control_ids.h"
#include "ui/pages.h"
#include "ui/ui_state.h"

std::uint16_t PageLanguage(std::uint32_t id, std::uint16_t language) {
  if (language == 0) language = TheSettings().m_wLanguage;
  if (os::HasDialogTemplate(id, language)) return language;
  if (os::HasDialogTemplate(id, 1033)) return 1033;
  return 0;
}

std::uint32_t ShowPage(std::uint32_t id, os::DialogHandler& handler, std::uint16_t language) {
  const SGW32P& sg = TheSettings();
  const std::uint16_t shown = PageLanguage(id, language);
  if (shown == 0) {
    LogMessage(kLogVrb, kLogGeneral, "ShowPage: no template %u, taken as Next", id);
    return kPageNext;
  }
  const std::uintptr_t owner = sg.m_dwParentWindow ? sg.m_dwParentWindow : os::ActiveWindow();
  int result = os::RunDialog(id, shown, owner, handler);
  if (result == os::kDialogNotShown) return kPageNotShown;
  if (result == os::kDialogNoTemplate) return kPageNext;
  return static_cast<std::uint32_t>(result);
}

void SignalForeground() {
  const SGW32P& sg = TheSettings();
  const char* name =
      sg.OsIs(OS_2000 | OS_XP_OR_LATER) ? "Global\\mrkSetupIsForeground" : "mrkSetupIsForeground";
  os::NamedEvent event;
  // The tray program makes the event; without it nobody listens.
  if (os::NamedEvent::Open(name, &event) != os::kOk) return;
  if (os::Error error = event.Set())
    LogMessage(kLogNrm, kLogGeneral, "can't set event %s, error code: 0x%08X", name, error);
}

std::string WizardPage::TemplateText(int id) const {
  auto found = m_templateTexts.find(id);
  return found == m_templateTexts.end() ? std::string() : found->second;
}

void WizardPage::OnInit(os::Dialog& dialog) {
  SGW32P& sg = TheSettings();
  // Back at a page, the work the user cancelled has stopped: what is asked
  // for now starts without the old request.
  TheUiState().m_bCancelRequested = false;
  for (int id : {IDC_BACK, IDC_NEXT, IDC_FINISH, IDC_CLOSE_CANCEL, IDC_CAPTION_LINE})
    if (dialog.HasItem(id)) m_templateTexts[id] = dialog.ItemText(id);
  dialog.SetIcon(IDI_SETUP);
  dialog.SetTitle(sg.m_strProductTitle);
  const struct {
    int control;
    std::uint32_t text;
  } buttons[] = {{IDC_BACK, 2100}, {IDC_NEXT, 2101}, {IDC_FINISH, 2102}, {IDC_CLOSE_CANCEL, 2103}};
  for (const auto& button : buttons) {
    if (!dialog.HasItem(button.control)) continue;
    std::string text = dialog.ItemText(button.control);
    sg.LoadString(button.text, &text);
    dialog.SetItemText(button.control, text);
  }
  if (sg.m_dwNextPageHeading != 0 && dialog.HasItem(IDC_CAPTION_LINE)) {
    std::string heading = dialog.ItemText(IDC_CAPTION_LINE);
    sg.LoadString(sg.m_dwNextPageHeading, &heading);
    dialog.SetItemText(IDC_CAPTION_LINE, heading);
    sg.m_dwNextPageHeading = 0;
  }
  if (dialog.HasItem(IDC_SIDE_PICTURE))
    dialog.SetBitmap(IDC_SIDE_PICTURE, sg.m_dwPageHeaderId, sg.m_dwPageSideId);
  InitPage(dialog);
  // The focus on the button that goes on: a text field that took it would
  // show all its text selected.
  for (int id : {IDC_NEXT, IDC_FINISH, IDC_CLOSE}) {
    if (dialog.HasItem(id) && dialog.IsShown(id) && dialog.IsEnabled(id)) {
      dialog.SetFocus(id);
      break;
    }
  }
  dialog.BringToForeground();
  SignalForeground();
}

bool WizardPage::OnCancel(os::Dialog&, int id) {
  if (!AskQuit()) return false;
  if (id == IDC_CLOSE_CANCEL) TheSettings().m_dwResult = kResultCancelled;
  return true;
}

void WizardPage::OnControl(os::Dialog& dialog, int id, os::ControlEvent event, int item) {
  if (OnPageControl(dialog, id, event, item)) return;
  if (event == os::ControlEvent::kContextMenu) {
    if (id == IDC_SIDE_PICTURE && TheProduct().m_bLoaded) ShowSideMenu(dialog);
    return;
  }
  if (event != os::ControlEvent::kClicked) return;
  switch (id) {
    case IDC_CLOSE_CANCEL:
    case IDC_CLOSE:
      if (OnCancel(dialog, id)) dialog.End(IDC_CLOSE_CANCEL);
      break;
    case IDC_BACK:
      if (OnBack(dialog)) dialog.End(IDC_BACK);
      break;
    case IDC_NEXT:
    case IDC_FINISH:
      if (OnNext(dialog)) dialog.End(id);
      break;
    default:
      break;
  }
}

// The side picture's menu: where the packages come from, this setup's
// version, the installed program's, and the log.
void WizardPage::ShowSideMenu(os::Dialog& dialog) {
  const SGW32P& sg = TheSettings();
  const Product& product = TheProduct();
  std::string unknown = "<unknown>";
  sg.LoadString(2418, &unknown);
  auto line = [&](std::uint32_t id, const char* fallback, const std::string& value) {
    std::string format = fallback;
    sg.LoadString(id, &format);
    std::size_t slot = format.find("%s");
    if (slot != std::string::npos) format.replace(slot, 2, value);
    return format;
  };
  const PartInfo* program = product.Part(PART_PROGRAM);
  std::string log = "Log";
  sg.LoadString(2306, &log);
  const std::vector<std::string> entries = {
      DldSrcName(sg.m_dwDldSrc),
      line(2304, "Latest version: %s", FormatPartVersion(PART_SETUP, SETUP_BUILD, unknown)),
      line(2305, "Installed version: %s",
           FormatPartVersion(PART_PROGRAM, program ? program->m_nInstalledVersion : -1, unknown)),
      log};
  if (dialog.PopupMenu(entries) == 3) ShowLogViewer();
}

std::string FillTextFields(std::string text, const std::vector<std::string>& values) {
  std::size_t at = 0;
  for (const std::string& value : values) {
    at = text.find("%s", at);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}
