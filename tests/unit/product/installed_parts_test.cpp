// The installed state of a part: from setup.ini's value, confirmed by its
// description in the setup folder, or guessed from the folder.
#include <gtest/gtest.h>

#include <cstdio>

#include "build_info/build_info.h"
#include "os/file.h"
#include "pkg_fixture.h"
#include "product/product.h"
#include "product_test_support.h"

namespace {

class InstalledPartTest : public vtest::PkgTest {
 protected:
  void SetUp() override {
    PkgTest::SetUp();
    m_context = vtest::ContextFor(m_dir);
  }
  // Only the file's name and its validity matter to these tests, so the content is one note and no
  // package list.
  void Description(const std::string& name) {
    vpumake::RecordWriter records;
    records.AddText("NOTE", "a part description");
    vtest::WriteDescription(Path(name), records);
  }
  // Returns a copy, so SetInstalledPart works on the test's own part and m_product stays as it
  // was.
  PartInfo Part(int type) {
    PartInfo part = *m_product.Part(type);
    return part;
  }
  Product m_product;
  ProductContext m_context;
};

TEST_F(InstalledPartTest, ValueWithVersionAndItsDescription) {
  // "prg_ed_std-50a" for the setup of build 1290.
  char value[32];
  // The version is written in lower-case hex, as in the file name: 1290 is 5 * 256 + 10, hence
  // 50a.
  std::snprintf(value, sizeof value, "prg_ed_std-%x", static_cast<unsigned>(SETUP_BUILD));
  Description(std::string("part-") + value + ".vpu");
  PartInfo part = Part(PART_PROGRAM);
  const std::size_t from = TheLog().Entries().size();
  SetInstalledPart(part, value, m_context);
  EXPECT_EQ(part.m_strInstalledName, "prg_ed_std");
  EXPECT_EQ(part.m_nInstalledVersion, SETUP_BUILD);
  EXPECT_EQ(part.m_nVersionAtStart, SETUP_BUILD);
  EXPECT_TRUE(vtest::Logged(from, std::string("Part ") + value + " is installed"));
}

// A value without a dash carries no version, so the folder decides. The highest version wins,
// compared as a number: 0x811170A beats 0x8111501 and also 9, which would come last in a sort by
// text.
TEST_F(InstalledPartTest, ValueWithoutDashScansTheFolder) {
  Description("part-vps_ed_std-8111501.vpu");
  Description("part-vps_ed_std-811170a.vpu");
  Description("part-vps_ed_std-9.vpu");
  Description("part-vpsx.vpu");  // no version: not counted
  Description("part-news_ed_std-3.vpu");
  PartInfo part = Part(PART_VPS);
  const std::size_t from = TheLog().Entries().size();
  SetInstalledPart(part, "vps", m_context);
  EXPECT_EQ(part.m_strInstalledName, "vps_ed_std");
  EXPECT_EQ(part.m_nInstalledVersion, 0x811170A);
  EXPECT_EQ(part.m_nVersionAtStart, 0x811170A);
  EXPECT_TRUE(vtest::Logged(from, "Part vps_ed_std-811170a was guessed as installed"));
}

// With no description to go by, the name stays what the value gave, and -1 stands for an unknown
// version.
TEST_F(InstalledPartTest, NothingFoundLeavesTheVersionUnknown) {
  PartInfo part = Part(PART_NEWS);
  SetInstalledPart(part, "news", m_context);
  EXPECT_EQ(part.m_strInstalledName, "news");
  EXPECT_EQ(part.m_nInstalledVersion, -1);
}

TEST_F(InstalledPartTest, ProgramAndSetupAreNeverOlderThanThisBuild) {
  Description("part-prg_ed_std-50a.vpu");
  PartInfo program = Part(PART_PROGRAM);
  // The folder has no description of version 400, only of 50a, so the value is not confirmed; the
  // result still ends at SETUP_BUILD.
  SetInstalledPart(program, "prg_ed_std-400", m_context);
  EXPECT_EQ(program.m_nInstalledVersion, SETUP_BUILD);
  PartInfo setup = Part(PART_SETUP);
  // Without the floor this would end at -1, as the news part below does.
  SetInstalledPart(setup, "setup", m_context);  // nothing in the folder
  EXPECT_EQ(setup.m_nInstalledVersion, SETUP_BUILD);
  // The news part has no floor.
  PartInfo news = Part(PART_NEWS);
  SetInstalledPart(news, "news_ed_std-1", m_context);
  EXPECT_EQ(news.m_nInstalledVersion, -1);
}

TEST_F(InstalledPartTest, AnInvalidDescriptionCountsOnlyWithoutVerification) {
  ASSERT_EQ(os::WriteWholeFile(Path("part-news_ed_std-2.vpu"), "not signed"), os::kOk);
  PartInfo news = Part(PART_NEWS);
  // IsInstalledPartVpuOkay makes the path from these two fields, so changing the version to 3
  // further down makes it look for another file.
  news.m_strInstalledName = "news_ed_std";
  news.m_nInstalledVersion = 2;
  const std::size_t from = TheLog().Entries().size();
  EXPECT_FALSE(IsInstalledPartVpuOkay(news, m_context));
  EXPECT_TRUE(
      vtest::Logged(from, "IsInstalledPartVpuOkay: " + Path("part-news_ed_std-2.vpu") +
                              " exists, but is invalid! DSA_FileVerify error code 0x2000000B"));
  // With verification off, existence is enough: the unsigned file of version 2 passes, while
  // version 3, which has no file, still fails.
  m_context.m_bVerifyPackages = false;
  EXPECT_TRUE(IsInstalledPartVpuOkay(news, m_context));
  news.m_nInstalledVersion = 3;
  EXPECT_FALSE(IsInstalledPartVpuOkay(news, m_context));
  EXPECT_TRUE(vtest::Logged(
      from, "IsInstalledPartVpuOkay: " + Path("part-news_ed_std-3.vpu") + " does not exist"));
}

// The installed fields are the ones that name the description files, so after this step
// LoadAllPartsVpus looks for the new versions.
TEST_F(InstalledPartTest, MarkForInstallTakesTheAvailableVersion) {
  PartInfo part = Part(PART_VPS);
  part.m_strAvailableName = "vps_ed_std";
  part.m_nAvailableVersion = 0x9011502;
  MarkPartForInstall(part);
  EXPECT_EQ(part.m_strInstalledName, "vps_ed_std");
  EXPECT_EQ(part.m_nInstalledVersion, 0x9011502);
}

}  // namespace
