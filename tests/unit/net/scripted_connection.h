// A connection whose peer is a script: what each receive delivers, idle
// seconds, errors and the close; everything sent is kept. For the tests of
// the protocol code, which need exact splits of a response that no real
// server produces on demand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/http_connection.h"
#include "settings/progress.h"

namespace vtest {

class ScriptedConnection final : public HttpConnection {
 public:
  struct Step {
    enum Kind { kData, kIdle, kError } kind = kData;
    std::string data;
    std::uint32_t error = 0;
  };

  ScriptedConnection& Data(std::string data) { return Add({Step::kData, std::move(data), 0}); }
  // The bytes, one receive each.
  ScriptedConnection& Bytewise(const std::string& data) {
    for (char c : data) Data(std::string(1, c));
    return *this;
  }
  ScriptedConnection& Idle(int seconds = 1) {
    for (int i = 0; i < seconds; ++i) Add({Step::kIdle, {}, 0});
    return *this;
  }
  ScriptedConnection& Fail(std::uint32_t error) { return Add({Step::kError, {}, error}); }

  std::uint32_t WaitWritable(std::uint32_t, bool* ready) override {
    *ready = true;
    return 0;
  }
  std::uint32_t WaitReadable(std::uint32_t, bool* ready) override {
    *ready = !(m_next < m_steps.size() && m_steps[m_next].kind == Step::kIdle);
    if (!*ready) ++m_next;
    return 0;
  }
  std::uint32_t Send(const void* data, std::uint32_t count, std::uint32_t* sent) override {
    m_sent.append(static_cast<const char*>(data), count);
    *sent = count;
    return 0;
  }
  // After the script the peer has closed: 0 bytes.
  std::uint32_t Receive(void* buffer, std::uint32_t count, std::uint32_t* received) override {
    *received = 0;
    if (m_next >= m_steps.size()) return 0;
    Step& step = m_steps[m_next];
    if (step.kind == Step::kError) {
      ++m_next;
      return step.error;
    }
    std::uint32_t n = static_cast<std::uint32_t>(step.data.size()) < count
                          ? static_cast<std::uint32_t>(step.data.size())
                          : count;
    step.data.copy(static_cast<char*>(buffer), n);
    step.data.erase(0, n);
    if (step.data.empty()) ++m_next;
    *received = n;
    return 0;
  }

  std::uint32_t ReceiveNow(void* buffer, std::uint32_t count, std::uint32_t* received,
                           bool* ready) override {
    // Nothing there yet takes no time: the idle second stays for the wait.
    *received = 0;
    *ready = !(m_next < m_steps.size() && m_steps[m_next].kind == Step::kIdle);
    return *ready ? Receive(buffer, count, received) : 0;
  }

  const std::string& Sent() const { return m_sent; }

 private:
  ScriptedConnection& Add(Step step) {
    m_steps.push_back(std::move(step));
    return *this;
  }
  std::vector<Step> m_steps;
  std::size_t m_next = 0;
  std::string m_sent;
};

// A sink that keeps every event and cancels at the n-th event of a kind.
class RecordingSink final : public ProgressSink {
 public:
  struct Event {
    std::uint32_t event, value;
    std::string text;
  };
  std::int32_t OnProgressEvent(std::uint32_t event, std::uint32_t value,
                               const char* text) override {
    m_events.push_back({event, value, text ? text : ""});
    if (event == m_cancelEvent && ++m_seen == m_cancelAt) return -1;
    return 0;
  }
  void CancelAt(std::uint32_t event, int occurrence = 1) {
    m_cancelEvent = event;
    m_cancelAt = occurrence;
  }
  const std::vector<Event>& Events() const { return m_events; }
  int Count(std::uint32_t event) const {
    int n = 0;
    for (const Event& e : m_events) n += e.event == event;
    return n;
  }

 private:
  std::vector<Event> m_events;
  std::uint32_t m_cancelEvent = 0xFFFFFFFF;
  int m_cancelAt = 0;
  int m_seen = 0;
};

}  // namespace vtest
