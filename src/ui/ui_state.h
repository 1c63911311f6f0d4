// What the pages, the message boxes and the progress window share for the
// whole run: the user's request to cancel, whether quitting is allowed, the
// question that quitting asks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct UiState {
  // Set when the user confirmed quitting while the work ran; the progress
  // sink answers -1 from then on. The only state the progress window's
  // thread shares with the work.
  std::atomic<bool> m_bCancelRequested{false};
  bool m_bQuitAllowed = true;
  // The question quitting asks instead of the operation's, when set.
  std::string m_strQuitQuestion;
};

UiState& TheUiState();

// The string id of the question AskQuit asks for an operation.
std::uint32_t QuitQuestionId(std::uint32_t operation);

// Whether the page may close on Cancel or Close: asks the quit question
// when asking is on; any answer but Yes clears the cancel request and
// refuses. After a Yes, or without asking, the cancel request is set while
// the progress window is open.
bool AskQuit();

// Turns asking before quitting off while it lives (the error box, the log
// viewer, the proxy page of the maintenance menu), and back as it was.
class NoQuitQuestion {
 public:
  NoQuitQuestion();
  ~NoQuitQuestion();
  NoQuitQuestion(const NoQuitQuestion&) = delete;
  NoQuitQuestion& operator=(const NoQuitQuestion&) = delete;

 private:
  bool m_bBefore;
};
