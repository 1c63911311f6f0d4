// The files through which the product's components hand values to a run of
// setup and take its answers back (the summary's start values, the proxy
// settings). They live in the caller's temporary folder, which for a service
// is the system's, where any user can create files and links: each is made
// anew under a name of its own, never opened where a file already is, and
// its name travels on setup's command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"

// Creates a new, empty file in `folder` under a name no file had before.
os::Error CreateExchangeFile(std::string_view folder, std::string* path);

// What a closing run of the update summary measures against.
struct SummaryStartValues {
  std::uint32_t startTicks = 0;
  std::int32_t setupOld = -1, programOld = -1, vpsOld = -1;
  std::uint32_t lastError = 0;
};
// A new summary exchange file with the start values; removed again when
// they cannot be written.
os::Error WriteSummaryExchangeFile(std::string_view folder, const SummaryStartValues& values,
                                   std::string* path);
