// Where the update engine gets the files the setup folder lacks: in a run
// the run-wide downloader (the current server, retries, moving on to the
// next server, every file verified); the unit tests of the engine's logic
// serve them from a folder. The operations are those of the retrieval layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class Downloader;

class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // Fetches `remoteName` into `localPath`, verified in `mode` when `verify`
  // is set; `maxTries` attempts at most. 0 or an error code.
  virtual std::uint32_t GetFileWithRetry(std::string_view localPath, std::string_view remoteName,
                                         std::uint32_t expectedSize, bool verify, int mode,
                                         std::uint32_t maxTries) = 0;
  // Fetches only when the server's stamp differs from the local file's time.
  virtual std::uint32_t GetNewerStampedFile(std::string_view localPath, std::string_view remoteName,
                                            int mode, const char* commentPrefix,
                                            std::uint32_t maxTries) = 0;
  // Fetches only when the local file lacks the size or the signature.
  virtual std::uint32_t GetNewerSizedFile(std::string_view localPath, std::string_view remoteName,
                                          std::uint32_t expectedSize,
                                          const std::uint8_t* expectedSignature, int mode,
                                          std::uint32_t maxTries) = 0;
  // Whether the server answered the last request with status 404.
  virtual bool LastAnswerWasNotFound() const = 0;
  // A mark of the servers' failures so far, and the servers taken out after
  // it given back: the failures of a file the engine does without, or has
  // replaced by another, must not cost the run its servers.
  virtual std::size_t FailureMark() const { return 0; }
  virtual void GiveBackServersSince(std::size_t /*mark*/) {}
};

// A downloader as a source (links the network layer): the run's own, and
// any other (tests).
UpdateSource& DownloaderSource();
std::unique_ptr<UpdateSource> SourceOverDownloader(Downloader& downloader);
