// The statistics report that ends an update over the Internet: a plain text
// of "key=value" lines, each ended by a single LF, posted to the current
// server's statistics URL.
#pragma once

#include <cstdint>
#include <string>

// One part's line: versions and whether this run updated it, and in full.
struct PartReport {
  std::int32_t first = 0;      // the version the line starts with
  std::int32_t available = 0;  // the part's available version
  bool updated = false;
  bool full = false;
};

// Everything the report tells, gathered by the caller.
struct StatisticsFacts {
  std::string hostName = "unknown";
  std::string hostIp = "?.?.?.?";
  bool pro = false;  // component 1 is selected
  PartReport program, setup, news, vps;
  bool firstInstall = false;
  std::int32_t arCookie = 0;
  std::string guid;
  std::int32_t suitableForArPot = -1;  // -1: the product library does not tell
  std::uint32_t osMajor = 0, osMinor = 0, osPlatform = 0, osBuild = 0, osServicePack = 0;
  std::string architecture = "32";  // "IA64", "AMD64" or "32"
  bool serverEdition = false;
  std::uint16_t language = 1033;
  std::string oem;
  std::string serverName;
  std::uint32_t filesOk = 0, bytesOk = 0, millisecondsOk = 0;
  std::uint32_t files = 0, bytes = 0, milliseconds = 0;
  std::uint32_t retriesTotal = 0, retriedFiles = 0, triedServers = 0;
  std::uint32_t postFilesOk = 0, postBytesOk = 0, postMillisecondsOk = 0;
  std::uint32_t postFiles = 0, postBytes = 0, postMilliseconds = 0;
  std::uint32_t submitRejected = 0, submitTime = 0, updatingTime = 0;
  std::uint32_t status = 0;  // the run's final result code
};

std::string BuildStatisticsReport(const StatisticsFacts& facts);

// What decides whether a run reports at all.
struct StatisticsConditions {
  std::uint32_t result = 0;        // the final code (0 already replaced)
  std::uint32_t updatedParts = 0;  // part mask
  std::uint32_t serverKind = 0;
  std::string serverName;
  std::uint32_t downloadSource = 0;
  std::uint32_t httpFiles = 0;  // files fetched over HTTP in this run
  std::uint32_t operation = 0;
};
bool ShouldSendStatistics(const StatisticsConditions& run);
