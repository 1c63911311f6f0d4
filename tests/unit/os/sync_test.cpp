// Named mutexes, within one process and across processes (the single-
// instance lock of setup: one process holds it, another tests it).
#include "os/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "os/clock.h"
#include "os/process.h"
#include "os/system.h"
#include "support/test_machine.h"

namespace {

std::string UniqueName(const char* prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(prefix) + "vorda_test_" + info->name() + "_" +
         std::to_string(os::CurrentProcessId());
}

bool WaitUntil(bool (*done)(const std::string&), const std::string& name, bool wanted) {
  for (std::uint32_t start = os::TickCount(); os::TickCount() - start < 20000; os::Sleep(20))
    if (done(name) == wanted) return true;
  return false;
}

bool Exists(const std::string& name) { return os::NamedMutex::Exists(name); }

TEST(NamedMutex, ExistsWhileAHandleIsOpen) {
  std::string name = UniqueName("");
  EXPECT_FALSE(os::NamedMutex::Exists(name));
  os::NamedMutex missing;
  EXPECT_EQ(os::NamedMutex::Open(name, &missing), os::kErrorFileNotFound);

  os::NamedMutex first, second;
  bool existed = true;
  ASSERT_EQ(os::NamedMutex::Create(name, false, &first, &existed), os::kOk);
  EXPECT_FALSE(existed);
  ASSERT_EQ(os::NamedMutex::Create(name, false, &second, &existed), os::kOk);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(os::NamedMutex::Exists(name));
  EXPECT_FALSE(os::NamedMutex::Exists(name + "_other"));
  EXPECT_FALSE(os::NamedMutex::Exists("Vorda_Test_" + name.substr(11)));  // names keep their case
  first.Close();
  EXPECT_TRUE(os::NamedMutex::Exists(name));
  second.Close();
  EXPECT_FALSE(os::NamedMutex::Exists(name));
}

TEST(NamedMutex, OwnershipNestsAndReleaseNeedsAnOwner) {
  std::string name = UniqueName("");
  os::NamedMutex mutex;
  bool existed = true;
  ASSERT_EQ(os::NamedMutex::Create(name, true, &mutex, &existed), os::kOk);
  EXPECT_FALSE(existed);
  EXPECT_EQ(mutex.Wait(0), os::kOk);  // the owner takes it again
  EXPECT_EQ(mutex.Release(), os::kOk);
  EXPECT_EQ(mutex.Release(), os::kOk);
  EXPECT_EQ(mutex.Release(), os::kErrorNotOwner);
}

// Another process holds the lock: this one sees it without taking it, cannot
// own it, and gets it once that process has ended (abandoned, not released).
TEST(NamedMutex, HeldByAnotherProcessUntilItEnds) {
  for (const char* prefix : {"Global\\", ""}) {
    std::string name = UniqueName(prefix);
    os::Process holder;
    std::string line = "\"" + vtest::ToolProgram("vordahost") + "\" mutex hold " + name + " 60";
    ASSERT_EQ(os::Process::Start(line, os::StartOptions{}, &holder), os::kOk);
    ASSERT_TRUE(WaitUntil(Exists, name, true)) << name;
    os::NamedMutex mutex;
    bool existed = false;
    ASSERT_EQ(os::NamedMutex::Create(name, true, &mutex, &existed), os::kOk);
    EXPECT_TRUE(existed);
    // Owned by the holder once it says "held"; give it the time to take it.
    os::Error waited = os::kOk;
    for (int i = 0; i < 100 && (waited = mutex.Wait(0)) == os::kOk; ++i) {
      mutex.Release();
      os::Sleep(20);
    }
    EXPECT_EQ(waited, os::kErrorWaitTimeout);
    ASSERT_EQ(holder.Terminate(9), os::kOk);
    ASSERT_EQ(holder.Wait(10000), os::kOk);
    EXPECT_EQ(mutex.Wait(10000), os::kOk);
    EXPECT_EQ(mutex.Release(), os::kOk);
    mutex.Close();
    EXPECT_TRUE(WaitUntil(Exists, name, false)) << name;
  }
}

// The instance check of setup: a child that created the lock and ended
// leaves nothing behind.
TEST(NamedMutex, LockOfAnEndedProcessIsGone) {
  std::string name = UniqueName("Global\\");
  os::Process child;
  std::string line = "\"" + vtest::TestProgram("os_test_child") + "\" hold-mutex " + name + " 300";
  ASSERT_EQ(os::Process::Start(line, os::StartOptions{}, &child), os::kOk);
  ASSERT_EQ(child.Wait(20000), os::kOk);
  std::uint32_t code = 1;
  ASSERT_EQ(child.GetExitCode(&code), os::kOk);
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(os::NamedMutex::Exists(name));
  os::NamedMutex mutex;
  bool existed = true;
  ASSERT_EQ(os::NamedMutex::Create(name, true, &mutex, &existed), os::kOk);
  EXPECT_FALSE(existed);
}

// Named events: one program pulses, the threads that wait in another wake.
TEST(NamedEvent, APulseReleasesTheWaitingThreadsOnly) {
  for (const char* prefix : {"Global\\", ""}) {
    const std::string name = UniqueName(prefix) + "_event";
    os::NamedEvent missing;
    EXPECT_EQ(os::NamedEvent::Open(name, &missing), os::kErrorFileNotFound);
    os::NamedEvent waited, signaller;
    bool existed = true;
    ASSERT_EQ(os::NamedEvent::Create(name, &waited, &existed), os::kOk);
    EXPECT_FALSE(existed);
    ASSERT_EQ(os::NamedEvent::Open(name, &signaller), os::kOk);
    // Nobody waits: the pulse leaves nothing behind.
    EXPECT_EQ(signaller.Pulse(), os::kOk);
    EXPECT_EQ(waited.Wait(50), os::kErrorWaitTimeout);
    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken = waited.Wait(20000) == os::kOk; });
    // Pulse until the thread has been waiting at the moment of one.
    for (int i = 0; i < 500 && !woken; ++i) {
      os::Sleep(10);
      EXPECT_EQ(signaller.Pulse(), os::kOk);
    }
    waiter.join();
    EXPECT_TRUE(woken);
    waited.Close();
    signaller.Close();
    EXPECT_EQ(os::NamedEvent::Open(name, &missing),
              os::kErrorFileNotFound);  // gone with its handles
  }
}

// The foreground signal: another program opens the event for signalling and
// sets it; it stays set for every wait, of a thread waiting already and of
// one that comes later, until it is reset; a new event of the same name
// starts unset.
TEST(NamedEvent, ASetEventStaysSignalledUntilReset) {
  const std::string name = UniqueName("Global\\") + "_set";
  os::NamedEvent waited, signaller;
  ASSERT_EQ(os::NamedEvent::Create(name, &waited, nullptr), os::kOk);
  ASSERT_EQ(os::NamedEvent::Open(name, &signaller), os::kOk);
  EXPECT_EQ(waited.Wait(20), os::kErrorWaitTimeout);
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken = waited.Wait(20000) == os::kOk; });
  os::Sleep(30);
  EXPECT_EQ(signaller.Set(), os::kOk);
  waiter.join();
  EXPECT_TRUE(woken);
  EXPECT_EQ(waited.Wait(0), os::kOk);
  EXPECT_EQ(waited.Wait(10), os::kOk);
  EXPECT_EQ(signaller.Reset(), os::kOk);
  EXPECT_EQ(waited.Wait(20), os::kErrorWaitTimeout);
  EXPECT_EQ(signaller.Set(), os::kOk);
  waited.Close();
  signaller.Close();
  ASSERT_EQ(os::NamedEvent::Create(name, &waited, nullptr), os::kOk);
  EXPECT_EQ(waited.Wait(20), os::kErrorWaitTimeout);
}

}  // namespace
