// vordamirror: a tool for administrators that keeps a private mirror of the
// maker's update servers. "vordamirror sync UPSTREAM FOLDER" brings the
// folder in step with the upstream server; any static HTTP server then
// serves the folder to the clients ("FirstMirrorUrl" or
// "RemediationMirrorUrl"). docs/private-mirror.md tells how to run it from a
// scheduler. It holds no key: it only checks what the maker signed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "build_info/build_info.h"
#include "progress_line.h"
#include "sync.h"

namespace {

using namespace vordamirror;

// Printed on standard error after a wrong command line, and on standard output above kSyncHelp for
// "sync --help".
const char kSyncUsage[] =
    "usage: vordamirror sync UPSTREAM FOLDER [--keep-days N] [--tries N] [--retry-pause SECONDS]\n"
    "                        [--timeout SECONDS] [--progress | --no-progress] [--verbose]\n";

// The defaults and the exit statuses are repeated here as plain text. Nothing ties them to
// SyncOptions or to the status values, so a change there needs the same change here.
const char kSyncHelp[] =
    "  Brings FOLDER in step with the update server at UPSTREAM (an http:// URL): the\n"
    "  server definitions, the product and part descriptions, every full and diff package\n"
    "  they name, the additional files, and the stamps. Every file is checked with the\n"
    "  key built into this program before it enters FOLDER; a description moves only\n"
    "  when every file it names is there. Only what changed is fetched; a run that was\n"
    "  killed is simply run again.\n"
    "  --keep-days N         how long a file that no description names any more stays,\n"
    "                        for clients in the middle of an update (default 3)\n"
    "  --tries N             attempts per file against server faults (default 5)\n"
    "  --retry-pause SECONDS the pause before the second attempt, doubled for each\n"
    "                        further one up to 60 (default 5)\n"
    "  --timeout SECONDS     a transfer that receives nothing for so long fails (default 60)\n"
    "  --progress, --no-progress\n"
    "                        the progress line (default: when standard error is a terminal)\n"
    "  --verbose             a line for every file fetched or removed\n"
    "  Exit status: 0 in step; 1 the upstream could not be reached or failed (try again\n"
    "  later); 2 a wrong command line; 3 a file did not verify and was kept out (look at\n"
    "  it); 4 the folder could not be written. Unless 0, the clients still get what the\n"
    "  folder served before.\n";

// The general help embeds the whole of kSyncHelp, so the options of sync are described in one
// place only.
void PrintHelp() {
  std::printf(
      "usage: vordamirror COMMAND ARGUMENTS   (vordamirror COMMAND --help for one)\n\n"
      "  sync UPSTREAM FOLDER [OPTIONS]\n%s\n"
      "  --version prints the build of the tool\n",
      kSyncHelp);
}

// Returns the exit status for a wrong command line, so that a caller can report and leave in one
// statement.
int Usage(const std::string& message) {
  std::fprintf(stderr, "vordamirror: %s\n%s", message.c_str(), kSyncUsage);
  return kSyncCommandLine;
}

// Takes decimal digits only, so signs, blanks and the empty string are refused. Six digits at most
// keep the value at 999999 or below, which strtoul and 32 bits hold without overflow.
bool Number(const std::string& text, std::uint32_t low, std::uint32_t* value) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  // *value is already overwritten when the number is below `low`: "--tries 0" stores 0 and returns
  // false. The caller must not use the options after a false.
  return *value >= low;
}

// The longest text, with ten digits of files and twenty of bytes, has 45 characters and fits the
// buffer.
std::string Bytes(std::uint32_t files, std::uint64_t bytes) {
  char text[96];
  std::snprintf(text, sizeof text, "%u file%s (%llu bytes)", files, files == 1 ? "" : "s",
                static_cast<unsigned long long>(bytes));
  return text;
}

// Parses the arguments after "sync", runs the sync and prints the summary. Problems are collected
// instead of ending the parse at the first, so one run reports them together; nothing is fetched
// or written until the list is known to be empty.
int SyncCommand(const std::vector<std::string>& args) {
  SyncOptions options;
  // Set before the loop, so that --progress or --no-progress overrides what the terminal test
  // found.
  options.progress = StandardErrorIsTerminal();
  std::vector<std::string> positional, problems;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only two dashes mark an option; an argument such as "-x" counts as positional. Options and
    // positional arguments may be mixed in any order.
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--progress" || arg == "--no-progress") {
      // When both forms are given, the last one wins.
      options.progress = arg == "--progress";
      continue;
    }
    if (arg == "--verbose") {
      options.verbose = true;
      continue;
    }
    // Options with a number differ only in the field they fill, so the name is mapped to a pointer
    // and the parsing below is shared. A new one needs a std::uint32_t field, and a place in the
    // two tests below if 0 is not allowed for it.
    std::uint32_t* target = arg == "--keep-days"     ? &options.keepDays
                            : arg == "--tries"       ? &options.retry.attempts
                            : arg == "--retry-pause" ? &options.retry.pauseSeconds
                            : arg == "--timeout"     ? &options.retry.silenceLimit
                                                     : nullptr;
    if (!target) {
      // The value of an unknown option is not skipped, as nothing tells whether it has one: in
      // "--other 3 UPSTREAM FOLDER" the 3 becomes positional and "too many arguments" is reported
      // as well.
      problems.push_back("unknown option " + arg);
    } else if (i + 1 >= args.size()) {
      problems.push_back("option " + arg + " needs a value");
    } else if (!Number(args[++i], arg == "--tries" || arg == "--timeout" ? 1 : 0, target)) {
      // The argument after the option is consumed even when it is no number, so "--tries
      // --verbose" gives this one problem and --verbose is not looked at again.
      problems.push_back("option " + arg + " needs a number" +
                         (arg == "--tries" || arg == "--timeout" ? " of at least 1" : ""));
    }
  }
  if (positional.size() < 2)
    problems.push_back(positional.empty() ? "sync needs UPSTREAM and FOLDER" : "sync needs FOLDER");
  else if (positional.size() > 2)
    problems.push_back("too many arguments: " + positional[2]);
  else if (positional[0].rfind("http://", 0) != 0 || positional[0].size() <= 7)
    problems.push_back("UPSTREAM must be an http:// URL: " + positional[0]);
  if (!problems.empty()) {
    std::string text = problems[0];
    for (std::size_t i = 1; i < problems.size(); ++i) text += "; " + problems[i];
    return Usage(text);
  }
  options.upstream = positional[0];
  while (options.upstream.size() > 7 && options.upstream.back() == '/') options.upstream.pop_back();
  options.folder = positional[1];

  // The steady clock keeps the duration right when the system time is set during a run.
  const auto start = std::chrono::steady_clock::now();
  SyncSummary summary = Sync(options, nullptr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Indexed by summary.status, in the order of the exit statuses in kSyncHelp. 0 needs no reason
  // and 2 is returned before Sync runs, so both are empty. A new status needs an entry here, or
  // the index leaves the array.
  static const char* const kReasons[] = {"", "the upstream could not be reached or failed", "",
                                         "a file did not verify and was kept out",
                                         "the folder could not be written"};
  // One sentence serves both outcomes: when in step, "not ", the brackets and the reason all
  // become empty strings. The line end comes only after the optional part about waiting files and
  // the duration.
  std::printf("vordamirror: %s is %sin step with %s%s%s%s; fetched %s, kept %s, removed %s",
              options.folder.c_str(), summary.status == kSyncInStep ? "" : "not ",
              options.upstream.c_str(), summary.status == kSyncInStep ? "" : " (",
              kReasons[summary.status], summary.status == kSyncInStep ? "" : ")",
              Bytes(summary.fetchedFiles, summary.fetchedBytes).c_str(),
              Bytes(summary.keptFiles, summary.keptBytes).c_str(),
              Bytes(summary.removedFiles, summary.removedBytes).c_str());
  if (summary.waitingFiles)
    std::printf(", %u no longer named kept for %u days", summary.waitingFiles, options.keepDays);
  std::printf("; %.1f s\n", seconds);
  if (summary.status != kSyncInStep)
    std::printf("vordamirror: %zu problem%s (above); the clients get what %s served before\n",
                summary.problems.size(), summary.problems.size() == 1 ? "" : "s",
                options.folder.c_str());
  std::fflush(stdout);
  // main returns this unchanged, so it is the exit status a scheduler sees.
  return summary.status;
}

}  // namespace

// Picks the command from the first argument. Help and version go to standard output with status 0;
// a missing or unknown command goes to standard error with the status of a wrong command line.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "vordamirror: no command\n%s", kSyncUsage);
    return kSyncCommandLine;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintHelp();
    return 0;
  }
  if (command == "--version") {
    std::printf("vordamirror %s (%s)\n", kBuildVersionText, kEditionCode);
    return 0;
  }
  if (command != "sync") {
    std::fprintf(stderr, "vordamirror: unknown command '%s'\n%s", command.c_str(), kSyncUsage);
    return kSyncCommandLine;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Looked for before any parsing, so help is shown even when the rest of the line is wrong, or
  // when --help stands where a value belongs, as in "--tries --help".
  for (const std::string& arg : rest)
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kSyncUsage, kSyncHelp);
      return 0;
    }
  return SyncCommand(rest);
}
