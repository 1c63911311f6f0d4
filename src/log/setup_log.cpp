/*
 * Collects log entries in memory and appends them as formatted lines to files. The free logging
 * functions all end in LogText of the one SetupLog, which stamps the entry and, in buffered mode,
 * flushes after a number of entries. FlushToFile decides where writing starts, WriteEntries
 * appends, and CutFile shortens a file that has grown too large. LogStarted empties the memory, so
 * it has to come before anything the run wants to keep.
 */
#include "log/setup_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "os/clock.h"
#include "os/file.h"
#include "os/text.h"

namespace {

// "Started: " marks the first line of every run in a log file.
constexpr std::string_view kRunMarker = "Started: ";

// The start of the line holding `position`.
std::size_t LineStart(const std::string& text, std::size_t position) {
  // The search starts one character before the position. In "ab\ncd" position 4 finds the newline
  // at 2 and gives 3; with no newline before it the line starts at 0.
  std::size_t newline = text.rfind('\n', position == 0 ? 0 : position - 1);
  return (newline == std::string::npos || position == 0) ? 0 : newline + 1;
}

}  // namespace

SetupLog& TheLog() {
  static SetupLog log;
  return log;
}

void SetupLog::AddSecret(std::string_view secret) {
  // An empty secret would match everywhere, and the loop in MaskSecrets, which advances by the
  // secret's length, would never end.
  if (!secret.empty()) m_secrets.emplace_back(secret);
}

std::string SetupLog::MaskSecrets(std::string_view commandLine) const {
  std::string text(commandLine);
  for (const std::string& secret : m_secrets) {
    // The asterisks are as many as the characters they replace, so the search can resume right
    // behind them.
    for (std::size_t pos = text.find(secret); pos != std::string::npos;
         pos = text.find(secret, pos + secret.size()))
      text.replace(pos, secret.size(), std::string(secret.size(), '*'));
  }
  return text;
}

void SetupLog::LogText(std::uint32_t level, std::uint32_t category, std::string_view text) {
  m_entries.push_back(LogEntry{os::TimeNow(), os::TickCount(), category, level, std::string(text)});
  // The test is "greater than": a limit of 10 flushes at the 11th entry, a limit of 0 at every
  // entry. The flush result is dropped, so a failed write does not stop the run.
  if (m_bBuffered && ++m_dwBufferCounter > m_dwBufferLimit) {
    m_dwBufferCounter = 0;
    (void)FlushToFile(m_strBufferFile, m_dwBufferLevel, m_dwBufferForm);
  }
}

void SetupLog::AddDateLine(const char* label) {
  os::LocalTime t;
  os::ToLocalTime(os::TimeNow(), &t);
  char line[80];
  // Label and colon form the "Started: " that CutFile searches for; a changed format here must be
  // matched in kRunMarker.
  std::snprintf(line, sizeof line, "%s: %02d.%02d.%04d, %02d:%02d:%02d", label, t.day, t.month,
                t.year, t.hour, t.minute, t.second);
  LogText(kLogMin, kLogGeneral, line);
}

void SetupLog::LogStarted() {
  ClearEntries();
  AddDateLine("Started");
}

void SetupLog::LogStopped() {
  // With the limit at 0 the stop line itself triggers the flush in buffered mode, taking along the
  // entries still waiting.
  m_dwBufferLimit = 0;
  AddDateLine("Stopped");
}

void SetupLog::SetBufferFile(std::string_view path, std::uint32_t level, std::uint32_t form,
                             std::uint32_t limit) {
  // Entries collected earlier count at once: with 12 of them and a limit of 10, the next entry
  // flushes.
  m_dwBufferCounter = static_cast<std::uint32_t>(m_entries.size());
  m_dwBufferLimit = limit;
  m_dwBufferLevel = level;
  m_bBuffered = true;
  m_dwBufferForm = form;
  m_strBufferFile = std::string(path);
  m_nBufferedEntries = 0;
}

void SetupLog::ClearEntries() {
  m_entries.clear();
  m_nBufferedEntries = 0;
}

os::Error SetupLog::FlushToFile(std::string_view path, std::uint32_t maxLevel, std::uint32_t form) {
  if (m_bBuffered && os::EqualsNoCase(path, m_strBufferFile)) {
    // The copy grows by what is new, with no empty line between the writes.
    std::size_t first = m_nBufferedEntries;
    // Entries above maxLevel count as handled too; a later flush to this file does not return to
    // them.
    m_nBufferedEntries = m_entries.size();
    return WriteEntries(path, maxLevel, form, first, false);
  }
  return WriteEntries(path, maxLevel, form, 0, true);
}

os::Error SetupLog::WriteEntries(std::string_view path, std::uint32_t maxLevel, std::uint32_t form,
                                 std::size_t first, bool closeBlock) const {
  os::Error error;
  os::File file = os::File::Open(path, os::FileAccess::kReadWrite, os::FileDisposition::kOpenAlways,
                                 os::kShareRead, &error);
  if (!file.IsOpen()) return error;
  if ((error = file.Seek(0, os::SeekOrigin::kEnd)) != os::kOk) return error;

  std::string block;
  for (std::size_t i = first; i < m_entries.size(); ++i)
    if (m_entries[i].level <= maxLevel) block += FormatLogLine(m_entries[i], form, m_bTicks);
  // One empty line closes the block of each run.
  if (closeBlock) block += "\r\n";
  std::uint32_t written = 0;
  if ((error = file.Write(block.data(), static_cast<std::uint32_t>(block.size()), &written)) != os::kOk)
    return error;

  std::uint64_t size = 0;
  file.GetSize(&size);
  // CutFile opens the same path again to rewrite it, and this handle shares reading only, so it
  // has to be closed first.
  file.Close();
  if (m_dwMaxFileSize != 0 && size > m_dwMaxFileSize) return CutFile(path, size);
  return os::kOk;
}

// Keeps the first run recorded in the file and the newest runs that start
// within the kept tail; every cut falls on the start of a run's first line.
os::Error SetupLog::CutFile(std::string_view path, std::uint64_t size) const {
  std::string content;
  try {
    content.reserve(size + 1);
  } catch (const std::bad_alloc&) {
    return os::kErrorNotEnoughMemory;
  }
  os::Error error;
  if (!os::ReadWholeFile(path, &content, &error)) return error;

  // The first run's own marker begins at character 18 in the text form without ticks and at 43 in
  // the table form with a ten-digit time. Starting at 62 passes it and finds the second run.
  std::size_t firstCut = content.find(kRunMarker, 62);
  // A file of 5000000 bytes with a kept tail of 102400 is searched from 4897642. The signed type
  // lets a file shorter than the tail go below 0, which the clamp then raises to 0.
  std::int64_t from = static_cast<std::int64_t>(content.size()) - m_dwKeptTailSize + 42;
  std::size_t tailFrom = static_cast<std::size_t>(
      std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(content.size())));
  std::size_t lastCut = content.find(kRunMarker, tailFrom);
  // With no second run, or none starting in the tail, there is no run boundary to cut at and the
  // file stays whole.
  if (firstCut == std::string::npos || lastCut == std::string::npos) return os::kOk;
  firstCut = LineStart(content, firstCut);
  lastCut = LineStart(content, lastCut);
  // A tail that reaches back into the first run would otherwise put the shared part into the file
  // twice.
  if (lastCut < firstCut) lastCut = firstCut;

  std::string kept = content.substr(0, firstCut) + content.substr(lastCut);
  return os::WriteWholeFile(path, kept);
}

void LogText(std::uint32_t level, std::uint32_t category, std::string_view text) {
  TheLog().LogText(level, category, text);
}

void LogConcat(std::uint32_t level, std::uint32_t category, std::string_view first,
               std::string_view second) {
  std::string text(first);
  text += second;
  TheLog().LogText(level, category, text);
}

void LogMessage(std::uint32_t level, std::uint32_t category, const char* format, ...) {
  char buffer[32768];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) length = 0;
  // vsnprintf returns the length of the full text, not of what fitted: a message of 40000
  // characters is kept to 32767, without the closing null.
  std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1);
  TheLog().LogText(level, category, std::string_view(buffer, kept));
}
