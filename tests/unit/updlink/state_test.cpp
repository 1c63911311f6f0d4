// The exports that read and write setup.ini directly, and how every export
// finds the program folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os/file.h"
#include "os/ini.h"
#include "os/registry.h"
#include "settings/base/password_form.h"
#include "updlink/program_folder.h"
#include "updlink/updlink.h"
#include "updlink_fixture.h"

namespace {

using vtest::UpdlinkTest;

// 36 characters, so a caller needs 37 bytes with the ending zero.
constexpr char kGuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Works on the product key of the given OEM name, which must exist already: the key is opened, not
// made. The tests use it to change where the exports look for the program folder.
void SetFolderValue(const std::string& oem, const char* name, const std::string& value) {
  os::RegKey key;
  ASSERT_EQ(os::RegKey::Open(os::RegRoot::kLocalMachine, updlink::ProductKey(oem),
                             os::kKeyAllAccess, &key),
            os::kOk);
  ASSERT_EQ(key.SetString(name, value), os::kOk);
}

void DeleteFolderValue(const std::string& oem, const char* name) {
  os::RegKey key;
  ASSERT_EQ(os::RegKey::Open(os::RegRoot::kLocalMachine, updlink::ProductKey(oem),
                             os::kKeyAllAccess, &key),
            os::kOk);
  // The result is not checked, so deleting a value that is not there does not fail the test.
  key.DeleteValue(name);
}

// Write and Read go straight to the same setup.ini the exports use, so a test can prepare a state
// and see what an export left without going through a second export.
class StateTest : public UpdlinkTest {
 protected:
  void Write(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(os::WriteProfileString(Ini(), section, key, value));
  }
  // The default text tells a key that is absent from one that is there with an empty value; the
  // proxy and group tests depend on that difference.
  std::string Read(const char* section, const char* key) {
    return os::GetProfileString(Ini(), section, key, "<missing>");
  }
};

// The last check time serves as a probe: reading 1234 back proves that the right folder was found.
// Result 3 means that no usable folder was found for the OEM name.
TEST_F(StateTest, ProgramFolderFromTheProductKey) {
  uint32_t time = 0;
  Write("Info", "LastCheckTime", "1234");
  ASSERT_EQ(updlinkGetLastCheckTime(Oem(), &time), 0u);
  EXPECT_EQ(time, 1234u);
  // The older value name serves when the newer one is missing.
  DeleteFolderValue(m_oem, "Vorda4ProgramFolder");
  SetFolderValue(m_oem, "Vorda4ProgramPath", m_program);
  // Cleared so that the value from the first lookup cannot pass for the second.
  time = 0;
  ASSERT_EQ(updlinkGetLastCheckTime(Oem(), &time), 0u);
  EXPECT_EQ(time, 1234u);
  // A folder that would not fit the system's paths, or none.
  SetFolderValue(m_oem, "Vorda4ProgramPath", "C:\\" + std::string(270, 'x'));
  EXPECT_EQ(updlinkGetLastCheckTime(Oem(), &time), 3u);
  SetFolderValue(m_oem, "Vorda4ProgramPath", "");
  EXPECT_EQ(updlinkGetLastCheckTime(Oem(), &time), 3u);
  DeleteFolderValue(m_oem, "Vorda4ProgramPath");
  EXPECT_EQ(updlinkGetLastCheckTime(Oem(), &time), 3u);
  EXPECT_EQ(updlinkGetLastCheckTime((m_oem + "x").c_str(), &time), 3u);
}

TEST_F(StateTest, PathOfTheStagedLibraryNeverPassesTheBuffer) {
  std::string path = SetupFile("updlink.ovr");
  // The buffer is filled with a marker letter before the calls, so that any byte written past the
  // stated size shows up.
  char buffer[300];
  // Exactly enough, one byte short, nothing.
  std::memset(buffer, 'g', sizeof buffer);
  EXPECT_EQ(updlinkGimmePathToUpdlinkVpu(Oem(), buffer, path.size() + 1), 0u);
  EXPECT_EQ(std::string(buffer), path);
  std::memset(buffer, 'g', sizeof buffer);
  // One byte short gives 8 and a shortened text that still ends with a zero. With a path of 40
  // characters and a size of 40, 39 are copied, the zero goes to index 39, and index 40 keeps its
  // marker.
  EXPECT_EQ(updlinkGimmePathToUpdlinkVpu(Oem(), buffer, path.size()), 8u);
  EXPECT_EQ(std::string(buffer), path.substr(0, path.size() - 1));
  EXPECT_EQ(buffer[path.size()], 'g');
  EXPECT_EQ(updlinkGimmePathToUpdlinkVpu(Oem(), nullptr, 10), 7u);
  EXPECT_EQ(updlinkGimmePathToUpdlinkVpu(Oem(), buffer, 0), 7u);
  std::memset(buffer, 'g', sizeof buffer);
  EXPECT_EQ(updlinkGimmePathToUpdlinkVpu("NoSuchOem", buffer, sizeof buffer), 3u);
  // Even when no folder is found the buffer is made an empty string, so a caller that ignores the
  // result does not read old bytes.
  EXPECT_EQ(buffer[0], '\0');
}

// The file's presence is the whole signal; it may be empty. Its name contains the OEM name, so one
// product's request does not count for another.
TEST_F(StateTest, RebootSignalFileOfTheOemName) {
  EXPECT_EQ(updlinkIsRebootNeeded(Oem()), 0u);
  ASSERT_EQ(os::WriteWholeFile(SetupFile("reboot" + m_oem + ".txt"), ""), os::kOk);
  EXPECT_EQ(updlinkIsRebootNeeded(Oem()), 1u);
  EXPECT_EQ(updlinkIsRebootNeeded("NoSuchOem"), 0u);
}

// The digits after the dash are read as hexadecimal: vps-51a gives 0x51A. A part with no entry, or
// an entry with no dash, gives -1, while a dash followed by no hexadecimal digit, as in
// setup_ed_std-x, gives 0.
TEST_F(StateTest, PartVersions) {
  Write("Parts", "part.vps", "vps-51a");
  Write("PartsLatest", "part.vps", "vps-8111701");
  Write("Parts", "part.program", "prg_ed_std");
  Write("PartsLatest", "part.setup", "setup_ed_std-x");
  struct Case {
    uint32_t type;
    int32_t latest, installed;
  };
  for (const Case& c :
       {Case{1, 0x8111701, 0x51A}, Case{0, -1, -1}, Case{3, 0, -1}, Case{4, -1, -1}}) {
    // 7 is not among the expected values, so an output the export forgot to set would be noticed.
    int32_t latest = 7, installed = 7;
    ASSERT_EQ(updlinkGetPartVersions(Oem(), c.type, &latest, &installed), 0u) << c.type;
    EXPECT_EQ(latest, c.latest) << c.type;
    EXPECT_EQ(installed, c.installed) << c.type;
  }
  // Either output may be left out. Part types end at 4, and 5 is refused with 7.
  EXPECT_EQ(updlinkGetPartVersions(Oem(), 1, nullptr, nullptr), 0u);
  EXPECT_EQ(updlinkGetPartVersions(Oem(), 5, nullptr, nullptr), 7u);

  Write("PartsLatestTimes", "part.news", "1226000000");
  uint32_t time = 1;
  ASSERT_EQ(updlinkGetPartTimestamp(Oem(), 2, &time), 0u);
  EXPECT_EQ(time, 1226000000u);
  // A part with no stored time still succeeds and gives 0, replacing the time read just before.
  ASSERT_EQ(updlinkGetPartTimestamp(Oem(), 1, &time), 0u);
  EXPECT_EQ(time, 0u);
  EXPECT_EQ(updlinkGetPartTimestamp(Oem(), 9, &time), 7u);
}

// The size goes in as the room available and comes out as the room needed. A caller can therefore
// ask with a small buffer, get 8 and the number 37, and call again with enough.
TEST_F(StateTest, InfoGuidAndTheSizeItNeeds) {
  Write("Common", "GUID", kGuid);
  char small[4 + 8];
  std::memset(small, 'g', sizeof small);
  uint32_t size = 4;
  int32_t type = 5;
  EXPECT_EQ(updlinkGetInfo(Oem(), 0, small, &size, &type), 8u);
  EXPECT_EQ(size, 37u);
  EXPECT_EQ(small[0], 'g');  // nothing copied
  char buffer[37];
  size = sizeof buffer;
  ASSERT_EQ(updlinkGetInfo(Oem(), 0, buffer, &size, &type), 0u);
  EXPECT_EQ(std::string(buffer), kGuid);
  EXPECT_EQ(size, 37u);
  // The type tells the caller how to read the buffer: 0 for text, 2 for a number of four bytes,
  // and -1 when nothing was delivered.
  EXPECT_EQ(type, 0);
  // The size is required along with the buffer, but the type pointer may be null, as in the last
  // call.
  EXPECT_EQ(updlinkGetInfo(Oem(), 0, buffer, nullptr, &type), 7u);
  EXPECT_EQ(updlinkGetInfo(Oem(), 0, nullptr, &size, &type), 7u);
  EXPECT_EQ(type, -1);
  EXPECT_EQ(updlinkGetInfo("NoSuchOem", 0, buffer, &size, nullptr), 3u);
}

TEST_F(StateTest, InfoNumbers) {
  Write("PartsLatestTimes", "part.vps", "1226000000");
  Write("Mirror", "ver_ed_std", "1290");
  Write("Mirror", "date_npd", "20081117");
  struct Case {
    // The same variable carries the question in and the answer out: in holds a part type or a
    // place in a table, and out is what must stand there afterwards.
    uint32_t kind, in;
    uint32_t result, out;
    int32_t type;
  };
  // A refused question leaves the value as it was and sets the type to -1. An absent entry differs
  // by kind: kind 8 returns 9 with a value of 0, kind 12 returns 0 with a value of 0. The largest
  // unsigned value checks that an index is not taken for -1 and let through.
  const Case cases[] = {
      {8, 1, 0, 1226000000, 2},  // part type 1, "vps"
      {8, 2, 9, 0, 2},           // no time stored
      {8, 7, 7, 7, -1},          // no part type
      {12, 5, 0, 1290, 2},       // this edition's code
      {13, 18, 0, 20081117, 2},  // "npd"
      {12, 0, 0, 0, 2},          // nothing stored
      {12, 23, 7, 23, -1},       // past the table
      {13, 0xFFFFFFFF, 7, 0xFFFFFFFF, -1},
      {5, 42, 0, 42, -1},  // a kind of no meaning
  };
  for (const Case& c : cases) {
    uint32_t value = c.in, size = 99;
    int32_t type = 99;
    EXPECT_EQ(updlinkGetInfo(Oem(), c.kind, &value, &size, &type), c.result)
        << c.kind << "/" << c.in;
    EXPECT_EQ(value, c.out) << c.kind << "/" << c.in;
    EXPECT_EQ(type, c.type) << c.kind << "/" << c.in;
    // The size is checked only where a number was delivered; there it must have changed from 99 to
    // 4.
    if (c.type == 2) {
      EXPECT_EQ(size, 4u);
    }
  }
}

// Each accepted kind writes its text unchanged to one key of the Common section. Other kinds and a
// null text give 7, an unknown OEM name 3.
TEST_F(StateTest, SetInfoKinds) {
  EXPECT_EQ(updlinkSetInfo(Oem(), 1, "http://mirror.lan/upd"), 0u);
  EXPECT_EQ(updlinkSetInfo(Oem(), 2, "mirror,main"), 0u);
  EXPECT_EQ(updlinkSetInfo(Oem(), 11, "http://fix.lan/"), 0u);
  EXPECT_EQ(Read("Common", "FirstMirrorUrl"), "http://mirror.lan/upd");
  EXPECT_EQ(Read("Common", "ServersDefPriorities"), "mirror,main");
  EXPECT_EQ(Read("Common", "RemediationMirrorUrl"), "http://fix.lan/");
  EXPECT_EQ(updlinkSetInfo(Oem(), 3, "x"), 7u);
  EXPECT_EQ(updlinkSetInfo(Oem(), 1, nullptr), 7u);
  EXPECT_EQ(updlinkSetInfo("NoSuchOem", 1, "x"), 3u);
}

TEST_F(StateTest, GroupList) {
  // Joins six places into one line, more than the lists here fill, so an entry left behind after a
  // removal is seen as well.
  auto groups = [&] {
    std::string all;
    for (int n = 1; n <= 6; ++n) all += Read("Groups", ("Group" + std::to_string(n)).c_str()) + "|";
    return all;
  };
  // Operation 0 adds a name at the end. MAIL is already there as mail, as case does not count, so
  // the call succeeds without a fifth entry.
  for (const char* name : {"core", "mail", "web", "shell", "MAIL"})
    ASSERT_EQ(updlinkUpdateSetupIni(Oem(), 0, name), 0u);
  EXPECT_EQ(groups(), "core|mail|web|shell|<missing>|<missing>|");
  // The second of four removed: the third and fourth move down.
  ASSERT_EQ(updlinkUpdateSetupIni(Oem(), 1, "Mail"), 0u);
  EXPECT_EQ(groups(), "core|web|shell|<missing>|<missing>|<missing>|");
  // Removing an unknown name and using operation 2 both succeed and change nothing. Removing
  // shell, the last entry, then frees the third place, which news takes.
  ASSERT_EQ(updlinkUpdateSetupIni(Oem(), 1, "nothing"), 0u);
  ASSERT_EQ(updlinkUpdateSetupIni(Oem(), 2, "core"), 0u);
  ASSERT_EQ(updlinkUpdateSetupIni(Oem(), 1, "shell"), 0u);
  ASSERT_EQ(updlinkUpdateSetupIni(Oem(), 0, "news"), 0u);
  EXPECT_EQ(groups(), "core|web|news|<missing>|<missing>|<missing>|");
  // A list setup wrote, ended by an empty value.
  Write("Groups", "Group4", "");
  Write("Groups", "Group5", "stale");
  // The empty Group4 ends the list, so the stale in Group5 is not part of it and does not count as
  // a duplicate. The new name goes into Group4, and Group5 stays as it was.
  ASSERT_EQ(updlinkUpdateSetupIni(Oem(), 0, "stale"), 0u);
  EXPECT_EQ(groups(), "core|web|news|stale|stale|<missing>|");
  EXPECT_EQ(updlinkUpdateSetupIni(Oem(), 0, nullptr), 7u);
}

// Starting the statistics drops the old PartsWanted and notes the time and the versions installed
// before the update. The versions are stored in decimal: 50a is 5 * 256 + 10 = 1290 and 514 is
// 1300. No database entry exists, hence -1.
TEST_F(StateTest, StatisticsStartMark) {
  Write("UpdateSummary", "PartsWanted", "03000000");
  Write("Parts", "part.setup", "setup_ed_std-50a");
  Write("Parts", "part.program", "prg_ed_std-514");
  ASSERT_EQ(updlinkStartStat(Oem()), 0u);
  EXPECT_EQ(Read("UpdateSummary", "PartsWanted"), "<missing>");
  EXPECT_NE(Read("UpdateSummary", "UpdateStartTime"), "<missing>");
  EXPECT_EQ(Read("UpdateSummary", "SetupOld"), "1290");
  EXPECT_EQ(Read("UpdateSummary", "PrgOld"), "1300");
  EXPECT_EQ(Read("UpdateSummary", "VPSOld"), "-1");

  // A first field of 0 turns the record off: the call succeeds but leaves the other fields alone.
  UpdateStatRecord off{0, 1, 2, 3, 4, 5};
  ASSERT_EQ(updlinkStartStat2(Oem(), &off), 0u);
  EXPECT_EQ(off.startTicks, 1u);
  EXPECT_EQ(off.setupVersion, 2);
  // With 1 the versions are filled in from setup.ini, while lastError stays with the caller and
  // keeps its 5.
  UpdateStatRecord on{1, 0, 0, 0, 0, 5};
  ASSERT_EQ(updlinkStartStat2(Oem(), &on), 0u);
  EXPECT_EQ(on.setupVersion, 1290);
  EXPECT_EQ(on.programVersion, 1300);
  EXPECT_EQ(on.databaseVersion, -1);
  EXPECT_EQ(on.lastError, 5u);
  EXPECT_EQ(updlinkStartStat2(Oem(), nullptr), 7u);
  EXPECT_EQ(updlinkStartStat("NoSuchOem"), 3u);
}

TEST_F(StateTest, ProxyPasswordInSetupsForms) {
  ASSERT_EQ(updlinkSetProxy2(Oem(), 3, "proxy.lan", 3128, "joe", "s3cret pass", 1), 0u);
  EXPECT_EQ(Read("Common", "NetAcc"), "3");
  EXPECT_EQ(Read("Common", "NetIP"), "proxy.lan");
  EXPECT_EQ(Read("Common", "NetPort"), "3128");
  EXPECT_EQ(Read("Common", "NetUser"), "joe");
  EXPECT_EQ(Read("Common", "UseNTLM"), "1");
  // Protected by the machine, never readable in the file, and what setup reads.
  std::string stored = Read("Common", "NetPwd");
  EXPECT_EQ(stored.substr(0, 2), "d?");
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_EQ(DecodeStoredPassword(stored), "s3cret pass");

  struct Case {
    std::string stored;
    const char* password;
  };
  // The first two characters choose how the stored text is read: d? for the protected form, b? for
  // Base64, and anything else is taken as the password itself. Only NetPwd changes between the
  // cases, so the other settings must come back as first written.
  const Case cases[] = {{EncodeStoredPassword("from setup"), "from setup"},
                        {"b?" + Base64Encode("older form"), "older form"},
                        {"plain text", "plain text"},
                        {"", ""}};
  for (const Case& c : cases) {
    Write("Common", "NetPwd", c.stored);
    int32_t access = 0;
    uint32_t port = 0, ntlm = 7;
    char host[256], user[256], password[256];
    ASSERT_EQ(updlinkGetProxy2(Oem(), &access, host, &port, user, password, &ntlm), 0u);
    EXPECT_EQ(std::string(password), c.password);
    EXPECT_EQ(access, 3);
    EXPECT_EQ(port, 3128u);
    EXPECT_EQ(std::string(host), "proxy.lan");
    EXPECT_EQ(std::string(user), "joe");
    EXPECT_EQ(ntlm, 1u);
  }
  // No password: the key goes; the first form leaves the NTLM flag alone.
  ASSERT_EQ(updlinkSetProxy(Oem(), 1, nullptr, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(Read("Common", "NetPwd"), "<missing>");
  EXPECT_EQ(Read("Common", "NetIP"), "");
  EXPECT_EQ(Read("Common", "UseNTLM"), "1");
}

TEST_F(StateTest, ProxyDefaultsAndLongValues) {
  int32_t access = 5;
  uint32_t port = 5;
  // The exports take no buffer sizes, so the caller must supply 256 bytes for each text. The eight
  // bytes beyond that are there to catch a write past the end.
  char host[256 + 8], user[256], password[256];
  std::memset(host, 'g', sizeof host);
  ASSERT_EQ(updlinkGetProxy(Oem(), &access, host, &port, user, password), 0u);
  // With nothing stored the access type is -1, which differs from a stored 0, and the port is 0.
  EXPECT_EQ(access, -1);
  EXPECT_EQ(port, 0u);
  EXPECT_EQ(std::string(host), "");
  Write("Common", "NetIP", std::string(400, 'h'));
  std::memset(host, 'g', sizeof host);
  ASSERT_EQ(updlinkGetProxy(Oem(), &access, host, &port, nullptr, nullptr), 0u);
  // Of the 400 characters, 255 are kept and the ending zero takes the last byte. The user and
  // password pointers may be null when the caller does not want them.
  EXPECT_EQ(std::string(host), std::string(255, 'h'));
  EXPECT_EQ(host[256], 'g');
  EXPECT_EQ(updlinkGetProxy("NoSuchOem", &access, host, &port, user, password), 3u);
}

}  // namespace
