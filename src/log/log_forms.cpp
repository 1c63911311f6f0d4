// The text, table and rich-text forms of log entries.
#include <cstdio>
#include <string_view>

#include "log/setup_log.h"
#include "os/clock.h"

namespace {

// The level number is the index, so the order must follow kLogMin to kLogDbg. LogLevelName tests
// against the plain number 4, so a fifth name has to change that test too.
constexpr const char* kLevelNames[] = {"min", "nrm", "vrb", "dbg"};
constexpr const char* kCategoryNames[] = {"general", "file",    "registry", "ini",
                                          "system",  "package", "internet"};
// Must stay in step with kCategoryNames. The text form prints these short names; the table form
// and the rich text print the long ones.
constexpr const char* kCategoryShortNames[] = {"gen", "fil", "reg", "ini", "sys", "pkg", "int"};

os::LocalTime EntryTime(const LogEntry& entry) {
  os::LocalTime time;
  os::ToLocalTime(entry.time, &time);  // a failed conversion leaves 0s and 1900
  return time;
}

// Calls `line` for each line of a text. A message body may hold line breaks
// (CR LF, a lone LF or CR); every line a log file or the viewer shows
// carries the entry's time and kind, so the forms write each line on its
// own with the entry's head. A break at the very end starts no empty line.
template <typename LineFn>
void ForEachLine(std::string_view text, LineFn line) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      line(text.substr(start));
      return;
    }
    line(text.substr(start, end - start));
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    if (start == text.size()) return;
  }
}

// The text's lines, each after `prefix` and ended by CR LF.
std::string Lines(const std::string& prefix, std::string_view text) {
  std::string out;
  ForEachLine(text, [&](std::string_view line) {
    out += prefix;
    out += line;
    out += "\r\n";
  });
  return out;
}

}  // namespace

const char* LogLevelName(std::uint32_t level) { return level < 4 ? kLevelNames[level] : "???"; }

const char* LogCategoryName(std::uint32_t category) {
  return category < 7 ? kCategoryNames[category] : "???";
}

const char* LogCategoryShortName(std::uint32_t category) {
  return category < 7 ? kCategoryShortNames[category] : "???";
}

std::string FormatLogLine(const LogEntry& entry, std::uint32_t form, bool ticks) {
  os::LocalTime t = EntryTime(entry);
  char head[128];
  if (form == kLogFormText) {
    int length = std::snprintf(head, sizeof head, "%02d:%02d:%02d %s/%s  ", t.hour, t.minute,
                               t.second, LogLevelName(entry.level),
                               LogCategoryShortName(entry.category));
    std::string prefix(head, static_cast<std::size_t>(length));
    if (ticks) prefix += "(" + std::to_string(entry.ticks) + ") ";
    return Lines(prefix, entry.text);
  }
  if (form == kLogFormTable) {
    int length = std::snprintf(head, sizeof head, "%02d.%02d.%4d\t%02d:%02d:%02d.000\t%d\t%s\t",
                               t.day, t.month, t.year, t.hour, t.minute, t.second,
                               static_cast<int>(entry.time), LogCategoryName(entry.category));
    return Lines(std::string(head, static_cast<std::size_t>(length)), entry.text);
  }
  return {};
}

std::string SetupLog::RenderRtf(std::uint32_t maxLevel, std::uint32_t excludedCategories) const {
  std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Courier New;}}"
      "{\\colortbl ;\\red0\\green0\\blue0;\\red0\\green0\\blue128;\\red0\\green128\\blue0;"
      "\\red128\\green0\\blue0;}"
      "\\viewkind4\\f0\\fs20";
  for (const LogEntry& entry : m_entries) {
    if (entry.level > maxLevel) continue;
    if (entry.category < 32 && (excludedCategories & (1u << entry.category))) continue;
    os::LocalTime t = EntryTime(entry);
    char head[128];
    std::snprintf(head, sizeof head, "\\cf1 %02d.%02d.%4d %02d:%02d:%02d %s: \\b%s ", t.day,
                  t.month, t.year, t.hour, t.minute, t.second, LogCategoryName(entry.category),
                  entry.level == 1   ? "\\cf2"
                  : entry.level == 2 ? "\\cf3"
                  : entry.level == 3 ? "\\cf4"
                                     : "\\cf1");
    ForEachLine(entry.text, [&](std::string_view line) {
      rtf += head;
      // A backslash or a brace of the text is text, not a control word or
      // group of the document.
      for (char c : line) {
        if (c == '\\' || c == '{' || c == '}') rtf += '\\';
        rtf += c;
      }
      rtf += "\\b0\\par";
    });
  }
  rtf += '}';
  return rtf;
}
