/*
 * Checks when the reboot signal file is created, kept or removed at the end of a run. The outcome
 * depends on the record's reboot flag, the file's age and whether its deletion is already
 * scheduled, so each test sets these up before calling UpdateRebootSignal. The log and the two
 * deferred lists are run-wide, which is why the fixture empties them first.
 */
#include <gtest/gtest.h>

#include "driver/run_end.h"
#include "log/setup_log.h"
#include "os/clock.h"
#include "os/file.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"
#include "winops/deferred.h"

namespace {

class RebootSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder = vtest::ScratchFolder();
    os::CreateDirectory(folder + "\\Setup");
    m_sg.m_strInstallFolder = folder;
    m_sg.m_strOemId = "Sig";
    TheLog().ClearEntries();
    TheDeferredDeleteList().clear();
    TheDeferredRenameList().clear();
  }
  bool Logged(const std::string& text) const {
    // Searches the whole log, which works because SetUp cleared it.
    for (const LogEntry& entry : TheLog().Entries())
      if (entry.text == text) return true;
    return false;
  }
  void SetAge(const std::string& path, std::uint32_t seconds) {
    os::Error error;
    os::File file = os::File::Open(path, os::FileAccess::kWrite, os::FileDisposition::kOpenExisting,
                                   os::kShareAll, &error);
    ASSERT_TRUE(file.IsOpen());
    // Seconds become 100-ns units; the added offset moves the start from 1970 to the 1601 of
    // Windows file times.
    std::uint64_t when = (static_cast<std::uint64_t>(os::TimeNow() - seconds)) * 10000000ull +
                         116444736000000000ull;
    ASSERT_EQ(file.SetTimes(nullptr, nullptr, &when), os::kOk);
  }
  SGW32P m_sg;
};

TEST_F(RebootSignalTest, NamedWithTheOemId) {
  EXPECT_EQ(RebootSignalPath(m_sg), m_sg.ExpandPath("%SETUPPATH%", "rebootSig.txt"));
}

TEST_F(RebootSignalTest, NeededRestartCreatesTheSignalAndSchedulesItsDeletion) {
  m_sg.m_bNeedReboot = true;
  UpdateRebootSignal(m_sg);
  std::string signal = RebootSignalPath(m_sg);
  EXPECT_TRUE(os::PathExists(signal));
  EXPECT_TRUE(IsPending(signal, false));
  EXPECT_TRUE(Logged("NeedReboot=true"));
  // Scheduling again leaves one deletion.
  UpdateRebootSignal(m_sg);
  // A second entry for the same path would make this 2.
  EXPECT_EQ(TheDeferredDeleteList().size(), 1u);
}

TEST_F(RebootSignalTest, YoungSignalWaitingForTheRestartStays) {
  std::string signal = RebootSignalPath(m_sg);
  ASSERT_EQ(os::WriteWholeFile(signal, ""), os::kOk);
  // One hour, well below the one-day limit.
  SetAge(signal, 3600);
  // The previous run scheduled its deletion; this one was asked for nothing.
  ASSERT_EQ(RemoveFile(signal, true, true, true), os::kOk);
  UpdateRebootSignal(m_sg);
  EXPECT_TRUE(Logged("NeedReboot=false"));
  EXPECT_TRUE(os::PathExists(signal));
  EXPECT_FALSE(Logged("Old reboot signal removed"));
}

TEST_F(RebootSignalTest, OldSignalGoes) {
  std::string signal = RebootSignalPath(m_sg);
  ASSERT_EQ(os::WriteWholeFile(signal, ""), os::kOk);
  // Two days is past the limit, and nothing is scheduled for this file.
  SetAge(signal, 2 * 86400);
  UpdateRebootSignal(m_sg);
  EXPECT_FALSE(os::PathExists(signal));
  EXPECT_TRUE(Logged("Old reboot signal removed"));
}

TEST_F(RebootSignalTest, SignalNotWaitingForARestartIsRemoved) {
  std::string signal = RebootSignalPath(m_sg);
  ASSERT_EQ(os::WriteWholeFile(signal, ""), os::kOk);
  UpdateRebootSignal(m_sg);
  EXPECT_TRUE(os::PathExists(signal));  // younger than a day
  // Age does not matter here: the fresh file that the update kept is removed because no deletion
  // is pending for it.
  ClearRebootSignal(m_sg);
  EXPECT_FALSE(os::PathExists(signal));
}

}  // namespace
