// Starting programs: command lines, full 32-bit exit codes, waiting,
// suspended starts, and the inheritable handle a child waits on.
#include "os/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/clock.h"
#include "os/file.h"
#include "support/test_machine.h"

namespace {

// The quotes keep a path with blanks together as one token; callers append the arguments after a
// blank.
std::string Child() { return "\"" + vtest::TestProgram("os_test_child") + "\""; }

// Starts a program, waits up to a minute and returns its exit code. It uses EXPECT because ASSERT
// works only in functions that return nothing; a failed start therefore comes back as 0xDEADDEAD,
// a code that none of the tests expects.
std::uint32_t RunToEnd(const std::string& line, const os::StartOptions& options = {}) {
  os::Process process;
  EXPECT_EQ(os::Process::Start(line, options, &process), os::kOk) << line;
  if (!process.IsOpen()) return 0xDEADDEAD;
  EXPECT_EQ(process.Wait(60000), os::kOk);
  std::uint32_t code = 0xDEADDEAD;
  EXPECT_EQ(process.GetExitCode(&code), os::kOk);
  return code;
}

TEST(Process, ExitCodesKeepAll32Bits) {
  // The code travels as decimal text, so 0xFFFFFFFF is passed as 4294967295. The values from
  // 0xE0000001 up would be negative as signed numbers.
  for (std::uint32_t code : {0u, 3u, 0x20000000u, 0x20000010u, 0xE0000001u, 0xFFFFFFFFu})
    EXPECT_EQ(RunToEnd(Child() + " exit " + std::to_string(code)), code) << code;
}

TEST(Process, WaitTimesOutAndTerminateSetsTheCode) {
  os::Process process;
  ASSERT_EQ(os::Process::Start(Child() + " sleep 20000", os::StartOptions{}, &process), os::kOk);
  EXPECT_NE(process.Id(), 0u);
  EXPECT_EQ(process.Wait(50), os::kErrorWaitTimeout);
  std::uint32_t code = 0;
  // Asking for the code of a running process succeeds and yields kStillActive, so it takes a wait
  // to know that the process has ended.
  ASSERT_EQ(process.GetExitCode(&code), os::kOk);
  EXPECT_EQ(code, os::kStillActive);
  ASSERT_EQ(process.Terminate(0x1234), os::kOk);
  // Terminating only sets the end in motion; the code is final once the wait has returned.
  ASSERT_EQ(process.Wait(10000), os::kOk);
  ASSERT_EQ(process.GetExitCode(&code), os::kOk);
  EXPECT_EQ(code, 0x1234u);
}

TEST(Process, ChildGetsTheCommandLineTail) {
  std::string file = vtest::ScratchFolder() + "\\tail.txt";
  // Two blanks in a row and a backslash before a quote would not survive splitting and joining
  // again. The three blanks after the program name below are not part of the tail.
  std::string tail = "echo \"" + file + "\" \"a b\"  c\\\"d";
  ASSERT_EQ(RunToEnd(Child() + "   " + tail), 0u);
  std::string content;
  ASSERT_TRUE(os::ReadWholeFile(file, &content));
  EXPECT_EQ(content, tail);
}

TEST(Process, UnquotedProgramPathWithBlanks) {
  std::string folder = vtest::ScratchFolder() + "\\dir with blanks";
  ASSERT_EQ(os::CreateDirectory(folder), os::kOk);
  // Off the host the file is child.exe while the command line says only "child", so the start also
  // has to add the extension.
  std::string copy = folder + "\\child" + (vtest::IsHost() ? "" : ".exe");
  ASSERT_EQ(os::CopyFile(vtest::TestProgram("os_test_child"), copy, false), os::kOk);
  // The system tries "...\dir", then "...\dir with", then the whole path.
  EXPECT_EQ(RunToEnd(folder + "\\child exit 7"), 7u);
}

TEST(Process, StartFailures) {
  std::string folder = vtest::ScratchFolder();
  os::Process process;
  EXPECT_EQ(os::Process::Start("\"" + folder + "\\missing.exe\" x", os::StartOptions{}, &process),
            os::kErrorFileNotFound);
  EXPECT_FALSE(process.IsOpen());
  // The name ends in .exe, so it is the content that gets refused.
  ASSERT_EQ(os::WriteWholeFile(folder + "\\text.exe", "just some text, no program"), os::kOk);
  EXPECT_EQ(os::Process::Start("\"" + folder + "\\text.exe\"", os::StartOptions{}, &process),
            os::kErrorBadExeFormat);
}

TEST(Process, ApplicationNameNamesTheProgram) {
  std::string file = vtest::ScratchFolder() + "\\tail.txt";
  os::StartOptions options;
  options.applicationName = vtest::TestProgram("os_test_child");
  options.detached = true;
  options.belowNormalPriority = true;
  // The command line's first token is only the program's own view of its name.
  ASSERT_EQ(RunToEnd("\"no such program\" echo \"" + file + "\" x", options), 0u);
  std::string content;
  ASSERT_TRUE(os::ReadWholeFile(file, &content));
  EXPECT_EQ(content, "echo \"" + file + "\" x");

  // The command line below names a program that exists, yet it is no fallback for a missing
  // application name.
  options.applicationName = vtest::ScratchFolder() + "\\missing.exe";
  os::Process process;
  EXPECT_EQ(os::Process::Start(Child() + " exit 0", options, &process), os::kErrorFileNotFound);
}

TEST(Process, SuspendedStartRunsOnlyAfterResume) {
  os::StartOptions options;
  options.suspended = true;
  options.hidden = true;
  os::Process process;
  ASSERT_EQ(os::Process::Start(Child() + " exit 5", options, &process), os::kOk);
  // If it ran, this child would end almost at once, so the time-out shows that it has not begun.
  EXPECT_EQ(process.Wait(300), os::kErrorWaitTimeout);
  ASSERT_EQ(process.Resume(), os::kOk);
  ASSERT_EQ(process.Wait(20000), os::kOk);
  std::uint32_t code = 0;
  ASSERT_EQ(process.GetExitCode(&code), os::kOk);
  EXPECT_EQ(code, 5u);
}

// The hand-off of "/waitfordelete": a process passes an inheritable handle
// to itself to a child, ends, and the child's wait returns only then.
TEST(Process, ChildWaitsForTheParentByHandleValue) {
  std::string marker = vtest::ScratchFolder() + "\\marker.txt";
  EXPECT_EQ(RunToEnd(Child() + " spawn-waiter " + Child() + " \"" + marker + "\""), 0u);
  std::string content;
  // RunToEnd waited for the first child only, and the waiter may still be running. The marker is
  // polled every 20 ms for up to 20 seconds; an empty one counts as not yet written.
  for (std::uint32_t start = os::TickCount(); os::TickCount() - start < 20000; os::Sleep(20))
    if (os::ReadWholeFile(marker, &content) && !content.empty()) break;
  EXPECT_EQ(content, "waited");
}

TEST(Process, HandlesReachOnlyChildrenThatInherit) {
  os::Process self;
  ASSERT_EQ(os::Process::OpenCurrentForWaiting(&self), os::kOk);
  // An inherited handle has the same value in the child, which is why a plain number on the
  // command line is enough.
  std::string line = Child() + " wait-handle " + std::to_string(self.Value());
  EXPECT_EQ(RunToEnd(line), 0u);  // this process still runs: the wait times out
  os::StartOptions closed;
  closed.inheritHandles = false;
  // Without inheritance the number means nothing in the child. It reports the failed wait as 0x100
  // plus the error.
  EXPECT_EQ(RunToEnd(line, closed), 0x100u + os::kErrorInvalidHandle);
  EXPECT_EQ(self.Wait(0), os::kErrorWaitTimeout);
  EXPECT_EQ(os::Process::FromHandleValue(0x00FFFFFC).Wait(0), os::kErrorInvalidHandle);
}

// Only a handle of another process is worth waiting for: a wait for the
// own one (the value -1 is what the system reads as the current process)
// would never end.
TEST(Process, AnotherProcessOrNot) {
  os::Process self, child;
  ASSERT_EQ(os::Process::OpenCurrentForWaiting(&self), os::kOk);
  EXPECT_FALSE(self.IsAnotherProcess());
  // Values that name no process at all, and an object that was never opened, also count as "not
  // another process".
  EXPECT_FALSE(os::Process::FromHandleValue(0xFFFFFFFF).IsAnotherProcess());
  EXPECT_FALSE(os::Process::FromHandleValue(0x00FFFFFC).IsAnotherProcess());
  EXPECT_FALSE(os::Process().IsAnotherProcess());
  ASSERT_EQ(os::Process::Start(Child() + " sleep 100", os::StartOptions{}, &child), os::kOk);
  EXPECT_TRUE(child.IsAnotherProcess());
  EXPECT_EQ(child.Wait(20000), os::kOk);
}

// A quoted name ends at the closing quote or, if there is none, at the end of the line; an
// unquoted one ends at the first blank. Blanks before the name and between name and tail are
// dropped.
TEST(Process, SplitProgramName) {
  struct Case {
    const char* line;
    const char* program;
    const char* tail;
  } cases[] = {
      {"\"C:\\Program Files\\x.exe\" /a /b", "C:\\Program Files\\x.exe", "/a /b"},
      {"  setup.ovr /waitfordelete 124", "setup.ovr", "/waitfordelete 124"},
      {"\"unclosed", "unclosed", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string program, tail;
    os::SplitProgramName(c.line, &program, &tail);
    EXPECT_EQ(program, c.program) << c.line;
    EXPECT_EQ(tail, c.tail) << c.line;
  }
}

// A backslash before a quote makes the quote plain text, so "C:\Program Files\" x never closes and
// stays one argument. Two backslashes before a quote give one backslash and the quote keeps its
// meaning: a\\"b c" becomes a\b c. A doubled quote inside quotes stands for one quote.
TEST(Process, SplitArguments) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"  a\tb  \"c d\" ", {"a", "b", "c d"}},
      {"\"C:\\Program Files\\\" x", {"C:\\Program Files\" x"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"\"a \"\"b\"", {"a \"b"}},
      {"\"\"", {""}},
      {"", {}},
  };
  // An empty pair of quotes is one empty argument, while an empty line has none.
  for (const Case& c : cases) EXPECT_EQ(os::SplitArguments(c.line), c.args) << c.line;
}

}  // namespace
