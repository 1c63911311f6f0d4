#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver/cpu_limiter.h"
#include "os/clock.h"
#include "os/thread.h"

namespace {

struct PauseCase {
  std::uint64_t cpu, window;
  std::uint32_t percent;
  std::int64_t carry;
  std::uint32_t milliseconds;
};

class PauseCases : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseCases, SuspendsForWhatRanBeyondTheShare) {
  const PauseCase& c = GetParam();
  EXPECT_EQ(CpuLimiter::PauseMilliseconds(c.cpu, c.window, c.percent, c.carry), c.milliseconds);
}

// Windows of 60 ms in 100-ns units.
INSTANTIATE_TEST_SUITE_P(
    Cases, PauseCases,
    ::testing::Values(
        // Within its share: no pause.
        PauseCase{200000, 600000, 50, 0, 0},
        // All of a window at 50 %: as long again (60 ms).
        PauseCase{600000, 600000, 50, 0, 60},
        // 45 ms of 60 at 50 %: 0.75 / 0.5 - 1 = 0.5 of the window, 30 ms.
        PauseCase{450000, 600000, 50, 0, 30},
        // Rounded up to a multiple of 10 ms: 0.8 / 0.5 - 1 = 0.6 -> 36 ms -> 40.
        PauseCase{480000, 600000, 50, 0, 40},
        // More CPU than real time counts as all of it.
        PauseCase{900000, 600000, 30, 0, 140},
        // The previous pause ran 20 ms long: this one is that much shorter.
        PauseCase{600000, 600000, 50, 200000, 40},
        // ... and never below zero.
        PauseCase{300000, 600000, 50, 500000, 0}));

TEST(CpuLimiter, ThrottlesABusyThread) {
  // A busy thread limited to 20 % of the time gets clearly less than all of it.
  std::uint64_t cpu = 0, wall = 0;
  std::atomic<bool> started{false};
  std::thread busy([&] {
    CpuLimiter limiter;
    ASSERT_TRUE(limiter.Start(20));
    started = true;
    os::Thread self;
    ASSERT_EQ(os::Thread::OpenCurrent(&self), os::kOk);
    std::uint64_t cpu0 = 0;
    self.CpuTime(&cpu0);
    std::uint64_t start = os::PreciseTime100ns();
    while (os::PreciseTime100ns() - start < 12000000) {
    }  // 1.2 s of work
    wall = os::PreciseTime100ns() - start;
    std::uint64_t cpu1 = 0;
    self.CpuTime(&cpu1);
    cpu = cpu1 - cpu0;
    limiter.Stop();
  });
  busy.join();
  ASSERT_TRUE(started);
  ASSERT_GT(wall, 0u);
  EXPECT_LT(static_cast<double>(cpu) / static_cast<double>(wall), 0.75);
}

TEST(CpuLimiter, StopEndsTheLimiterAtOnce) {
  CpuLimiter limiter;
  ASSERT_TRUE(limiter.Start(50));
  std::uint64_t start = os::PreciseTime100ns();
  limiter.Stop();
  EXPECT_LT(os::PreciseTime100ns() - start, 15000000u);  // within its 1.5 s bound
}

}  // namespace
