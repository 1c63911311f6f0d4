// Reparse points (junctions, mount points, symbolic links): their attributes
// are their own, and removing one removes the link, never what it points to.
// The links are host symbolic links (vtest::MakeLink). Wine shows only one to
// a folder as a reparse point and removes no link itself: it acts on the
// target (RemoveDirectory removes an empty target, refuses a full one), so
// the removal of a link itself and links to files are the emulated machine's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/security.h"
#include "support/test_machine.h"

namespace {

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = vtest::ScratchFolder();
    m_target = m_dir + "\\target";
    ASSERT_EQ(os::CreateDirectory(m_target), os::kOk);
    ASSERT_EQ(os::WriteWholeFile(m_target + "\\inside.txt", "kept"), os::kOk);
    m_link = m_dir + "\\link";
    ASSERT_TRUE(vtest::MakeLink(m_link, m_target));
  }
  std::uint32_t Listed(const std::string& folder, const std::string& name) {
    std::vector<os::FindData> entries;
    os::FindFiles(folder + "\\*", &entries);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const os::FindData& entry) { return entry.name == name; });
    return it == entries.end() ? os::kInvalidAttributes : it->attributes;
  }
  void ExpectTargetWhole() {
    std::string content;
    EXPECT_TRUE(os::ReadWholeFile(m_target + "\\inside.txt", &content));
    EXPECT_EQ(content, "kept");
    EXPECT_EQ(os::GetFileAttributes(m_target) & os::kAttrReparsePoint, 0u);
  }
  std::string m_dir, m_target, m_link;
};

TEST_F(LinkTest, ALinkToAFolderIsAReparsePointOfItsOwn) {
  const std::uint32_t link = os::kAttrReparsePoint | os::kAttrDirectory;
  EXPECT_EQ(os::GetFileAttributes(m_link) & link, link);
  EXPECT_EQ(Listed(m_dir, "link") & link, link);
  std::vector<os::FindData> named;
  ASSERT_EQ(os::FindFiles(m_link, &named), os::kOk);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].attributes & link, link);
  // What it points to is a plain folder, and paths through it reach it.
  EXPECT_EQ(Listed(m_dir, "target") & os::kAttrReparsePoint, 0u);
  EXPECT_EQ(os::GetFileAttributes(m_link + "\\inside.txt") & os::kAttrReparsePoint, 0u);
  EXPECT_EQ(Listed(m_link, "inside.txt") & os::kAttrReparsePoint, 0u);
}

TEST_F(LinkTest, RemovingALinkToAFolderLeavesWhatItPointsTo) {
  // Refused (5; Wine does not always tell why).
  const os::Error deleted = os::DeleteFile(m_link);
  EXPECT_NE(deleted, os::kOk);
  if (vtest::IsHost()) {
    EXPECT_EQ(deleted, os::kErrorAccessDenied);
  }
  EXPECT_EQ(os::RemoveLink(m_target), os::kErrorNotAReparsePoint);
  EXPECT_EQ(os::RemoveLink(m_dir + "\\missing"), os::kErrorFileNotFound);
  const os::Error removed = os::RemoveLink(m_link);
  if (vtest::IsHost()) {
    EXPECT_EQ(removed, os::kOk);
    EXPECT_FALSE(os::PathExists(m_link));
  } else {
    // Wine's RemoveDirectory works on the target, which is not empty.
    EXPECT_EQ(removed, os::kErrorDirNotEmpty);
  }
  ExpectTargetWhole();
}

class HostLinkTest : public LinkTest {
 protected:
  void SetUp() override {
    VTEST_REQUIRE_HOST();
    LinkTest::SetUp();
  }
};

TEST_F(HostLinkTest, ALinkToAFileGoesItselfAndADanglingOneToo) {
  const std::string file = m_target + "\\inside.txt";
  const std::string link = m_dir + "\\file-link";
  ASSERT_TRUE(vtest::MakeLink(link, file));
  std::uint32_t attributes = os::GetFileAttributes(link);
  EXPECT_EQ(attributes & (os::kAttrReparsePoint | os::kAttrDirectory), os::kAttrReparsePoint);
  EXPECT_EQ(Listed(m_dir, "file-link"), attributes);
  EXPECT_EQ(os::RemoveDirectory(link), os::kErrorDirectory);
  ASSERT_EQ(os::DeleteFile(link), os::kOk);
  EXPECT_FALSE(os::PathExists(link));
  ExpectTargetWhole();

  // A link whose target is gone is still there, and goes as a link to a file.
  const std::string dangling = m_dir + "\\dangling";
  ASSERT_TRUE(vtest::MakeLink(dangling, m_dir + "\\gone"));
  EXPECT_TRUE(os::PathExists(dangling));
  EXPECT_EQ(os::RemoveLink(dangling), os::kOk);
  EXPECT_FALSE(os::PathExists(dangling));
}

TEST_F(HostLinkTest, RemovingTheLinkToAFolderForgetsNothingOfTheFolder) {
  // A folder in use below the link: the link goes all the same.
  os::Error error = os::kOk;
  os::File held = os::File::Open(m_link + "\\inside.txt", os::FileAccess::kRead,
                                 os::FileDisposition::kOpenExisting, os::kShareRead, &error);
  ASSERT_TRUE(held.IsOpen());
  EXPECT_EQ(os::RemoveDirectory(m_link), os::kOk);
  held.Close();
  ExpectTargetWhole();
}

TEST_F(HostLinkTest, TheDescriptorOfALinkIsItsTargets) {
  os::SecurityLibrary library;
  ASSERT_EQ(library.Load(os::kSecNamedInfo | os::kSecAclEdit), os::kOk);
  os::Acl acl;
  acl.AddAce(os::Ace{os::kAccessAllowedAce, 0, os::kGenericRead, os::WorldSid(), {}});
  ASSERT_EQ(
      library.SetNamedDacl(m_link, os::SecurityObject::kFile, acl, os::DaclInheritance::kProtected),
      os::kOk);
  os::Acl target;
  ASSERT_EQ(library.GetNamedDacl(m_target, os::SecurityObject::kFile, &target), os::kOk);
  EXPECT_EQ(target.Aces(), acl.Aces());
  // A link out of the machine reaches the read-only drive Z:.
  const std::string outside = m_dir + "\\outside";
  ASSERT_TRUE(vtest::MakeLink(outside, "Z:\\tmp"));
  EXPECT_EQ(library.SetNamedDacl(outside, os::SecurityObject::kFile, acl,
                                 os::DaclInheritance::kProtected),
            os::kErrorAccessDenied);
}

}  // namespace
