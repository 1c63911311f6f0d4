// A stand-in for the product's registration helpers ("mrkRegSvr.exe",
// "mrkRegSvr64.exe"), which are outside this system:
//
//   regsvr [/u] "LIBRARY"
//
// loads the library and calls its DllRegisterServer (DllUnregisterServer
// with /u); the exit code is the entry point's result, or the error of the
// load.
#include <string>
#include <vector>

#include "os/library.h"
#include "os/process.h"
#include "os/system.h"
#include "os/text.h"

int main() {
  std::vector<std::string> args = os::SplitArguments(os::CommandLineArguments());
  bool unregister = !args.empty() && os::EqualsNoCase(args[0], "/u");
  if (unregister) args.erase(args.begin());
  if (args.size() != 1) os::ExitProcess(87);
  os::Library library;
  if (os::Error error = os::Library::Load(args[0], &library, true)) os::ExitProcess(error);
  std::int32_t result = 0;
  if (os::Error error =
          library.CallEntryPoint(unregister ? "DllUnregisterServer" : "DllRegisterServer", &result))
    os::ExitProcess(error);
  os::ExitProcess(static_cast<std::uint32_t>(result));
}
