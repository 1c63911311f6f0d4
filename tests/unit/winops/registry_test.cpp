// Registry operations with their log lines, the two views of 64-bit
// Windows, and the shared structures.
#include "os/registry.h"

#include <gtest/gtest.h>

#include "os/security.h"
#include "os/system.h"
#include "winops/base/registry_ops.h"
#include "winops/registry_structures.h"
#include "winops_fixture.h"

namespace {

using os::RegKey;
using os::RegRoot;

// The tests write below this key where they can, so that TearDown can clear up after them. It lies
// under Software because that branch of the local machine has separate 32-bit and 64-bit views.
constexpr const char* kTestKey = "Software\\Merak Software\\VordaWinopsTest";

// Base of all fixtures here that touch the registry. It removes the test key after each test and
// gives the tests a way to read values that does not go through the functions being tested.
class RegistryOpsTest : public wtest::WinopsTest {
 protected:
  // Both views of the local machine are cleared, as a test may have written to either. The results
  // are ignored: most tests leave at least one of these places without the key.
  void TearDown() override {
    DeleteRegKeyTree(RegRoot::kCurrentUser, kTestKey);
    DeleteRegKeyTree64(RegRoot::kLocalMachine, kTestKey);
    DeleteRegKeyTree32(RegRoot::kLocalMachine, kTestKey);
    WinopsTest::TearDown();
  }
  // Reads through RegKey directly, so it adds no lines to the log that the tests inspect. A
  // missing key, a missing value and an empty value all give "", so a check against "" does not
  // tell them apart. The flags choose the view on 64-bit Windows.
  static std::string Value(RegRoot root, const std::string& key, const char* name,
                           std::uint32_t flags = 0) {
    RegKey handle;
    std::string text;
    if (RegKey::Open(root, key, os::kKeyRead | flags, &handle) == os::kOk)
      handle.GetString(name, &text);
    return text;
  }
};

// One call creates the whole path, here two levels below a test key that need not exist yet.
TEST_F(RegistryOpsTest, WritesCreateTheKeyAndLogOnlyWhenAsked) {
  std::string key = std::string(kTestKey) + "\\New\\Deeper";
  ASSERT_EQ(SetRegString(RegRoot::kCurrentUser, key, "Quiet", "q", false), os::kOk);
  EXPECT_TRUE(LogTexts().empty());
  ASSERT_EQ(SetRegString(RegRoot::kCurrentUser, key, "Name", "text", true), os::kOk);
  ASSERT_EQ(SetRegDword(RegRoot::kCurrentUser, key, "Count", 42, true), os::kOk);
  // A null name means the default value of the key; it appears in the log line as nothing between
  // the backslash and the equals sign.
  ASSERT_EQ(SetRegString(RegRoot::kCurrentUser, key, nullptr, "default", true), os::kOk);
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry, "Set registry: " + key + "\\Name=text"));
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry, "Set registry: " + key + "\\Count=42"));
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry, "Set registry: " + key + "\\=default"));
  EXPECT_EQ(Value(RegRoot::kCurrentUser, key, "Name"), "text");
  EXPECT_TRUE(RegValueExists(RegRoot::kCurrentUser, key, "Count"));
  EXPECT_TRUE(RegValueExists(RegRoot::kCurrentUser, key));
  EXPECT_FALSE(RegValueExists(RegRoot::kCurrentUser, key, "Missing"));
}

TEST_F(RegistryOpsTest, ReadsLogWhatHappened) {
  std::string key = kTestKey;
  ASSERT_EQ(SetRegDword(RegRoot::kCurrentUser, key, "Five", 5, false), os::kOk);
  ASSERT_EQ(SetRegString(RegRoot::kCurrentUser, key, "Long", "more than four", false), os::kOk);
  // A recognisable start value shows whether a failed read touched the output.
  std::uint32_t value = 77;
  EXPECT_EQ(GetRegDword(RegRoot::kCurrentUser, key, "Five", &value, true), os::kOk);
  EXPECT_EQ(value, 5u);
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry, "Get registry: " + key + "\\Five=5"));
  value = 77;
  // The string does not fit into the four bytes of a number, which gives "more data", 234 or 0xEA.
  // This is logged at kLogMin, whereas a value that is simply absent gets its line at kLogVrb.
  EXPECT_EQ(GetRegDword(RegRoot::kCurrentUser, key, "Long", &value, true), os::kErrorMoreData);
  EXPECT_EQ(value, 77u);  // left as it was
  EXPECT_TRUE(Logged(kLogMin, kLogRegistry,
                     "Cannot get reg. key:" + key + "\\Long, error code:0x000000EA"));
  // For a missing value the line names only the key, and the value name is left out. A missing key
  // has a message of its own, without an error code.
  EXPECT_EQ(GetRegDword(RegRoot::kCurrentUser, key, "Gone", &value, true), os::kErrorFileNotFound);
  EXPECT_TRUE(
      Logged(kLogVrb, kLogRegistry, "Cannot get reg. key:" + key + ", error code:0x00000002"));
  EXPECT_EQ(GetRegDword(RegRoot::kCurrentUser, key + "\\Nowhere", "x", &value, true),
            os::kErrorFileNotFound);
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry, "Cannot open reg. key:" + key + "\\Nowhere"));

  // Unlike GetRegDword, which leaves its output alone on failure, GetRegString empties it, as the
  // read of "Gone" below shows.
  std::string text = "stale";
  EXPECT_EQ(GetRegString(RegRoot::kCurrentUser, key, "Long", &text, 260, true), os::kOk);
  EXPECT_EQ(text, "more than four");
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry, "Get registry: " + key + "\\Long=more than four"));
  EXPECT_EQ(GetRegString(RegRoot::kCurrentUser, key, "Gone", &text, 260, true),
            os::kErrorFileNotFound);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry, "Cannot get reg. key:" + key));
  // Cleared so that the check for silence sees only the call made without logging.
  TheLog().ClearEntries();
  GetRegString(RegRoot::kCurrentUser, key, "Gone", &text, 260, false);
  EXPECT_TRUE(LogTexts().empty());
}

// Deleting something that is not there returns false, for values and for trees. An empty key path
// is refused too; it would otherwise name the root itself.
TEST_F(RegistryOpsTest, DeletingValuesAndTrees) {
  std::string key = kTestKey;
  ASSERT_EQ(SetRegString(RegRoot::kCurrentUser, key + "\\A\\B\\C", "v", "1", false), os::kOk);
  ASSERT_EQ(SetRegString(RegRoot::kCurrentUser, key + "\\A\\D", "v", "2", false), os::kOk);
  EXPECT_TRUE(DeleteRegValue(RegRoot::kCurrentUser, key + "\\A\\D", "v"));
  EXPECT_FALSE(DeleteRegValue(RegRoot::kCurrentUser, key + "\\A\\D", "v"));
  EXPECT_FALSE(DeleteRegValue(RegRoot::kCurrentUser, "", "v"));
  // The tree has subkeys two levels deep, and the registry call for deleting a key does not remove
  // subkeys on the NT line, so the function has to work its way down.
  EXPECT_TRUE(DeleteRegKeyTree(RegRoot::kCurrentUser, key + "\\A"));
  EXPECT_FALSE(RegValueExists(RegRoot::kCurrentUser, key + "\\A"));
  // Called without a name, RegValueExists asks about the key. This key has only had subkeys and
  // never a value, yet the answer is true.
  EXPECT_TRUE(RegValueExists(RegRoot::kCurrentUser, key));
  EXPECT_FALSE(DeleteRegKeyTree(RegRoot::kCurrentUser, key + "\\A"));
  EXPECT_FALSE(DeleteRegKeyTree(RegRoot::kCurrentUser, ""));
}

// The passes over the subkeys are bounded (201): a key with more subkeys is
// still there afterwards, and that is a failure; the next call finishes it.
TEST_F(RegistryOpsTest, ATreeThatStaysIsAFailure) {
  std::string key = std::string(kTestKey) + "\\Wide";
  // 202 is one more than the passes allow, so the first call removes 201 subkeys and leaves
  // exactly one.
  for (int i = 0; i < 202; ++i) {
    RegKey created;
    ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, key + "\\" + std::to_string(i),
                             os::kKeyAllAccess, &created),
              os::kOk);
  }
  EXPECT_FALSE(DeleteRegKeyTree(RegRoot::kCurrentUser, key));
  RegKey left;
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, key, os::kKeyRead, &left), os::kOk);
  std::string name;
  // Index 0 is found and index 1 is not: that is how one remaining subkey is counted without
  // knowing which it is.
  EXPECT_EQ(left.EnumKey(0, &name), os::kOk);
  EXPECT_NE(left.EnumKey(1, &name), os::kOk);  // one subkey beyond the passes
  // Closed before the second call, so that no handle of the test keeps the key alive while it is
  // being deleted.
  left.Close();
  EXPECT_TRUE(DeleteRegKeyTree(RegRoot::kCurrentUser, key));
  EXPECT_NE(RegKey::Open(RegRoot::kCurrentUser, key, os::kKeyRead, &left), os::kOk);
}

TEST_F(RegistryOpsTest, FailedWritesAlwaysLog) {
  VTEST_REQUIRE_HOST();  // a user without administrator rights
  UseMachine("[Machine]\nAdministrator=0\n");
  // Logging is switched off by the last argument, yet the failure is written at kLogMin: the flag
  // silences successes, not failed writes.
  EXPECT_EQ(SetRegString(RegRoot::kLocalMachine, kTestKey, "x", "y", false),
            os::kErrorAccessDenied);
  EXPECT_TRUE(Logged(kLogMin, kLogRegistry, std::string("Cannot create reg. key:") + kTestKey));
}

// The 64-bit forms land in the native view of 64-bit Windows: the emulated
// one on the host, Wine's 64-bit prefix under Wine.
TEST_F(RegistryOpsTest, ViewFormsReachTheirView) {
  if (vtest::IsHost()) UseMachine("[Windows]\nArchitecture=amd64\n");
  if (!os::IsWow64Process()) GTEST_SKIP() << "needs 64-bit Windows";
  // The same key and value name is written twice with different texts, so each read shows which
  // view it reached.
  ASSERT_EQ(SetRegString64(RegRoot::kLocalMachine, kTestKey, "Where", "native", true), os::kOk);
  ASSERT_EQ(SetRegString32(RegRoot::kLocalMachine, kTestKey, "Where", "wow", true), os::kOk);
  EXPECT_EQ(Value(RegRoot::kLocalMachine, kTestKey, "Where", os::kKeyWow64_64), "native");
  EXPECT_EQ(Value(RegRoot::kLocalMachine, kTestKey, "Where", os::kKeyWow64_32), "wow");
  EXPECT_EQ(Value(RegRoot::kLocalMachine, kTestKey, "Where"), "wow");  // the 32-bit program's own
  // The plain read function reaches the native view as well when the view is passed as its last
  // argument.
  std::string plain;
  EXPECT_EQ(
      GetRegString(RegRoot::kLocalMachine, kTestKey, "Where", &plain, 260, false, RegView::k64),
      os::kOk);
  EXPECT_EQ(plain, "native");
  // Deleting in one view must not touch the other, so both are read again afterwards.
  EXPECT_TRUE(DeleteRegValue64(RegRoot::kLocalMachine, kTestKey, "Where"));
  EXPECT_EQ(Value(RegRoot::kLocalMachine, kTestKey, "Where", os::kKeyWow64_64), "");
  EXPECT_EQ(Value(RegRoot::kLocalMachine, kTestKey, "Where", os::kKeyWow64_32), "wow");
  EXPECT_TRUE(DeleteRegKeyTree32(RegRoot::kLocalMachine, kTestKey));
  // The native key still exists at this point, only without its value. The plain question is
  // answered from the 32-bit view, where the tree is gone.
  EXPECT_FALSE(RegValueExists(RegRoot::kLocalMachine, kTestKey));
}

// On 32-bit Windows there is one registry, so the 64-bit form adds no view flags and its value is
// found by a plain read.
TEST_F(RegistryOpsTest, HostViewFormsAreThePlainOnesOn32BitWindows) {
  VTEST_REQUIRE_HOST();
  ASSERT_EQ(SetRegString64(RegRoot::kLocalMachine, kTestKey, "Where", "one", false), os::kOk);
  EXPECT_EQ(Value(RegRoot::kLocalMachine, kTestKey, "Where"), "one");
  EXPECT_EQ(ViewFlags(RegView::k64), 0u);
}

// --- shared structures --------------------------------------------------------

using StructuresTest = RegistryOpsTest;

TEST_F(StructuresTest, StartupEntriesCarryTheShortQuotedProgram) {
  std::string program = Path("Vorda Tray Program.exe");
  // The program has to exist before the entry is made: CreateStartupEntry refuses a missing one,
  // and only an existing file has a short name.
  Write(program, "MZ");
  ASSERT_EQ(CreateStartupEntry(RegRoot::kCurrentUser, "VordaTest", program, "/tray", false, true),
            os::kOk);
  std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_EQ(Value(RegRoot::kCurrentUser, run, "VordaTest"),
            os::GetShortPathName(program) + " /tray");
  // The fifth argument selects RunOnce in place of Run; the last argument of DeleteStartupEntry
  // does the same.
  ASSERT_EQ(CreateStartupEntry(RegRoot::kCurrentUser, "VordaTest", program, "", true, false),
            os::kOk);
  // The space between program and arguments is written even when there are no arguments, so the
  // stored text ends in a space.
  EXPECT_EQ(Value(RegRoot::kCurrentUser, run + "Once", "VordaTest"),
            os::GetShortPathName(program) + " ");
  EXPECT_TRUE(DeleteStartupEntry(RegRoot::kCurrentUser, "VordaTest", false));
  EXPECT_TRUE(DeleteStartupEntry(RegRoot::kCurrentUser, "VordaTest", true));
  EXPECT_FALSE(RegValueExists(RegRoot::kCurrentUser, run, "VordaTest"));

  // A missing program gives an error and a log line, and nothing is written to the Run key.
  EXPECT_EQ(CreateStartupEntry(RegRoot::kCurrentUser, "VordaTest", Path("gone.exe"), "/tray", false,
                               true),
            os::kErrorFileNotFound);
  EXPECT_TRUE(Logged(kLogMin, kLogRegistry,
                     "File not exist, cannot create startup for:" + Path("gone.exe")));
  EXPECT_FALSE(RegValueExists(RegRoot::kCurrentUser, run, "VordaTest"));
}

// A long path with spaces in a Run entry would be ambiguous without quotes, since Windows could
// take the text up to the first space for the program. The short form used elsewhere avoids this
// by having no spaces.
TEST_F(StructuresTest, WithoutShortNamesTheLongPathIsQuoted) {
  const char* fileSystem = "System\\CurrentControlSet\\Control\\FileSystem";
  std::uint32_t before = 0;
  // Keeps the earlier state of the setting, including whether it existed, for the clean-up at the
  // end of the test.
  bool had = GetRegDword(RegRoot::kLocalMachine, fileSystem, "NtfsDisable8dot3NameCreation",
                         &before, false) == os::kOk;
  ASSERT_EQ(
      SetRegDword(RegRoot::kLocalMachine, fileSystem, "NtfsDisable8dot3NameCreation", 1, false),
      os::kOk);
  std::string program = Path("Vorda Tray Program.exe");
  Write(program, "MZ");
  ASSERT_EQ(CreateStartupEntry(RegRoot::kCurrentUser, "VordaTest", program, "/tray", false, false),
            os::kOk);
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                  "VordaTest"),
            "\"" + program + "\" /tray");
  DeleteStartupEntry(RegRoot::kCurrentUser, "VordaTest", false);
  if (had)
    SetRegDword(RegRoot::kLocalMachine, fileSystem, "NtfsDisable8dot3NameCreation", before, false);
  else
    DeleteRegValue(RegRoot::kLocalMachine, fileSystem, "NtfsDisable8dot3NameCreation");
}

TEST_F(StructuresTest, AppPathsAreRemovedOnlyForTheirFolder) {
  std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zohVordaTest.exe";
  // The folder goes into the value "Path", and the default value gets the folder and the program
  // name joined by a backslash.
  ASSERT_EQ(AddAppPath("C:\\Program Files\\Vorda", "zohVordaTest.exe", true), os::kOk);
  EXPECT_EQ(Value(RegRoot::kLocalMachine, key, "Path"), "C:\\Program Files\\Vorda");
  EXPECT_EQ(Value(RegRoot::kLocalMachine, key, ""), "C:\\Program Files\\Vorda\\zohVordaTest.exe");
  // An entry that belongs to another folder is left in place, and that counts as success, so kOk
  // does not mean that the entry is gone.
  EXPECT_EQ(RemoveAppPath("C:\\Other", "zohVordaTest.exe", false), os::kOk);
  EXPECT_TRUE(RegValueExists(RegRoot::kLocalMachine, key, "Path"));
  // The folder is compared without regard to case or a trailing backslash, so this spelling
  // matches the one that was registered.
  EXPECT_EQ(RemoveAppPath("c:\\program files\\vorda\\", "zohVordaTest.exe", false), os::kOk);
  EXPECT_FALSE(RegValueExists(RegRoot::kLocalMachine, key));
  EXPECT_EQ(RemoveAppPath("C:\\Program Files\\Vorda", "zohVordaTest.exe", true),
            os::kErrorFileNotFound);
}

TEST(NormalizeMultiStringTest, Cases) {
  // A list comes out with one zero after each entry and one more at the end, empty entries
  // dropped: ten bytes holding only "a" and "b" shrink to the five of "a\0b\0\0". A plain string
  // loses all its zeros, even those in the middle, and gets one at the end. Text that is too long
  // is cut to make room for the terminators: six bytes hold four characters of a list, four bytes
  // hold three of a string.
  struct Case {
    const char* name;
    std::string data;
    std::uint32_t type;
    std::uint32_t bufferSize;
    std::string expected;
  } cases[] = {
      {"empty list", std::string("\0\0", 2), os::kRegMultiSz, 16, std::string("\0\0", 2)},
      {"nothing at all", "", os::kRegMultiSz, 16, std::string("\0\0", 2)},
      {"one entry", std::string("a.dll\0\0", 7), os::kRegMultiSz, 16, std::string("a.dll\0\0", 7)},
      {"no terminators", "a.dll", os::kRegMultiSz, 16, std::string("a.dll\0\0", 7)},
      {"zeros around and between", std::string("\0\0a\0\0\0b\0\0\0", 10), os::kRegMultiSz, 16,
       std::string("a\0b\0\0", 5)},
      {"cut to fit", "abcdefgh", os::kRegMultiSz, 6, std::string("abcd\0\0", 6)},
      {"string", std::string("\0ab\0c\0\0", 7), os::kRegSz, 16, std::string("abc\0", 4)},
      {"string cut", "abcdef", os::kRegSz, 4, std::string("abc\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is not zero, so a terminator that was never written cannot appear to be there by
    // luck.
    std::vector<char> buffer(c.bufferSize, 'x');
    std::copy(c.data.begin(), c.data.begin() + std::min<std::size_t>(c.data.size(), c.bufferSize),
              buffer.begin());
    // The size passed is that of the full data, which in the "cut to fit" cases is larger than the
    // buffer: 8 bytes against 6. The function must therefore limit it itself.
    std::uint32_t used = NormalizeMultiString(
        buffer.data(), c.type, static_cast<std::uint32_t>(c.data.size()), c.bufferSize);
    // Checked first, because the next line reads that many bytes from the buffer.
    ASSERT_LE(used, c.bufferSize);
    EXPECT_EQ(std::string(buffer.data(), used), c.expected);
  }
}

// Works on the one real list of device drivers, which has a fixed place outside the test key.
// SetUp therefore saves the value and takes it away, so that each test starts without a list, and
// TearDown puts it back.
class VddTest : public RegistryOpsTest {
 protected:
  static constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Control\\VirtualDeviceDrivers";
  void SetUp() override {
    RegistryOpsTest::SetUp();
    RegKey key;
    if (RegKey::Open(RegRoot::kLocalMachine, kKey, os::kKeyAllAccess, &key) == os::kOk) {
      // The first query passes no buffer and only learns the size; the second fetches the bytes.
      // The type is kept as well, so that the value can be written back exactly as it was.
      std::uint32_t type = 0, size = 0;
      m_bHad = key.QueryValue("VDD", &type, nullptr, &size) == os::kOk;
      m_saved.resize(size);
      if (m_bHad) key.QueryValue("VDD", &m_type, m_saved.data(), &size);
      key.DeleteValue("VDD");
    }
  }
  // A list that did not exist before is deleted, not restored as an empty one. This runs before
  // the base class clears up, in the reverse order of SetUp.
  void TearDown() override {
    RegKey key;
    if (RegKey::Open(RegRoot::kLocalMachine, kKey, os::kKeyAllAccess, &key) == os::kOk) {
      if (m_bHad)
        key.SetValue("VDD", m_type, m_saved.data(), static_cast<std::uint32_t>(m_saved.size()));
      else
        key.DeleteValue("VDD");
    }
    RegistryOpsTest::TearDown();
  }
  // Returns the entries of the list in their stored order. An absent key, an absent value and an
  // empty list all give an empty result.
  static std::vector<std::string> List() {
    RegKey key;
    std::vector<std::string> entries;
    if (RegKey::Open(RegRoot::kLocalMachine, kKey, os::kKeyRead, &key) != os::kOk) return entries;
    std::uint32_t type = 0, size = 0;
    if (key.QueryValue("VDD", &type, nullptr, &size) != os::kOk) return entries;
    std::string data(size, '\0');
    key.QueryValue("VDD", &type, data.data(), &size);
    // Each round takes the text up to the next zero. For "a\0b\0\0" it finds "a" at 0 and "b" at
    // 2, then an empty piece at 4, which is skipped as the end mark. Data without a final zero
    // ends at its last byte.
    for (std::size_t pos = 0; pos < data.size();) {
      std::size_t end = data.find('\0', pos);
      if (end == std::string::npos) end = data.size();
      if (end > pos) entries.push_back(data.substr(pos, end - pos));
      pos = end + 1;
    }
    return entries;
  }
  bool m_bHad = false;
  std::uint32_t m_type = 0;
  std::string m_saved;
};

TEST_F(VddTest, AddingKeepsOneEntryPerDriverAtTheEnd) {
  ASSERT_EQ(AddToVDDs("C:\\WINDOWS\\system32\\vordavdd.dll"), os::kOk);
  ASSERT_EQ(AddToVDDs("C:\\WINDOWS\\system32\\other.dll"), os::kOk);
  // Names the first driver again in different case. The old entry is dropped and the new spelling
  // added at the end, so "other.dll" moves to the front.
  ASSERT_EQ(AddToVDDs("c:\\windows\\SYSTEM32\\VordaVdd.dll"), os::kOk);
  EXPECT_EQ(List(), (std::vector<std::string>{"C:\\WINDOWS\\system32\\other.dll",
                                              "c:\\windows\\SYSTEM32\\VordaVdd.dll"}));
  // Removal needs only the file name, in any case, although the entries hold full paths.
  EXPECT_TRUE(RemoveFromVDDs("VORDAVDD.DLL"));
  EXPECT_EQ(List(), (std::vector<std::string>{"C:\\WINDOWS\\system32\\other.dll"}));
  EXPECT_TRUE(RemoveFromVDDs("other.dll"));
  EXPECT_TRUE(List().empty());
}

TEST_F(VddTest, BadListsAreReportedAndLeftAlone) {
  RegKey key;
  // The key is created because it need not exist, and the test has to put its bad values there
  // directly.
  ASSERT_EQ(RegKey::Create(RegRoot::kLocalMachine, kKey, os::kKeyAllAccess, &key), os::kOk);
  // A plain string in place of a list is refused as invalid data, and the log line names the
  // value.
  ASSERT_EQ(key.SetString("VDD", "not a list"), os::kOk);
  EXPECT_EQ(AddToVDDs("C:\\x\\vdd.dll"), os::kErrorInvalidData);
  EXPECT_TRUE(
      Logged(kLogMin, kLogRegistry, std::string("AddToVDDs: Input buffer bad:") + kKey + "\\VDD"));
  // The content is well formed, one entry and two zeros: 39998 + 2 = 40000 bytes. Only the length
  // can be the reason for the refusal, and the log line carries it.
  std::string huge = std::string(39998, 'a') + std::string(2, '\0');
  ASSERT_EQ(key.SetValue("VDD", os::kRegMultiSz, huge.data(), 40000), os::kOk);
  EXPECT_EQ(AddToVDDs("C:\\x\\vdd.dll"), os::kErrorInvalidData);
  EXPECT_TRUE(Logged(kLogMin, kLogRegistry,
                     std::string("AddToVDDs: Buffer length bad 40000 - ") + kKey + "\\VDD"))
      << ::testing::PrintToString(LogTexts());
}

TEST_F(VddTest, HostTheNineXLineHasNone) {
  VTEST_REQUIRE_HOST();
  UseMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  // Adding reports success without writing a list, so callers need no case for the 9x line.
  // Removing returns false, as it does when there is nothing to remove.
  EXPECT_EQ(AddToVDDs("C:\\x\\vdd.dll"), os::kOk);
  EXPECT_TRUE(List().empty());
  EXPECT_FALSE(RemoveFromVDDs("vdd.dll"));
}

TEST_F(StructuresTest, ContextMenuHandlerInBothViews) {
  if (vtest::IsHost()) UseMachine("[Windows]\nArchitecture=amd64\n");
  const char* id = "{D3C2E1F0-1234-4A5B-9C8D-7E6F5A4B3C2D}";
  std::string clsid = std::string("CLSID\\") + id;
  ASSERT_EQ(RegisterContextMenuHandler("vordatest", id, "C:\\Vorda\\shext64.dll", true,
                                       "C:\\Vorda\\shext32.dll"),
            os::kOk);
  // The native flag and the 32-bit flag are both 0 when there is only one registry, so the reads
  // below work on either kind of system.
  std::uint32_t native = os::IsWow64Process() ? os::kKeyWow64_64 : 0;
  std::uint32_t wow = os::IsWow64Process() ? os::kKeyWow64_32 : 0;
  EXPECT_EQ(Value(RegRoot::kClassesRoot, "*\\shellex\\ContextMenuHandlers\\vordatest", "", native),
            id);
  EXPECT_EQ(
      Value(RegRoot::kClassesRoot, "Folder\\shellex\\ContextMenuHandlers\\vordatest", "", native),
      id);
  EXPECT_EQ(Value(RegRoot::kClassesRoot, "vordatest\\ShellEx\\ContextMenuHandlers", "", native),
            id);
  EXPECT_EQ(Value(RegRoot::kClassesRoot, clsid, "", native), "vordatest");
  EXPECT_EQ(Value(RegRoot::kClassesRoot, clsid + "\\InProcServer32", "ThreadingModel", native),
            "Apartment");
  // The entry among the approved extensions is expected in both views, since the 32-bit and the
  // 64-bit shell each look in their own.
  std::string approved = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
  EXPECT_EQ(Value(RegRoot::kLocalMachine, approved, id, native), "vordatest");
  EXPECT_EQ(Value(RegRoot::kLocalMachine, approved, id, wow), "vordatest");
  if (os::IsWow64Process()) {
    EXPECT_EQ(Value(RegRoot::kClassesRoot, clsid + "\\InProcServer32", "", native),
              "C:\\Vorda\\shext64.dll");
    EXPECT_EQ(Value(RegRoot::kClassesRoot, clsid + "\\InProcServer32", "", wow),
              "C:\\Vorda\\shext32.dll");
  } else {
    // One registry: the 32-bit library was written last.
    EXPECT_EQ(Value(RegRoot::kClassesRoot, clsid + "\\InProcServer32", ""),
              "C:\\Vorda\\shext32.dll");
  }
  // Called without any view, so it has to find both registrations of the class itself; each view
  // is checked below.
  UnregisterContextMenuHandler("vordatest", id);
  EXPECT_FALSE(RegValueExists(RegRoot::kClassesRoot, "*\\shellex\\ContextMenuHandlers\\vordatest"));
  RegKey gone;
  EXPECT_NE(RegKey::Open(RegRoot::kClassesRoot, clsid, os::kKeyRead | native, &gone), os::kOk);
  EXPECT_NE(RegKey::Open(RegRoot::kClassesRoot, clsid, os::kKeyRead | wow, &gone), os::kOk);
  EXPECT_EQ(Value(RegRoot::kLocalMachine, approved, id, native), "");
  // The class key named after the handler lies outside the test key, so TearDown would not remove
  // it.
  DeleteRegKeyTree64(RegRoot::kClassesRoot, "vordatest");
}

// --- every user's hive ----------------------------------------------------------

class UserHivesTest : public RegistryOpsTest {
 protected:
  // The first two are users whose hives have to be loaded from their files; kSelf is the logged-on
  // user of the emulated machine, whose hive is already open. The identifiers differ only in their
  // last number.
  static constexpr const char* kAlice = "S-1-5-21-1004336348-1177238915-682003330-1003";
  static constexpr const char* kBob = "S-1-5-21-1004336348-1177238915-682003330-1004";
  static constexpr const char* kSelf = "S-1-5-21-1004336348-1177238915-682003330-1000";
  void SetUp() override {
    RegistryOpsTest::SetUp();
    if (vtest::IsHost())
      UseMachine(std::string("[Users]\nalice=") + kAlice + "\nbob=" + kBob + "\n");
    ASSERT_EQ(os::AccessToken::OpenProcessToken(&m_token), os::kOk);
    // Windows demands both privileges for loading and for unloading a hive. They are switched on
    // for the whole process, which is why TearDown switches them off again.
    m_token.SetPrivilege("SeRestorePrivilege", true);
    m_token.SetPrivilege("SeBackupPrivilege", true);
  }
  void TearDown() override {
    m_token.SetPrivilege("SeRestorePrivilege", false);
    m_token.SetPrivilege("SeBackupPrivilege", false);
    RegistryOpsTest::TearDown();
  }
  // Opened with the right to create subkeys, because one test adds a profile of its own to the
  // list.
  static RegKey ProfileList() {
    RegKey list;
    RegKey::Open(RegRoot::kLocalMachine,
                 "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", os::kKeyCreate,
                 &list);
    return list;
  }
  // Writes the key into a user's registry.
  static void Plant(const char* profile, bool defaultUser, const std::string& path) {
    // Receives the name under which the hive was loaded, or stays empty if the hive was open
    // already. Only a hive loaded by this call may be unloaded by it.
    std::string loaded;
    RegKey list = ProfileList();
    RegKey hive = OpenUserHive(profile, list, defaultUser, &loaded);
    ASSERT_TRUE(hive.IsOpen()) << (profile ? profile : "(none)");
    RegKey key;
    ASSERT_EQ(RegKey::Create(hive, path, os::kKeyCreate, &key), os::kOk);
    // Both handles have to be closed before the unload, because Windows refuses to unload a hive
    // while a key in it is open.
    key.Close();
    hive.Close();
    if (!loaded.empty()) {
      ASSERT_EQ(RegKey::UnloadHive(loaded), os::kOk);
    }
  }
  // Opens, looks and unloads in the same order as Plant, and so leaves no hive behind. It also
  // returns false when the hive cannot be opened, so a false answer means something only if the
  // hive was reachable before.
  static bool Has(const char* profile, const std::string& path) {
    std::string loaded;
    RegKey list = ProfileList();
    RegKey hive = OpenUserHive(profile, list, false, &loaded);
    RegKey key;
    // The key is opened only in an open hive; the clean-up below runs in either case.
    bool found = hive.IsOpen() && RegKey::Open(hive, path, os::kKeyRead, &key) == os::kOk;
    key.Close();
    hive.Close();
    if (!loaded.empty()) RegKey::UnloadHive(loaded);
    return found;
  }
  os::AccessToken m_token;
};

TEST_F(UserHivesTest, HostDeletesTheKeyForEveryUser) {
  VTEST_REQUIRE_HOST();
  const std::string path = "AppEvents\\Schemes\\Apps\\VordaTest";
  Plant(kAlice, false, path);
  Plant(kBob, false, path);
  Plant(nullptr, false, path);  // the logged-on user
  Plant(nullptr, true, path);   // the default user
  // An ASSERT that fails inside Plant ends only Plant and not this test. This check confirms that
  // a key was really planted and that Has can find it.
  ASSERT_TRUE(Has(kAlice, path));
  // Drops the lines that Plant and Has caused by loading hives of their own.
  TheLog().ClearEntries();

  DeleteKeyInAllUserHives(path);
  EXPECT_FALSE(Has(kAlice, path));
  EXPECT_FALSE(Has(kBob, path));
  EXPECT_FALSE(Has(nullptr, path));
  // The default user is looked up under HKEY_USERS directly, since Has never asks OpenUserHive for
  // that one.
  RegKey defaults;
  EXPECT_NE(RegKey::Open(RegRoot::kUsers, ".DEFAULT\\" + path, os::kKeyRead, &defaults), os::kOk);
  // The hive file is NtUser.dat in the profile folder, and it is loaded under "Qv_" followed by
  // the identifier of the user.
  std::string aliceHive = "C:\\Documents and Settings\\alice\\NtUser.dat";
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry,
                     std::string("RegLoadKey(HKEY_USERS, Qv_") + kAlice + ", " + aliceHive + ")"));
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry, "Load registry hive ERROR_SHARING_VIOLATION"));
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry, "RegUnloadKey"));
  // Every hive it loaded is unloaded again.
  RegKey users = RegKey::Root(RegRoot::kUsers);
  std::string name;
  // rfind with position 0 tests only the start of the name, so 0 would mean that a hive with the
  // loading prefix is still there.
  for (std::uint32_t i = 0; users.EnumKey(i, &name) == os::kOk; ++i) {
    EXPECT_NE(name.rfind("Qv_", 0), 0u) << name;
  }
}

TEST_F(UserHivesTest, HostLoggedOnUsersAreOpenedWhereTheyAre) {
  VTEST_REQUIRE_HOST();
  // Starts with leftover text to show that OpenUserHive clears it. An empty name tells the caller
  // that there is nothing to unload.
  std::string loaded = "stale";
  RegKey list = ProfileList();
  RegKey hive = OpenUserHive(kSelf, list, false, &loaded);
  EXPECT_TRUE(hive.IsOpen());
  EXPECT_EQ(loaded, "");
  // This identifier has no entry in the profile list, so the search ends before any hive file is
  // looked for.
  hive = OpenUserHive("S-1-5-21-9-9-9-9", list, false, &loaded);
  EXPECT_FALSE(hive.IsOpen());
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry, "Cannot open registry profile:S-1-5-21-9-9-9-9"));
  // A profile whose hive file is gone is skipped with its line.
  ASSERT_EQ(os::CreateDirectory(Path("ghost")), os::kOk);
  RegKey ghost;
  ASSERT_EQ(RegKey::Create(list, "S-1-5-21-9-9-9-8", os::kKeyCreate, &ghost), os::kOk);
  // The folder exists but holds no NtUser.dat, so the profile is found and the load fails with
  // error 2, "file not found". The name stays empty because nothing was loaded.
  ASSERT_EQ(ghost.SetString("ProfileImagePath", Path("ghost")), os::kOk);
  hive = OpenUserHive("S-1-5-21-9-9-9-8", list, false, &loaded);
  EXPECT_FALSE(hive.IsOpen());
  EXPECT_EQ(loaded, "");
  EXPECT_TRUE(Logged(kLogVrb, kLogRegistry,
                     "Cannot load registry hive " + Path("ghost") + "\\NtUser.dat, err=2."));
}

TEST_F(UserHivesTest, EveryProfileIsVisitedUnderWine) {
  // Wine cannot load binary hives: the calls are made and come back.
  const std::string path = "Software\\VordaHiveTest";
  Plant(nullptr, false, path);
  DeleteKeyInAllUserHives(path);
  // Only the fact that something was logged is checked, as the lines depend on the profiles of the
  // machine.
  EXPECT_FALSE(TheLog().Entries().empty());
  RegKey::Root(RegRoot::kCurrentUser);
  // Removes the planted key in case it is still there; it lies outside the key that TearDown
  // deletes.
  DeleteRegKeyTree(RegRoot::kCurrentUser, path);
}

}  // namespace
