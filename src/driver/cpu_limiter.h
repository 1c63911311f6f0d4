// The CPU limiter: a thread of its own that throttles the main thread to a
// share of one processor by suspending it after every 60 ms window in which
// it ran beyond its share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "os/thread.h"

class CpuLimiter {
 public:
  ~CpuLimiter();
  // Starts limiting the calling thread to `percent` of the time.
  bool Start(std::uint32_t percent);
  // Sets the stop flag and waits at most 1,500 ms for the limiter to end.
  void Stop();

  // One window's decision: how long to suspend, in milliseconds, given the
  // main thread's CPU time and the real time of the window (100-ns units)
  // and the carry (how much longer than asked the previous pause lasted).
  // Exposed for the tests.
  static std::uint32_t PauseMilliseconds(std::uint64_t cpu, std::uint64_t window,
                                         std::uint32_t percent, std::int64_t carry);

 private:
  void Limit();

  os::Thread m_main;
  std::uint32_t m_dwPercent = 30;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_bEnded = false;
};
