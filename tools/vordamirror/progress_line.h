// The progress line of a run on a terminal: which file of how many, and the
// bytes of it received so far, rewritten in place on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vordamirror {

// Whether standard error is a terminal (the line is drawn only there).
bool StandardErrorIsTerminal();

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : m_bEnabled(enabled) {}
  void Start(std::uint32_t files);
  void Next(const std::string& name, std::uint32_t size);
  void Received(std::uint32_t bytes);
  void Done() { Clear(); }
  // Takes the line away before other output.
  void Clear();

 private:
  void Draw(bool now);

  bool m_bEnabled;
  std::uint32_t m_dwFiles = 0, m_dwIndex = 0, m_dwSize = 0;
  std::uint64_t m_qwReceived = 0;
  std::string m_strName;
  std::size_t m_shown = 0;  // characters on the line
  std::chrono::steady_clock::time_point m_lastDrawn;
};

}  // namespace vordamirror
