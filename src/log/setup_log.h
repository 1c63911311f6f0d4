// The run-wide log: entries collected in memory with their time, level and
// category, written to files at the end of the run (or every few entries in
// the buffered mode), rendered as rich text for the log viewer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/compiler.h"
#include "os/error.h"

// Levels, higher is more detailed.
inline constexpr std::uint32_t kLogMin = 0;
inline constexpr std::uint32_t kLogNrm = 1;
inline constexpr std::uint32_t kLogVrb = 2;
inline constexpr std::uint32_t kLogDbg = 3;

// Categories.
inline constexpr std::uint32_t kLogGeneral = 0;
inline constexpr std::uint32_t kLogFile = 1;
inline constexpr std::uint32_t kLogRegistry = 2;
inline constexpr std::uint32_t kLogIni = 3;
inline constexpr std::uint32_t kLogSystem = 4;
inline constexpr std::uint32_t kLogPackage = 5;
inline constexpr std::uint32_t kLogInternet = 6;

// File forms.
inline constexpr std::uint32_t kLogFormText = 0;
inline constexpr std::uint32_t kLogFormTable = 1;

struct LogEntry {
  std::uint32_t time = 0;   // seconds since 1970
  std::uint32_t ticks = 0;  // millisecond tick count
  std::uint32_t category = 0;
  std::uint32_t level = 0;
  std::string text;
};

const char* LogLevelName(std::uint32_t level);          // "min" ... "dbg", "???"
const char* LogCategoryName(std::uint32_t category);    // "general" ... "internet", "???"
const char* LogCategoryShortName(std::uint32_t category);  // "gen" ... "int", "???"

// The line of one entry in a file form, with its CR LF; empty for an unknown form.
std::string FormatLogLine(const LogEntry& entry, std::uint32_t form, bool ticks);

class SetupLog {
 public:
  void LogText(std::uint32_t level, std::uint32_t category, std::string_view text);
  void LogStarted();
  void LogStopped();
  void SetBufferFile(std::string_view path, std::uint32_t level, std::uint32_t form,
                     std::uint32_t limit);
  // Appends the entries up to `maxLevel` to the file and cuts the file when it
  // has grown past the size limit. The entries stay in memory. The buffer
  // file of the buffered mode gets only what it has not had yet.
  [[nodiscard]] os::Error FlushToFile(std::string_view path, std::uint32_t maxLevel,
                                      std::uint32_t form);
  // The rich-text document of the entries up to `maxLevel` whose category bit
  // (1 << category) is not in `excludedCategories`.
  std::string RenderRtf(std::uint32_t maxLevel, std::uint32_t excludedCategories) const;
  void ClearEntries();

  // A value that must never appear in a logged command line (a password
  // given on setup's command line).
  void AddSecret(std::string_view secret);
  // The command line with every secret value as asterisks, for the lines
  // that log a command line; other texts are logged as they are.
  std::string MaskSecrets(std::string_view commandLine) const;

  const std::vector<LogEntry>& Entries() const { return m_entries; }

  std::uint32_t m_dwMaxFileSize = 4194304;
  std::uint32_t m_dwKeptTailSize = 102400;
  bool m_bTicks = false;
  std::string m_strBufferFile;
  bool m_bBuffered = false;
  std::uint32_t m_dwBufferLimit = 0;
  std::uint32_t m_dwBufferCounter = 0;
  std::uint32_t m_dwBufferLevel = 0;
  std::uint32_t m_dwBufferForm = 0;

 private:
  os::Error WriteEntries(std::string_view path, std::uint32_t maxLevel, std::uint32_t form,
                         std::size_t first, bool closeBlock) const;
  os::Error CutFile(std::string_view path, std::uint64_t size) const;
  void AddDateLine(const char* label);

  std::vector<LogEntry> m_entries;
  // The entries the buffer file holds already: the buffered mode writes a
  // copy of the log as it grows and keeps every entry for the run's own files.
  std::size_t m_nBufferedEntries = 0;
  std::vector<std::string> m_secrets;
};

// The one log of the run.
SetupLog& TheLog();

void LogMessage(std::uint32_t level, std::uint32_t category, const char* format, ...)
    VORDA_PRINTF(3, 4);
void LogText(std::uint32_t level, std::uint32_t category, std::string_view text);
void LogConcat(std::uint32_t level, std::uint32_t category, std::string_view first,
               std::string_view second);
