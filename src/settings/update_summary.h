// The update summary: the runs of one automatic update collect in section
// "UpdateSummary" of setup.ini what was wanted, what came from where, how
// long it took and the last error; the closing run turns that into
// "summary.txt" for the summary page and clears the section.
#pragma once

#include <cstdint>
#include <string>

// What a run tells the summary beyond the settings record.
struct SummaryRunFacts {
  std::uint32_t requestedParts = 0;  // the part mask the update engine was asked for
  std::uint32_t serverCount = 0;     // servers defined, all kinds together
  std::uint32_t filesOk = 0;         // this run's accepted transfers
  std::uint32_t bytesOk = 0;
  std::uint32_t millisecondsOk = 0;
  bool mirrorServer = false;      // the current server is of the mirror kind
  std::int32_t proxyAccess = -1;  // the HTTP client's access type
};

// The run's entry: the text of an error, or, after success, the wanted parts
// and the transfers over the Internet added to the stored ones; after a run
// that staged a new setup (0x20000010), its transfers alone.
void WriteSummary(std::uint32_t result, const SummaryRunFacts& facts);

// The closing run: writes "summary.txt" in the setup folder from the start
// values (of the exchange file when the command line named one) and the
// section, then deletes the section and the exchange file. `nowTicks` is the
// tick count the total time is measured to.
void CloseSummary(std::uint32_t nowTicks);
void CloseSummary();

// Elapsed seconds as the summary shows them: "h:mm:ss" from an hour on,
// "m:ss" from a minute on, else "s s".
std::string FormatSummaryDuration(std::uint32_t seconds);
