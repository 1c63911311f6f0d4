// Where UpdatePackage gets the package files the setup folder lacks. In a
// run that is the run-wide downloader (the current server, retries, moving
// on to the next server); the unit tests of the engine's logic fetch from a
// folder.
#pragma once

#include <cstdint>
#include <string_view>

class PackageFetcher {
 public:
  virtual ~PackageFetcher() = default;
  // Fetches `remoteName` into `localPath`, verified in `mode` when `verify`
  // is set; `maxTries` attempts at most. 0 or an error code.
  virtual std::uint32_t GetFileWithRetry(std::string_view localPath, std::string_view remoteName,
                                         std::uint32_t expectedSize, bool verify, int mode,
                                         std::uint32_t maxTries) = 0;
  // Whether the server answered the last request with status 404.
  virtual bool LastAnswerWasNotFound() const = 0;
};

// The run's downloader as a fetcher (links the network layer).
PackageFetcher& DownloaderFetcher();
