// The registry: keys and values, access rights, deletion, enumeration, the
// 32-bit and 64-bit views and hives, on the emulated machine and on Wine's
// real registry. Every test works below a key of its own and removes it.
#include "os/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/security.h"
#include "os/system.h"
#include "os/text.h"
#include "support/test_machine.h"

namespace {

using os::RegKey;
using os::RegRoot;

// Deletes a key with its subkeys (RegDeleteKey takes only leaves).
void DeleteTree(const RegKey& parent, const std::string& name, std::uint32_t view = 0) {
  // Works depth first. The loop asks for index 0 each time, because deleting a child moves the
  // next one to the front; a growing index would skip every second key. The view goes along into
  // each step, since the same path can mean different keys in the two views.
  RegKey key;
  // A key that isn't there leaves nothing to do, so clean-up can call this without knowing how far
  // a test came.
  if (RegKey::Open(parent, name, os::kKeyAllAccess | view, &key) != os::kOk) return;
  std::string child;
  while (key.EnumKey(0, &child) == os::kOk) DeleteTree(key, child, view);
  // The key's own handle is closed before the key is deleted through its parent.
  key.Close();
  parent.DeleteSubKey(name, view);
}

// The process ID separates test programs that run at the same time and share one real registry.
std::string UniqueName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->name()) + "-" + std::to_string(os::CurrentProcessId());
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_name = UniqueName();
    m_path = "Software\\VordaTest\\" + m_name;
  }
  // Removes only this test's key. Software\VordaTest itself stays, as another test process may
  // have keys below it. This covers HKEY_CURRENT_USER alone: tests that write elsewhere clean up
  // there themselves.
  void TearDown() override {
    RegKey base;
    if (RegKey::Open(RegRoot::kCurrentUser, "Software\\VordaTest", os::kKeyAllAccess, &base) ==
        os::kOk)
      DeleteTree(base, m_name);
  }
  // Creates the test's key, or a subkey of it, along with any missing keys on the way, and simply
  // opens it if it exists. The handle has full rights. It uses EXPECT because ASSERT can't be used
  // in a function that returns a value.
  RegKey CreateKey(const std::string& subkey = "") {
    RegKey key;
    std::string path = subkey.empty() ? m_path : m_path + "\\" + subkey;
    EXPECT_EQ(RegKey::Create(RegRoot::kCurrentUser, path, os::kKeyAllAccess, &key), os::kOk)
        << path;
    return key;
  }
  std::string m_name, m_path;
};

TEST_F(RegistryTest, ValuesRoundTripWithNamesIgnoringCase) {
  bool created = false;
  RegKey key;
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, m_path, os::kKeyCreate, &key, &created), os::kOk);
  EXPECT_TRUE(created);
  ASSERT_EQ(key.SetString("Label", "Vorda 4"), os::kOk);
  ASSERT_EQ(key.SetDword("SetupVersion", 1290), os::kOk);
  // The empty name stands for the key's default value.
  ASSERT_EQ(key.SetString("", "default value"), os::kOk);
  ASSERT_EQ(key.SetString("Path", "%SystemRoot%\\x", os::kRegExpandSz), os::kOk);
  key.Close();

  RegKey again;
  // The upper-case path leads to the key made above, so `created` turns from true to false.
  ASSERT_EQ(
      RegKey::Create(RegRoot::kCurrentUser, os::ToUpper(m_path), os::kKeyCreate, &again, &created),
      os::kOk);
  EXPECT_FALSE(created);
  std::string text;
  std::uint32_t number = 0, type = 0, size = 0;
  EXPECT_EQ(again.GetString("LABEL", &text), os::kOk);
  EXPECT_EQ(text, "Vorda 4");
  EXPECT_EQ(again.GetDword("setupversion", &number), os::kOk);
  EXPECT_EQ(number, 1290u);
  EXPECT_EQ(again.GetString("", &text), os::kOk);
  EXPECT_EQ(text, "default value");
  // Without a buffer the call still succeeds and gives type and size. The size of 15 is 12 for
  // %SystemRoot%, 2 for \x and 1 for the zero, so the variable is stored unexpanded.
  ASSERT_EQ(again.QueryValue("path", &type, nullptr, &size), os::kOk);
  EXPECT_EQ(type, os::kRegExpandSz);
  EXPECT_EQ(size, 15u);  // the text and its terminating zero

  // A buffer too small gets the size it needs, a missing value error 2.
  char small[4];
  // The size goes in as the buffer's capacity and comes out as the size of the data, so it has to
  // be set anew before this call. "Vorda 4" with its zero takes 8 bytes, and only 4 are offered.
  size = sizeof small;
  EXPECT_EQ(again.QueryValue("Label", &type, small, &size), os::kErrorMoreData);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(again.GetString("Missing", &text), os::kErrorFileNotFound);
  EXPECT_EQ(again.DeleteValue("label"), os::kOk);
  EXPECT_EQ(again.DeleteValue("Label"), os::kErrorFileNotFound);
  RegKey missing;
  EXPECT_EQ(RegKey::Open(RegRoot::kCurrentUser, m_path + "\\Nope", os::kKeyRead, &missing),
            os::kErrorFileNotFound);
  // A failed open leaves the object closed.
  EXPECT_FALSE(missing.IsOpen());
}

TEST_F(RegistryTest, RewrittenValueKeepsItsSpellingAndType) {
  RegKey key = CreateKey();
  ASSERT_EQ(key.SetDword("MixedCase", 1), os::kOk);
  // The name differs only in case, so this replaces the number and its type while the first
  // spelling stays.
  ASSERT_EQ(key.SetString("MIXEDCASE", "now text"), os::kOk);
  std::string name;
  std::uint32_t type = 0;
  ASSERT_EQ(key.EnumValue(0, &name, &type), os::kOk);
  EXPECT_EQ(name, "MixedCase");
  EXPECT_EQ(type, os::kRegSz);
  // Nothing at index 1 proves that no second value was made.
  EXPECT_EQ(key.EnumValue(1, &name), os::kErrorNoMoreItems);
}

TEST_F(RegistryTest, SubkeysEnumerateSortedIgnoringCase) {
  RegKey key = CreateKey();
  for (const char* name : {"gamma", "Alpha", "delta2", "Beta", "delta10"}) CreateKey(name);
  std::vector<std::string> names;
  std::string name;
  for (std::uint32_t i = 0; key.EnumKey(i, &name) == os::kOk; ++i) names.push_back(name);
  // The order goes by characters and not by numbers: delta10 comes before delta2 because 1 is less
  // than 2.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "delta10", "delta2", "gamma"}));
  EXPECT_EQ(key.EnumKey(5, &name), os::kErrorNoMoreItems);
  for (const char* value : {"z", "a", "m"}) ASSERT_EQ(key.SetDword(value, 1), os::kOk);
  std::vector<std::string> values;
  for (std::uint32_t i = 0; key.EnumValue(i, &name) == os::kOk; ++i) values.push_back(name);
  // Values are sorted here before comparing, so the test doesn't depend on the order in which they
  // are enumerated.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"a", "m", "z"}));
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeys) {
  RegKey key = CreateKey();
  // One call makes both keys, Parent and the Child below it.
  CreateKey("Parent\\Child");
  EXPECT_EQ(key.DeleteSubKey("Parent"), os::kErrorAccessDenied);
  // A path of several parts works for deletion too, in any case. With Child gone, Parent is a leaf
  // and can be deleted.
  EXPECT_EQ(key.DeleteSubKey("parent\\CHILD"), os::kOk);
  EXPECT_EQ(key.DeleteSubKey("Parent"), os::kOk);
  EXPECT_EQ(key.DeleteSubKey("Parent"), os::kErrorFileNotFound);
}

TEST_F(RegistryTest, HandleOfADeletedKeyReportsIt) {
  RegKey parent = CreateKey();
  RegKey doomed = CreateKey("Doomed");
  ASSERT_EQ(doomed.SetDword("v", 1), os::kOk);
  ASSERT_EQ(parent.DeleteSubKey("Doomed"), os::kOk);
  std::uint32_t value = 0;
  // The handle remains open but its key is gone, which is a different error from the "not found"
  // that a new open by path gets.
  EXPECT_EQ(doomed.GetDword("v", &value), os::kErrorKeyDeleted);
  EXPECT_EQ(doomed.SetDword("v", 2), os::kErrorKeyDeleted);
  RegKey gone;
  EXPECT_EQ(RegKey::Open(RegRoot::kCurrentUser, m_path + "\\Doomed", os::kKeyRead, &gone),
            os::kErrorFileNotFound);
}

TEST_F(RegistryTest, HandlesHaveOnlyTheRightsAskedFor) {
  CreateKey().SetDword("v", 7);
  RegKey reader, writer;
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, m_path, os::kKeyQueryValue, &reader), os::kOk);
  EXPECT_EQ(reader.SetDword("v", 8), os::kErrorAccessDenied);
  std::string name;
  // Reading values and listing subkeys are separate rights; kKeyQueryValue covers only the first.
  EXPECT_EQ(reader.EnumKey(0, &name), os::kErrorAccessDenied);
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, m_path, os::kKeySetValue, &writer), os::kOk);
  std::uint32_t value = 0;
  // The right to write doesn't include the right to read.
  EXPECT_EQ(writer.GetDword("v", &value), os::kErrorAccessDenied);
  EXPECT_EQ(writer.SetDword("v", 9), os::kOk);
  // The reader was opened before the change and still sees 9, since both handles stand for the
  // same key.
  EXPECT_EQ(reader.GetDword("v", &value), os::kOk);
  EXPECT_EQ(value, 9u);
}

TEST_F(RegistryTest, MachineKeysTheProductReadsExist) {
  RegKey current;
  ASSERT_EQ(RegKey::Open(RegRoot::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion",
                         os::kKeyRead, &current),
            os::kOk);
  std::string text;
  ASSERT_EQ(current.GetString("ProgramFilesDir", &text), os::kOk);
  // Comparing only the beginning also accepts "C:\Program Files (x86)", which a 32-bit program
  // gets on 64-bit Windows.
  EXPECT_TRUE(os::StartsWithNoCase(text, "C:\\Program Files")) << text;
  RegKey options;
  ASSERT_EQ(
      RegKey::Open(RegRoot::kLocalMachine, "System\\CurrentControlSet\\Control\\ProductOptions",
                   os::kKeyRead, &options),
      os::kOk);
  EXPECT_EQ(options.GetString("ProductType", &text), os::kOk);
  EXPECT_TRUE(text == "WinNT" || text == "ServerNT" || text == "LanmanNT") << text;
  RegKey list;
  ASSERT_EQ(RegKey::Open(RegRoot::kLocalMachine,
                         "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                         os::kKeyRead, &list),
            os::kOk);
  // One profile with a path is enough; entries that can't be opened or have no path are passed
  // over.
  bool found = false;
  std::string sid;
  for (std::uint32_t i = 0; list.EnumKey(i, &sid) == os::kOk; ++i) {
    RegKey profile;
    if (RegKey::Open(list, sid, os::kKeyRead, &profile) == os::kOk &&
        profile.GetString("ProfileImagePath", &text) == os::kOk && !text.empty())
      found = true;
  }
  EXPECT_TRUE(found);
}

// On 64-bit Windows a 32-bit program's HKLM\Software is
// Software\Wow6432Node unless it asks for the 64-bit view.
class RegistryViewTest : public RegistryTest {
 protected:
  // The base class comes first because it sets the names. On the host the machine is then made a
  // 64-bit one; elsewhere the test takes the system as it finds it and is skipped if that has no
  // second view.
  void SetUp() override {
    RegistryTest::SetUp();
    if (vtest::IsHost()) vtest::ConfigureMachine("[Windows]\nArchitecture=amd64\n");
    if (!os::IsWow64Process()) GTEST_SKIP() << "needs 64-bit Windows";
  }
  // Also runs after a skipped test. The machine is reset last, so that the keys are removed from
  // the same machine they were written to.
  void TearDown() override {
    // The key can exist in both views independently, so each one is cleaned with its own flag.
    for (std::uint32_t view : {os::kKeyWow64_32, os::kKeyWow64_64}) {
      RegKey base;
      if (RegKey::Open(RegRoot::kLocalMachine, "Software\\VordaTest", os::kKeyAllAccess | view,
                       &base) == os::kOk)
        DeleteTree(base, m_name, view);
    }
    RegistryTest::TearDown();
    if (vtest::IsHost()) vtest::ResetMachine();
  }
  // Returns a failure as text, which lets one comparison check for a missing key or value just as
  // for content.
  std::string Read(const std::string& path, std::uint32_t view, const char* name = "v") {
    RegKey key;
    std::string text;
    if (RegKey::Open(RegRoot::kLocalMachine, path, os::kKeyRead | view, &key) != os::kOk)
      return "(no key)";
    return key.GetString(name, &text) == os::kOk ? text : "(no value)";
  }
  // Returns nothing so that ASSERT can be used inside.
  void Write(const std::string& path, std::uint32_t view, const std::string& text) {
    RegKey key;
    ASSERT_EQ(RegKey::Create(RegRoot::kLocalMachine, path, os::kKeyCreate | view, &key), os::kOk);
    ASSERT_EQ(key.SetString("v", text), os::kOk);
  }
};

TEST_F(RegistryViewTest, ProgramFilesDiffersByView) {
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion";
  EXPECT_EQ(Read(key, os::kKeyWow64_64, "ProgramFilesDir"), "C:\\Program Files");
  EXPECT_EQ(Read(key, os::kKeyWow64_32, "ProgramFilesDir"), "C:\\Program Files (x86)");
  // With no flag a 32-bit program gets the 32-bit view.
  EXPECT_EQ(Read(key, 0, "ProgramFilesDir"), "C:\\Program Files (x86)");
}

TEST_F(RegistryViewTest, ViewsKeepTheirOwnKeys) {
  std::string path = "Software\\VordaTest\\" + m_name;
  // Without a flag this lands below Software\Wow6432Node, where the 64-bit view finds it further
  // down.
  Write(path, 0, "thirty-two");
  EXPECT_EQ(Read(path, os::kKeyWow64_32), "thirty-two");
  EXPECT_EQ(Read(path, os::kKeyWow64_64), "(no key)");
  // The 64-bit view sees the 32-bit keys at their real place.
  EXPECT_EQ(Read("Software\\Wow6432Node\\VordaTest\\" + m_name, os::kKeyWow64_64), "thirty-two");
  Write(path, os::kKeyWow64_64, "sixty-four");
  EXPECT_EQ(Read(path, os::kKeyWow64_64), "sixty-four");
  EXPECT_EQ(Read(path, 0), "thirty-two");
  // Deleting in one view leaves the other.
  RegKey base;
  ASSERT_EQ(RegKey::Open(RegRoot::kLocalMachine, "Software\\VordaTest",
                         os::kKeyAllAccess | os::kKeyWow64_64, &base),
            os::kOk);
  // The flag is given for the open and again for the deletion, so both are about the 64-bit key.
  ASSERT_EQ(base.DeleteSubKey(m_name, os::kKeyWow64_64), os::kOk);
  EXPECT_EQ(Read(path, os::kKeyWow64_64), "(no key)");
  EXPECT_EQ(Read(path, os::kKeyWow64_32), "thirty-two");
}

// Hives: a key tree saved to a file, loaded below HKEY_USERS and unloaded.
class HiveTest : public RegistryTest {
 protected:
  // Saves HiveSource to a file that the tests then load. Saving needs the backup privilege, and
  // loading and unloading need both. The saved key becomes the root of the hive, so its Sub
  // appears directly below the loaded name.
  void SetUp() override {
    RegistryTest::SetUp();
    ASSERT_EQ(os::AccessToken::OpenProcessToken(&m_token), os::kOk);
    ASSERT_EQ(m_token.SetPrivilege("SeBackupPrivilege", true), os::kOk);
    ASSERT_EQ(m_token.SetPrivilege("SeRestorePrivilege", true), os::kOk);
    m_folder = vtest::ScratchFolder();
    m_file = m_folder + "\\user.hiv";
    // HKEY_USERS is shared by the whole machine, so the process ID keeps the name of the loaded
    // hive unique.
    m_hive = "VordaHive-" + std::to_string(os::CurrentProcessId());
    RegKey source = CreateKey("HiveSource");
    CreateKey("HiveSource\\Sub").SetString("name", "in the hive");
    ASSERT_EQ(source.SaveHive(m_file), os::kOk);
  }
  // Unloads first, while the privileges are still on. The result is ignored because a test that
  // went through has already unloaded its hive.
  void TearDown() override {
    RegKey::UnloadHive(m_hive);
    m_token.SetPrivilege("SeBackupPrivilege", false);
    m_token.SetPrivilege("SeRestorePrivilege", false);
    RegistryTest::TearDown();
  }
  os::AccessToken m_token;
  std::string m_folder, m_file, m_hive;
};

TEST_F(HiveTest, SavedTreeLoadsBelowUsersAndUnloads) {
  ASSERT_EQ(RegKey::LoadHive(m_hive, m_file), os::kOk);
  {
    // The block closes this handle before the unload; a hive with an open key can't be unloaded.
    RegKey sub;
    ASSERT_EQ(RegKey::Open(RegRoot::kUsers, m_hive + "\\Sub", os::kKeyRead, &sub), os::kOk);
    std::string text;
    EXPECT_EQ(sub.GetString("Name", &text), os::kOk);
    EXPECT_EQ(text, "in the hive");
  }
  ASSERT_EQ(RegKey::UnloadHive(m_hive), os::kOk);
  RegKey gone;
  EXPECT_EQ(RegKey::Open(RegRoot::kUsers, m_hive, os::kKeyRead, &gone), os::kErrorFileNotFound);
  EXPECT_EQ(RegKey::LoadHive(m_hive, m_folder + "\\missing.hiv"), os::kErrorFileNotFound);
}

// What Windows does and Wine does not: the system keeps a loaded hive's file
// open (a second load fails with 32, as for a logged-on user's hive), writes
// changes back at the unload, and RegSaveKey never overwrites a file.
TEST_F(HiveTest, HostHiveFileIsTheStore) {
  VTEST_REQUIRE_HOST();
  RegKey source;
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, m_path + "\\HiveSource", os::kKeyRead, &source),
            os::kOk);
  // SetUp has already written this file, so saving to it again is refused.
  EXPECT_EQ(source.SaveHive(m_file), os::kErrorAlreadyExists);
  ASSERT_EQ(RegKey::LoadHive(m_hive, m_file), os::kOk);
  // The name is new, so the refusal is about the file, which the first load keeps open.
  EXPECT_EQ(RegKey::LoadHive(m_hive + "-again", m_file), os::kErrorSharingViolation);
  {
    RegKey sub;
    ASSERT_EQ(RegKey::Open(RegRoot::kUsers, m_hive + "\\Sub", os::kKeyAllAccess, &sub), os::kOk);
    ASSERT_EQ(sub.SetDword("added", 5), os::kOk);
  }
  ASSERT_EQ(RegKey::UnloadHive(m_hive), os::kOk);
  // After the unload, the value can only come from the file. Finding 5 in it shows that the change
  // was written back.
  ASSERT_EQ(RegKey::LoadHive(m_hive, m_file), os::kOk);
  RegKey sub;
  ASSERT_EQ(RegKey::Open(RegRoot::kUsers, m_hive + "\\Sub", os::kKeyRead, &sub), os::kOk);
  std::uint32_t value = 0;
  EXPECT_EQ(sub.GetDword("added", &value), os::kOk);
  EXPECT_EQ(value, 5u);
  // This handle lives until the end of the test, so it has to be closed by hand before the unload.
  sub.Close();
  EXPECT_EQ(RegKey::UnloadHive(m_hive), os::kOk);
}

TEST_F(RegistryTest, HostHiveNeedsPrivilegesAndRealFiles) {
  VTEST_REQUIRE_HOST();
  std::string folder = vtest::ScratchFolder();
  ASSERT_EQ(os::WriteWholeFile(folder + "\\junk.hiv", "not a hive"), os::kOk);
  // The privileges are checked before the content: the same file gives a different error once they
  // are on.
  EXPECT_EQ(RegKey::LoadHive("VordaJunk", folder + "\\junk.hiv"), os::kErrorPrivilegeNotHeld);
  os::AccessToken token;
  ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
  ASSERT_EQ(token.SetPrivilege("SeBackupPrivilege", true), os::kOk);
  ASSERT_EQ(token.SetPrivilege("SeRestorePrivilege", true), os::kOk);
  EXPECT_EQ(RegKey::LoadHive("VordaJunk", folder + "\\junk.hiv"), os::kErrorBadRegistryFile);
  // The logged-on user's own hive is loaded already, under the user's SID.
  std::string profile;
  ASSERT_TRUE(os::GetEnvironment("USERPROFILE", &profile));
  EXPECT_EQ(RegKey::LoadHive("VordaMine", profile + "\\NTUSER.DAT"), os::kErrorSharingViolation);
  // Unloading a name that isn't loaded is an invalid parameter and not a missing file.
  EXPECT_EQ(RegKey::UnloadHive("NotLoaded"), os::kErrorInvalidParameter);
  // Privileges belong to the whole process. Left on, they would reach later tests in it, and the
  // first check of this test counts on their being off.
  token.SetPrivilege("SeBackupPrivilege", false);
  token.SetPrivilege("SeRestorePrivilege", false);
}

TEST_F(RegistryTest, HostRootsMapAsOnWindows) {
  VTEST_REQUIRE_HOST();
  // Written through HKEY_CURRENT_USER and read below HKEY_USERS under the user's SID: both are the
  // same key.
  CreateKey().SetString("where", "hkcu");
  std::string sid = "S-1-5-21-1004336348-1177238915-682003330-1000";  // the default machine's user
  RegKey viaUsers;
  ASSERT_EQ(RegKey::Open(RegRoot::kUsers, sid + "\\" + m_path, os::kKeyRead, &viaUsers), os::kOk);
  std::string text;
  EXPECT_EQ(viaUsers.GetString("where", &text), os::kOk);
  EXPECT_EQ(text, "hkcu");

  RegKey classes;
  // A class created through HKEY_CLASSES_ROOT lands in the machine's Software\Classes, where it is
  // read back below.
  ASSERT_EQ(RegKey::Create(RegRoot::kClassesRoot, "VordaTest." + m_name, os::kKeyCreate, &classes),
            os::kOk);
  ASSERT_EQ(classes.SetString("", "class"), os::kOk);
  RegKey viaMachine;
  ASSERT_EQ(RegKey::Open(RegRoot::kLocalMachine, "Software\\Classes\\VordaTest." + m_name,
                         os::kKeyAllAccess, &viaMachine),
            os::kOk);
  EXPECT_EQ(viaMachine.GetString("", &text), os::kOk);
  EXPECT_EQ(text, "class");
  viaMachine.Close();
  classes.Close();
  // TearDown doesn't reach this key, so the test closes both handles and deletes it here.
  RegKey root = RegKey::Root(RegRoot::kClassesRoot);
  EXPECT_EQ(root.DeleteSubKey("VordaTest." + m_name), os::kOk);
}

TEST_F(RegistryTest, HostSeedFollowsTheMachine) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine(
      "[Windows]\nVersion=5.1.2600\nServicePack=Service Pack 2\nServicePackNumber=2.0\n"
      "ProductType=ServerNT\n[Machine]\nUserName=alice\nUserSid=S-1-5-21-1-2-3-1005\n"
      "RegisteredOwner=Alice\n");
  // Gives any value as text, numbers in decimal, and "-" if the key or the value is missing. The
  // type is asked for first because numbers and strings are read by different calls.
  auto read = [](const char* path, const char* name) {
    RegKey key;
    std::string text;
    std::uint32_t type = 0, size = 0;
    if (RegKey::Open(RegRoot::kLocalMachine, path, os::kKeyRead, &key) != os::kOk)
      return std::string("-");
    if (key.QueryValue(name, &type, nullptr, &size) != os::kOk) return std::string("-");
    if (type == os::kRegDword) {
      std::uint32_t value = 0;
      key.GetDword(name, &value);
      return std::to_string(value);
    }
    key.GetString(name, &text);
    return text;
  };
  // The service pack number is packed with the major part in the high byte: 2.0 is 2 * 256 + 0 =
  // 512.
  EXPECT_EQ(read("System\\CurrentControlSet\\Control\\Windows", "CSDVersion"), "512");
  EXPECT_EQ(read("System\\CurrentControlSet\\Control\\ProductOptions", "ProductType"), "ServerNT");
  EXPECT_EQ(read("Software\\Microsoft\\Windows NT\\CurrentVersion", "RegisteredOwner"), "Alice");
  EXPECT_EQ(read("Software\\Microsoft\\Windows NT\\CurrentVersion", "CSDVersion"),
            "Service Pack 2");
  // The key's name comes from the configured SID and the folder from the user name. The variable
  // stays unexpanded in the stored path.
  EXPECT_EQ(
      read("Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1005",
           "ProfileImagePath"),
      "%SystemDrive%\\Documents and Settings\\alice");
  EXPECT_EQ(read("Software\\Microsoft\\Internet Explorer", "Version"), "6.0.2900.2180");
  EXPECT_EQ(read("Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"),
            "C:\\Program Files");

  // On the 9x platform the owner is kept below Windows and not below Windows NT. It is no longer
  // "Alice", so a new configuration doesn't carry over settings of the previous one.
  vtest::ConfigureMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  EXPECT_EQ(read("Software\\Microsoft\\Windows\\CurrentVersion", "RegisteredOwner"),
            "Vorda Tester");
  EXPECT_EQ(read("Software\\Microsoft\\Windows NT\\CurrentVersion", "RegisteredOwner"), "-");
  EXPECT_EQ(read("System\\CurrentControlSet\\Control\\Windows", "CSDVersion"), "-");
  vtest::ResetMachine();
}

TEST_F(RegistryTest, HostViewFlagsAreIgnoredOn32BitWindows) {
  VTEST_REQUIRE_HOST();
  RegKey key;
  std::string path = "Software\\VordaTest\\" + m_name;
  // Created with the 64-bit flag and opened below with the 32-bit one: on a 32-bit system both
  // lead to the same key.
  ASSERT_EQ(RegKey::Create(RegRoot::kLocalMachine, path, os::kKeyCreate | os::kKeyWow64_64, &key),
            os::kOk);
  ASSERT_EQ(key.SetDword("v", 3), os::kOk);
  RegKey other;
  ASSERT_EQ(RegKey::Open(RegRoot::kLocalMachine, path, os::kKeyRead | os::kKeyWow64_32, &other),
            os::kOk);
  std::uint32_t value = 0;
  EXPECT_EQ(other.GetDword("v", &value), os::kOk);
  EXPECT_EQ(value, 3u);
  RegKey wow;
  EXPECT_EQ(RegKey::Open(RegRoot::kLocalMachine, "Software\\Wow6432Node", os::kKeyRead, &wow),
            os::kErrorFileNotFound);
  // TearDown cleans only the current user's part, so the key below HKEY_LOCAL_MACHINE is removed
  // here.
  RegKey base;
  ASSERT_EQ(RegKey::Open(RegRoot::kLocalMachine, "Software\\VordaTest", os::kKeyAllAccess, &base),
            os::kOk);
  DeleteTree(base, m_name);
}

TEST_F(RegistryTest, HostUserWithoutAdministratorRightsWritesOnlyTheOwnHive) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Machine]\nAdministrator=0\n");
  RegKey key;
  EXPECT_EQ(RegKey::Create(RegRoot::kLocalMachine, "Software\\VordaTest\\" + m_name, os::kKeyCreate,
                           &key),
            os::kErrorAccessDenied);
  // The key exists and can be read, as the next call shows; it is the request for full rights that
  // is refused.
  EXPECT_EQ(RegKey::Open(RegRoot::kLocalMachine, "Software\\Microsoft", os::kKeyAllAccess, &key),
            os::kErrorAccessDenied);
  EXPECT_EQ(RegKey::Open(RegRoot::kLocalMachine, "Software\\Microsoft", os::kKeyRead, &key),
            os::kOk);
  // The user's own part of the registry stays writable without administrator rights.
  EXPECT_EQ(RegKey::Create(RegRoot::kCurrentUser, m_path, os::kKeyCreate, &key), os::kOk);
  EXPECT_EQ(key.SetDword("mine", 1), os::kOk);
  // Later tests write to HKEY_LOCAL_MACHINE and need the default machine's rights back.
  vtest::ResetMachine();
}

}  // namespace
