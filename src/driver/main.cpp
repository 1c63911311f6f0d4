// The entry point of setup.
#include "driver/setup_run.h"
#include "os/system.h"

int main() { os::ExitProcess(RunSetup()); }
