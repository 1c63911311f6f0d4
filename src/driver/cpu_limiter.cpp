/*
 * Slows one thread down by measuring it from another and suspending it in between. Start must be
 * called on the thread to be limited; it opens that thread and launches the loop, which samples a
 * window, computes a pause and carries the pause's timing error into the next round. Stop raises a
 * flag that the loop polls and waits on a condition variable for its end.
 */
#include "driver/cpu_limiter.h"

#include <chrono>

#include "os/clock.h"

// Destroying a std::thread that is still joinable terminates the process, so Stop has to join or
// detach it first.
CpuLimiter::~CpuLimiter() { Stop(); }

bool CpuLimiter::Start(std::uint32_t percent) {
  if (m_thread.joinable() || !os::HasHighResolutionCounter()) return false;
  if (os::Thread::OpenCurrent(&m_main) != os::kOk) return false;
  // PauseMilliseconds divides by the percentage, so zero becomes 1.
  m_dwPercent = percent == 0 ? 1 : percent;
  m_bStop = false;
  m_bEnded = false;
  m_thread = std::thread([this] {
    try {
      Limit();
    } catch (...) {
      // The limiter only ever slows the run down; its failure must not end it.
    }
    std::lock_guard lock(m_mutex);
    m_bEnded = true;
    m_ended.notify_all();
  });
  return true;
}

void CpuLimiter::Stop() {
  if (!m_thread.joinable()) return;
  m_bStop = true;
  std::unique_lock lock(m_mutex);
  bool ended = m_ended.wait_for(lock, std::chrono::milliseconds(1500), [this] { return m_bEnded; });
  lock.unlock();
  if (ended)
    m_thread.join();
  else
    m_thread.detach();
}

// With 60 ms of CPU time in a 60 ms window and a limit of 30, the pause is 140 ms: 60 of 200 ms is
// 30 percent. A carry of 20 ms shortens it to 120.
std::uint32_t CpuLimiter::PauseMilliseconds(std::uint64_t cpu, std::uint64_t window,
                                            std::uint32_t percent, std::int64_t carry) {
  if (window == 0) return 0;
  double load = static_cast<double>(cpu) / static_cast<double>(window);
  if (load > 1) load = 1;
  double over = load * 100 / percent;
  double pause = over > 1 ? (over - 1) * static_cast<double>(window) : 0;
  // A pause that ran long leaves the thread less time already: the next
  // pause is that much shorter (and a short one makes the next longer).
  pause -= static_cast<double>(carry);
  if (pause < 0) pause = 0;
  auto milliseconds = static_cast<std::uint32_t>(pause / 10000);
  // Rounds up to a multiple of 10: 141 becomes 150.
  if (milliseconds % 10) milliseconds += 10 - milliseconds % 10;
  return milliseconds;
}

void CpuLimiter::Limit() {
  std::uint32_t oldAffinity = 0;
  bool bound = os::Thread::SetCurrentAffinity(1, &oldAffinity) == os::kOk;
  int oldPriority = os::Thread::CurrentPriority();
  os::Thread::SetCurrentPriority(os::kThreadPriorityTimeCritical);

  // What one look at the thread's times costs, so it is not counted as load.
  std::uint64_t probe = 0, before = os::PreciseTime100ns();
  m_main.CpuTime(&probe);
  std::uint64_t overhead = os::PreciseTime100ns() - before;

  std::int64_t carry = 0;
  while (!m_bStop && m_main.Wait(0) != os::kOk) {
    std::uint64_t cpu0 = 0, cpu1 = 0;
    if (m_main.CpuTime(&cpu0) != os::kOk) break;
    std::uint64_t start = os::PreciseTime100ns();
    os::Sleep(60);
    std::uint64_t window = os::PreciseTime100ns() - start;
    if (m_main.CpuTime(&cpu1) != os::kOk) break;
    std::uint64_t cpu = cpu1 - cpu0;
    if (cpu > overhead) cpu -= overhead;
    std::uint32_t milliseconds = PauseMilliseconds(cpu, window, m_dwPercent, carry);
    if (milliseconds > 0 && !m_bStop) {
      m_main.Suspend();
      std::uint64_t pauseStart = os::PreciseTime100ns();
      os::Sleep(milliseconds);
      // Measured before the thread resumes, so its own work does not count as oversleeping.
      std::uint64_t slept = os::PreciseTime100ns() - pauseStart;
      m_main.Resume();
      carry = static_cast<std::int64_t>(slept) - static_cast<std::int64_t>(milliseconds) * 10000;
    } else {
      carry = 0;
    }
  }

  if (bound) os::Thread::SetCurrentAffinity(oldAffinity, nullptr);
  os::Thread::SetCurrentPriority(oldPriority);
}
