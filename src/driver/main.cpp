// The entry point of setup.
#include "build_info/build_info.h"
#include "driver/setup_run.h"
#include "os/process.h"

namespace {

// The maker's tool reads the mark to tell which program and build a file is
// before it puts it into a mirror; nothing in the program reads it.
[[gnu::used]] const char* const kBuildMarkOfThisProgram = kSetupBuildMark;

}  // namespace

int main() { os::ExitProcess(RunSetup()); }
