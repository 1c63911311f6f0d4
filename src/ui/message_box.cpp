#include "ui/message_box.h"

#include <cstdio>

#include "log/setup_log.h"
#include "os/dialog.h"
#include "settings/messages.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"
#include "ui/control_ids.h"
#include "ui/page.h"
#include "ui/pages.h"
#include "ui/progress_window.h"
#include "ui/ui_state.h"

namespace {

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Looks at the last character written, so an existing CR LF passes unchanged and a bare LF
    // becomes CR LF.
    if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += c;
  }
  return out;
}

// The error box (271): the text in bold, the details below it, "View log"
// while the log holds entries.
class ErrorBox final : public os::DialogHandler {
 public:
  ErrorBox(std::string_view caption, std::string_view text, std::string_view details)
      : m_strCaption(caption), m_strText(text), m_strDetails(details) {}

  void OnInit(os::Dialog& dialog) override {
    dialog.SetTitle(m_strCaption);
    dialog.SetItemText(IDC_ERROR_TEXT, m_strText);
    dialog.SetItemBold(IDC_ERROR_TEXT);
    dialog.FitItemToText(IDC_ERROR_TEXT);
    dialog.SetItemText(IDC_ERROR_DETAILS, m_strDetails);
    dialog.Show(IDC_ERROR_DETAILS, !m_strDetails.empty());
    dialog.FitItemToText(IDC_ERROR_DETAILS);
    dialog.Enable(IDC_VIEW_LOG, !TheLog().Entries().empty());
    dialog.BringToForeground();
  }

  void OnControl(os::Dialog& dialog, int id, os::ControlEvent event, int) override {
    if (event != os::ControlEvent::kClicked) return;
    if (id == IDC_VIEW_LOG) {
      ShowLogViewer();
    } else if (id == os::kIdOk || id == os::kIdCancel) {
      dialog.End(os::kIdOk);
    }
  }

 private:
  std::string m_strCaption, m_strText, m_strDetails;
};

}  // namespace

bool MessageShownInMode(std::uint32_t kind, std::uint32_t mode) {
  if (mode == UI_VERYSILENT) return false;
  return kind != kMessageInteractiveOnly || mode == UI_GUI;
}

int ShowErrorBox(std::string_view caption, std::string_view text, std::string_view details) {
  ErrorBox box(caption, text, details);
  NoQuitQuestion noQuestion;
  std::uint32_t result = ShowPage(IDD_ERROR, box);
  return result == kPageNotShown ? 0 : static_cast<int>(result);
}

int ShowMessage(std::string_view text, std::string_view caption, std::uint32_t type,
                std::uint32_t kind, std::string_view details) {
  SGW32P& sg = TheSettings();
  if (!MessageShownInMode(kind, sg.m_dwUiMode)) return 0;
  std::string body = ExpandMessageMacros(WithCrLf(text));
  std::string more = ExpandMessageMacros(WithCrLf(details));
  if ((type & os::kMbIconMask) == os::kMbIconError) {
    if (int answer = ShowErrorBox(caption, body, more)) return answer;
  }
  if (sg.m_wLanguage == 1025) type |= os::kMbRtlReading;
  if (!more.empty()) body += "\r\n\r\n" + more;

  // The owner: the progress window while it is open, else the command
  // line's window, else the active one.
  std::uintptr_t owner = TheProgressWindow().WindowHandle();
  if (!owner) owner = sg.m_dwParentWindow ? sg.m_dwParentWindow : os::ActiveWindow();
  // A box that cannot be shown (no screen, no desktop) is logged and
  // answered as its default button would answer it.
  int answer = 0;
  if (os::CanShowWindows()) answer = os::MessageBox(owner, body, caption, type);
  if (answer <= 0) {
    answer = os::DefaultButton(type);
    LogMessage(kLogVrb, kLogGeneral, "Message not shown (%.*s): %s, answered %d",
               static_cast<int>(caption.size()), caption.data(), body.c_str(), answer);
  }
  return answer;
}

int ShowMessageById(std::uint32_t textId, std::uint32_t captionId, std::uint32_t type,
                    std::uint32_t kind, std::uint32_t detailsId) {
  const SGW32P& sg = TheSettings();
  std::string text, caption, details;
  sg.LoadString(textId, &text);
  // Id 0 means that there is no such text, and the string stays empty.
  if (captionId) sg.LoadString(captionId, &caption);
  if (detailsId) sg.LoadString(detailsId, &details);
  return ShowMessage(text, caption, type, kind, details);
}

void ShowError(std::uint32_t code, bool force) {
  // A cancellation stays silent even with `force`; `force` only lets codes through that are not
  // errors, 0 included.
  if (code == kResultCancelled || (!force && !IsError(code))) return;
  const SGW32P& sg = TheSettings();
  std::string caption = "Error";
  sg.LoadString(2250, &caption);
  if (code != 0) {
    char number[16];
    // Code 5 appends " (00000005)", 11 characters and the terminator.
    std::snprintf(number, sizeof number, " (%08lX)", static_cast<unsigned long>(code));
    caption += number;
  }
  if (caption.size() > 100) caption.resize(100);
  // Logged before the box and in a fixed language, so the log has the error even when the mode
  // suppresses the box.
  LogMessage(kLogMin, kLogGeneral, "Err:%s", ErrorText(code, 1033).c_str());
  ShowMessage(ErrorText(code, sg.m_wLanguage), caption, os::kMbOk | os::kMbIconError,
              kMessageUnlessVerySilent, HintText(code, sg.m_wLanguage));
}
