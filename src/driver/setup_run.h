// One run of setup: one operation, from the start of the log to the exit code.
#pragma once

#include <cstdint>
#include <functional>

// Carries out the run's operation in place of the process chain (the test
// entry point of the update engine drives the engine's flows this way).
using OperationRunner = std::function<std::uint32_t(std::uint32_t operation)>;

std::uint32_t RunSetup(const OperationRunner& runOperation = {});
