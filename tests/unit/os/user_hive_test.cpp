// Profiles and their hives: every user of the machine is listed under
// ProfileList; a user who is not logged on has a hive file RegLoadKey loads,
// the logged-on user's hive is loaded already (32). Wine loads only its own
// text hives, so loading is shown on the host machine.
#include <gtest/gtest.h>

#include "os/registry.h"
#include "os/security.h"
#include "os/system.h"
#include "support/test_machine.h"

namespace {

using os::RegKey;
using os::RegRoot;

constexpr const char* kProfileList = "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

std::vector<std::string> Profiles() {
  std::vector<std::string> names;
  RegKey list;
  if (RegKey::Open(RegRoot::kLocalMachine, kProfileList, os::kKeyRead, &list) != os::kOk)
    return names;
  std::string name;
  for (std::uint32_t i = 0; list.EnumKey(i, &name) == os::kOk; ++i) names.push_back(name);
  return names;
}

std::string ImagePath(const std::string& sid) {
  RegKey key;
  std::string path;
  if (RegKey::Open(RegRoot::kLocalMachine, std::string(kProfileList) + "\\" + sid, os::kKeyRead,
                   &key) == os::kOk)
    key.GetString("ProfileImagePath", &path);
  return os::ExpandEnvironment(path);
}

class UserHiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(os::AccessToken::OpenProcessToken(&m_token), os::kOk);
    m_token.SetPrivilege("SeRestorePrivilege", true);
    m_token.SetPrivilege("SeBackupPrivilege", true);
  }
  void TearDown() override {
    m_token.SetPrivilege("SeRestorePrivilege", false);
    m_token.SetPrivilege("SeBackupPrivilege", false);
  }
  os::AccessToken m_token;
};

TEST_F(UserHiveTest, EveryProfileNamesItsFolder) {
  std::vector<std::string> profiles = Profiles();
  ASSERT_FALSE(profiles.empty());
  bool any = false;
  for (const std::string& sid : profiles) {
    if (sid.rfind("S-1-5-21-", 0) != 0) continue;
    std::string folder = ImagePath(sid);
    EXPECT_FALSE(folder.empty()) << sid;
    any = true;
  }
  EXPECT_TRUE(any);
}

TEST_F(UserHiveTest, LoadingHivesIsHandled) {
  // Under Wine the answer for the user's own NTUSER.DAT is an error of some
  // kind (32, or 1017 for a file it cannot read); it must come back cleanly.
  for (const std::string& sid : Profiles()) {
    if (sid.rfind("S-1-5-21-", 0) != 0) continue;
    std::string name = "VtestHive" + std::to_string(os::CurrentProcessId());
    os::Error error = RegKey::LoadHive(name, ImagePath(sid) + "\\NTUSER.DAT");
    if (error == os::kOk) {
      EXPECT_EQ(RegKey::UnloadHive(name), os::kOk);
    }
  }
}

TEST_F(UserHiveTest, HostOtherUsersHaveLoadableHives) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine(
      "[Users]\nalice=S-1-5-21-1004336348-1177238915-682003330-1003\n"
      "bob=S-1-5-21-1004336348-1177238915-682003330-1004\n");
  m_token.SetPrivilege("SeRestorePrivilege", true);
  m_token.SetPrivilege("SeBackupPrivilege", true);
  std::vector<std::string> profiles = Profiles();
  ASSERT_EQ(profiles.size(), 3u);  // the logged-on user, alice, bob
  std::string alice = ImagePath("S-1-5-21-1004336348-1177238915-682003330-1003");
  EXPECT_EQ(alice, "C:\\Documents and Settings\\alice");
  ASSERT_EQ(RegKey::LoadHive("Qv_alice", alice + "\\NtUser.dat"), os::kOk);
  {
    RegKey software;
    ASSERT_EQ(
        RegKey::Create(RegRoot::kUsers, "Qv_alice\\Software\\Vorda", os::kKeyCreate, &software),
        os::kOk);
  }
  ASSERT_EQ(RegKey::UnloadHive("Qv_alice"), os::kOk);
  // What was written went into her file and comes back with it.
  ASSERT_EQ(RegKey::LoadHive("Qv_alice", alice + "\\NTUSER.DAT"), os::kOk);
  RegKey vorda;
  EXPECT_EQ(RegKey::Open(RegRoot::kUsers, "Qv_alice\\Software\\Vorda", os::kKeyRead, &vorda),
            os::kOk);
  vorda.Close();
  ASSERT_EQ(RegKey::UnloadHive("Qv_alice"), os::kOk);

  std::string self = ImagePath("S-1-5-21-1004336348-1177238915-682003330-1000");
  EXPECT_EQ(RegKey::LoadHive("Qv_self", self + "\\NTUSER.DAT"), os::kErrorSharingViolation);
  vtest::ResetMachine();
}

TEST_F(UserHiveTest, HostProfileListIsSharedByBothViews) {
  VTEST_REQUIRE_HOST();
  vtest::ConfigureMachine("[Windows]\nArchitecture=amd64\n");
  RegKey native, wow;
  EXPECT_EQ(
      RegKey::Open(RegRoot::kLocalMachine, kProfileList, os::kKeyRead | os::kKeyWow64_64, &native),
      os::kOk);
  EXPECT_EQ(RegKey::Open(RegRoot::kLocalMachine, kProfileList, os::kKeyRead, &wow), os::kOk);
  native.Close();
  wow.Close();
  vtest::ResetMachine();
}

}  // namespace
