/*
 * Runs the os helpers for folders, environment, module path, clock and text on the machine at
 * hand. Paths differ between machines, so they are compared with what other os calls return, while
 * text and dates use fixed values. The tests share no state and can run in any order. On the host
 * machine the first test creates the two folders before looking for them.
 */
#include <gtest/gtest.h>

#include "os/clock.h"
#include "os/file.h"
#include "os/system.h"
#include "os/text.h"
#include "support/test_machine.h"

namespace {

TEST(SystemFolders, WindowsAndSystemFoldersExist) {
  std::string windows = os::WindowsDirectory();
  std::string system = os::SystemDirectory();
  ASSERT_FALSE(windows.empty());
  EXPECT_TRUE(os::StartsWithNoCase(system, windows + "\\"));
  EXPECT_NE(windows.back(), '\\');
  if (vtest::IsHost()) {
    os::CreateDirectory(windows);
    os::CreateDirectory(system);
  }
  EXPECT_TRUE(os::DirectoryExists(windows));
  EXPECT_TRUE(os::DirectoryExists(system));
}

TEST(SystemFolders, Wow64FolderOnlyOn64BitWindows) {
  std::string wow64 = os::SystemWow64Directory();
  if (os::IsWow64Process()) {
    EXPECT_TRUE(os::StartsWithNoCase(wow64, os::WindowsDirectory() + "\\"));
    EXPECT_TRUE(os::EqualsNoCase(wow64.substr(wow64.rfind('\\') + 1), "SysWOW64"));
  } else {
    EXPECT_EQ(wow64, "");
  }
}

TEST(Environment, ExpandsKnownAndKeepsUnknownNames) {
  std::string windir;
  ASSERT_TRUE(os::GetEnvironment("windir", &windir));
  EXPECT_EQ(os::ExpandEnvironment("%WINDIR%\\x"), windir + "\\x");
  EXPECT_EQ(os::ExpandEnvironment("a%NO_SUCH_VARIABLE_42%b"), "a%NO_SUCH_VARIABLE_42%b");
  // The closing percent of an unknown name does not open another name.
  EXPECT_EQ(os::ExpandEnvironment("%NO_SUCH_VARIABLE_42%windir%"), "%NO_SUCH_VARIABLE_42%windir%");
  // The first two percents enclose an empty name, which is kept like an unknown one, so windir has
  // no opening percent left.
  EXPECT_EQ(os::ExpandEnvironment("%%windir%"), "%%windir%");
  EXPECT_EQ(os::ExpandEnvironment("100%"), "100%");
  EXPECT_EQ(os::ExpandEnvironment("C:\\plain\\path"), "C:\\plain\\path");
}

TEST(Environment, LimitCutsTheResult) {
  EXPECT_EQ(os::ExpandEnvironment("abcdef", 3), "abc");
}

TEST(ModulePath, NamesTheRunningProgram) {
  std::string path = os::ModulePath();
  ASSERT_GT(path.size(), 3u);
  EXPECT_EQ(path[1], ':');
  EXPECT_TRUE(os::PathExists(path)) << path;
}

TEST(Clock, TimeAndTicksAdvance) {
  std::uint32_t before = os::TickCount();
  os::Sleep(20);
  // Unsigned subtraction survives a counter wrap: 0xFFFFFFF8 before and 12 after still give 20.
  // The bound is below the 20 ms slept because ticks can be coarse.
  EXPECT_GE(os::TickCount() - before, 15u);
  EXPECT_GT(os::TimeNow(), 1600000000u);
}

TEST(Clock, LocalTimeOfAKnownDate) {
  os::LocalTime time;
  ASSERT_TRUE(os::ToLocalTime(1700000000u, &time));
  EXPECT_EQ(time.year, 2023);
  EXPECT_EQ(time.month, 11);
  // The moment is 22:13:20 UTC on the 14th, so zones about 1:47 or more ahead already have the
  // 15th.
  EXPECT_TRUE(time.day == 14 || time.day == 15);
}

TEST(Text, CaseFoldingOfTheAnsiCodePage) {
  EXPECT_EQ(os::ToUpper("abc\xe4\xf6"), "ABC\xc4\xd6");
  EXPECT_EQ(os::ToLower("ABC\xc4"), "abc\xe4");
  EXPECT_TRUE(os::EqualsNoCase("%SetupPath%", "%SETUPPATH%"));
  EXPECT_FALSE(os::EqualsNoCase("abc", "abd"));
  EXPECT_TRUE(os::StartsWithNoCase("%sys%\\drivers", "%SYS%"));
  EXPECT_EQ(os::FindNoCase("xxStarted: yy", "started: "), 2u);
}

TEST(Text, Utf16RoundTrip) {
  // The literal is split because \xdf would otherwise take the e as a further hex digit.
  std::u16string wide = os::ToUtf16("Gr\xfc\xdf" "e");
  EXPECT_EQ(wide, u"Gr\u00fc\u00dfe");
  EXPECT_EQ(os::FromUtf16(wide), "Gr\xfc\xdf" "e");
}

}  // namespace
