// File retrieval for the update engine: a file asked for by its name
// relative to the server root comes from whichever server is current,
// verified, moving to the next server after a failure. The run-wide
// Downloader owns the HTTP client and the server definitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/server_definitions.h"
#include "net/zuzaza.h"

class ProgressSink;

// Expected size "unknown".
inline constexpr std::uint32_t kSizeUnknown = 0xFFFFFFFF;

// The run-wide counters of accepted files and of retries.
struct RetrievalCounters {
  std::uint32_t filesOk = 0;
  std::uint32_t bytesOk = 0;
  std::uint32_t millisecondsOk = 0;
  std::uint32_t retriesTotal = 0;
  std::uint32_t retriedFiles = 0;
};

class Downloader {
 public:
  explicit Downloader(ProgressSink& sink);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  Zuzaza& Http() { return m_http; }
  ServerDefinitions& Servers() { return m_servers; }
  const ServerDefinitions& Servers() const { return m_servers; }
  ProxySettingsStore& ProxyStore() { return m_proxyStore; }
  // The run-wide counters (kept in the settings record's transfer counters).
  RetrievalCounters Counters() const;

  // All return 0 or an error code. `mode` is a verification mode of
  // DSA_FileVerify; `maxTries` 0 means unlimited; an expected size of 0 or
  // kSizeUnknown means unknown.
  std::uint32_t GetFileWithRetry(std::string_view localPath, std::string_view remoteName,
                                 std::uint32_t expectedSize, bool verify, int mode,
                                 std::uint32_t maxTries);
  // Fetches only when the server's stamp differs from the local file's time.
  std::uint32_t GetNewerStampedFile(std::string_view localPath, std::string_view remoteName, int mode,
                                    const char* commentPrefix, std::uint32_t maxTries);
  // Fetches only when the local file lacks the expected size or signature
  // (`expectedSignature`: 40 bytes for mode 2, 16 digest bytes for mode 3
  // and 0; may be null).
  std::uint32_t GetNewerSizedFile(std::string_view localPath, std::string_view remoteName,
                                  std::uint32_t expectedSize, const std::uint8_t* expectedSignature,
                                  int mode, std::uint32_t maxTries);

  // A mark of the servers' invalidations so far, and the servers taken out
  // after it given back: for a file the caller does without, or has
  // replaced by another. A server that fell silent stays out.
  std::size_t FailureMark() const { return m_servers.InvalidationMark(); }
  void GiveBackServersSince(std::size_t mark) { m_servers.GiveBackSince(mark); }

  // The pauses between attempts go through here (milliseconds); tests
  // record them instead of waiting.
  void SetPause(std::function<void(std::uint32_t milliseconds)> pause) {
    m_pause = std::move(pause);
  }

 private:
  // The current server's kind and name, to tell which server gave a stamp.
  std::string CurrentServerKey() const;
  void AddAccepted(const TransferCount& file);
  // After a failed fetch: the current server invalidated, or excluded for
  // the run when it fell silent or too slow.
  void TakeOutCurrent(std::uint32_t result);
  // What a fetch from an excluded current server answers: the failure that
  // excluded it.
  std::uint32_t ExcludedResult() const;

  ProgressSink& m_sink;
  std::uint32_t m_dwRetryPauseUnit = 1;
  std::uint32_t m_dwLimit404 = 3;
  Zuzaza m_http;
  ServerDefinitions m_servers;
  ZuzazaProxyStore m_proxyStore;
  std::function<void(std::uint32_t)> m_pause;
  std::uint32_t m_dwExcludedResult = 0;
};

// The one downloader of the run, built on first use with the run-wide
// progress sink. Its HTTP client is where the settings record loads and
// saves the proxy settings, and what the message texts tell of the last
// request and the servers.
Downloader& TheDownloader();
