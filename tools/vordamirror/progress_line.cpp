/*
 * Draws one status line on standard error and overwrites it in place. Start sets the number of
 * files, Next begins each file and Received adds to its bytes; nothing is drawn before Start gives
 * a number above 0. Clear must come before other output, or that output would mix with the line.
 */
#include "progress_line.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vordamirror {

bool StandardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

void ProgressLine::Start(std::uint32_t files) {
  m_dwFiles = files;
  m_dwIndex = 0;
}

void ProgressLine::Next(const std::string& name, std::uint32_t size) {
  ++m_dwIndex;
  m_strName = name;
  m_dwSize = size;
  m_qwReceived = 0;
  Draw(true);
}

void ProgressLine::Received(std::uint32_t bytes) {
  m_qwReceived += bytes;
  Draw(false);
}

void ProgressLine::Draw(bool now) {
  if (!m_bEnabled || m_dwFiles == 0) return;
  const auto time = std::chrono::steady_clock::now();
  // Received may be called very often, so its drawing is limited to once in 200 ms; Next passes
  // true and is drawn at once.
  if (!now && time - m_lastDrawn < std::chrono::milliseconds(200)) return;
  m_lastDrawn = time;
  char text[160];
  int length =
      std::snprintf(text, sizeof text, "[%u/%u] %.60s  %.1f of %.1f MB", m_dwIndex, m_dwFiles,
                    m_strName.c_str(), m_qwReceived / 1048576.0, m_dwSize / 1048576.0);
  if (length < 0) return;
  // snprintf returns the length the full text would have, so a cut text counts as 159 characters.
  std::size_t shown = static_cast<std::size_t>(length) < sizeof text ? length : sizeof text - 1;
  // Blanks cover the rest of a longer line before: after 70 characters, a text of 60 gets 10
  // blanks.
  std::fprintf(stderr, "\r%s%*s", text, static_cast<int>(m_shown > shown ? m_shown - shown : 0),
               "");
  std::fflush(stderr);
  m_shown = shown;
}

void ProgressLine::Clear() {
  if (!m_bEnabled || m_shown == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_shown), "");
  std::fflush(stderr);
  m_shown = 0;
}

}  // namespace vordamirror
