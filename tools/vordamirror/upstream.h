// The upstream server a private mirror copies: one file at a time over the
// program's own HTTP/1.0 socket path, into memory, with a bounded number of
// attempts and a growing pause between them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "os/socket.h"
#include "settings/progress.h"
#include "transfer_bytes.h"

namespace vordamirror {

struct RetryPolicy {
  std::uint32_t attempts = 5;       // per file
  std::uint32_t pauseSeconds = 5;   // before the second attempt; doubles up to 60
  std::uint32_t silenceLimit = 60;  // seconds without a byte that end a transfer
};

// What came of a fetch.
enum class FetchStatus {
  kOk,
  kNotFound,     // 404: the upstream does not serve the file
  kRefused,      // another answer that no repetition changes (4xx)
  kServerFault,  // no connection, a dropped transfer, 5xx: still so after every attempt
  kRejected,     // a whole answer of the wrong size or one that does not verify, every time
  kTooLarge,     // more bytes than the file may have
};

struct FetchResult {
  FetchStatus status = FetchStatus::kOk;
  std::uint32_t httpStatus = 0;  // the last answer's status, or the socket error
  std::uint32_t attempts = 0;
  std::string detail;  // what went wrong, for the log line
};

class Upstream {
 public:
  // `base` is an "http://" URL without the trailing slash; `progress` hears
  // of every piece received (may be empty).
  Upstream(std::string base, RetryPolicy policy, std::function<void(std::uint32_t)> progress);

  // The file at `name` (relative, "/" between folders) into `body`. With
  // `expectedSize` (0: unknown) a body of another size is a failed attempt;
  // `limit` caps a body of unknown size. `accept` checks a complete body
  // (its signature): a body it refuses counts as a failed attempt, and its
  // text ends up in the detail.
  FetchResult Fetch(const std::string& name, std::uint32_t expectedSize, std::uint32_t limit,
                    const std::function<std::string(const Bytes&)>& accept, Bytes* body);

  const std::string& Base() const { return m_base; }
  // The pauses go through here (seconds); the default sleeps.
  void SetPause(std::function<void(std::uint32_t)> pause) { m_pause = std::move(pause); }

 private:
  // One request: a transport outcome of the HTTP exchange.
  std::uint32_t FetchOnce(const std::string& url, std::uint32_t limit, Bytes* body,
                          std::uint32_t* status);

  std::string m_base;
  RetryPolicy m_policy;
  std::function<void(std::uint32_t)> m_progress;
  std::function<void(std::uint32_t)> m_pause;
  os::SocketLibrary m_sockets;
};

// The user agent the mirror tool names itself with.
std::string UserAgent();

}  // namespace vordamirror
