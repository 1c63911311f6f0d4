/*
 * Checks how SGW32P::ExpandPath turns a text with %MACRO% parts and an optional file name into a
 * Windows path. A table of cases runs against one fixed record, so its rows differ just in text
 * and name. The fixture tests then change the source, the installed state or the language on a
 * record of their own, or compare with what the os functions report for the running system. The
 * last tests describe an emulated machine first and construct the record afterwards, because the
 * results depend on the Windows version, the architecture, the environment and the registry.
 */
#include <gtest/gtest.h>

#include "os/system.h"
#include "os/text.h"
#include "settings/settings_record.h"
#include "support/test_machine.h"

namespace {

const char* kInstall = "C:\\Program Files\\Merak Software\\Vorda4";

class ExpandPathTest : public ::testing::Test {
 protected:
  // Puts the machine back after each test, so an emulated Windows set up by one test does not
  // reach the next.
  void TearDown() override { vtest::ResetMachine(); }

  // A record of a product installed in the default folder, started from D:\sfx.
  static void Prepare(SGW32P& sg) {
    sg.m_strInstallFolder = kInstall;
    sg.m_strSourceFolder = "D:\\sfx";
    sg.m_strTempFolder = "C:\\Temp\\setup1";
    sg.m_bAlreadyInstalled = true;
    sg.m_dwDldSrc = DLDSRC_INET;
  }
};

struct MacroCase {
  const char *text, *name, *expected;  // expected relative to the install folder when it starts with "|"
};

// Derives from TestWithParam and not from ExpandPathTest, so the test body fills the record itself
// instead of calling Prepare.
class ProductMacros : public ::testing::TestWithParam<MacroCase> {};

TEST_P(ProductMacros, Expand) {
  SGW32P sg;
  sg.m_strInstallFolder = kInstall;
  sg.m_strSourceFolder = "D:\\sfx";
  sg.m_strTempFolder = "C:\\Temp\\setup1";
  sg.m_bAlreadyInstalled = true;
  sg.m_dwDldSrc = DLDSRC_INET;
  // 1031 is the Windows language id of German; the %LANGPATH% row gets its "German" subfolder from
  // it.
  sg.m_wLanguage = 1031;
  std::string expected = GetParam().expected;
  // The "|" is cut off and the install folder put in its place: "|\\DATA\\LOG" becomes kInstall
  // followed by \DATA\LOG, and a lone "|" is kInstall itself.
  if (expected[0] == '|') expected = std::string(kInstall) + expected.substr(1);
  EXPECT_EQ(sg.ExpandPath(GetParam().text, GetParam().name), expected) << GetParam().text;
}

// The rows also fix the rules around the macros. Case does not matter (%setuppath%, %RwPath%), a
// name is joined with one backslash, and trailing backslashes go, even two of them as in the
// C:\plain row. The leading pair of a network path stays. On this record %DOMPATH% expands to
// nothing, which leaves "\file.txt".
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductMacros,
    ::testing::Values(MacroCase{"%setuppath%", "setup.ini", "|\\Setup\\setup.ini"},
                      MacroCase{"%ROPATH%\\", "", "|"}, MacroCase{"%RWPATH%", "vorda4.ini", "|\\DATA\\vorda4.ini"},
                      MacroCase{"%RwPath%\\Log\\Setup.log", "", "|\\DATA\\Log\\Setup.log"},
                      MacroCase{"%TEMP%\\a.vpu", "", "C:\\Temp\\setup1\\a.vpu"},
                      MacroCase{"%ADMINPATH%", "admin.ini", "|\\Setup\\admin\\admin.ini"},
                      MacroCase{"%ADMINSRCPATH%", "admin.ini", "|\\Setup\\admin\\admin.ini"},
                      MacroCase{"%MRKLOGPATH%\\", "", "|\\DATA\\LOG"},
                      MacroCase{"%LANGPATH%", "", "|\\German"},
                      MacroCase{".", "admin.ini", "D:\\sfx\\admin.ini"},
                      MacroCase{".\\setup.ini", "", "D:\\sfx\\setup.ini"},
                      MacroCase{"%DOMPATH%\\file.txt", "", "\\file.txt"},
                      MacroCase{"%ISAPATH%\\x.dll", "", "|\\x.dll"},
                      MacroCase{"C:\\plain\\\\", "", "C:\\plain"},
                      MacroCase{"\\\\server\\share\\f", "", "\\\\server\\share\\f"}));

TEST_F(ExpandPathTest, AdminSourceFollowsSourceAndInstalledState) {
  SGW32P sg;
  Prepare(sg);
  // With the self-extracting source the admin files are looked for beside the package, even though
  // the product is already installed.
  sg.m_dwDldSrc = DLDSRC_SFX;
  EXPECT_EQ(sg.ExpandPath("%ADMINSRCPATH%", "admin.ini"), "D:\\sfx\\admin.ini");
  sg.m_dwDldSrc = DLDSRC_INET;
  // Either condition is enough: an internet source without an installed product gives the source
  // folder too. No name is passed here, so the bare folder comes back.
  sg.m_bAlreadyInstalled = false;
  EXPECT_EQ(sg.ExpandPath("%ADMINSRCPATH%"), "D:\\sfx");
}

TEST_F(ExpandPathTest, LanguageWithoutFolderIsTheInstallFolder) {
  SGW32P sg;
  Prepare(sg);
  sg.m_wLanguage = 1034;  // not normalised
  EXPECT_EQ(sg.ExpandPath("%LANGPATH%", "help.chm"), std::string(kInstall) + "\\help.chm");
}

TEST_F(ExpandPathTest, TempMacroOnlyAtTheStart) {
  SGW32P sg;
  Prepare(sg);
  // Not at the start: the system's TEMP variable, not setup's folder.
  std::string expanded = sg.ExpandPath("x\\%TEMP%");
  EXPECT_EQ(expanded, os::ExpandEnvironment("x\\%TEMP%"));
  // "setup1" is the last component of m_strTempFolder, so finding it would mean setup's own folder
  // had been put in.
  EXPECT_EQ(expanded.find("setup1"), std::string::npos);
}

TEST_F(ExpandPathTest, WindowsFoldersOfTheRunningSystem) {
  SGW32P sg;
  Prepare(sg);
  EXPECT_EQ(sg.ExpandPath("%WINDIR%\\win.ini"), os::WindowsDirectory() + "\\win.ini");
  std::string common;
  // Has to be an ASSERT: without the variable, common would stay empty and the comparison below
  // would mean nothing.
  ASSERT_TRUE(os::GetEnvironment("CommonProgramFiles", &common));
  EXPECT_EQ(sg.ExpandPath("%CommonProgramFiles%\\Merak"), common + "\\Merak");
  EXPECT_EQ(sg.ExpandPath("%WHSPATH%\\bin"), sg.ExpandPath("%PRGFILES%") + "\\Windows Home Server\\bin");
  // The default install folder comes from the program files folder.
  SGW32P fresh;
  // Prepare is not called on this record, so the folder is the one its constructor chose.
  EXPECT_EQ(fresh.m_strInstallFolder, fresh.ExpandPath("%PRGFILES%") + "\\Merak Software\\Vorda4");
}

// %SYS% is the 32-bit program's system folder, %SYS64% the native one.
void ExpectSystemFolders(const SGW32P& sg) {
  std::string native = os::SystemDirectory();
  if (sg.OsIs(OS_64BIT)) {
    std::string wow64 = os::SystemWow64Directory();
    // A failing ASSERT leaves just this helper; the calling test goes on after it.
    ASSERT_FALSE(wow64.empty());
    EXPECT_EQ(sg.ExpandPath("%SYS%\\drivers"), wow64 + "\\drivers");
    // Compared without case, since Windows paths ignore it and the system may spell its folders
    // differently. The macro name is in lower case here on purpose, to cover that as well.
    EXPECT_TRUE(os::EqualsNoCase(sg.ExpandPath("%sys%"), os::WindowsDirectory() + "\\SysWOW64"));
  } else {
    EXPECT_EQ(sg.ExpandPath("%SYS%\\drivers"), native + "\\drivers");
  }
  EXPECT_EQ(sg.ExpandPath("%SYS64%\\drivers"), native + "\\drivers");
  EXPECT_TRUE(os::EqualsNoCase(sg.ExpandPath("%SYS64%"), os::WindowsDirectory() + "\\system32"));
}

TEST_F(ExpandPathTest, SystemFoldersOnThisMachine) {
  SGW32P sg;
  ExpectSystemFolders(sg);
}

TEST_F(ExpandPathTest, SystemAndProgramFoldersOnEmulated32And64Bit) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Windows]\nArchitecture=x86\n");
  {
    // Constructed after ConfigureMachine, so the record describes the 32-bit machine and not the
    // one the tests run on.
    SGW32P sg;
    EXPECT_FALSE(sg.OsIs(OS_64BIT));
    ExpectSystemFolders(sg);
    // No ProgramW6432 on 32-bit Windows: the registry value names the folder.
    EXPECT_EQ(sg.ExpandPath("%PRGFILES%"), "C:\\Program Files");
  }
  // 64-bit Windows tells a 32-bit program its native program folder from
  // Windows 7 on; before, the program's own view of the registry names the
  // 32-bit one.
  struct Case {
    const char* version;
    const char* programFiles;
  };
  const Case cases[] = {
      {"5.2.3790", "C:\\Program Files (x86)"},
      {"6.0.6002", "C:\\Program Files (x86)"},
      {"6.1.7601", "C:\\Program Files"},
      {"10.0.19045", "C:\\Program Files"},
  };
  // Windows 7 is version 6.1, so 5.2 and 6.0 expect the (x86) folder, and 6.1 and 10.0 the native
  // one. Each round needs a new record, built after its machine is configured.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    vtest::ConfigureMachine(std::string("[Windows]\nArchitecture=amd64\nVersion=") + c.version + "\n");
    SGW32P sg;
    EXPECT_TRUE(sg.OsIs(OS_AMD64));
    ExpectSystemFolders(sg);
    EXPECT_EQ(sg.ExpandPath("%PRGFILES%"), c.programFiles);
    EXPECT_EQ(sg.ExpandPath("%SYS%"), "C:\\WINDOWS\\SysWOW64");
  }
}

TEST_F(ExpandPathTest, ProgramFilesFromRegistryWhenTheVariableIsMissing) {
  VTEST_REQUIRE_HOST();
  // The empty entry stands for a missing ProgramW6432, which makes %PRGFILES% fall back to the
  // registry.
  vtest::ConfigureMachine("[Windows]\nArchitecture=amd64\n[Environment]\nProgramW6432=\n");
  SGW32P sg;
  // The 32-bit program's view of the registry value.
  EXPECT_EQ(sg.ExpandPath("%PRGFILES%\\x"), "C:\\Program Files (x86)\\x");
}

}  // namespace
