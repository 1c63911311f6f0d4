// The parts of process handling that are the same on every platform.
#include "os/process.h"

#include <utility>

namespace os {

// A leading quote makes everything up to the next quote the program, blanks included; without a
// closing quote the program takes the rest of the line and the tail is empty. Backslashes have no
// special meaning here, unlike in SplitArguments. A blank line gives two empty strings.
void SplitProgramName(std::string_view commandLine, std::string* program, std::string* tail) {
  std::size_t pos = commandLine.find_first_not_of(" \t");
  if (pos == std::string_view::npos) pos = commandLine.size();
  std::size_t end;
  if (pos < commandLine.size() && commandLine[pos] == '"') {
    end = commandLine.find('"', pos + 1);
    *program = std::string(commandLine.substr(
        pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1));
    end = end == std::string_view::npos ? commandLine.size() : end + 1;
  } else {
    end = commandLine.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = commandLine.size();
    *program = std::string(commandLine.substr(pos, end - pos));
  }
  std::size_t rest = commandLine.find_first_not_of(" \t", end);
  *tail = rest == std::string_view::npos ? std::string() : std::string(commandLine.substr(rest));
}

std::vector<std::string> SplitArguments(std::string_view line) {
  std::vector<std::string> args;
  std::size_t pos = 0;
  while (true) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (pos < line.size() && (quoted || (line[pos] != ' ' && line[pos] != '\t'))) {
      // Backslashes are counted first because their meaning depends on what follows: before a
      // quote each pair gives one, and an odd one left over makes the quote literal, so \\\" gives
      // \".
      std::size_t slashes = 0;
      while (pos < line.size() && line[pos] == '\\') ++slashes, ++pos;
      if (pos < line.size() && line[pos] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else if (quoted && pos + 1 < line.size() && line[pos + 1] == '"') {
          // Quoting stays on; this step and the one below skip both quotes.
          arg += '"';
          ++pos;
        } else {
          quoted = !quoted;
        }
        ++pos;
      } else {
        arg.append(slashes, '\\');
        // The backslashes may have ended at a blank or at the line's end, so the test is repeated.
        if (pos < line.size() && (quoted || (line[pos] != ' ' && line[pos] != '\t')))
          arg += line[pos++];
      }
    }
    // Pushed even when empty, so "" yields an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace os
