// The thread facilities of the CPU limiter: another thread suspends and
// resumes a busy thread, reads its CPU time, and the limiter's own thread
// moves to the first processor at time-critical priority and back.
#include "os/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/clock.h"

namespace {

// A thread that counts as fast as it can until told to stop.
class Busy {
 public:
  Busy() : m_thread([this] { Run(); }) {
    while (!m_ready) os::Sleep(1);
  }
  ~Busy() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  const os::Thread& Handle() const { return m_handle; }
  std::uint64_t Count() const { return m_count.load(); }
  // Whether the count moves within a while.
  bool Moves() const {
    std::uint64_t before = Count();
    os::Sleep(60);
    return Count() != before;
  }
  void Stop() {
    m_stop = true;
    m_thread.join();
  }

 private:
  void Run() {
    os::Thread::OpenCurrent(&m_handle);
    m_ready = true;
    while (!m_stop) m_count.fetch_add(1);
  }
  os::Thread m_handle;
  std::atomic<bool> m_ready{false}, m_stop{false};
  std::atomic<std::uint64_t> m_count{0};
  std::thread m_thread;
};

TEST(Thread, SuspendStopsAThreadUntilResumedAndNests) {
  Busy busy;
  ASSERT_TRUE(busy.Handle().IsOpen());
  EXPECT_TRUE(busy.Moves());
  std::uint32_t previous = 99;
  ASSERT_EQ(busy.Handle().Suspend(&previous), os::kOk);
  EXPECT_EQ(previous, 0u);
  os::Sleep(20);  // the system stops it soon, not at once
  EXPECT_FALSE(busy.Moves());
  ASSERT_EQ(busy.Handle().Suspend(&previous), os::kOk);
  EXPECT_EQ(previous, 1u);
  ASSERT_EQ(busy.Handle().Resume(&previous), os::kOk);
  EXPECT_EQ(previous, 2u);
  EXPECT_FALSE(busy.Moves());
  ASSERT_EQ(busy.Handle().Resume(&previous), os::kOk);
  EXPECT_EQ(previous, 1u);
  EXPECT_TRUE(busy.Moves());
}

TEST(Thread, CpuTimeGrowsOnlyWhileTheThreadRuns) {
  Busy busy;
  std::uint64_t first = 0, second = 0, third = 0;
  ASSERT_EQ(busy.Handle().CpuTime(&first), os::kOk);
  os::Sleep(200);
  ASSERT_EQ(busy.Handle().CpuTime(&second), os::kOk);
  EXPECT_GT(second, first);
  ASSERT_EQ(busy.Handle().Suspend(), os::kOk);
  os::Sleep(20);
  ASSERT_EQ(busy.Handle().CpuTime(&second), os::kOk);
  os::Sleep(200);
  ASSERT_EQ(busy.Handle().CpuTime(&third), os::kOk);
  EXPECT_LT(third - second, 200000u);  // far less than the 200 ms that passed
  ASSERT_EQ(busy.Handle().Resume(), os::kOk);
}

TEST(Thread, WaitEndsWithTheThread) {
  Busy busy;
  EXPECT_EQ(busy.Handle().Wait(20), os::kErrorWaitTimeout);
  busy.Stop();
  EXPECT_EQ(busy.Handle().Wait(5000), os::kOk);
}

TEST(Thread, FirstProcessorAndTimeCriticalPriorityRestore) {
  bool firstAllowed = true;
  std::thread limiter([&firstAllowed] {
    std::uint32_t previous = 0, back = 0;
    // A process kept off the first processor (taskset, a job object) may
    // not go there.
    os::Error error = os::Thread::SetCurrentAffinity(1, &previous);
    if (error == os::kErrorInvalidParameter) {
      firstAllowed = false;
      return;
    }
    ASSERT_EQ(error, os::kOk);
    EXPECT_NE(previous, 0u);
    int priority = os::Thread::CurrentPriority();
    ASSERT_EQ(os::Thread::SetCurrentPriority(os::kThreadPriorityTimeCritical), os::kOk);
    EXPECT_EQ(os::Thread::CurrentPriority(), os::kThreadPriorityTimeCritical);
    ASSERT_EQ(os::Thread::SetCurrentPriority(priority), os::kOk);
    EXPECT_EQ(os::Thread::CurrentPriority(), priority);
    ASSERT_EQ(os::Thread::SetCurrentAffinity(previous, &back), os::kOk);
    EXPECT_EQ(back, 1u);
  });
  limiter.join();
  if (!firstAllowed) GTEST_SKIP() << "this process may not run on the first processor";
}

}  // namespace
