// Access rights and privileges. Wine takes the calls but keeps neither file
// access lists nor account rights (it answers with lists of its own making),
// so what they change is shown on the host machine; under Wine the calls are
// made and their results handled.
#include "os/security.h"

#include <gtest/gtest.h>

#include "os/file.h"
#include "support/security_actions.h"
#include "winops/deferred.h"
#include "winops/file_ops.h"
#include "winops/security_ops.h"
#include "winops_fixture.h"

#ifndef _WIN32
#include "os/host/machine.h"
#endif

namespace {

using os::Ace;
using os::Acl;
using os::Sid;

// The tests call an operation of the program and then read the result back through m_library, a
// separate instance the fixture loads for itself. What is checked is therefore the list stored on
// the file and not only the returned code.
class SecurityOpsTest : public wtest::WinopsTest {
 protected:
  void SetUp() override {
    WinopsTest::SetUp();
    // Both groups of functions are needed: one reads and writes lists by path, the other edits
    // them. A fatal failure in SetUp keeps the test body from running, so no test meets a
    // half-loaded library.
    ASSERT_EQ(m_library.Load(os::kSecNamedInfo | os::kSecAclEdit), os::kOk);
  }
  // A failed read is reported here with its path, and the caller goes on with an empty Acl. Checks
  // after that may fail as a consequence of the first message.
  Acl DaclOf(const std::string& path) {
    Acl acl;
    EXPECT_EQ(m_library.GetNamedDacl(path, os::SecurityObject::kFile, &acl), os::kOk) << path;
    return acl;
  }
  // Picks the entries set on the object itself for one account and leaves out those handed down by
  // a parent folder. Duplicates are kept, so a size of 1 also proves that the account was not
  // entered twice.
  static std::vector<Ace> Explicit(const Acl& acl, const Sid& sid) {
    std::vector<Ace> found;
    for (const Ace& ace : acl.Aces())
      if (ace.sid == sid && !(ace.flags & os::kInheritedAce)) found.push_back(ace);
    return found;
  }
  // Writes a starting list whatever the present one allows. A failed ASSERT leaves only this
  // helper and not the test that called it.
  void SetDacl(const std::string& path, const Acl& acl, os::DaclInheritance inheritance) {
    os::AccessToken token;
    ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
    // SeRestorePrivilege lets the write through even where the current list would refuse it. The
    // privilege belongs to the whole process, so it is switched off again below. Otherwise the
    // operation under test would run with rights the test did not mean to give it.
    token.SetPrivilege("SeRestorePrivilege", true);
    EXPECT_EQ(m_library.SetNamedDacl(path, os::SecurityObject::kFile, acl, inheritance), os::kOk);
    token.SetPrivilege("SeRestorePrivilege", false);
  }
  os::SecurityLibrary m_library;
};

TEST_F(SecurityOpsTest, TheCallsAreMadeAndSucceed) {
  Write(Path("file.dll"), "x");
  EXPECT_EQ(GrantEveryoneFullAccess(m_dir), os::kOk);
  EXPECT_EQ(GrantFileAccess(Path("file.dll"), os::SecurityObject::kFile, "Administrators", true),
            os::kOk);
  EXPECT_EQ(ResetFileSecurity(Path("file.dll")), os::kOk);
  EXPECT_EQ(RestrictFileAccess(Path("file.dll")), os::kOk);
  ASSERT_EQ(os::CreateDirectory(Path("data")), os::kOk);
  EXPECT_EQ(GrantEveryoneDataAccess(Path("data")), os::kOk);
  ASSERT_EQ(os::CreateDirectory(Path("setup")), os::kOk);
  EXPECT_EQ(ProtectFolderAccess(Path("setup")), os::kOk);
  EXPECT_EQ(SetAccountRight("Administrators", u"SeServiceLogonRight", true), os::kOk);
  EXPECT_EQ(GrantEveryoneFullAccess(Path("missing")), os::kErrorFileNotFound);
  EXPECT_EQ(GrantEveryoneDataAccess(Path("missing")), os::kErrorFileNotFound);
  EXPECT_EQ(RestrictFileAccess(Path("missing")), os::kErrorInvalidParameter);
  Sid sid;
  EXPECT_TRUE(GetAccountSid("administrators", &sid));
  EXPECT_EQ(sid, os::AdministratorsSid());
  EXPECT_TRUE(GetAccountSid("SYSTEM", &sid));
  EXPECT_EQ(sid, os::LocalSystemSid());
  EXPECT_FALSE(GetAccountSid("no-such-account-here", &sid));
  EXPECT_EQ(os::LastError(), os::kErrorNoneMapped);
}

// The system would apply every change of security through a link to what
// it points to: none is made.
TEST_F(SecurityOpsTest, NoListIsChangedThroughALink) {
  ASSERT_EQ(os::CreateDirectory(Path("target")), os::kOk);
  ASSERT_TRUE(vtest::MakeLink(Path("link"), Path("target")));
  EXPECT_EQ(ResetFileSecurity(Path("link")), os::kErrorStoppedOnSymlink);
  EXPECT_EQ(GrantEveryoneFullAccess(Path("link")), os::kErrorStoppedOnSymlink);
  EXPECT_EQ(GrantFileAccess(Path("link"), os::SecurityObject::kFile, "Administrators", false),
            os::kErrorStoppedOnSymlink);
  EXPECT_EQ(RestrictFileAccess(Path("link")), os::kErrorStoppedOnSymlink);
  EXPECT_EQ(ProtectFileAccess(Path("link")), os::kErrorStoppedOnSymlink);
  EXPECT_EQ(ResetFileSecurity(Path("target")), os::kOk);
}

TEST_F(SecurityOpsTest, PrivilegesAndTheirFailures) {
  os::AccessToken token;
  ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
  EXPECT_TRUE(SetPrivilege(token, "SeBackupPrivilege", true));
  EXPECT_TRUE(SetPrivilege(token, "SeBackupPrivilege", false));
  ::testing::internal::CaptureStdout();
  // The reason goes to standard output and not to the log, hence the capture. It starts after the
  // two good calls, so the comparison covers the failing one alone; 1313 is the system's code for
  // an unknown privilege name.
  EXPECT_FALSE(SetPrivilege(token, "SeNoSuchPrivilege", true));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "LookupPrivilegeValue error: 1313\n");
}

// --- the host machine's access lists ---------------------------------------------

class HostSecurityOpsTest : public SecurityOpsTest {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so under Wine neither the scratch folder nor the
    // library is prepared. GTEST_SKIP returns from this method, and the test body is then not run.
    if (!vtest::IsHost()) GTEST_SKIP() << "Wine keeps no file access lists";
    SecurityOpsTest::SetUp();
  }
  // A folder whose users may read and write but not delete.
  std::string Guarded() {
    std::string folder = Path("guarded");
    // EXPECT is used because ASSERT can only return from a void function, and this one returns the
    // path.
    EXPECT_EQ(os::CreateDirectory(folder), os::kOk);
    Acl acl;
    // Read, write and execute together still leave out the right to delete, which full access
    // would include. The inherit flags pass the same limit on to files and folders created inside.
    acl.AddAce(Ace{os::kAccessAllowedAce,
                   os::kObjectInheritAce | os::kContainerInheritAce,
                   os::kGenericRead | os::kGenericWrite | os::kGenericExecute,
                   os::WorldSid(),
                   {}});
    // The list must be protected. With inheritance left on, the Everyone entry of the drive would
    // be added and could give back the right to delete.
    SetDacl(folder, acl, os::DaclInheritance::kProtected);
    return folder;
  }
  Sid m_other = vtest::OtherUserSid();
};

// What a link points to keeps its list, also when a tree with the link in
// it is removed, and a link to a file too.
TEST_F(HostSecurityOpsTest, ALinksTargetKeepsItsList) {
  const std::string target = Guarded();
  const std::string theirs = target + "\\theirs.txt";
  Write(theirs, "x");
  Acl readOnly;
  readOnly.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericRead, os::WorldSid(), {}});
  SetDacl(theirs, readOnly, os::DaclInheritance::kProtected);
  const Acl folder = DaclOf(target), file = DaclOf(theirs);
  ASSERT_EQ(os::CreateDirectory(Path("tree")), os::kOk);
  ASSERT_TRUE(vtest::MakeLink(Path("tree\\evil"), target));
  ASSERT_TRUE(vtest::MakeLink(Path("file-link"), theirs));
  EXPECT_EQ(ResetFileSecurity(Path("file-link")), os::kErrorStoppedOnSymlink);
  EXPECT_EQ(GrantEveryoneFullAccess(Path("file-link")), os::kErrorStoppedOnSymlink);
  EXPECT_EQ(RemoveTree(Path("tree"), "*.*", true, true), os::kOk);
  EXPECT_EQ(RemoveFile(Path("file-link"), true, true, false), os::kOk);
  EXPECT_EQ(DaclOf(target).Aces(), folder.Aces());
  EXPECT_EQ(DaclOf(theirs).Aces(), file.Aces());
  EXPECT_EQ(Read(theirs), "x");
}

TEST_F(HostSecurityOpsTest, ResetTakesOwnershipWhenTheFirstWriteIsRefused) {
  std::string file = Guarded() + "\\theirs.dll";
  Write(file, "x");
  vtest::GiveFileToUser(m_library, file, m_other);
  // Proves the starting point: the file really is out of reach before the reset. Without this
  // check the test could pass on a file that was never locked.
  ASSERT_EQ(os::DeleteFile(file), os::kErrorAccessDenied);

  EXPECT_EQ(ResetFileSecurity(file), os::kOk);
  Sid owner;
  ASSERT_EQ(m_library.GetNamedOwner(file, os::SecurityObject::kFile, &owner), os::kOk);
  EXPECT_EQ(owner, os::AdministratorsSid());
  Acl acl = DaclOf(file);
  // Exactly one entry each for Everyone (read) and Administrators (full access) must remain, and
  // none for the former owner.
  ASSERT_EQ(Explicit(acl, os::WorldSid()).size(), 1u);
  EXPECT_EQ(Explicit(acl, os::WorldSid())[0].mask, os::kGenericRead);
  ASSERT_EQ(Explicit(acl, os::AdministratorsSid()).size(), 1u);
  EXPECT_EQ(Explicit(acl, os::AdministratorsSid())[0].mask, os::kGenericAll);
  EXPECT_TRUE(Explicit(acl, m_other).empty());
  // The privilege was only lent for the change.
  os::AccessToken token;
  ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
  // Starts as true so that a query that left the variable untouched would fail the check below.
  bool enabled = true;
  ASSERT_EQ(token.IsPrivilegeEnabled("SeTakeOwnershipPrivilege", &enabled), os::kOk);
  EXPECT_FALSE(enabled);
  // The refused first write was recovered from, so it must leave no line in the log. Only a reset
  // that fails in the end reports it.
  for (const std::string& text : LogTexts())
    EXPECT_EQ(text.find("SetNamedSecurityInfo"), std::string::npos);
  // The same call that was denied before the reset now succeeds.
  EXPECT_EQ(os::DeleteFile(file), os::kOk);
}

TEST_F(HostSecurityOpsTest, RemoveFileDeletesAFileItsListForbade) {
  std::string file = Guarded() + "\\theirs.dll";
  Write(file, "x");
  vtest::GiveFileToUser(m_library, file, m_other);
  // The test does not reset the list itself, so RemoveFile has to get past the refusal on its own.
  EXPECT_EQ(RemoveFile(file, true, false, false), os::kOk);
  EXPECT_FALSE(os::PathExists(file));
}

#ifndef _WIN32
TEST_F(HostSecurityOpsTest, ResetLogsWhyItFailed) {
  // An absent file is not a matter of ownership: the first write fails with 2, and that code is
  // both logged and returned.
  EXPECT_EQ(ResetFileSecurity(Path("missing.dll")), os::kErrorFileNotFound);
  EXPECT_TRUE(Logged(kLogVrb, kLogSystem, "First SetNamedSecurityInfo call failed: 2\n"));
  // A user who is no administrator cannot take ownership.
  std::string file = Guarded() + "\\theirs.dll";
  Write(file, "x");
  // The file is given away while the user is still an administrator. After the switch below, this
  // setup could itself be refused.
  vtest::GiveFileToUser(m_library, file, m_other);
  // The same machine, now used by someone who is no administrator.
  os::host::WriteMachineIni(vtest::MachineRoot(), "[Machine]\nAdministrator=0\n");
  // The new description takes effect with Reload, and the settings record is built anew after it
  // so that both describe the same user.
  os::host::Machine::Get().Reload();
  TheSettings() = SGW32P();
  ::testing::internal::CaptureStdout();
  // Windows lets AdjustTokenPrivileges succeed even when the token lacks the privilege and reports
  // that only through the last error, 1300. The reset must notice this and return it.
  EXPECT_EQ(ResetFileSecurity(file), os::kErrorNotAllAssigned);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AdjustTokenPrivileges error: 1300\n");
  EXPECT_TRUE(Logged(kLogVrb, kLogSystem, "You must be logged on as Administrator.\n"));
  // The checks since the switch are all EXPECT, so this restoring step is reached even when one of
  // them fails.
  os::host::WriteMachineIni(vtest::MachineRoot(), "");
  os::host::Machine::Get().Reload();
}
#endif

TEST_F(HostSecurityOpsTest, RestrictLeavesTheProductsEntriesOnly) {
  std::string folder = Path("product");
  ASSERT_EQ(os::CreateDirectory(folder), os::kOk);
  Acl acl;
  acl.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericAll, os::WorldSid(), {}});
  acl.AddAce(Ace{os::kAccessAllowedAce, os::kObjectInheritAce, os::kGenericRead, m_other, {}});
  // Two equal entries for Administrators, with read access and no inherit flags. They must end as
  // one entry with full access and both flags, so the old ones are replaced and not added to.
  acl.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericRead, os::AdministratorsSid(), {}});
  acl.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericRead, os::AdministratorsSid(), {}});
  SetDacl(folder, acl, os::DaclInheritance::kProtected);

  ASSERT_EQ(RestrictFileAccess(folder), os::kOk);
  Acl after = DaclOf(folder);
  const std::uint8_t inherit = os::kObjectInheritAce | os::kContainerInheritAce;
  EXPECT_TRUE(Explicit(after, os::WorldSid()).empty());
  struct {
    Sid sid;
    std::uint32_t mask;
  } expected[] = {{os::AdministratorsSid(), os::kGenericAll},
                  {os::LocalSystemSid(), os::kGenericAll},
                  {os::UsersSid(), os::kGenericRead | os::kGenericExecute}};
  for (const auto& e : expected) {
    // Names the account in a failure message, since the three cases share the same checks.
    SCOPED_TRACE(e.sid.ToString());
    std::vector<Ace> found = Explicit(after, e.sid);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].mask, e.mask);
    EXPECT_EQ(found[0].flags, inherit);
  }
  EXPECT_EQ(Explicit(after, m_other).size(), 1u);  // other accounts keep theirs
  // What the parent passes on applies again: the drive's Everyone entry.
  bool inheritedEveryone = false;
  for (const Ace& ace : after.Aces())
    inheritedEveryone =
        inheritedEveryone || (ace.sid == os::WorldSid() && (ace.flags & os::kInheritedAce));
  // The starting list was protected and had no inherited entries. Finding one now shows that the
  // restriction opened the folder to its parent again.
  EXPECT_TRUE(inheritedEveryone);
}

TEST_F(HostSecurityOpsTest, OneProtectionForManyFiles) {
  for (const char* name : {"a.dll", "b.dll"}) Write(Path(name), name);
  FileProtection protection;
  // Build runs once, for a.dll. The later Apply with a path puts the same protection on b.dll
  // without building it again.
  ASSERT_EQ(protection.Build(Path("a.dll")), os::kOk);
  ASSERT_EQ(protection.Apply(), os::kOk);
  ASSERT_EQ(protection.Apply(Path("b.dll")), os::kOk);
  EXPECT_EQ(Explicit(DaclOf(Path("b.dll")), os::LocalSystemSid()).size(), 1u);
  EXPECT_EQ(protection.Apply(Path("gone.dll")), os::kErrorFileNotFound);
  // The text is compared exactly, including the spelling of its first word, with the code as eight
  // hexadecimal digits.
  EXPECT_TRUE(Logged(
      kLogVrb, kLogSystem,
      "RemoveFileAcess(" + Path("gone.dll") + "), SetNamedSecurityInfo returned 0x00000002"));
}

TEST_F(HostSecurityOpsTest, InstalledFilesCarryTheProtectedList) {
  Write(Path("extracted.dll"), "x");
  std::string target = Path("installed\\vorda.dll");
  // The folder "installed" is not created by the test, so the call has to make it before the file
  // can arrive there.
  ASSERT_EQ(MoveFileOrDefer(Path("extracted.dll"), target.c_str(), true, false, true), os::kOk);
  EXPECT_EQ(Explicit(DaclOf(target), os::UsersSid()).size(), 1u);
}

#ifndef _WIN32
// A file in a folder open to everybody that other users must not replace.
TEST_F(HostSecurityOpsTest, AProtectedListInheritsNothing) {
  std::string folder = Path("data");
  ASSERT_EQ(os::CreateDirectory(folder), os::kOk);
  ASSERT_EQ(GrantEveryoneFullAccess(folder), os::kOk);
  Write(folder + "\\400.vps", "database");
  ASSERT_EQ(ProtectFileAccess(folder + "\\400.vps"), os::kOk);
  Acl after = DaclOf(folder + "\\400.vps");
  // Counts the whole list and not only the explicit entries. One entry inherited from the open
  // folder would make it 4.
  ASSERT_EQ(after.AceCount(), 3u);
  const struct {
    Sid sid;
    std::uint32_t mask;
  } expected[] = {{os::AdministratorsSid(), os::kGenericAll},
                  {os::LocalSystemSid(), os::kGenericAll},
                  {os::UsersSid(), os::kGenericRead}};
  // The order is checked as well. Users get read without execute here, unlike the restricted list,
  // and flags of 0 also rule out the inherited mark.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after.Aces()[i].sid, expected[i].sid) << i;
    EXPECT_EQ(after.Aces()[i].mask, expected[i].mask) << i;
    EXPECT_EQ(after.Aces()[i].flags, 0) << i;
  }
  // A user who is no administrator reads it but cannot write it.
  os::host::WriteMachineIni(vtest::MachineRoot(), "[Machine]\nAdministrator=0\n");
  os::host::Machine::Get().Reload();
  os::Error error = os::kOk;
  EXPECT_FALSE(os::File::Open(folder + "\\400.vps", os::FileAccess::kWrite,
                              os::FileDisposition::kOpenExisting, os::kShareAll, &error)
                   .IsOpen());
  EXPECT_EQ(error, os::kErrorAccessDenied);
  EXPECT_TRUE(os::File::Open(folder + "\\400.vps", os::FileAccess::kRead,
                             os::FileDisposition::kOpenExisting, os::kShareAll, &error)
                  .IsOpen());
  os::host::WriteMachineIni(vtest::MachineRoot(), "");
  os::host::Machine::Get().Reload();
  UseMachine("[Windows]\nVersion=4.0.1381\nServicePack=Service Pack 6\nServicePackNumber=6.0\n");
  Write(Path("nt4.vps"), "x");
  Acl before = DaclOf(Path("nt4.vps"));
  // On NT 4 the call reports success but leaves the list exactly as it was.
  EXPECT_EQ(ProtectFileAccess(Path("nt4.vps")), os::kOk);
  EXPECT_EQ(DaclOf(Path("nt4.vps")).Aces(), before.Aces());
}
#endif

TEST_F(HostSecurityOpsTest, GrantGoesToEveryoneWhenTheAccountIsUnknown) {
  ASSERT_EQ(os::CreateDirectory(Path("work")), os::kOk);
  // An unknown account is no error here: the grant falls back to Everyone. SetAccountRight is
  // stricter and refuses such a name.
  ASSERT_EQ(GrantFileAccess(Path("work"), os::SecurityObject::kFile, "no-such-account", false),
            os::kOk);
  std::vector<Ace> everyone = Explicit(DaclOf(Path("work")), os::WorldSid());
  ASSERT_EQ(everyone.size(), 1u);
  EXPECT_EQ(everyone[0].mask, os::kGenericAll);
  EXPECT_EQ(everyone[0].flags, os::kObjectInheritAce | os::kContainerInheritAce);
  ASSERT_EQ(GrantFileAccess(Path("work"), os::SecurityObject::kFile, "Users", true), os::kOk);
  std::vector<Ace> users = Explicit(DaclOf(Path("work")), os::UsersSid());
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].mask, os::kGenericRead | os::kGenericExecute);
}

// The shared data folder: a list of its own, whatever its parent grants and
// whatever an earlier version gave Everyone; the folder's entry lets every
// user make files and folders, the one for what is below it lets him
// change and delete them, and neither carries delete-child or the rights
// over the list and the owner. Other accounts keep their entries.
TEST_F(HostSecurityOpsTest, TheDataFolderIsSharedWithoutTheRightToDeleteItsEntries) {
  std::string folder = Path("data");
  ASSERT_EQ(os::CreateDirectory(folder), os::kOk);
  ASSERT_EQ(GrantEveryoneFullAccess(folder), os::kOk);
  ASSERT_EQ(GrantFileAccess(folder, os::SecurityObject::kFile, "Users", true), os::kOk);
  ASSERT_EQ(GrantEveryoneDataAccess(folder), os::kOk);
  ASSERT_EQ(GrantEveryoneDataAccess(folder), os::kOk);  // once more changes nothing
  Acl after = DaclOf(folder);
  for (const Ace& ace : after.Aces())
    EXPECT_FALSE(ace.flags & os::kInheritedAce) << ace.sid.ToString();
  const std::uint8_t below = os::kObjectInheritAce | os::kContainerInheritAce;
  const struct {
    Sid sid;
    std::uint32_t mask;
    std::uint8_t flags;
  } expected[] = {
      {os::AdministratorsSid(), os::kGenericAll, below},
      {os::LocalSystemSid(), os::kGenericAll, below},
      {os::UsersSid(), os::kGenericRead | os::kGenericExecute, below},
      {os::WorldSid(), 0x001200AFu, 0},
      {os::WorldSid(), 0x001301BFu, static_cast<std::uint8_t>(below | os::kInheritOnlyAce)}};
  ASSERT_EQ(after.AceCount(), std::size(expected));
  for (const auto& e : expected) {
    bool found = false;
    for (const Ace& ace : after.Aces())
      found = found || (ace.sid == e.sid && ace.mask == e.mask && ace.flags == e.flags);
    EXPECT_TRUE(found) << e.sid.ToString() << " " << std::hex << e.mask;
  }
  for (const Ace& ace : after.Aces()) {
    if (ace.sid != os::WorldSid()) continue;
    EXPECT_EQ(ace.mask & (os::kFileDeleteChild | os::kWriteDac | os::kWriteOwner), 0u);
  }
}

// The setup folder: Administrators and SYSTEM full control, Users read and
// execute, inherited below it and nothing from above.
TEST_F(HostSecurityOpsTest, TheSetupFolderIsClosedToAllButTheAdministrators) {
  std::string folder = Path("setup");
  ASSERT_EQ(os::CreateDirectory(folder), os::kOk);
  ASSERT_EQ(GrantEveryoneFullAccess(folder), os::kOk);
  Write(folder + "\\setup.ini", "[Common]\r\n");
  ASSERT_EQ(ProtectFolderAccess(folder), os::kOk);
  const std::uint8_t below = os::kObjectInheritAce | os::kContainerInheritAce;
  Acl after = DaclOf(folder);
  ASSERT_EQ(after.AceCount(), 3u);
  const struct {
    Sid sid;
    std::uint32_t mask;
  } expected[] = {{os::AdministratorsSid(), os::kGenericAll},
                  {os::LocalSystemSid(), os::kGenericAll},
                  {os::UsersSid(), os::kGenericRead | os::kGenericExecute}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after.Aces()[i].sid, expected[i].sid) << i;
    EXPECT_EQ(after.Aces()[i].mask, expected[i].mask) << i;
    EXPECT_EQ(after.Aces()[i].flags, below) << i;
  }
  Acl file = DaclOf(folder + "\\setup.ini");
  ASSERT_EQ(file.AceCount(), 3u);
  for (const Ace& ace : file.Aces()) EXPECT_EQ(ace.flags, os::kInheritedAce);
}

TEST_F(HostSecurityOpsTest, AccountRightsOfTheLocalPolicy) {
  UseMachine(
      "[Machine]\nComputerName=VORDA-PC\n[Users]\nvordasvc=S-1-5-21-1004336348-1177238915-"
      "682003330-1010\n");
  Sid account;
  ASSERT_TRUE(Sid::FromString("S-1-5-21-1004336348-1177238915-682003330-1010", &account));
  // One right is given by the qualified name and one by the bare name. Both must turn up under the
  // same SID, which shows that the two forms reach one account.
  ASSERT_EQ(SetAccountRight("VORDA-PC\\vordasvc", u"SeServiceLogonRight", true), os::kOk);
  ASSERT_EQ(SetAccountRight("vordasvc", u"SeTcbPrivilege", true), os::kOk);
  os::LsaPolicy policy;
  ASSERT_EQ(policy.Open(os::kPolicyLookupNames), os::kOk);
  std::vector<std::u16string> rights;
  ASSERT_EQ(policy.EnumerateAccountRights(account, &rights), os::kOk);
  EXPECT_EQ(rights, (std::vector<std::u16string>{u"SeServiceLogonRight", u"SeTcbPrivilege"}));
  // Taking away one right must leave the other in place.
  ASSERT_EQ(SetAccountRight("vordasvc", u"SeServiceLogonRight", false), os::kOk);
  ASSERT_EQ(policy.EnumerateAccountRights(account, &rights), os::kOk);
  EXPECT_EQ(rights, (std::vector<std::u16string>{u"SeTcbPrivilege"}));
  // An account the system does not know gets nothing, and says so.
  EXPECT_EQ(SetAccountRight("nobody-here", u"SeServiceLogonRight", true), os::kErrorNoneMapped);
}

TEST_F(HostSecurityOpsTest, NothingHappensOnThe9xLine) {
  UseMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  Write(Path("file.dll"), "x");
  EXPECT_EQ(ResetFileSecurity(Path("file.dll")), os::kOk);
  EXPECT_EQ(RestrictFileAccess(Path("file.dll")), os::kOk);
  EXPECT_EQ(GrantEveryoneFullAccess(Path("file.dll")), os::kOk);
  EXPECT_EQ(GrantEveryoneDataAccess(Path("file.dll")), os::kOk);
  EXPECT_EQ(ProtectFolderAccess(Path("file.dll")), os::kOk);
  EXPECT_EQ(SetAccountRight("Administrators", u"SeServiceLogonRight", true), os::kOk);
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(HostSecurityOpsTest, WindowsNt4KeepsItsListsButGrants) {
  UseMachine("[Windows]\nVersion=4.0.1381\nServicePack=Service Pack 6\nServicePackNumber=6.0\n");
  Write(Path("file.dll"), "x");
  Acl before = DaclOf(Path("file.dll"));
  EXPECT_EQ(ResetFileSecurity(Path("file.dll")), os::kOk);
  EXPECT_EQ(RestrictFileAccess(Path("file.dll")), os::kOk);
  // Compared before the grant below, which does change the list on NT 4.
  EXPECT_EQ(DaclOf(Path("file.dll")).Aces(), before.Aces());
  EXPECT_EQ(GrantFileAccess(Path("file.dll"), os::SecurityObject::kFile, "Users", false), os::kOk);
  EXPECT_EQ(Explicit(DaclOf(Path("file.dll")), os::UsersSid()).size(), 1u);
  EXPECT_EQ(SetAccountRight("Administrators", u"SeServiceLogonRight", true), os::kOk);
}

TEST_F(HostSecurityOpsTest, MissingFunctionsGive182AndChangeNothing) {
  UseMachine("[Machine]\nMissingFunctions=SetNamedSecurityInfoA,LsaAddAccountRights\n");
  Write(Path("file.dll"), "x");
  // A missing function is reported as an error, unlike the 9x line, where the same operations
  // return success.
  EXPECT_EQ(GrantEveryoneFullAccess(Path("file.dll")), os::kErrorInvalidOrdinal);
  EXPECT_EQ(ResetFileSecurity(Path("file.dll")), os::kErrorInvalidOrdinal);
  EXPECT_EQ(RestrictFileAccess(Path("file.dll")), os::kErrorInvalidOrdinal);
  EXPECT_EQ(SetAccountRight("Administrators", u"SeServiceLogonRight", true),
            os::kErrorInvalidOrdinal);
}

}  // namespace
