/*
 * Checks what the setup log leaves on disk, in two ways of writing. A run can be collected in
 * memory and appended by FlushToFile, which also closes the run with an empty line and shortens a
 * file that has grown over its limit. With SetBufferFile the messages go to a file while the run
 * is still logging. The tests read the files back and look for texts, line ends and counts, since
 * the times in the lines differ from run to run.
 */
#include <gtest/gtest.h>

#include <string>

#include "log/setup_log.h"
#include "os/file.h"
#include "support/test_machine.h"

namespace {

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { m_path = vtest::ScratchFolder() + "\\setup.log"; }

  // The result of the read is dropped, so a file that is not there yet looks the same as an empty
  // one.
  std::string Read() const {
    std::string content;
    os::ReadWholeFile(m_path, &content);
    return content;
  }

  // One run: LogStarted, a few lines, LogStopped, written to the file.
  void WriteRun(SetupLog& log, const std::string& tag, int lines = 1) {
    // LogStarted drops the entries of the run before. Flushing does not, so without this call a
    // second run on the same log would write the first one again.
    log.LogStarted();
    for (int i = 0; i < lines; ++i) log.LogText(kLogNrm, kLogGeneral, tag + " line " + std::to_string(i));
    log.LogStopped();
    ASSERT_EQ(log.FlushToFile(m_path, kLogVrb, kLogFormText), os::kOk);
  }

  static int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
      ++count;
    return count;
  }

  std::string m_path;
};

TEST_F(LogFileTest, RunsAreSeparatedByOneEmptyLine) {
  SetupLog log;
  WriteRun(log, "first");
  WriteRun(log, "second");
  std::string content = Read();
  // The first Started: begins at offset 18, after the time and min/gen, so a search from 30 finds
  // that of the second run.
  std::size_t second = content.find("Started: ", 30);
  ASSERT_NE(second, std::string::npos);
  std::size_t lineStart = content.rfind("\r\n", second) + 2;
  // "...Stopped: ...\r\n" "\r\n" "hh:mm:ss min/gen  Started: ..."
  EXPECT_EQ(content.substr(lineStart - 4, 4), "\r\n\r\n");
  // The two bytes before the pair of line ends must not be another line end, or there would be two
  // empty lines.
  EXPECT_NE(content.substr(lineStart - 6, 2), "\r\n");
  EXPECT_EQ(content.substr(content.size() - 4), "\r\n\r\n");
  // Each run has four line ends: Started, one text line, Stopped and the empty line.
  EXPECT_EQ(Count(content, "\n"), 8);
}

TEST_F(LogFileTest, LevelFilterAndFormsOnFlush) {
  SetupLog log;
  log.LogText(kLogDbg, kLogGeneral, "debug detail");
  log.LogText(kLogVrb, kLogIni, "verbose detail");
  ASSERT_EQ(log.FlushToFile(m_path, kLogVrb, kLogFormTable), os::kOk);
  std::string content = Read();
  // A larger level means more detail, so kLogVrb as the limit lets the verbose entry through and
  // holds back the debug one.
  EXPECT_EQ(content.find("debug detail"), std::string::npos);
  EXPECT_NE(content.find("\tini\tverbose detail\r\n"), std::string::npos);
  EXPECT_EQ(log.Entries().size(), 2u);  // flushing keeps the entries
}

TEST_F(LogFileTest, UnopenableFileReportsAndLoggingGoesOn) {
  SetupLog log;
  log.LogText(kLogMin, kLogGeneral, "x");
  // The flush does not create the missing folder; it returns the error and leaves the entry in
  // memory.
  EXPECT_EQ(log.FlushToFile(vtest::ScratchFolder() + "\\missing\\setup.log", 3, kLogFormText),
            os::kErrorPathNotFound);
  log.LogText(kLogMin, kLogGeneral, "y");
  EXPECT_EQ(log.Entries().size(), 2u);
}

TEST_F(LogFileTest, CuttingKeepsFirstRunAndNewestRuns) {
  SetupLog log;
  WriteRun(log, "FIRST", 3);
  // About 5 MB of older runs, each of about 10 KB.
  std::string filler(150, 'f');
  // A text line takes about 177 bytes: 18 for the time and the names, 7 for the run's tag, 150 for
  // the filler and 2 for the line end. Sixty of them are about 10.6 KB, and 500 runs come to about
  // 5.3 MB.
  for (int run = 0; run < 500; ++run) {
    log.LogStarted();
    for (int i = 0; i < 60; ++i) log.LogText(kLogNrm, kLogGeneral, "old" + std::to_string(run) + " " + filler);
    log.LogStopped();
    log.m_dwMaxFileSize = 0;  // grow without cutting while preparing
    ASSERT_EQ(log.FlushToFile(m_path, kLogVrb, kLogFormText), os::kOk);
  }
  std::uint64_t before = 0;
  ASSERT_EQ(os::GetFileSize(m_path, &before), os::kOk);
  ASSERT_GT(before, 5000000u);

  // The file is already over these 4 MiB, so the flush of the next run has to cut it.
  log.m_dwMaxFileSize = 4194304;
  WriteRun(log, "NEWEST", 2);
  std::string content = Read();
  // The cut goes far below the limit, not just under it; at about 10.6 KB a run, some twelve old
  // runs fit in this size.
  EXPECT_LT(content.size(), 130000u);
  // The first run survives whole, and the file goes on with a run's first line.
  std::size_t firstEnd = content.find("FIRST line 2");
  ASSERT_NE(firstEnd, std::string::npos);
  std::size_t stopped = content.find("Stopped: ", firstEnd);
  ASSERT_NE(stopped, std::string::npos);
  std::size_t blank = content.find("\r\n\r\n", stopped);
  ASSERT_NE(blank, std::string::npos);
  // From the empty line, 4 bytes skip the two line ends and 8 the time of day; the next 19 must be
  // the rest of a Started line.
  EXPECT_EQ(content.substr(blank + 4 + 8, 19), " min/gen  Started: ") << content.substr(blank, 60);
  // Only the newest old runs remain, all of them whole, and the new run ends the file.
  EXPECT_EQ(content.find("old0 "), std::string::npos);
  EXPECT_EQ(content.find("old480 "), std::string::npos);
  EXPECT_NE(content.find("old499 "), std::string::npos);
  // A run cut in the middle would leave a Stopped without its Started, or the reverse.
  EXPECT_EQ(Count(content, "Started: "), Count(content, "Stopped: "));
  EXPECT_NE(content.find("NEWEST line 1"), std::string::npos);
}

TEST_F(LogFileTest, NoLimitNeverCuts) {
  SetupLog log;
  log.m_dwMaxFileSize = 0;
  std::string filler(1000, 'g');
  for (int run = 0; run < 5; ++run) {
    log.LogStarted();
    for (int i = 0; i < 1100; ++i) log.LogText(kLogNrm, kLogGeneral, filler);
    log.LogStopped();
    ASSERT_EQ(log.FlushToFile(m_path, kLogVrb, kLogFormText), os::kOk);
  }
  // Five runs of 1100 lines at 1020 bytes make 5,610,000 bytes, well over the 4 MiB at which the
  // test before had its file cut.
  EXPECT_GT(Read().size(), 5000000u);
}

TEST_F(LogFileTest, BufferedModeWritesEverySecondMessageThenEveryMessage) {
  SetupLog log;
  // The last argument is how many messages may wait: with 1, the first is held and the second
  // sends both out.
  log.SetBufferFile(m_path, kLogDbg, kLogFormText, 1);
  log.LogText(kLogNrm, kLogGeneral, "one");
  EXPECT_EQ(Read(), "");
  log.LogText(kLogNrm, kLogGeneral, "two");
  log.LogText(kLogNrm, kLogGeneral, "three");
  std::string content = Read();
  EXPECT_NE(content.find("one"), std::string::npos);
  EXPECT_NE(content.find("two"), std::string::npos);
  // The count starts again after a write, so the third message waits just as the first did.
  EXPECT_EQ(content.find("three"), std::string::npos);
  EXPECT_EQ(content.find("\r\n\r\n"), std::string::npos);  // no run separator while buffered
  log.LogStopped();  // limit 0: every message goes out at once
  content = Read();
  EXPECT_NE(content.find("three"), std::string::npos);
  EXPECT_NE(content.find("Stopped: "), std::string::npos);
  log.LogText(kLogNrm, kLogGeneral, "after");
  EXPECT_NE(Read().find("after"), std::string::npos);
}

// The buffer file is a copy as the log grows: the run's own files still get
// every line, and the copy gets each line once, also from the last flush to
// its own path.
TEST_F(LogFileTest, BufferedModeKeepsTheWholeLogForTheRunsFiles) {
  SetupLog log;
  std::string copy = vtest::ScratchFolder() + "\\saved.log";
  log.LogStarted();
  // Started: is logged before the buffer file is set, so the copy has to pick up an older entry as
  // well.
  log.SetBufferFile(copy, kLogDbg, kLogFormText, 1);
  for (int i = 0; i < 5; ++i) log.LogText(kLogNrm, kLogGeneral, "line " + std::to_string(i));
  log.LogStopped();
  ASSERT_EQ(log.FlushToFile(m_path, kLogVrb, kLogFormText), os::kOk);
  // The lines already written to this path must not be written again; the counts of 1 below would
  // turn into 2.
  ASSERT_EQ(log.FlushToFile(copy, kLogDbg, kLogFormText), os::kOk);
  std::string own = Read(), saved;
  os::ReadWholeFile(copy, &saved);
  // The first and last text lines and both end marks are enough to show that nothing was lost or
  // doubled at the edges.
  for (const char* text : {"Started: ", "line 0", "line 4", "Stopped: "}) {
    EXPECT_EQ(Count(own, text), 1) << text;
    EXPECT_EQ(Count(saved, text), 1) << text;
  }
  EXPECT_EQ(own.substr(own.size() - 4), "\r\n\r\n");  // the run's block is closed
  EXPECT_EQ(saved.find("\r\n\r\n"), std::string::npos);
}

TEST_F(LogFileTest, BufferedModeWritesEntriesHeldBeforeIt) {
  SetupLog log;
  log.LogText(kLogNrm, kLogGeneral, "early");
  log.SetBufferFile(m_path, kLogDbg, kLogFormTable, 1);
  // This is the first message since the buffer file was set, yet it causes a write: the entry held
  // from before counts towards the limit of 1.
  log.LogText(kLogNrm, kLogGeneral, "late");
  std::string content = Read();
  EXPECT_NE(content.find("\tgeneral\tearly\r\n"), std::string::npos);
  EXPECT_NE(content.find("\tgeneral\tlate\r\n"), std::string::npos);
}

}  // namespace
