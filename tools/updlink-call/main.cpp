// updlink-call: loads the interface library and calls one export the way
// the product's components do, with arguments from the command line, and
// prints the result and every output.
//
//   updlink-call LIBRARY EXPORT ARGUMENT...
//   updlink-call LIBRARY --check     whether the library exports each name
//   updlink-call --help | --version
//
// The command line splits by the C runtime's rules (quotes, backslashes), on
// both platforms.
//
// Arguments, by the export's parameter:
//   text          TEXT, or @null
//   number        decimal, or hexadecimal with 0x; may be negative
//   number out    @null, or the value it holds on entry
//   buffer        @null, or SIZE[:TEXT] (SIZE bytes, holding TEXT on entry)
//   value         (updlinkGetInfo) @null, u32:NUMBER or buf:SIZE[:TEXT]
//   record        (UpdateStatRecord) @null, or six numbers joined by ","
//   window        @null
// Output: "result=0x%08X", then "NAME=VALUE" for each output in order
// (numbers as 0x%08X, buffers as text, records as six numbers), and
// "NAME.overflow=1" for a buffer written past its size.
// Exit status: 0 when the export was called (and for --help and --version),
// 2 for a wrong command line,
// 3 when the library or the export cannot be found.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "build_info/build_info.h"
#include "os/library.h"
#include "os/process.h"
#include "os/system.h"
#include "updlink/updlink.h"

namespace {

// Each buffer is allocated this many bytes longer than the size given on the command line. The
// extra bytes hold kGuardByte, so a write past the stated size shows up as a changed byte.
constexpr std::size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xAB;

// Owns the storage behind each pointer handed to the export, so it must outlive both the call and
// the printing. The containers are deques because emplace_back leaves references to existing
// elements valid. With vectors, a second argument of the same kind could move the first one and
// leave its pointer and its output lambda dangling.
struct Arena {
  std::deque<std::string> texts;
  std::deque<std::vector<char>> buffers;
  std::deque<std::uint32_t> cells;
  std::deque<UpdateStatRecord> records;
  // Label and reader pairs in argument order. The readers run after the call, so they show what
  // the export left in memory and not the value on entry.
  std::vector<std::pair<std::string, std::function<std::string()>>> outputs;
  std::string name;  // of the argument being read
  // Set by the parsers in place of an early return. ParseAll still finishes, and the call is then
  // refused.
  bool bad = false;
};

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Takes signed or unsigned 32-bit input through a 64-bit parse and keeps the low 32 bits: "-1"
// becomes 0xFFFFFFFF and "0x10" becomes 16. Trailing characters such as "12x" set arena.bad. Empty
// text needs its own test, because strtoll then leaves end on the terminator and *end looks fine.
std::uint32_t Number(const std::string& text, Arena& arena) {
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end) arena.bad = true;
  return static_cast<std::uint32_t>(value);
}

bool IsNull(const std::string& text) { return text == "@null"; }

// A null argument registers no output, so its name is missing from the printed results. Otherwise
// the cell holds the entry value, and the lambda reads the same cell again after the call.
std::uint32_t* Cell(const std::string& text, Arena& arena) {
  if (IsNull(text)) return nullptr;
  std::uint32_t& cell = arena.cells.emplace_back(Number(text, arena));
  arena.outputs.emplace_back(arena.name, [&cell] { return Hex(cell); });
  return &cell;
}

// Parses SIZE[:TEXT]. For "4:hello" the size is 4 and the text is cut to "hel", so that its
// terminator still fits. The allocation is 20 bytes, the last 16 of them guard.
char* Buffer(const std::string& text, Arena& arena) {
  if (IsNull(text)) return nullptr;
  std::size_t colon = text.find(':');
  std::uint32_t size = Number(text.substr(0, colon), arena);
  std::string initial = colon == std::string::npos ? "" : text.substr(colon + 1);
  // The size test keeps size - 1 from wrapping round when the size is 0.
  if (initial.size() >= size && size) initial.resize(size - 1);
  std::vector<char>& buffer =
      arena.buffers.emplace_back(size + kGuard, static_cast<char>(kGuardByte));
  // A zero-size buffer has no room even for the terminator. It consists of guard bytes alone, so a
  // single changed byte counts as overflow. In larger buffers the bytes after the initial
  // terminator keep the guard value too.
  if (size) {
    std::memcpy(buffer.data(), initial.c_str(), initial.size() + 1);
  }
  std::string label = arena.name;
  // The size is captured by value and the buffer by reference to its place in the arena. The text
  // ends at the first zero byte or at size, so a result the export left unterminated is never read
  // beyond its stated size.
  arena.outputs.emplace_back(label, [&buffer, size] {
    std::size_t length = 0;
    while (length < size && buffer[length]) ++length;
    std::string shown(buffer.data(), length);
    // The marker begins with a line break so that Main can split it off and print it as an output
    // line of its own.
    for (std::size_t i = size; i < buffer.size(); ++i)
      if (static_cast<unsigned char>(buffer[i]) != kGuardByte) return shown + "\n.overflow=1";
    return shown;
  });
  return buffer.data();
}

template <typename T>
T Parse(const std::string& text, Arena& arena);

template <>
const char* Parse<const char*>(const std::string& text, Arena& arena) {
  if (IsNull(text)) return nullptr;
  return arena.texts.emplace_back(text).c_str();
}
template <>
std::uint32_t Parse<std::uint32_t>(const std::string& text, Arena& arena) {
  return Number(text, arena);
}
template <>
std::int32_t Parse<std::int32_t>(const std::string& text, Arena& arena) {
  return static_cast<std::int32_t>(Number(text, arena));
}
template <>
std::uint32_t* Parse<std::uint32_t*>(const std::string& text, Arena& arena) {
  return Cell(text, arena);
}
template <>
std::int32_t* Parse<std::int32_t*>(const std::string& text, Arena& arena) {
  // Both types are 32 bits wide, so a signed output shares the unsigned cell and is printed as its
  // bit pattern: -1 shows as 0xFFFFFFFF.
  return reinterpret_cast<std::int32_t*>(Cell(text, arena));
}
template <>
char* Parse<char*>(const std::string& text, Arena& arena) {
  return Buffer(text, arena);
}
// The parameter has no type of its own, so the prefix picks one: "u32:7" makes a cell holding 7,
// and "buf:8:ab" an 8-byte buffer holding "ab". Text with neither prefix, other than @null, is a
// wrong argument.
template <>
void* Parse<void*>(const std::string& text, Arena& arena) {
  if (IsNull(text)) return nullptr;
  if (text.rfind("u32:", 0) == 0) return Cell(text.substr(4), arena);
  if (text.rfind("buf:", 0) == 0) return Buffer(text.substr(4), arena);
  arena.bad = true;
  return nullptr;
}
template <>
UpdateStatRecord* Parse<UpdateStatRecord*>(const std::string& text, Arena& arena) {
  if (IsNull(text)) return nullptr;
  std::uint32_t values[6] = {};
  std::size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    std::size_t comma = text.find(',', pos);
    // The first five numbers must be followed by a comma and the sixth must not, so both "1,2,3"
    // and seven numbers are refused.
    if ((comma == std::string::npos) != (i == 5)) arena.bad = true;
    values[i] = Number(
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos), arena);
    // When the commas run out, pos moves to the end of the text, where substr is still valid and
    // gives an empty string. The loop can then finish its six rounds without going out of range.
    pos = comma == std::string::npos ? text.size() : comma + 1;
  }
  UpdateStatRecord& record = arena.records.emplace_back();
  record.enabled = values[0];
  record.startTicks = values[1];
  record.setupVersion = static_cast<std::int32_t>(values[2]);
  record.programVersion = static_cast<std::int32_t>(values[3]);
  record.databaseVersion = static_cast<std::int32_t>(values[4]);
  record.lastError = values[5];
  // The fields are read when the lambda runs, after the call. Signed fields print with their sign,
  // so an entry value of 0xFFFFFFFF for setupVersion is shown as -1.
  arena.outputs.emplace_back(arena.name, [&record] {
    return std::to_string(record.enabled) + "," + std::to_string(record.startTicks) + "," +
           std::to_string(record.setupVersion) + "," + std::to_string(record.programVersion) + "," +
           std::to_string(record.databaseVersion) + "," + std::to_string(record.lastError);
  });
  return &record;
}

// Braced initialisation reads the arguments in order.
template <typename... A, std::size_t... I>
std::tuple<A...> ParseAll(const std::vector<std::string>& args,
                          const std::vector<std::string>& names, Arena& arena,
                          std::index_sequence<I...>) {
  // The comma expression sets arena.name before the parser runs, since Cell, Buffer and the record
  // parser copy it as their output label.
  return std::tuple<A...>{(arena.name = names[I], Parse<A>(args[I], arena))...};
}

// An export bound to its parameter types, with those types hidden behind one common signature.
// invoke returns 0 after a call, 2 for wrong arguments and 3 for an export that was not found. It
// holds a bare address, so the library must stay loaded while it is used.
struct Call {
  std::function<int(const std::vector<std::string>&, Arena&, std::uint32_t*)> invoke;
  std::vector<std::string> names;
};

template <typename R, typename... A>
Call MakeCall(const os::Library& library, const char* name, std::vector<std::string> names) {
  using Function = R(UPDLINK_CALL*)(A...);
  auto function = reinterpret_cast<Function>(library.Find(name));
  Call call;
  call.names = names;
  call.invoke = [function, names](const std::vector<std::string>& args, Arena& arena,
                                  std::uint32_t* result) {
    // This comes before the argument count, so an export that is absent is reported as such even
    // when the arguments are wrong too.
    if (!function) return 3;
    // ParseAll indexes both lists by parameter position, so both lengths must match before it
    // runs. A table entry with too few or too many names also ends here.
    if (args.size() != sizeof...(A) || names.size() != sizeof...(A)) return 2;
    std::tuple<A...> values = ParseAll<A...>(args, names, arena, std::index_sequence_for<A...>{});
    // Checked after all arguments are parsed and before the call, so the export never runs with a
    // half-understood argument.
    if (arena.bad) return 2;
    *result = static_cast<std::uint32_t>(std::apply(function, values));
    return 0;
  };
  return call;
}

// The export's parameter types come from its declaration (its address is
// never taken: the program does not link the library).
template <typename Function>
struct Signature;
template <typename R, typename... A>
struct Signature<R(UPDLINK_CALL*)(A...)> {
  static Call Make(const os::Library& library, const char* name, std::vector<std::string> names) {
    return MakeCall<R, A...>(library, name, std::move(names));
  }
};

// Builds one Entry: the name as text, and a lambda that looks it up with the declared type. The
// lambda captures nothing, which is what lets it convert to the plain function pointer in Entry.
// The names must match the declaration's parameters in number and order.
#define EXPORT(function, ...)                                                                   \
  {                                                                                             \
#function,                                                                                  \
        [](const os::Library&                                                                   \
               l) { return Signature<decltype(&function)>::Make(l, #function, {__VA_ARGS__}); } \
  }

struct Entry {
  const char* name;
  Call (*describe)(const os::Library&);
};

const Entry kExports[] = {
    EXPORT(updlinkGimmePathToUpdlinkVpu, "oem", "buffer", "size"),
    EXPORT(updlinkIsRebootNeeded, "oem"),
    EXPORT(updlinkGetPartVersions, "oem", "partType", "latest", "installed"),
    EXPORT(updlinkGetPartTimestamp, "oem", "partType", "time"),
    EXPORT(updlinkGetLastCheckTime, "oem", "time"),
    EXPORT(updlinkGetInfo, "oem", "kind", "value", "size", "valueType"),
    EXPORT(updlinkSetProxy, "oem", "accessType", "host", "port", "user", "password"),
    EXPORT(updlinkSetProxy2, "oem", "accessType", "host", "port", "user", "password", "ntlm"),
    EXPORT(updlinkGetProxy, "oem", "accessType", "host", "port", "user", "password"),
    EXPORT(updlinkGetProxy2, "oem", "accessType", "host", "port", "user", "password", "ntlm"),
    EXPORT(updlinkUpdateSetupIni, "oem", "action", "group"),
    EXPORT(updlinkSetInfo, "oem", "kind", "text"),
    EXPORT(updlinkStartStat, "oem"),
    EXPORT(updlinkStartStat2, "oem", "record"),
    EXPORT(updlinkUpdatePackages, "oem", "extra", "part", "silent", "exitCode"),
    EXPORT(updlinkUpdateFiles, "oem", "extra", "silent", "exitCode"),
    EXPORT(updlinkUpdateFilesEx, "oem", "extra", "part", "silent", "exitCode"),
    EXPORT(updlinkChangePackages, "oem", "extra", "silent", "exitCode"),
    EXPORT(updlinkSetProxyDialog, "oem", "extra"),
    EXPORT(updlinkProxySettings, "oem", "extra", "accessType", "host", "port", "user", "password"),
    EXPORT(updlinkProxySettings2, "oem", "extra", "accessType", "host", "port", "user", "password",
           "ntlm"),
    EXPORT(updlinkCheckPushReq, "oem", "request", "partKind", "exitCode"),
    EXPORT(updlinkCheckUpdate, "oem", "extra", "exitCode"),
    EXPORT(updlinkIsSetupRunning, "oem"),
    EXPORT(updlinkStopStat, "oem", "lastError"),
    EXPORT(updlinkStopStatNoSummary, "oem", "lastError"),
    EXPORT(updlinkStopStat2, "oem", "record"),
    EXPORT(updlinkStopStatNoSummary2, "oem", "record"),
    EXPORT(updlinkShowSummary, "oem"),
    EXPORT(updlinkUninstallProgram, "oem", "extra", "silent", "exitCode"),
    EXPORT(updlinkCopySfx, "path", "exitCode"),
    EXPORT(updlinkRunARP, "window", "instance", "commandLine", "show"),
    {"RunSetup",
     [](const os::Library& l) {
       // The type is borrowed from updlinkRunARP while the lookup uses the name "RunSetup", which
       // the macro cannot express because it takes both from one identifier.
       return Signature<decltype(&updlinkRunARP)>::Make(
           l, "RunSetup", {"window", "instance", "commandLine", "show"});
     }},
    EXPORT(updlinkRunSfx, "window", "instance", "commandLine", "show", "exitCode"),
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: updlink-call LIBRARY EXPORT ARGUMENT... | updlink-call LIBRARY --check\n"
               "       updlink-call --help | --version\n"
               "exports:\n");
  for (const Entry& entry : kExports) std::fprintf(out, "  %s\n", entry.name);
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

int Main(const std::vector<std::string>& argv) {
  if (!argv.empty() && (argv[0] == "--help" || argv[0] == "-h")) {
    PrintUsage(stdout);
    std::fflush(stdout);
    return 0;
  }
  if (!argv.empty() && argv[0] == "--version") {
    std::printf("updlink-call %s (%s)\n", kBuildVersionText, kEditionCode);
    std::fflush(stdout);
    return 0;
  }
  if (argv.size() < 2) return Usage();
  os::Library library;
  if (os::Error error = os::Library::Load(argv[0], &library)) {
    std::fprintf(stderr, "updlink-call: cannot load %s: error %u\n", argv[0].c_str(), error);
    return 3;
  }
  if (argv[1] == "--check") {
    bool all = true;
    for (const Entry& entry : kExports) {
      bool found = library.Find(entry.name) != nullptr;
      all = all && found;
      std::printf("%s %s\n", entry.name, found ? "found" : "missing");
    }
    std::fflush(stdout);
    return all ? 0 : 3;
  }
  const Entry* entry = nullptr;
  for (const Entry& candidate : kExports)
    if (candidate.name == argv[1]) entry = &candidate;
  if (!entry) return Usage();
  Call call = entry->describe(library);
  std::vector<std::string> args(argv.begin() + 2, argv.end());
  Arena arena;
  std::uint32_t result = 0;
  const std::vector<std::string>& names = call.names;
  int status = call.invoke(args, arena, &result);
  if (status == 3) {
    std::fprintf(stderr, "updlink-call: %s exports no %s\n", argv[0].c_str(), entry->name);
    return 3;
  }
  if (status == 2) {
    std::fprintf(stderr, "updlink-call: %s takes %zu arguments:", entry->name, names.size());
    for (const std::string& name : names) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::printf("result=%s\n", Hex(result).c_str());
  for (auto& [label, show] : arena.outputs) {
    std::string value = show();
    std::size_t overflow = value.find("\n.overflow=1");
    if (overflow != std::string::npos) {
      std::printf("%s=%s\n%s.overflow=1\n", label.c_str(), value.substr(0, overflow).c_str(),
                  label.c_str());
    } else {
      std::printf("%s=%s\n", label.c_str(), value.c_str());
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  os::ExitProcess(static_cast<std::uint32_t>(Main(os::SplitArguments(os::CommandLineArguments()))));
}
