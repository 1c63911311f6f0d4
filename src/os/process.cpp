// The parts of process handling that are the same on every platform.
#include "os/process.h"

namespace os {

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

}  // namespace os
