// The entry point of setup.
#include "driver/setup_run.h"
#include "os/process.h"

int main() { os::ExitProcess(RunSetup()); }
