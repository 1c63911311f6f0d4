// One run of "vordamirror sync": brings the mirror folder in step with the
// upstream server. The order keeps the mirror whole for the clients that
// read it meanwhile: packages under new names first (no description names
// them yet), replacements and the additional files next, then the part
// descriptions, the server definitions and, last, the product description
// that names them all; and only when every file it names is in the mirror
// and verified. What no description names any more stays for the grace
// period, for clients in the middle of an update.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "upstream.h"

namespace vordamirror {

struct SyncOptions {
  std::string upstream;  // "http://host[:port]/path"
  std::string folder;
  RetryPolicy retry;
  std::uint32_t keepDays = 3;  // how long a file nobody names stays
  bool progress = false;       // a progress line (on a terminal)
  bool verbose = false;        // a line for every file fetched or removed
};

// Exit statuses a scheduler can act on.
inline constexpr int kSyncInStep = 0;  // the mirror serves the upstream's current files
inline constexpr int kSyncUpstreamFault =
    1;  // the upstream could not be reached or failed: try again later
inline constexpr int kSyncCommandLine = 2;
inline constexpr int kSyncRejected = 3;    // a file did not verify and was kept out: look at it
inline constexpr int kSyncLocalFault = 4;  // the mirror folder could not be written

struct SyncSummary {
  std::uint32_t fetchedFiles = 0, keptFiles = 0, removedFiles = 0, waitingFiles = 0;
  std::uint64_t fetchedBytes = 0, keptBytes = 0, removedBytes = 0;
  bool committed = false;  // the new descriptions are in place
  std::vector<std::string> problems;
  int status = kSyncInStep;
};

SyncSummary Sync(const SyncOptions& options, const std::function<void(std::uint32_t)>& pause);

}  // namespace vordamirror
