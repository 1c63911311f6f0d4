// The setup program is started only when its signature verifies: a missing
// or failing "setup.ovr" is rebuilt from the newest setup package, a failing
// program is deleted, never started.
#include <gtest/gtest.h>

#include <string>

#include "os/file.h"
#include "pkg_fixture.h"
#include "support/test_machine.h"
#include "updlink/launch.h"
#include "updlink/updlink.h"
#include "updlink_fixture.h"

namespace {

using vtest::UpdlinkTest;

// Every test begins with one scripted answer and no "setup.ovr"; a test that needs one writes it
// itself.
class VerifyTest : public UpdlinkTest {
 protected:
  void SetUp() override {
    UpdlinkTest::SetUp();
    Script("0x20000001\n");
  }
  // Hands back the call's own result; the separate code is dropped, so a test sees only whether
  // the start worked.
  uint32_t Start() {
    uint32_t code = 0;
    return updlinkUpdateFiles(Oem(), nullptr, 0, &code);
  }
};

TEST_F(VerifyTest, MissingSetupProgramIsRebuiltFromTheNewestPackage) {
  // The build number tells which package was used. Of the two full setup packages 514 beats 50a,
  // and its upper-case name must not hide it; the diff and the "updl" package must be passed over
  // although 600 is higher.
  vtest::WriteBytes(SetupFile("setup_ed_std-50a.vpu"), StandinPackage(1));
  vtest::WriteBytes(SetupFile("SETUP_ED_STD-514.vpu"), StandinPackage(2));
  vtest::WriteBytes(SetupFile("setup_ed_std-513-50a.vpu"), StandinPackage(3));  // a diff's name
  vtest::WriteBytes(SetupFile("updl_ed_std-600.vpu"), StandinPackage(4));
  EXPECT_EQ(Start(), 0u);
  EXPECT_EQ(vtest::ReadBytes(SetupFile("setup.ovr")), SignedStandinBuild(2));
  EXPECT_EQ(Runs().size(), 1u);
  // Nothing is left of the way there.
  std::vector<os::FindData> temporary;
  EXPECT_EQ(os::FindFiles(SetupFile("*.tmp"), &temporary), os::kErrorFileNotFound);
}

TEST_F(VerifyTest, SetupProgramWhoseSignatureFailsIsRebuiltOrDeleted) {
  vpumake::Bytes tampered = SignedStandin();
  // One flipped bit in the middle keeps the size, so only checking the content can reveal the
  // change.
  tampered[tampered.size() / 2] ^= 0x40;
  vtest::WriteBytes(SetupFile("setup.ovr"), tampered);
  vtest::WriteBytes(SetupFile("setup_ed_std-50a.vpu"), StandinPackage(1));
  EXPECT_EQ(Start(), 0u);
  EXPECT_EQ(vtest::ReadBytes(SetupFile("setup.ovr")), SignedStandinBuild(1));
  // Without a package to rebuild it from: deleted, not started.
  ASSERT_TRUE(os::DeleteFile(SetupFile("setup_ed_std-50a.vpu")) == os::kOk);
  vtest::WriteBytes(SetupFile("setup.ovr"), tampered);
  EXPECT_EQ(Start(), 0x20000011u);
  EXPECT_FALSE(os::PathExists(SetupFile("setup.ovr")));
  // Still the one run from the rebuilt program above; the second start added none.
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(VerifyTest, PackagesThatGiveNoVerifiedProgram) {
  struct Case {
    const char* name;
    vpumake::Bytes package;
  };
  // The second package is itself properly signed, but the program inside is not, so checking the
  // package alone would let it through.
  vpumake::Bytes unsignedContent, broken(100, 'x');
  std::string error;
  ASSERT_TRUE(vpumake::MakeFullPackage(vtest::ReadBytes(vtest::TestProgram("setup_standin")),
                                       vtest::TestKey(), &unsignedContent, &error));
  for (const Case& c : {Case{"garbage", broken}, Case{"an unsigned program", unsignedContent}}) {
    // A good older package lies ready in both cases, and the expected error shows that there is no
    // falling back from 5ff to 50a.
    vtest::WriteBytes(SetupFile("setup_ed_std-50a.vpu"), StandinPackage(1));
    // The highest version wins, whatever it holds.
    vtest::WriteBytes(SetupFile("setup_ed_std-5ff.vpu"), c.package);
    EXPECT_EQ(Start(), 0x20000011u) << c.name;
    EXPECT_FALSE(os::PathExists(SetupFile("setup.ovr"))) << c.name;
  }
  EXPECT_TRUE(Runs().empty());
}

TEST_F(VerifyTest, AProgramToStartThatFailsIsDeleted) {
  vpumake::Bytes program = vtest::ReadBytes(vtest::TestProgram("setup_standin"));
  // Written without a signature, so the check has to fail before the process starts.
  vtest::WriteBytes(SetupFile("vorda07.setup"), program);
  updlink::RunRequest request;
  request.command = "/refresh";
  uint32_t code = 0;
  EXPECT_EQ(updlink::StartSetupProcess(SetupFile("vorda07.setup"), request, true, &code), 2u);
  EXPECT_EQ(code, 0x2000000Bu);
  EXPECT_FALSE(os::PathExists(SetupFile("vorda07.setup")));
  // The return value is 2 in both cases; only `code` tells a rejected program from a missing file,
  // for which it is the system's error 2, file not found.
  EXPECT_EQ(updlink::StartSetupProcess(SetupFile("missing.setup"), request, true, &code), 2u);
  EXPECT_EQ(code, 2u);
  EXPECT_TRUE(Runs().empty());
}

}  // namespace
