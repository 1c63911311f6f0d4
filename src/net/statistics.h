// The reports that end a run over the Internet: the statistics report to the
// current server's statistics URL and, after much traffic, the compressed
// tail of the log to its log URL. Both only log their outcome.
#pragma once

#include <cstdint>

// What the update engine did in this run.
struct UpdateOutcome {
  std::uint32_t updatedParts = 0;  // part mask of the parts updated
  std::uint32_t fullParts = 0;     // part mask of the parts fetched as full packages
};

// Posts the report of a run that ended with `result` (its final code, 0
// already replaced) when the run qualifies; a 204 answer clears the
// first-install mark of setup.ini.
void SendStatistics(std::uint32_t result, const UpdateOutcome& outcome);
// Posts the log tail when the server has a log URL and the run fetched more
// than 9 MiB over HTTP.
void UploadLogTail();
