// A stand-in for setup in the interface library's tests, for the answers a
// real setup cannot be made to give yet (a self-update that asks to be run
// again). It runs from the setup folder like setup and does what the script
// beside it says:
//
//   <its folder>\standin-script.txt   one line per run, the last one repeated:
//       CODE [sleep=MS] [lasterror=N]
//     CODE       the exit code (decimal, or hexadecimal with 0x)
//     sleep=MS   works that long first
//     lasterror  writes "UpdateSummary"/"LastError" of setup.ini, as setup
//                does at the end of an update run
//     copyfile   copies the first file its command line names in quotes
//                (an exchange file) to standin-file.txt
//   <its folder>\standin-runs.txt     one line per run: the program's file
//                                     name, a tab, its command-line tail
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/process.h"
#include "os/system.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::uint32_t Number(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoull(text.c_str(), nullptr, 0));
}

}  // namespace

int main() {
  std::string self = os::ModulePath();
  std::size_t slash = self.find_last_of('\\');
  std::string folder = self.substr(0, slash), name = self.substr(slash + 1);
  std::string runsFile = folder + "\\standin-runs.txt", runs;
  os::ReadWholeFile(runsFile, &runs);
  std::size_t index = Lines(runs).size();
  // The tests read this file while runs go on: a write that meets a read
  // (the writer shares nothing) is made again.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (os::WriteWholeFile(runsFile, runs + name + "\t" + os::CommandLineArguments() + "\n") ==
        os::kOk)
      break;
    os::Sleep(10);
  }

  std::string script;
  os::ReadWholeFile(folder + "\\standin-script.txt", &script);
  std::vector<std::string> lines = Lines(script);
  if (lines.empty()) os::ExitProcess(0x20000001);
  std::istringstream line(lines[index < lines.size() ? index : lines.size() - 1]);
  std::string word;
  line >> word;
  std::uint32_t code = Number(word);
  while (line >> word) {
    if (word.rfind("sleep=", 0) == 0) os::Sleep(Number(word.substr(6)));
    if (word.rfind("lasterror=", 0) == 0)
      os::WriteProfileString(folder + "\\setup.ini", "UpdateSummary", "LastError", word.substr(10));
    if (word == "copyfile") {
      std::string tail = os::CommandLineArguments(), content;
      std::size_t open = tail.find('"'), close = tail.find('"', open + 1);
      if (open != std::string::npos && close != std::string::npos &&
          os::ReadWholeFile(tail.substr(open + 1, close - open - 1), &content))
        os::WriteWholeFile(folder + "\\standin-file.txt", content);
    }
  }
  os::ExitProcess(code);
}
