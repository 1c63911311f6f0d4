/*
 * Decides whether a message may appear in the current user-interface mode, prepares its text and
 * shows it or answers in the user's place. ShowMessageById and ShowError look up their texts and
 * pass them to ShowMessage, which asks MessageShownInMode before anything else. The mode, language
 * and parent window come from the shared settings record, which must be filled before the first
 * message.
 */
#include "ui/message_box.h"

#include <cstdio>

#include "log/setup_log.h"
#include "os/dialog.h"
#include "settings/messages.h"
#include "settings/result_codes.h"
#include "settings/settings_record.h"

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

}  // namespace

bool MessageShownInMode(std::uint32_t kind, std::uint32_t mode) {
  if (mode == UI_VERYSILENT) return false;
  return kind != kMessageInteractiveOnly || mode == UI_GUI;
}

int ShowMessage(std::string_view text, std::string_view caption, std::uint32_t type,
                std::uint32_t kind, std::string_view details) {
  SGW32P& sg = TheSettings();
  if (!MessageShownInMode(kind, sg.m_dwUiMode)) return 0;
  // Macros are expanded after the line ends are fixed, so line breaks inside a macro's value stay
  // as they are.
  std::string body = ExpandMessageMacros(WithCrLf(text));
  std::string more = ExpandMessageMacros(WithCrLf(details));
  if (sg.m_wLanguage == 1025) type |= os::kMbRtlReading;
  if (!more.empty()) body += "\r\n\r\n" + more;

  // A box that cannot be shown (no screen, no desktop) is logged and
  // answered as its default button would answer it.
  int answer = 0;
  if (os::CanShowWindows()) answer = os::MessageBox(sg.m_dwParentWindow, body, caption, type);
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
