/*
 * Downloads one named file into memory and retries failures that another try might cure. Fetch
 * builds the URL and loops over FetchOnce, which opens a new connection for each request, sends a
 * GET and lets the exchange pour the answer into a size-capped MemoryBody. Fetch then sorts the
 * outcome into a FetchStatus, runs the caller's check on a complete body, and either returns or
 * pauses and tries again. The body buffer is shared by all attempts, so it is emptied before each
 * one and after each failure.
 */
#include "upstream.h"

#include <memory>

#include "build_info/build_info.h"
#include "net/http_connection.h"
#include "net/http_exchange.h"
#include "net/http_request.h"
#include "net/net_results.h"
#include "net/url_split.h"
#include "net/zuzaza.h"
#include "os/clock.h"

namespace vordamirror {
namespace {

constexpr std::uint32_t kMaxPause = 60;
constexpr std::uint32_t kBodyTooLarge = 0xE0000001;  // the writer's own refusal

class MemoryBody final : public BodyWriter {
 public:
  MemoryBody(Bytes* body, std::uint32_t limit) : m_body(body), m_limit(limit) {}
  std::uint32_t Write(const void* data, std::uint32_t count) override {
    // The test comes before the insert, so a piece that would cross the limit is refused whole:
    // with a limit of 64 and 60 bytes held, 4 more fit and 5 do not.
    if (m_body->size() + count > m_limit) return kBodyTooLarge;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m_body->insert(m_body->end(), bytes, bytes + count);
    return 0;
  }

 private:
  Bytes* m_body;
  std::uint32_t m_limit;
};

// Tells the tool's progress of the bytes as they come; never cancels.
class ProgressBytes final : public ProgressSink {
 public:
  explicit ProgressBytes(const std::function<void(std::uint32_t)>& progress)
      : m_progress(progress) {}
  std::int32_t OnProgressEvent(std::uint32_t event, std::uint32_t value, const char*) override {
    if (event == kProgressTotalAdvance && value != 0 && m_progress) m_progress(value);
    return 0;
  }

 private:
  // Held by reference: the function must outlive the sink, as Upstream's own m_progress does in
  // FetchOnce.
  const std::function<void(std::uint32_t)>& m_progress;
};

// 408 (request timeout) and 429 (too many requests) are 4xx answers that can pass with time, so
// they are retried like a 5xx.
bool IsServerFault(std::uint32_t status) { return status >= 500 || status == 408 || status == 429; }

// The meaning of `status` depends on the outcome: an error number or an HTTP status.
std::string StatusText(std::uint32_t outcome, std::uint32_t status) {
  switch (outcome) {
    case kOutcomeConnectFailed:
      return "no connection (error " + std::to_string(status) + ")";
    case kOutcomeTransferFailed:
      return status ? "the transfer broke off (error " + std::to_string(status) + ")"
                    : "the connection ended before an answer";
    case kOutcomeHttpStatus:
      return status ? "HTTP status " + std::to_string(status) : "an answer that is no HTTP";
    default:
      return "error " + std::to_string(status);
  }
}

}  // namespace

std::string UserAgent() {
  return std::string("vordamirror/") + kBuildVersionText + " (" + kEditionCode + ")";
}

Upstream::Upstream(std::string base, RetryPolicy policy,
                   std::function<void(std::uint32_t)> progress)
    : m_base(std::move(base)),
      m_policy(policy),
      m_progress(std::move(progress)),
      m_pause([](std::uint32_t seconds) { os::Sleep(seconds * 1000); }) {}

std::uint32_t Upstream::FetchOnce(const std::string& url, std::uint32_t limit, Bytes* body,
                                  std::uint32_t* status) {
  body->clear();
  *status = 0;
  if (os::Error error = m_sockets.Start()) {
    *status = error;
    return kOutcomeLibraryFailed;
  }
  UrlSplit split = ParseUrl(url, kAccessDirect, "", 0);
  std::unique_ptr<HttpConnection> connection;
  if (std::uint32_t error = WinsockTcpConnect(split.connectHost, split.connectPort, &connection)) {
    *status = error;
    return kOutcomeConnectFailed;
  }
  ProgressBytes sink(m_progress);
  HttpExchange exchange(*connection, sink, m_policy.silenceLimit);
  if (std::uint32_t error =
          exchange.SendAll(BuildGetRequest(split.requestPath, split.hostText, UserAgent(), ""))) {
    *status = error;
    return kOutcomeTransferFailed;
  }
  MemoryBody writer(body, limit);
  return exchange.ReadResponse(&writer, status);
}

FetchResult Upstream::Fetch(const std::string& name, std::uint32_t expectedSize,
                            std::uint32_t limit,
                            const std::function<std::string(const Bytes&)>& accept, Bytes* body) {
  const std::string url = m_base + "/" + name;
  // A known size replaces the caller's limit. For 1000 expected bytes, a longer body hits the cap
  // and ends the fetch as kTooLarge, while one of 999 is kRejected and tried again.
  if (expectedSize != 0) limit = expectedSize;
  FetchResult result;
  std::uint32_t pause = m_policy.pauseSeconds;
  for (result.attempts = 1;; ++result.attempts) {
    std::uint32_t status = 0;
    const std::uint32_t outcome = FetchOnce(url, limit, body, &status);
    result.httpStatus = status;
    bool again = true;
    if (outcome == kOutcomeOk) {
      if (expectedSize != 0 && body->size() != expectedSize) {
        result.status = FetchStatus::kRejected;
        result.detail =
            std::to_string(body->size()) + " bytes instead of " + std::to_string(expectedSize);
      } else if (std::string refused = accept ? accept(*body) : std::string(); !refused.empty()) {
        result.status = FetchStatus::kRejected;
        result.detail = refused;
      } else {
        result.status = FetchStatus::kOk;
        result.detail.clear();
        return result;
      }
    } else if (outcome == kOutcomeLibraryFailed && status == kBodyTooLarge) {
      result.status = FetchStatus::kTooLarge;
      result.detail = "more than " + std::to_string(limit) + " bytes";
      again = false;
    } else if (outcome == kOutcomeHttpStatus && status == 404) {
      result.status = FetchStatus::kNotFound;
      result.detail = "HTTP status 404";
      // Status 0 stands for an answer that is no HTTP; it is left to the retrying branch.
      again = false;
    } else if (outcome == kOutcomeHttpStatus && status != 0 && !IsServerFault(status)) {
      result.status = FetchStatus::kRefused;
      result.detail = StatusText(outcome, status);
      again = false;
    } else {
      result.status = FetchStatus::kServerFault;
      result.detail = StatusText(outcome, status);
    }
    // The caller never receives refused or partial bytes.
    body->clear();
    // Tested after the attempt, so a policy of 0 attempts still makes one request.
    if (!again || result.attempts >= m_policy.attempts) return result;
    if (pause) m_pause(pause);
    // With the default policy the pauses are 5, 10, 20 and 40 seconds. A pause of 0 stays 0 and
    // skips m_pause.
    pause = pause * 2 > kMaxPause ? kMaxPause : pause * 2;
  }
}

}  // namespace vordamirror
