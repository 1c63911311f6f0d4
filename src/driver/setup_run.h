// One run of setup: one operation, from the start of the log to the exit code.
#pragma once

#include <cstdint>

std::uint32_t RunSetup();
