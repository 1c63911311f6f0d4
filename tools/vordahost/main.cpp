// vordahost GROUP ...: one table of command groups, so that new groups
// (file holds, pending operations) are one more line.
#include <cstdio>
#include <string>

#include "build_info/build_info.h"
#include "commands.h"
#include "os/process.h"

namespace vordahost {

// Every message goes to stderr with the program's name in front, so stdout carries only a
// command's results.
void Complain(const std::string& message) {
  std::fprintf(stderr, "vordahost: %s\n", message.c_str());
}

// Fixed eight digits, zero-padded: 5 becomes "0x00000005". That is ten characters and a
// terminator, which fits the buffer.
std::string Hex(unsigned code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

namespace {

struct Group {
  const char* name;
  int (*run)(const Args&);
  const char* usage;
};

constexpr Group kGroups[] = {
    {"reg", RegCommand,
     "reg get KEY VALUE | reg set KEY VALUE sz|expand_sz|dword|multi_sz DATA | reg delete KEY [VALUE] | "
     "reg list KEY   (KEY like HKLM\\Software\\...; --64 or --32 for a registry view)"},
    {"mutex", MutexCommand, "mutex hold NAME SECONDS | mutex test NAME"},
    {"restart-requests", RestartRequestsCommand, "restart-requests"},
    {"hold", HoldCommand,
     "hold PATH SECONDS [--share none|read|readwrite|all] [--access read|write|readwrite] "
     "[--ready FILE]"},
    {"move", MoveCommand, "move SOURCE DESTINATION|\"\" [--replace] [--delay]"},
    {"pending", PendingCommand, "pending   (one \"source -> destination\" a line)"},
    {"restart", RestartCommand,
     "restart   (the emulated machine: carries out the pending operations)"},
    {"acl", AclGroupCommand,
     "acl PATH | acl PATH set [--protected] allow|deny:SID:MASK[:OI|CI|NP|IO] ..."},
    {"owner", OwnerCommand, "owner PATH [SID]"},
    {"rights", RightsCommand, "rights SID [add|remove RIGHT]"},
    {"attrib", AttribCommand, "attrib PATH [+h|-h|+s|-s|+r|-r|+a|-a ...]"},
    {"message-boxes", MessageBoxesCommand,
     "message-boxes   (host: \"pid program type caption text\" a line)"},
    {"domain-logons", DomainLogonsCommand, "domain-logons   (host: \"pid account result\" a line)"},
    {"service-state", ServiceStateCommand, "service-state NAME   (4 running, 1 stopped)"},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: vordahost COMMAND ...   (vordahost --version: the build)\n");
  for (const Group& group : kGroups) std::fprintf(out, "  vordahost %s\n", group.usage);
}

int Usage() {
  PrintUsage(stderr);
  return kUsage;
}

}  // namespace
}  // namespace vordahost

int main(int argc, char** argv) {
  using namespace vordahost;
  if (argc < 2) os::ExitProcess(Usage());
  std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    PrintUsage(stdout);
    std::fflush(stdout);
    os::ExitProcess(kOk);
  }
  if (name == "--version") {
    std::printf("vordahost %s (%s)\n", kBuildVersionText, kEditionCode);
    std::fflush(stdout);
    os::ExitProcess(kOk);
  }
  Args args(argv + 2, argv + argc);
  for (const Group& group : kGroups) {
    if (name == group.name) {
      if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("usage: vordahost %s\n", group.usage);
        std::fflush(stdout);
        os::ExitProcess(kOk);
      }
      int status = group.run(args);
      if (status == kUsage) std::fprintf(stderr, "usage: vordahost %s\n", group.usage);
      std::fflush(stdout);
      os::ExitProcess(static_cast<unsigned>(status));
    }
  }
  Complain("unknown command '" + name + "'");
  os::ExitProcess(Usage());
}
