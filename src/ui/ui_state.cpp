#include "ui/ui_state.h"

#include "os/dialog.h"
#include "settings/settings_record.h"
#include "ui/message_box.h"
#include "ui/progress_window.h"

UiState& TheUiState() {
  static UiState state;
  return state;
}

std::uint32_t QuitQuestionId(std::uint32_t operation) {
  switch (operation) {
    case INST_OP_INSTALL:
      return 2209;
    case INST_OP_UNINSTALL:
      return 2207;
    case INST_OP_UPDATE:
    case INST_OP_UPDATE_GET_PACKAGES:
    case INST_OP_UPDATE_INSTALL_PACKAGES:
      return 2206;
    default:
      return 2201;
  }
}

bool AskQuit() {
  SGW32P& sg = TheSettings();
  UiState& ui = TheUiState();
  if (sg.m_bAskBeforeQuitting) {
    std::string question = ui.m_strQuitQuestion;
    if (question.empty()) sg.LoadString(QuitQuestionId(sg.m_dwOperation), &question);
    std::string caption = "Question";
    sg.LoadString(2200, &caption);
    int answer = ShowMessage(question, caption, os::kMbYesNo | os::kMbIconQuestion,
                             kMessageUnlessVerySilent);
    if (answer != os::kIdYes) {
      ui.m_bCancelRequested = false;
      return false;
    }
  }
  if (TheProgressWindow().IsOpen()) ui.m_bCancelRequested = true;
  return ui.m_bQuitAllowed;
}

NoQuitQuestion::NoQuitQuestion() : m_bBefore(TheSettings().m_bAskBeforeQuitting) {
  TheSettings().m_bAskBeforeQuitting = false;
}

NoQuitQuestion::~NoQuitQuestion() { TheSettings().m_bAskBeforeQuitting = m_bBefore; }
