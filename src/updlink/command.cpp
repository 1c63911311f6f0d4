/*
 * Builds the command lines that start setup and reads switches back out of a caller's line. The
 * methods of Command append to one string and return the object, so the order of the chained calls
 * is the order of the switches. KeptSwitchesOf cuts a line with SplitCommandLine and compares the
 * words through SwitchName; KeptSwitches::Text writes the findings out again through a Command, so
 * both directions must use the same switch names.
 */
#include "updlink/command.h"

#include "os/text.h"

namespace updlink {

Command& Command::Text(std::string_view text) {
  m_text += text;
  return *this;
}

Command& Command::Oem(std::string_view oem) {
  if (!oem.empty()) m_text += " /oem \"" + std::string(oem) + "\"";
  return *this;
}

Command& Command::Argument(const char* text) {
  // The text goes in without quotes, so one argument may carry several switches.
  if (text) m_text += " " + std::string(text) + " ";
  return *this;
}

Command& Command::QuotedPathSwitch(std::string_view name, const char* path) {
  if (path && *path) m_text += " " + std::string(name) + " \"" + path + "\" ";
  return *this;
}

Command& Command::Part(std::uint32_t selector) {
  switch (selector) {
    case 1:
      m_text += " /updatevps";
      break;
    case 2:
      m_text += " /updatenews";
      break;
    case 4:
      m_text += " /updatenpd";
      break;
    default:
      break;
  }
  return *this;
}

Command& Command::Silent(std::uint32_t mode) {
  if (mode == 1) m_text += " /silent";
  if (mode == 2) m_text += " /verysilent";
  return *this;
}

std::string KeptSwitches::Text() const {
  Command command;
  if (noReboot) command.Text(" /noreboot");
  command.Oem(oem).Silent(silent);
  return command.Get();
}

KeptSwitches KeptSwitchesOf(std::string_view commandLine) {
  KeptSwitches kept;
  std::vector<std::string> args = SplitCommandLine(commandLine);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = SwitchName(args[i]);
    if (name == "/oem" && i + 1 < args.size()) {
      // The name is consumed here and never read as a switch: "/oem /silent" gives the name
      // "/silent" and leaves the mode at 0. An "/oem" at the very end is ignored.
      kept.oem = args[++i];
    } else if (name == "/silent") {
      if (kept.silent != 2) kept.silent = 1;  // as setup reads them: very silent wins
    } else if (name == "/verysilent") {
      kept.silent = 2;
    } else if (name == "/noreboot") {
      kept.noReboot = true;
    }
  }
  return kept;
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x01 && c <= 0x20) {
      ++pos;
      continue;
    }
    if (c == 0) break;
    std::size_t end;
    if (c == '"') {
      // The byte after the opening quote always belongs to the argument.
      std::size_t start = pos + 1;
      // The search starts one byte late, so a quote right after the opening one does not close the
      // argument: "" x" yields the single argument " x, with its leading quote. Without a closing
      // quote the argument runs to the end.
      end = start < text.size() ? text.find('"', start + 1) : std::string_view::npos;
      if (end == std::string_view::npos) end = text.size();
      if (end > start) args.emplace_back(text.substr(start, end - start));
      pos = end + 1;
    } else {
      // A quote inside an unquoted word has no special meaning: a"b c" splits into a"b and c".
      end = pos;
      while (end < text.size() && static_cast<unsigned char>(text[end]) > 0x20) ++end;
      args.emplace_back(text.substr(pos, end - pos));
      pos = end;
    }
  }
  return args;
}

std::string SwitchName(std::string_view argument) {
  if (argument.empty() || (argument[0] != '/' && argument[0] != '-')) return {};
  return "/" + os::ToLower(argument.substr(1));
}

}  // namespace updlink
