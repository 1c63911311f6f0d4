// The command lines the exports give setup, built from the pieces every
// export uses, and setup's own rules for splitting one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updlink {

class Command {
 public:
  Command() = default;
  explicit Command(std::string_view text) : m_text(text) {}

  Command& Text(std::string_view text);
  // " /oem "<name>"" for a non-empty name.
  Command& Oem(std::string_view oem);
  // " <text> " for a text that is given.
  Command& Argument(const char* text);
  // " <switch> "<path>" " when the path is given and not empty.
  Command& QuotedPathSwitch(std::string_view name, const char* path);
  // 1 " /updatevps", 2 " /updatenews", 4 " /updatenpd"; other values nothing.
  Command& Part(std::uint32_t selector);
  // 1 " /silent", 2 " /verysilent"; other values nothing.
  Command& Silent(std::uint32_t mode);

  const std::string& Get() const { return m_text; }

 private:
  std::string m_text;
};

// The switches of a first run that every rerun and helper run repeats, so
// that a silent run stays silent, keeps its product and never restarts
// Windows on its own.
struct KeptSwitches {
  std::string oem;
  std::uint32_t silent = 0;  // as the silent mode of the exports
  bool noReboot = false;
  // " /noreboot", the OEM switch, the silent switch, as they apply.
  std::string Text() const;
};
// The kept switches of a caller's command line ("/oem NAME", "/silent",
// "/verysilent", "/noreboot", with "-" for "/" and in any case).
KeptSwitches KeptSwitchesOf(std::string_view commandLine);

// setup's splitting of a command line: blanks and control bytes separate,
// a double quote starts an argument that runs to the next one, no escapes.
std::vector<std::string> SplitCommandLine(std::string_view text);
// An argument as a switch ("-x" read as "/x"), or empty when it is none.
std::string SwitchName(std::string_view argument);

}  // namespace updlink
