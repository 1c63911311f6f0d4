// Identifiers, access lists, descriptors of files and account rights. Wine
// accepts the descriptor and LSA calls but keeps neither faithfully, so what
// they store is checked on the host machine only; under Wine the calls must
// succeed.
#include "os/security.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "os/file.h"
#include "os/ini.h"
#include "support/security_actions.h"
#include "support/test_machine.h"

#ifndef _WIN32
#include "os/host/machine.h"
#endif

namespace {

using os::Ace;
using os::Acl;
using os::Sid;

// Each valid text goes to an identifier, back to text, and through its bytes into a copy. A loss
// in either form shows up as a difference.
TEST(SidTest, TextAndBinaryForms) {
  // The authority has 48 bits and is written in hexadecimal when it needs more than 32, hence the
  // 0x case. The invalid ones have a wrong revision, no authority, an empty last number, a wrong
  // first letter, and 4294967296, which is one more than a 32-bit number can hold.
  struct {
    const char* text;
    bool valid;
  } cases[] = {{"S-1-1-0", true},
               {"S-1-5-32-544", true},
               {"S-1-5-21-1004336348-1177238915-682003330-1000", true},
               {"S-1-0x123456789ABC-1", true},
               {"S-2-5-1", false},
               {"S-1", false},
               {"S-1-5-", false},
               {"X-1-5-18", false},
               {"S-1-5-4294967296", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Sid sid;
    ASSERT_EQ(Sid::FromString(c.text, &sid), c.valid);
    // After a failed parse the identifier is not looked at, so the test says nothing about its
    // content.
    if (!c.valid) continue;
    EXPECT_EQ(sid.ToString(), c.text);
    Sid copy;
    ASSERT_TRUE(Sid::FromBytes(sid.Bytes().data(), sid.Bytes().size(), &copy));
    EXPECT_EQ(copy, sid);
  }
  EXPECT_EQ(os::AdministratorsSid().ToString(), "S-1-5-32-544");
  // S-1-1-0 byte by byte: revision 1, one sub-authority, the authority 1 in six bytes with the
  // highest first, then the sub-authority 0 in four bytes with the lowest first. That makes 8 + 4
  // * 1 = 12 bytes.
  EXPECT_EQ(os::WorldSid().Bytes(),
            (std::vector<std::uint8_t>{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  Sid cut;
  // The Users identifier has two sub-authorities and so takes 8 + 4 * 2 = 16 bytes. With 10 given,
  // the count in the header promises more than there is, and the parser must refuse.
  EXPECT_FALSE(Sid::FromBytes(os::UsersSid().Bytes().data(), 10, &cut));
}

// The three entries differ in type, flags and mask, so a field that is dropped or mixed up on the
// way through the binary form breaks the comparison.
TEST(AclTest, BinaryRoundTripAndEditing) {
  Acl acl;
  acl.AddAce(Ace{os::kAccessDeniedAce, 0, os::kAccessDelete, os::WorldSid(), {}});
  acl.AddAce(Ace{os::kAccessAllowedAce,
                 os::kObjectInheritAce | os::kContainerInheritAce,
                 os::kGenericAll,
                 os::AdministratorsSid(),
                 {}});
  acl.AddAce(Ace{os::kAccessAllowedAce, os::kInheritedAce, 0x1200A9, os::UsersSid(), {}});
  std::vector<std::uint8_t> binary = acl.ToBinary();
  // Windows wants access lists and their entries aligned to four bytes.
  ASSERT_EQ(binary.size() % 4, 0u);
  EXPECT_EQ(binary[0], 2);                     // revision
  // The entry count is a 16-bit number at offset 4, low byte first.
  EXPECT_EQ(binary[4] | (binary[5] << 8), 3);  // entries
  Acl back;
  ASSERT_TRUE(Acl::FromBinary(binary.data(), binary.size(), &back));
  EXPECT_EQ(back.Aces(), acl.Aces());
  // The header still states the full size, so a buffer four bytes short must be rejected and not
  // read as a shorter list.
  EXPECT_FALSE(Acl::FromBinary(binary.data(), binary.size() - 4, &back));
  Ace ace;
  // Three entries have the indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(acl.GetAce(3, &ace), os::kErrorInvalidParameter);
  ASSERT_EQ(acl.DeleteAce(0), os::kOk);
  // Deleting moves the later entries down: index 0 now holds what was at index 1.
  ASSERT_EQ(acl.GetAce(0, &ace), os::kOk);
  EXPECT_EQ(ace.sid, os::AdministratorsSid());
  // In Windows a null list lets everyone in, while a list without entries lets nobody in. The null
  // list has no binary form, so it gives no bytes.
  EXPECT_TRUE(Acl::Null().ToBinary().empty());
}

// Gives each test a scratch folder and a library with the function groups it needs. A failed
// ASSERT in SetUp keeps the test body from running, so the tests use m_library without checking it
// again.
class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    ASSERT_EQ(m_library.Load(os::kSecNamedInfo | os::kSecAclEdit | os::kSecSidAlloc |
                             os::kSecAccountLookup | os::kSecLsa),
              os::kOk);
  }
  std::string m_dir;
  os::SecurityLibrary m_library;
};

// Names lead to the same identifiers as the built-in constants. The lower-case "users" shows that
// the lookup ignores case.
TEST_F(SecurityTest, WellKnownAccountsAndIdentifiers) {
  struct {
    const char* name;
    Sid sid;
  } accounts[] = {{"Administrators", os::AdministratorsSid()},
                  {"Everyone", os::WorldSid()},
                  {"SYSTEM", os::LocalSystemSid()},
                  {"users", os::UsersSid()}};
  for (const auto& account : accounts) {
    SCOPED_TRACE(account.name);
    Sid sid;
    std::string domain;
    ASSERT_EQ(m_library.LookupAccountName(account.name, &sid, &domain), os::kOk);
    EXPECT_EQ(sid, account.sid);
  }
  Sid sid;
  // The domain is optional: a null pointer is passed for it. An unknown name gives an error of its
  // own.
  EXPECT_EQ(m_library.LookupAccountName("no-such-account-here", &sid, nullptr),
            os::kErrorNoneMapped);
  // Authority 5 with the sub-authorities 32 and 544 spells S-1-5-32-544.
  ASSERT_EQ(m_library.AllocateSid(5, {32, 544}, &sid), os::kOk);
  EXPECT_EQ(sid, os::AdministratorsSid());
}

TEST_F(SecurityTest, SetEntriesBuildsAndMergesLists) {
  Acl fresh;
  // With a null old list the new one is built from the two entries alone.
  ASSERT_EQ(
      m_library.SetEntriesInAcl(
          {{os::kGenericRead, os::AccessMode::kSet, os::kNoInheritance, os::WorldSid()},
           {os::kGenericAll, os::AccessMode::kSet, os::kNoInheritance, os::AdministratorsSid()}},
          nullptr, &fresh),
      os::kOk);
  ASSERT_EQ(fresh.AceCount(), 2u);
  for (const Ace& ace : fresh.Aces()) {
    EXPECT_EQ(ace.type, os::kAccessAllowedAce);
    EXPECT_EQ(ace.flags, 0);
    // The mask is chosen by the identifier, so the test does not depend on the order in which the
    // system puts the entries.
    EXPECT_EQ(ace.mask, ace.sid == os::WorldSid() ? os::kGenericRead : os::kGenericAll);
  }
  Acl merged;
  // The old list has no entry for Users, so granting adds one to the two others: 2 + 1 = 3.
  ASSERT_EQ(m_library.SetEntriesInAcl({{os::kGenericAll, os::AccessMode::kGrant,
                                        os::kSubContainersAndObjectsInherit, os::UsersSid()}},
                                      &fresh, &merged),
            os::kOk);
  ASSERT_EQ(merged.AceCount(), 3u);
  bool found = false;
  for (const Ace& ace : merged.Aces())
    if (ace.sid == os::UsersSid()) {
      // Without this flag a list that lacks the Users entry would pass, since the check in the
      // loop would not run.
      found = true;
      // The inheritance option of the request comes back as two separate flags of the entry.
      EXPECT_EQ(ace.flags, os::kObjectInheritAce | os::kContainerInheritAce);
    }
  EXPECT_TRUE(found);
}

TEST_F(SecurityTest, FileListsCanBeWrittenAndRead) {
  std::string file = m_dir + "\\f.txt";
  ASSERT_EQ(os::WriteWholeFile(file, "x"), os::kOk);
  Acl acl;
  acl.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericAll, os::AdministratorsSid(), {}});
  acl.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericRead, os::UsersSid(), {}});
  // Protected, so that entries of the scratch folder do not join the list. Otherwise the exact
  // comparison at the end could not hold.
  ASSERT_EQ(
      m_library.SetNamedDacl(file, os::SecurityObject::kFile, acl, os::DaclInheritance::kProtected),
      os::kOk);
  Acl back;
  ASSERT_EQ(m_library.GetNamedDacl(file, os::SecurityObject::kFile, &back), os::kOk);
  Sid owner;
  ASSERT_EQ(m_library.GetNamedOwner(file, os::SecurityObject::kFile, &owner), os::kOk);
  EXPECT_TRUE(owner.IsValid());
  // The list read before is passed in again and compared further down, so on the host a failed
  // read must leave it unchanged.
  EXPECT_EQ(m_library.GetNamedDacl(m_dir + "\\missing.txt", os::SecurityObject::kFile, &back),
            os::kErrorFileNotFound);
  if (!vtest::IsHost()) return;  // Wine reads back a list of its own making
  EXPECT_EQ(back.Aces(), acl.Aces());
  EXPECT_EQ(owner, os::AdministratorsSid());  // an administrator's files belong to the group
}

TEST_F(SecurityTest, AccountRightsOfThePolicy) {
  os::LsaPolicy policy;
  // The right to create accounts is needed because adding a right to an identifier the policy does
  // not know yet creates an account for it.
  ASSERT_EQ(policy.Open(os::kPolicyCreateAccount | os::kPolicyLookupNames), os::kOk);
  Sid account;
  ASSERT_TRUE(Sid::FromString("S-1-5-21-1004336348-1177238915-682003330-1023", &account));
  ASSERT_EQ(policy.AddAccountRights(account, u"SeServiceLogonRight"), os::kOk);
  // A second call adds to the rights of the account and does not replace them, as the list of two
  // below shows.
  ASSERT_EQ(policy.AddAccountRights(account, u"SeTcbPrivilege"), os::kOk);
  if (!vtest::IsHost()) return;  // Wine stores nothing
  std::vector<std::u16string> rights;
  ASSERT_EQ(policy.EnumerateAccountRights(account, &rights), os::kOk);
  // The vectors are compared element by element, so the order of the rights counts as well.
  EXPECT_EQ(rights, (std::vector<std::u16string>{u"SeServiceLogonRight", u"SeTcbPrivilege"}));
  ASSERT_EQ(policy.RemoveAccountRights(account, u"SeServiceLogonRight"), os::kOk);
  ASSERT_EQ(policy.EnumerateAccountRights(account, &rights), os::kOk);
  EXPECT_EQ(rights, (std::vector<std::u16string>{u"SeTcbPrivilege"}));
  EXPECT_EQ(policy.AddAccountRights(account, u"SeNoSuchRight"), os::kErrorNoSuchPrivilege);
  Sid stranger;
  ASSERT_TRUE(Sid::FromString("S-1-5-21-1-2-3-4444", &stranger));
  // Nothing was ever granted to this identifier, so the policy has no account to take a right
  // from. That is an error and not a silent success.
  EXPECT_EQ(policy.RemoveAccountRights(stranger, u"SeTcbPrivilege"), os::kErrorFileNotFound);
}

// --- the host machine's descriptors ----------------------------------------

class HostSecurityTest : public SecurityTest {
 protected:
  // GTEST_SKIP returns at once, so under Wine neither the library is loaded nor the token opened.
  // TearDown still runs then, which is why it asks whether the token is open.
  void SetUp() override {
    if (!vtest::IsHost()) GTEST_SKIP() << "Wine keeps no file access lists";
    SecurityTest::SetUp();
    ASSERT_EQ(os::AccessToken::OpenProcessToken(&m_token), os::kOk);
  }
  // A failed ASSERT can leave a test while a privilege is on. The privileges belong to the whole
  // process, so they are turned off here, or later tests would be allowed too much.
  void TearDown() override {
    if (m_token.IsOpen())
      for (const char* privilege : {"SeRestorePrivilege", "SeTakeOwnershipPrivilege"})
        m_token.SetPrivilege(privilege, false);
  }

  // A folder whose users may read and write but not delete: without the
  // right to delete children there, a file goes only with its own consent.
  std::string GuardedFolder() {
    // The checks in this helper are EXPECT and not ASSERT, because ASSERT returns without a value
    // and so cannot be used in a function that returns a string.
    std::string folder = m_dir + "\\guarded";
    EXPECT_EQ(os::CreateDirectory(folder), os::kOk);
    Acl acl;
    // Read, write and execute together include neither the right to delete nor the right to delete
    // children. Both inherit flags hand the same limited rights to files and folders created
    // inside.
    acl.AddAce(Ace{os::kAccessAllowedAce,
                   os::kObjectInheritAce | os::kContainerInheritAce,
                   os::kGenericRead | os::kGenericWrite | os::kGenericExecute,
                   os::WorldSid(),
                   {}});
    // Protection keeps out the entries of the scratch folder, which could bring back the right to
    // delete.
    EXPECT_EQ(m_library.SetNamedDacl(folder, os::SecurityObject::kFile, acl,
                                     os::DaclInheritance::kProtected),
              os::kOk);
    return folder;
  }
  os::AccessToken m_token;
};

// Walks through taking over a file: every direct way is refused, the privilege allows a change of
// owner, the owner may then replace the list, and the new list allows the deletion.
TEST_F(HostSecurityTest, AnotherUsersFileNeedsOwnershipFirst) {
  std::string file = GuardedFolder() + "\\theirs.txt";
  ASSERT_EQ(os::WriteWholeFile(file, "x"), os::kOk);
  vtest::GiveFileToUser(m_library, file, vtest::OtherUserSid());
  Acl mine;
  mine.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericAll, os::AdministratorsSid(), {}});
  EXPECT_EQ(
      m_library.SetNamedDacl(file, os::SecurityObject::kFile, mine, os::DaclInheritance::kKeep),
      os::kErrorAccessDenied);
  // Changing the owner needs a right from the file's list or the privilege, and neither is there
  // yet.
  EXPECT_EQ(m_library.SetNamedOwner(file, os::SecurityObject::kFile, os::AdministratorsSid()),
            os::kErrorAccessDenied);
  EXPECT_EQ(os::DeleteFile(file), os::kErrorAccessDenied);
  ASSERT_EQ(m_token.SetPrivilege("SeTakeOwnershipPrivilege", true), os::kOk);
  Sid stranger;
  ASSERT_TRUE(Sid::FromString("S-1-5-21-9-9-9-9", &stranger));
  // The privilege lets the caller take the file for itself or its administrators group, not give
  // it to someone else. The error is therefore about the owner and no longer about access.
  EXPECT_EQ(m_library.SetNamedOwner(file, os::SecurityObject::kFile, stranger),
            os::kErrorInvalidOwner);
  ASSERT_EQ(m_library.SetNamedOwner(file, os::SecurityObject::kFile, os::AdministratorsSid()),
            os::kOk);
  // Switched off before the next step to show that ownership alone is enough: an owner may change
  // the list whatever the list says.
  ASSERT_EQ(m_token.SetPrivilege("SeTakeOwnershipPrivilege", false), os::kOk);
  EXPECT_EQ(
      m_library.SetNamedDacl(file, os::SecurityObject::kFile, mine, os::DaclInheritance::kKeep),
      os::kOk);
  EXPECT_EQ(os::DeleteFile(file), os::kOk);
}

TEST_F(HostSecurityTest, FolderEntriesAreInheritedUnlessProtected) {
  std::string folder = m_dir + "\\product";
  ASSERT_EQ(os::CreateDirectory(folder), os::kOk);
  // The file and the subfolder exist before the folder gets its list, so the test covers entries
  // handed down to existing children.
  ASSERT_EQ(os::WriteWholeFile(folder + "\\a.dll", "a"), os::kOk);
  ASSERT_EQ(os::CreateDirectory(folder + "\\sub"), os::kOk);
  Acl acl;
  acl.AddAce(Ace{os::kAccessAllowedAce,
                 os::kObjectInheritAce | os::kContainerInheritAce,
                 os::kGenericAll,
                 os::AdministratorsSid(),
                 {}});
  acl.AddAce(
      Ace{os::kAccessAllowedAce, os::kObjectInheritAce, os::kGenericRead, os::UsersSid(), {}});
  ASSERT_EQ(m_library.SetNamedDacl(folder, os::SecurityObject::kFile, acl,
                                   os::DaclInheritance::kProtected),
            os::kOk);

  Acl file;
  ASSERT_EQ(m_library.GetNamedDacl(folder + "\\a.dll", os::SecurityObject::kFile, &file), os::kOk);
  ASSERT_EQ(file.AceCount(), 2u);
  // A file has no children, so the flags for passing the entry on are dropped and only the mark of
  // inheritance stays.
  EXPECT_EQ(file.Aces()[0].flags, os::kInheritedAce);
  EXPECT_EQ(file.Aces()[1].sid, os::UsersSid());
  Acl sub;
  ASSERT_EQ(m_library.GetNamedDacl(folder + "\\sub", os::SecurityObject::kFile, &sub), os::kOk);
  ASSERT_EQ(sub.AceCount(), 2u);
  // A folder keeps both flags, so the entry applies to it and travels further down.
  EXPECT_EQ(sub.Aces()[0].flags,
            os::kObjectInheritAce | os::kContainerInheritAce | os::kInheritedAce);
  // The Users entry is meant for files only. The subfolder must hold it to pass it on, but it does
  // not apply there, hence inherit-only.
  EXPECT_EQ(sub.Aces()[1].flags, os::kObjectInheritAce | os::kInheritOnlyAce | os::kInheritedAce);

  // A protected list of its own drops what the folder gives; unprotecting
  // it brings that back, while entries marked inherited are never stored.
  Acl own;
  own.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericRead, os::WorldSid(), {}});
  ASSERT_EQ(m_library.SetNamedDacl(folder + "\\a.dll", os::SecurityObject::kFile, own,
                                   os::DaclInheritance::kProtected),
            os::kOk);
  ASSERT_EQ(m_library.GetNamedDacl(folder + "\\a.dll", os::SecurityObject::kFile, &file), os::kOk);
  // Exact equality shows that both entries from the folder are gone.
  EXPECT_EQ(file.Aces(), own.Aces());
  // This entry claims to be inherited, but the folder has none for SYSTEM. It must be gone after
  // the next write.
  own.AddAce(
      Ace{os::kAccessAllowedAce, os::kInheritedAce, os::kGenericAll, os::LocalSystemSid(), {}});
  ASSERT_EQ(m_library.SetNamedDacl(folder + "\\a.dll", os::SecurityObject::kFile, own,
                                   os::DaclInheritance::kUnprotected),
            os::kOk);
  ASSERT_EQ(m_library.GetNamedDacl(folder + "\\a.dll", os::SecurityObject::kFile, &file), os::kOk);
  // One entry of the file's own plus two from the folder make three; the SYSTEM entry was dropped.
  // The file's own entry comes before the inherited ones.
  ASSERT_EQ(file.AceCount(), 3u);
  EXPECT_EQ(file.Aces()[0].sid, os::WorldSid());
  EXPECT_EQ(file.Aces()[1].sid, os::AdministratorsSid());
  EXPECT_EQ(file.Aces()[2].sid, os::UsersSid());
}

TEST_F(HostSecurityTest, TheListDecidesWhoMayDeleteAndWrite) {
  std::string folder = GuardedFolder();
  std::string file = folder + "\\locked.txt";
  ASSERT_EQ(os::WriteWholeFile(file, "x"), os::kOk);
  EXPECT_EQ(os::DeleteFile(file), os::kErrorAccessDenied);  // what it inherits allows no deletion
  Acl acl;
  // Only writing is denied. With kKeep the entries from the folder remain, and they still give the
  // right to read, so the read below succeeds.
  acl.AddAce(Ace{os::kAccessDeniedAce, 0, os::kFileWriteData, os::WorldSid(), {}});
  ASSERT_EQ(
      m_library.SetNamedDacl(file, os::SecurityObject::kFile, acl, os::DaclInheritance::kKeep),
      os::kOk);
  // The folder's entry allows writing, but the file's own denial comes before it and wins.
  EXPECT_EQ(os::WriteWholeFile(file, "y"), os::kErrorAccessDenied);
  std::string content;
  EXPECT_TRUE(os::ReadWholeFile(file, &content));
  // Moving is deleting the old name: refused as well.
  EXPECT_EQ(os::MoveFile(file, folder + "\\moved.txt"), os::kErrorAccessDenied);
  // Starts from an empty list again; adding to the old one would keep the denial.
  acl = Acl();
  acl.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericAll, os::AdministratorsSid(), {}});
  ASSERT_EQ(
      m_library.SetNamedDacl(file, os::SecurityObject::kFile, acl, os::DaclInheritance::kKeep),
      os::kOk);
  EXPECT_EQ(os::DeleteFile(file), os::kOk);
  // A folder that gives the right to delete its children lets them go anyway.
  ASSERT_EQ(os::WriteWholeFile(m_dir + "\\open.txt", "x"), os::kOk);
  acl = Acl();
  acl.AddAce(Ace{os::kAccessDeniedAce, 0, os::kAccessDelete, os::WorldSid(), {}});
  // Protected and holding nothing but a denial, this list gives no rights at all. The deletion can
  // succeed only through the scratch folder's right over its children.
  ASSERT_EQ(m_library.SetNamedDacl(m_dir + "\\open.txt", os::SecurityObject::kFile, acl,
                                   os::DaclInheritance::kProtected),
            os::kOk);
  EXPECT_EQ(os::DeleteFile(m_dir + "\\open.txt"), os::kOk);
}

// Making an entry in a folder needs the folder's right to add a file (or a
// subfolder), whichever call makes it; writing a file needs its own right to
// write, also through the runtime and the ini functions. What a user who is
// no administrator makes is his; what nobody gave an owner belongs to the
// Administrators group.
TEST_F(HostSecurityTest, MakingAndWritingFilesFollowTheLists) {
  std::string closed = m_dir + "\\closed", open = m_dir + "\\open";
  ASSERT_EQ(os::CreateDirectory(closed), os::kOk);
  ASSERT_EQ(os::CreateDirectory(open), os::kOk);
  const std::uint8_t below = os::kObjectInheritAce | os::kContainerInheritAce;
  Acl acl;
  acl.AddAce(Ace{os::kAccessAllowedAce, below, os::kGenericAll, os::AdministratorsSid(), {}});
  acl.AddAce(Ace{
      os::kAccessAllowedAce, below, os::kGenericRead | os::kGenericExecute, os::UsersSid(), {}});
  ASSERT_EQ(m_library.SetNamedDacl(closed, os::SecurityObject::kFile, acl,
                                   os::DaclInheritance::kProtected),
            os::kOk);
  ASSERT_EQ(os::WriteWholeFile(closed + "\\setup.ini", "[Common]\r\n"), os::kOk);
  for (const char* name : {"moved.txt", "copied.txt"})
    ASSERT_EQ(os::WriteWholeFile(open + "\\" + name, "x"), os::kOk);

  vtest::AsOrdinaryUser user;
  const struct {
    const char* what;
    std::function<os::Error(const std::string& folder)> make;
  } cases[] = {
      {"a new file",
       [](const std::string& folder) {
         os::Error error = os::kOk;
         os::File::Open(folder + "\\new.txt", os::FileAccess::kWrite,
                        os::FileDisposition::kCreateNew, os::kShareNone, &error);
         return error;
       }},
      {"the runtime's new file",
       [](const std::string& folder) -> os::Error {
         int error = 0;
         int fd =
             os::crt::Open(folder + "\\runtime.txt",
                           os::crt::kReadWrite | os::crt::kCreate | os::crt::kTruncate, &error);
         if (fd < 0) return error == EACCES ? os::kErrorAccessDenied : os::kErrorInvalidFunction;
         os::crt::Close(fd);
         return os::kOk;
       }},
      {"a new ini file",
       [](const std::string& folder) {
         return os::WriteProfileString(folder + "\\admin.ini", "Admin", "CmdLine", "/savelog x")
                    ? os::kOk
                    : os::LastError();
       }},
      {"a copy",
       [&](const std::string& folder) {
         return os::CopyFile(open + "\\copied.txt", folder + "\\copy.txt", true);
       }},
      {"a move",
       [&](const std::string& folder) {
         return folder == open ? os::kOk
                               : os::MoveFile(open + "\\moved.txt", folder + "\\moved.txt");
       }},
      {"a folder", [](const std::string& folder) { return os::CreateDirectory(folder + "\\sub"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.make(closed), os::kErrorAccessDenied);
    EXPECT_EQ(c.make(open), os::kOk);
  }
  EXPECT_FALSE(os::PathExists(closed + "\\admin.ini"));
  EXPECT_EQ(os::WriteWholeFile(closed + "\\setup.ini", "[Admin]\r\n"), os::kErrorAccessDenied);
  EXPECT_FALSE(os::WriteProfileString(closed + "\\setup.ini", "BufferLog", "FileName", "x"));
  EXPECT_EQ(os::LastError(), os::kErrorAccessDenied);
  int error = 0;
  EXPECT_EQ(os::crt::Open(closed + "\\setup.ini", os::crt::kReadWrite, &error), -1);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(os::crt::Remove(closed + "\\setup.ini", &error), -1);
  std::string text;
  ASSERT_TRUE(os::ReadWholeFile(closed + "\\setup.ini", &text));
  EXPECT_EQ(text, "[Common]\r\n");

  Sid owner, me;
  ASSERT_TRUE(Sid::FromString("S-1-5-21-1004336348-1177238915-682003330-1000", &me));
  for (const char* name : {"new.txt", "runtime.txt", "admin.ini", "copy.txt", "sub"}) {
    ASSERT_EQ(m_library.GetNamedOwner(open + "\\" + name, os::SecurityObject::kFile, &owner),
              os::kOk);
    EXPECT_EQ(owner, me) << name;
  }
  ASSERT_EQ(m_library.GetNamedOwner(closed + "\\setup.ini", os::SecurityObject::kFile, &owner),
            os::kOk);
  EXPECT_EQ(owner, os::AdministratorsSid());
}

// A move over a file deletes that file: it needs the right to, on the file
// or as delete-child on its folder, whatever the rights of the source.
TEST_F(HostSecurityTest, AMoveOverAFileNeedsTheRightToDeleteIt) {
  std::string folder = GuardedFolder();
  ASSERT_EQ(os::WriteWholeFile(folder + "\\kept.txt", "kept"), os::kOk);
  ASSERT_EQ(os::WriteWholeFile(folder + "\\other.txt", "other"), os::kOk);
  Acl acl;
  acl.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericRead, os::WorldSid(), {}});
  ASSERT_EQ(m_library.SetNamedDacl(folder + "\\kept.txt", os::SecurityObject::kFile, acl,
                                   os::DaclInheritance::kProtected),
            os::kOk);
  Acl mine;
  mine.AddAce(Ace{os::kAccessAllowedAce, 0, os::kGenericAll, os::WorldSid(), {}});
  ASSERT_EQ(m_library.SetNamedDacl(folder + "\\other.txt", os::SecurityObject::kFile, mine,
                                   os::DaclInheritance::kProtected),
            os::kOk);
  EXPECT_EQ(os::MoveFileEx(folder + "\\other.txt", folder + "\\kept.txt", os::kMoveReplaceExisting),
            os::kErrorAccessDenied);
  std::string text;
  ASSERT_TRUE(os::ReadWholeFile(folder + "\\kept.txt", &text));
  EXPECT_EQ(text, "kept");
  ASSERT_EQ(m_library.SetNamedDacl(folder + "\\kept.txt", os::SecurityObject::kFile, mine,
                                   os::DaclInheritance::kProtected),
            os::kOk);
  EXPECT_EQ(os::MoveFileEx(folder + "\\other.txt", folder + "\\kept.txt", os::kMoveReplaceExisting),
            os::kOk);
}

#ifndef _WIN32
// A service program runs as LocalSystem, an administrator whoever is
// logged on, and so do the programs it starts.
TEST_F(HostSecurityTest, AServiceRunsAsLocalSystem) {
  vtest::AsOrdinaryUser user;
  EXPECT_FALSE(os::IsUserAdministrator());
  ::setenv("VORDA_LOCAL_SYSTEM", "1", 1);
  os::host::Machine::Get().Reload();
  EXPECT_TRUE(os::IsUserAdministrator());
  os::AccessToken token;
  ASSERT_EQ(os::AccessToken::OpenProcessToken(&token), os::kOk);
  bool member = false;
  ASSERT_EQ(token.HasGroup(os::LocalSystemSid(), &member), os::kOk);
  EXPECT_TRUE(member);
  ASSERT_EQ(token.HasGroup(os::UsersSid(), &member), os::kOk);
  EXPECT_FALSE(member);
  ::unsetenv("VORDA_LOCAL_SYSTEM");
  os::host::Machine::Get().Reload();
}
#endif

TEST_F(HostSecurityTest, MissingFunctionsGive182) {
  vtest::ConfigureMachine("[Machine]\nMissingFunctions=SetEntriesInAclA, LsaAddAccountRights\n");
  // A library of its own, because m_library was loaded in SetUp, before the functions were taken
  // away.
  os::SecurityLibrary library;
  // Load reports the failure but keeps the groups it could find, as the two Has checks show. A
  // caller can go on with part of the functions.
  EXPECT_EQ(library.Load(os::kSecNamedInfo | os::kSecAclEdit), os::kErrorInvalidOrdinal);
  EXPECT_TRUE(library.Has(os::kSecNamedInfo));
  EXPECT_FALSE(library.Has(os::kSecAclEdit));
  Acl acl;
  // Calling into a group that is missing gives the same error as loading it.
  EXPECT_EQ(library.SetEntriesInAcl({}, nullptr, &acl), os::kErrorInvalidOrdinal);
  os::LsaPolicy policy;
  // Only name lookup is asked for, yet Open fails because LsaAddAccountRights is missing: the
  // policy needs its functions complete.
  EXPECT_EQ(policy.Open(os::kPolicyLookupNames), os::kErrorInvalidOrdinal);
  vtest::ConfigureMachine("[Windows]\nVersion=4.10.2222\nPlatform=9x\n");
  // The same object found this group a moment ago. The error shows that Load searches again and
  // does not rely on the earlier result.
  EXPECT_EQ(library.Load(os::kSecNamedInfo), os::kErrorInvalidOrdinal);
  vtest::ResetMachine();
}

TEST_F(HostSecurityTest, OnlyAdministratorsChangeThePolicy) {
  vtest::ConfigureMachine("[Machine]\nAdministrator=0\n");
  os::LsaPolicy policy;
  // The refusal comes when the policy is opened, before any right could be read or changed.
  EXPECT_EQ(policy.Open(os::kPolicyLookupNames), os::kErrorAccessDenied);
  vtest::ResetMachine();
}

}  // namespace
