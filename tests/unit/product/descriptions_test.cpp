// The product and part descriptions: what they set, what they pass over,
// and every length rule that makes them invalid.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "build_info/build_info.h"
#include "os/file.h"
#include "pkg_fixture.h"
#include "product/product.h"
#include "product_test_support.h"

namespace {

using vpumake::RecordWriter;

vtest::Bytes Filled(std::size_t size, std::uint8_t value) { return vtest::Bytes(size, value); }

// A complete part record; `edit` may change it before it is closed.
RecordWriter PartRecord(const char* name, const char* type, std::uint32_t version,
                        const std::function<void(RecordWriter&)>& edit = {}) {
  // The records go out in this order with VERS last, so a case that damages an earlier one still
  // has a version behind it. FSIG gets the full 40 bytes that the loader insists on.
  RecordWriter part;
  part.AddText("NAME", name).AddText("TYPE", type).Add("FSIG", Filled(40, 0x5A));
  part.AddU32("FTIM", 1229385600).AddU32("FLEN", 4321).AddU32("VERS", version);
  // An empty std::function tests false, so the default argument adds nothing. What `edit` adds
  // lands behind VERS, inside the part record.
  if (edit) edit(part);
  return part;
}

// A test writes a description into the folder of m_context, loads it and compares m_product with
// the state SetUp planted. gtest makes a new fixture object for each test, so one test's product
// is not seen by the next.
class DescriptionTest : public vtest::PkgTest {
 protected:
  void SetUp() override {
    PkgTest::SetUp();
    m_context = vtest::ContextFor(m_dir);
    // What an earlier load left.
    m_product.Part(PART_PROGRAM)->m_nAvailableVersion = 0x50A;
    m_product.Part(PART_PROGRAM)->m_strAvailableName = "prg_ed_std";
  }
  void WriteProduct(const RecordWriter& records) {
    vtest::WriteDescription(Path(ProductDescriptionName()), records);
  }
  // Takes raw bytes, so a case can put damaged records into a package that itself verifies. A
  // refusal then comes from reading the records and not from the signature check.
  void WriteProductBytes(const vtest::Bytes& content) {
    vtest::Bytes package;
    std::string error;
    // A fatal assertion in a helper leaves only the helper: the calling test goes on, already
    // marked as failed, without the file having been written.
    ASSERT_TRUE(vpumake::MakeFullPackage(content, vtest::TestKey(), &package, &error));
    vtest::WriteBytes(Path(ProductDescriptionName()), package);
  }
  pkg::Result Load() { return m_product.LoadProductVpu({}, m_context); }

  Product m_product;
  ProductContext m_context;
};

// Without a PART record the load succeeds and leaves the 0x50A from SetUp in place, so m_bLoaded
// alone does not tell that a version was read.
TEST_F(DescriptionTest, WithoutPartsLoadsAndChangesNothing) {
  RecordWriter records;
  records.AddText("NOTE", "nothing new");
  WriteProduct(records);
  EXPECT_EQ(Load(), 0u);
  EXPECT_TRUE(m_product.m_bLoaded);
  EXPECT_EQ(m_product.Part(PART_PROGRAM)->m_nAvailableVersion, 0x50A);
  EXPECT_FALSE(m_product.m_bCurrentVersionForbidden);
}

TEST_F(DescriptionTest, PartsStoreWhatIsAvailableAndUnknownsArePassedOver) {
  RecordWriter records;
  // Unknown tags are tried at both levels: XTRA beside the parts and ZZZZ inside one. Neither may
  // stop the reading of the parts that follow.
  records.AddText("XTRA", "a tag of a newer maker");
  records.AddNested("PART", PartRecord("prg_ed_std", "program", 0x514,
                                       [](RecordWriter& part) { part.AddU32("ZZZZ", 7); }));
  // The type is matched without regard to case: "VPS" has to reach PART_VPS just as "program"
  // reaches its part.
  records.AddNested("PART", PartRecord("vps_ed_std", "VPS", 0x9011502));
  records.AddNested("PART", PartRecord("gadget_ed_std", "gadget", 1));  // unknown type
  records.AddNested("PART", PartRecord("npd_ed_std", "npd", 1));        // no part object
  WriteProduct(records);
  // Taken after the write and just before the load, so the log checks below look only at lines
  // from this load.
  const std::size_t from = TheLog().Entries().size();
  ASSERT_EQ(Load(), 0u);
  const PartInfo& program = *m_product.Part(PART_PROGRAM);
  EXPECT_EQ(program.m_strAvailableName, "prg_ed_std");
  EXPECT_EQ(program.m_nAvailableVersion, 0x514);
  EXPECT_EQ(program.m_dwFlen, 4321u);
  EXPECT_EQ(program.m_dwFtim, 1229385600u);
  // Index 39 is the last of the 40 signature bytes, so a copy that stops short shows up here.
  EXPECT_EQ(program.m_btFsig[39], 0x5A);
  EXPECT_EQ(m_product.Part(PART_VPS)->m_nAvailableVersion, 0x9011502);
  EXPECT_EQ(m_product.Part(PART_NEWS)->m_nAvailableVersion, 0);  // not described: zero
  EXPECT_TRUE(vtest::Logged(from, "LoadPartInfo: program = prg_ed_std-514 returned 00000000"));
  EXPECT_TRUE(vtest::Logged(from, "LoadPartInfo: Returning on unknown"));
  EXPECT_TRUE(vtest::Logged(from, "LoadPartInfo: Returning on unknown2"));
  EXPECT_TRUE(
      vtest::Logged(from, "LoadProductVpu: " + Path("prod-ed_std.vpu") + " ended with 00000000"));
}

// NAME and TYPE are enough for a part to be accepted; FSIG, FTIM and FLEN are left out here as
// well. An absent VERS gives -1, which stays distinct from the zero of a part that is not
// described at all.
TEST_F(DescriptionTest, PartWithoutVersionIsUnknown) {
  RecordWriter part;
  part.AddText("NAME", "news_ed_std").AddText("TYPE", "news");
  RecordWriter records;
  records.AddNested("PART", part);
  WriteProduct(records);
  ASSERT_EQ(Load(), 0u);
  EXPECT_EQ(m_product.Part(PART_NEWS)->m_nAvailableVersion, -1);
}

// `what` becomes the end of the test's name, so it has to be unique and is kept to letters and
// digits. `content` is a function so that the bytes are built when the case runs, not while the
// static table is set up.
struct BrokenCase {
  const char* what;
  std::function<vtest::Bytes()> content;
};

// The outer record gets the right length for whatever the part holds, so a case that damages only
// the part cannot fail for a wrong PART length.
vtest::Bytes WithPart(const RecordWriter& part) {
  RecordWriter records;
  records.AddNested("PART", part);
  return records.Data();
}

class BrokenProduct : public DescriptionTest, public ::testing::WithParamInterface<BrokenCase> {};

// Most cases carry a readable VERS of 0x514. That 0x50A is still there afterwards shows that the
// version of a refused part does not reach the product.
TEST_P(BrokenProduct, IsRejectedAndKeepsTheEarlierVersion) {
  WriteProductBytes(GetParam().content());
  EXPECT_EQ(Load(), pkg::ERR_BAD_PACKAGE);
  EXPECT_FALSE(m_product.m_bLoaded);
  EXPECT_EQ(m_product.Part(PART_PROGRAM)->m_nAvailableVersion, 0x50A);
}

const BrokenCase kBrokenCases[] = {
    {"PayloadPastTheEnd",
     [] {
       vtest::Bytes data = WithPart(PartRecord("prg_ed_std", "program", 0x514));
       // A record starts with a four-letter tag and then its length, low byte first, so byte 4 is
       // the lowest byte of the length.
       data[4] += 1;  // the PART record claims one byte more than there is
       return data;
     }},
    {"NestedPayloadPastTheEnd",
     [] {
       RecordWriter part = PartRecord("prg_ed_std", "program", 0x514);
       vtest::Bytes inner = part.Data();
       // Here byte 4 belongs to the length of NAME, the first inner record. `inner` is put in with
       // its true size, so the PART record is sound and only a check against the end of the part
       // can catch the 200.
       inner[4] = 200;  // NAME longer than the part record
       RecordWriter records;
       records.Add("PART", inner);
       return records.Data();
     }},
    {"TruncatedRecordHeader",
     [] {
       // The tag is whole but only one byte of the length follows, so the reader has to check for
       // a full header before it takes the length.
       return vtest::Bytes{'P', 'A', 'R', 'T', 1};
     }},
    {"SignatureOf39Bytes",
     [] {
       // Written out by hand, since PartRecord would put in a proper FSIG of its own. One byte
       // short is enough for a refusal, and the good VERS behind it does not save the part.
       RecordWriter part;
       part.AddText("NAME", "prg_ed_std").AddText("TYPE", "program").Add("FSIG", Filled(39, 1));
       part.AddU32("VERS", 0x514);
       return WithPart(part);
     }},
    {"TimeOf3Bytes",
     [] {
       RecordWriter part;
       part.AddText("NAME", "prg_ed_std").AddText("TYPE", "program").Add("FTIM", Filled(3, 1));
       part.AddU32("VERS", 0x514);
       return WithPart(part);
     }},
    {"LengthOf8Bytes",
     [] {
       // Too long is refused like too short: the first four of the eight bytes are not taken as
       // the value.
       RecordWriter part;
       part.AddText("NAME", "prg_ed_std").AddText("TYPE", "program").Add("FLEN", Filled(8, 1));
       part.AddU32("VERS", 0x514);
       return WithPart(part);
     }},
    {"VersionOf8Bytes",
     [] {
       // VERS may be absent, which gives -1, but when it is there its length has to be right.
       RecordWriter part;
       part.AddText("NAME", "prg_ed_std").AddText("TYPE", "program").Add("VERS", Filled(8, 1));
       return WithPart(part);
     }},
    {"NoName",
     [] {
       RecordWriter part;
       part.AddText("TYPE", "program").AddU32("VERS", 0x514);
       return WithPart(part);
     }},
    {"EmptyType",
     [] {
       // An empty TYPE makes the description invalid, whereas a filled but unknown one such as
       // "gadget" is only passed over.
       RecordWriter part;
       part.AddText("NAME", "prg_ed_std").AddText("TYPE", "").AddU32("VERS", 0x514);
       return WithPart(part);
     }},
    // The name becomes a file name in the setup folder.
    {"NameLeavingTheFolder",
     [] { return WithPart(PartRecord("..\\..\\Windows\\x", "program", 0x514)); }},
    {"NameWithADrive", [] { return WithPart(PartRecord("C:prg", "program", 0x514)); }},
    {"NameOfADevice", [] { return WithPart(PartRecord("nul", "program", 0x514)); }},
    {"NameWithASlash", [] { return WithPart(PartRecord("prg/ed_std", "program", 0x514)); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, BrokenProduct, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& c) { return std::string(c.param.what); });

// The error is remembered while reading goes on: the log line shows 51e, which stands behind the
// bad FTIM, together with the error code. The product keeps 0x50A, so the new version reached the
// log but not the part.
TEST_F(DescriptionTest, WrongTimeLengthFailsButTheRecordIsReadToItsEnd) {
  RecordWriter part;
  part.AddText("NAME", "prg_ed_std").AddText("TYPE", "program").Add("FTIM", Filled(3, 1));
  part.AddU32("VERS", 0x51E);  // read after the bad FTIM
  WriteProductBytes(WithPart(part));
  const std::size_t from = TheLog().Entries().size();
  EXPECT_EQ(Load(), pkg::ERR_BAD_PACKAGE);
  EXPECT_TRUE(vtest::Logged(from, "LoadPartInfo: program = prg_ed_std-51e returned 20000011"));
  EXPECT_EQ(m_product.Part(PART_PROGRAM)->m_nAvailableVersion, 0x50A);
}

// FORB lists build numbers, and an exact match with SETUP_BUILD sets the flag; a number one higher
// does not. A forbidden build is no load error: the second description returns 0 and its program
// part is stored.
TEST_F(DescriptionTest, ForbiddenBuilds) {
  RecordWriter other;
  other.AddU32List("FORB", {1100, static_cast<std::uint32_t>(SETUP_BUILD) + 1});
  WriteProduct(other);
  ASSERT_EQ(Load(), 0u);
  EXPECT_FALSE(m_product.m_bCurrentVersionForbidden);
  RecordWriter ours;
  ours.AddU32List("FORB", {1100, static_cast<std::uint32_t>(SETUP_BUILD)});
  ours.AddNested("PART", PartRecord("prg_ed_std", "program", 0x51E));
  WriteProduct(ours);
  ASSERT_EQ(Load(), 0u);
  EXPECT_TRUE(m_product.m_bCurrentVersionForbidden);
  EXPECT_EQ(m_product.Part(PART_PROGRAM)->m_nAvailableVersion, 0x51E);
}

// Load gives ERR_BAD_PACKAGE for each of the three failures, and only the log tells them apart: an
// absent file, a signature that does not match, and content that cannot be unpacked.
TEST_F(DescriptionTest, VerificationAndLoadFailures) {
  std::size_t from = TheLog().Entries().size();
  EXPECT_EQ(Load(), pkg::ERR_BAD_PACKAGE);  // missing
  EXPECT_TRUE(vtest::Logged(from, "ERROR: Unable to verify prod-ed_std.vpu, error 0x00000002"));
  RecordWriter records;
  records.AddNested("PART", PartRecord("prg_ed_std", "program", 0x514));
  WriteProduct(records);
  vtest::Bytes file = vtest::ReadBytes(Path("prod-ed_std.vpu"));
  // The package head takes 24 bytes, a 16-byte mark and two 32-bit numbers as built further down,
  // so byte 30 is the seventh byte of the content. Flipping one bit keeps the size as it was.
  file[30] ^= 1;  // inside the compressed content: the signature no longer matches
  vtest::WriteBytes(Path("prod-ed_std.vpu"), file);
  from = TheLog().Entries().size();
  EXPECT_EQ(Load(), pkg::ERR_BAD_PACKAGE);
  EXPECT_TRUE(vtest::Logged(from, "ERROR: Unable to verify prod-ed_std.vpu, error 0x2000000B"));
  // Without verification the same file is loaded, and a broken package is refused.
  m_context.m_bVerifyPackages = false;
  // The head is well formed: the mark, then two numbers, the second equal to the 4 bytes that
  // follow. The refusal has to come from those bytes, and the log says "load" where the signature
  // check says "verify".
  vtest::Bytes junk = vtest::ToBytes("MRKsetupFPkgFile");
  vpumake::AppendU32(&junk, 5);
  vpumake::AppendU32(&junk, 4);
  junk.insert(junk.end(), {'j', 'u', 'n', 'k'});
  vtest::WriteBytes(Path("prod-ed_std.vpu"), junk);
  from = TheLog().Entries().size();
  EXPECT_EQ(Load(), pkg::ERR_BAD_PACKAGE);
  EXPECT_TRUE(vtest::Logged(
      from, "ERROR: Unable to load " + Path("prod-ed_std.vpu") + ", error 0x20000011 (-3)"));
}

// Part descriptions.
class PartDescriptionTest : public DescriptionTest {
 protected:
  // Gives the four parts an installed name, a version from 0x10 to 0x13 and a valid description.
  // Even tests about the program part need all four files, since LoadAllPartsVpus fails when one
  // of them is absent.
  void SetUp() override {
    DescriptionTest::SetUp();
    const char* names[] = {"prg_ed_std", "vps_ed_std", "news_ed_std", "setup_ed_std"};
    for (int type = 0; type < 4; ++type) {
      PartInfo& part = *m_product.Part(type);
      // Name and version are set before Write, which makes the file name from them: type 1 gives
      // part-vps_ed_std-11.vpu, with the version in hex.
      part.m_strInstalledName = names[type];
      part.m_nInstalledVersion = 0x10 + type;
      RecordWriter records;
      records.AddNested("PACK", Package(type == 0   ? "ed_std_core"
                                        : type == 1 ? "vps"
                                        : type == 2 ? "news409"
                                                    : "setup_ed_std",
                                        {0x20, 1000}));
      Write(type, records);
    }
  }

 public:
  // `versions` is a flat list of version and size pairs, newest first: {0x20, 1000} is version
  // 0x20 with 1000 bytes. It is public and static because the table of broken parts calls it from
  // outside the class.
  static RecordWriter Package(const char* name, const std::vector<std::uint32_t>& versions,
                              std::size_t sigLength = 40) {
    RecordWriter package;
    package.AddText("NAME", name).Add("SIGF", Filled(sigLength, 0xC3)).AddU32List("VERS", versions);
    return package;
  }

 protected:
  void Write(int type, const RecordWriter& records) { WriteBytes(type, records.Data()); }
  // The call to vtest::WriteBytes needs its qualifier, because inside the class the plain name
  // means this method.
  void WriteBytes(int type, const vtest::Bytes& content) {
    const PartInfo& part = *m_product.Part(type);
    vtest::Bytes package;
    std::string error;
    ASSERT_TRUE(vpumake::MakeFullPackage(content, vtest::TestKey(), &package, &error));
    vtest::WriteBytes(
        Path(PartDescriptionName(part.m_strInstalledName,
                                 static_cast<std::uint32_t>(part.m_nInstalledVersion))),
        package);
  }
};

TEST_F(PartDescriptionTest, PackagesWithTheirVersionLists) {
  RecordWriter program;
  // Six numbers make three versions, kept in the order given: 0x51E with 90000, 0x514 with 4000,
  // 0x50A with 3000.
  program.AddNested("PACK", Package("ed_std_core", {0x51E, 90000, 0x514, 4000, 0x50A, 3000}));
  // PKG2 is read like PACK, and the name is matched without regard to case: this one fills entry
  // 3.
  program.AddNested("PKG2", Package("ED_STD_ENGINE", {0x514, 50000}));
  program.AddNested("PACK", Package("ed_std_future", {0x51E, 10}));  // unknown to this build
  program.AddText("XTRA", "passed over");
  Write(PART_PROGRAM, program);
  ASSERT_EQ(m_product.LoadAllPartsVpus(m_context), 0u);
  const PackageInfo* core = m_product.Info(2);
  ASSERT_NE(core, nullptr);
  ASSERT_EQ(core->m_versions.size(), 3u);
  EXPECT_EQ(core->m_versions[0].m_dwVersion, 0x51Eu);
  EXPECT_EQ(core->m_versions[0].m_dwSize, 90000u);
  EXPECT_EQ(core->m_versions[2].m_dwVersion, 0x50Au);
  EXPECT_EQ(core->m_versions[2].m_dwSize, 3000u);
  EXPECT_EQ(core->m_btSigf[0], 0xC3);
  ASSERT_NE(m_product.Info(3), nullptr);
  EXPECT_EQ(m_product.Info(3)->m_versions[0].m_dwVersion, 0x514u);
  EXPECT_NE(m_product.Info(kPackageVps), nullptr);
  EXPECT_NE(m_product.Info(kPackageNews409), nullptr);
  EXPECT_NE(m_product.Info(kPackageSetup), nullptr);

  // A second load replaces what the first one left.
  RecordWriter fewer;
  // The list must end with one version and not 3 + 1 = 4. The engine is no longer described, so
  // entry 3 has to go back to null.
  fewer.AddNested("PACK", Package("ed_std_core", {0x528, 100}));
  Write(PART_PROGRAM, fewer);
  ASSERT_EQ(m_product.LoadAllPartsVpus(m_context), 0u);
  EXPECT_EQ(m_product.Info(2)->m_versions.size(), 1u);
  EXPECT_EQ(m_product.Info(3), nullptr);
}

struct BrokenPartCase {
  const char* what;
  std::function<vtest::Bytes()> content;
  const char* logLine;  // null: only the loader's line
};

class BrokenPart : public PartDescriptionTest,
                   public ::testing::WithParamInterface<BrokenPartCase> {};

// SetUp left valid descriptions for the other parts and the program part is loaded first, so a
// null vps entry means that loading stopped at the failure.
TEST_P(BrokenPart, IsRejected) {
  WriteBytes(PART_PROGRAM, GetParam().content());
  const std::size_t from = TheLog().Entries().size();
  EXPECT_EQ(m_product.LoadAllPartsVpus(m_context), pkg::ERR_BAD_PACKAGE);
  EXPECT_TRUE(vtest::Logged(
      from, "LoadPartVpu: Loading '" + Path("part-prg_ed_std-10.vpu") + "' returned 20000011"));
  if (GetParam().logLine) {
    EXPECT_TRUE(vtest::Logged(from, GetParam().logLine));
  }
  // The later parts are not loaded.
  EXPECT_EQ(m_product.Info(kPackageVps), nullptr);
}

vtest::Bytes OnePackage(const RecordWriter& package, const char* tag = "PACK") {
  RecordWriter records;
  records.AddNested(tag, package);
  return records.Data();
}

const BrokenPartCase kBrokenParts[] = {
    {"VersionsOf12Bytes",
     [] {
       // Three numbers are 12 bytes, one pair of 8 and a half; the list has to hold whole pairs.
       return OnePackage(PartDescriptionTest::Package("ed_std_core", {1, 2, 3}));
     },
     nullptr},
    {"EmptyVersions", [] { return OnePackage(PartDescriptionTest::Package("ed_std_core", {})); },
     "LoadPackageInfo: invalid vers in ed_std_core"},
    {"SignatureOf20Bytes",
     [] {
       // SIGF is held to 40 bytes, as FSIG is in the product description.
       return OnePackage(PartDescriptionTest::Package("ed_std_core", {1, 2}, 20));
     },
     nullptr},
    {"NoName",
     [] {
       // Tagged PKG2, so the name check is seen to cover that tag and not just PACK.
       RecordWriter package;
       package.AddU32List("VERS", {1, 2});
       return OnePackage(package, "PKG2");
     },
     "LoadPackageInfo: invalid name"},
    {"PayloadPastTheEnd",
     [] {
       vtest::Bytes data = OnePackage(PartDescriptionTest::Package("ed_std_core", {1, 2}));
       data[4] += 1;
       return data;
     },
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, BrokenPart, ::testing::ValuesIn(kBrokenParts),
                         [](const auto& c) { return std::string(c.param.what); });

// 0x11 is the version SetUp gave to type 1. The failure does not undo what was loaded before it.
TEST_F(PartDescriptionTest, MissingDescription) {
  ASSERT_EQ(os::DeleteFile(Path("part-vps_ed_std-11.vpu")), os::kOk);
  const std::size_t from = TheLog().Entries().size();
  EXPECT_EQ(m_product.LoadAllPartsVpus(m_context), pkg::ERR_BAD_PACKAGE);
  EXPECT_TRUE(
      vtest::Logged(from, "ERROR: Unable to load '" + Path("part-vps_ed_std-11.vpu") + "'"));
  EXPECT_NE(m_product.Info(2), nullptr);  // the program part came first
}

}  // namespace
