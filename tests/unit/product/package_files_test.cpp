// Package files in the setup folder: the highest version, the clean-up of
// old versions, the diagnostic line.
#include "product/package_files.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "log/setup_log.h"
#include "os/file.h"
#include "pkg_fixture.h"
#include "product_test_support.h"

namespace {

// Fills the fixture's folder with files whose names carry hexadecimal versions, runs the package
// functions on it, and checks the names left over, the version returned or the log text. The
// clean-up and version tests use one-byte files; only the log test builds a real signed package.
// Log checks take the entry count before the call and look from that index on, so earlier entries
// cannot satisfy them.
class PackageFilesTest : public vtest::PkgTest {
 protected:
  void Touch(const std::string& name) { ASSERT_EQ(os::WriteWholeFile(Path(name), "x"), os::kOk); }
  std::set<std::string> Names() {
    std::vector<os::FindData> entries;
    std::set<std::string> names;
    os::FindFiles(Path("*"), &entries);
    for (const auto& entry : entries)
      if (!(entry.attributes & os::kAttrDirectory)) names.insert(entry.name);
    return names;
  }
};

TEST_F(PackageFilesTest, DeleteObsoletePackagesKeepsCurrentAndNewerAndOtherPackages) {
  for (const char* name :
       {"vps-81116ff.vpu", "vps-8111601-8111501.vpu", "vps-811170a.vpu", "vps-811170b-811170a.vpu",
        "vpsm-8111501.vpu", "vpsm-811170a-8111501.vpu", "vps-notes.txt"})
    Touch(name);
  const std::size_t from = TheLog().Entries().size();
  // The version given is itself kept. A diff counts by its first number, so 8111601-8111501 goes
  // and 811170b-811170a stays. The dash after the name matters: vpsm-8111501 is older but belongs
  // to another package.
  DeleteObsoletePackages(m_dir, "vps", 0x811170A);
  EXPECT_EQ(Names(),
            (std::set<std::string>{"vps-811170a.vpu", "vps-811170b-811170a.vpu", "vpsm-8111501.vpu",
                                   "vpsm-811170a-8111501.vpu", "vps-notes.txt"}));
  EXPECT_TRUE(vtest::Logged(from, "DeleteObsoletePackages: Removed vps-81116ff.vpu"));
  EXPECT_TRUE(vtest::Logged(from, "DeleteObsoletePackages: Removed vps-8111601-8111501.vpu"));
}

TEST_F(PackageFilesTest, PartDescriptionsAreCleanedLikePackages) {
  for (const char* name :
       {"part-prg_ed_std-50a.vpu", "part-prg_ed_std-514.vpu", "part-prg_ed_std-51e.vpu"})
    Touch(name);
  DeleteObsoletePackages(m_dir, "part-prg_ed_std", 0x514);
  EXPECT_EQ(Names(), (std::set<std::string>{"part-prg_ed_std-514.vpu", "part-prg_ed_std-51e.vpu"}));
}

TEST_F(PackageFilesTest, HighestVersionCountsFullAndDiffFiles) {
  EXPECT_EQ(HighestPackageVersion(m_dir, "ed_std_core"), -1);
  Touch("ed_std_core-50a.vpu");
  Touch("ed_std_core-51e-514.vpu");
  // 0xfff is above 0x51e, so a search that took this longer name for ed_std_core would return the
  // wrong maximum.
  Touch("ed_std_core_x-fff.vpu");
  EXPECT_EQ(HighestPackageVersion(m_dir, "ed_std_core"), 0x51E);
}

TEST_F(PackageFilesTest, LogVpuInfoNamesSizeDigestAndSignature) {
  const vtest::Bytes content = vtest::ToBytes("content");
  vtest::Bytes package;
  std::string error;
  ASSERT_TRUE(vpumake::MakeFullPackage(content, vtest::TestKey(), &package, &error));
  vtest::WriteBytes(Path("p-1.vpu"), package);
  std::size_t from = TheLog().Entries().size();
  LogVpuInfo(Path("p-1.vpu"));
  const std::string line = TheLog().Entries().at(from).text;
  // The signature is the 40 bytes that start 48 before the end, which leaves 8 behind it. In
  // hexadecimal it is 80 digits, the same length as the zeros expected for the bare file.
  std::string sig = vpumake::HexString(package.data() + package.size() - 48, 40);
  EXPECT_NE(line.find("Vpu: " + Path("p-1.vpu") + ", size: " + std::to_string(package.size()) +
                      ". md5: "),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(", computemd5 returned 0x00000000, sig: " + sig + " returned 0x00000000"),
            std::string::npos)
      << line;
  // A file without a block: zeros and the finder's error.
  Touch("bare-1.vpu");
  // Taken anew, or at(from) would read the first package's line again.
  from = TheLog().Entries().size();
  LogVpuInfo(Path("bare-1.vpu"));
  EXPECT_NE(TheLog().Entries().at(from).text.find(std::string(80, '0') + " returned 0x2000000B"),
            std::string::npos);
}

}  // namespace
