// A mirror made by `vpumake mirror` for product versions 1 to 3, read with
// setup's own readers: every file verifies in the mode its users ask for,
// the descriptions load, every diff chain rebuilds the current package byte
// for byte with the maker's signature, and the tables built into setup match
// the packages of the version this setup was built for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "build_info/build_info.h"
#include "os/file.h"
#include "os/ini.h"
#include "pkg/buffer_transformations.h"
#include "pkg/diff_package.h"
#include "pkg/full_package.h"
#include "pkg/hex.h"
#include "pkg/md5.h"
#include "pkg/signature.h"
#include "product/product.h"
#include "product_test_support.h"
#include "support/test_machine.h"
#include "winops/base/path.h"

namespace {

// The release time of product version 3 (product/versions.txt).
constexpr std::uint32_t kCurrentTime = 1232064000;

// Taking the folder twice strips the program's name and then bin, which leaves the build folder.
std::string MirrorFolder(const char* name) {
  // <build>\bin\vpumake → <build>\test-data\<name>
  return FolderOf(FolderOf(vtest::ToolProgram("vpumake"))) + "\\test-data\\" + name;
}

// The mirror is made beforehand and shared by the tests, so they write nothing into it; rebuilt
// packages go to m_scratch. m_context points setup's loaders at the mirror.
class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_mirror = MirrorFolder("mirror-1-3");
    ASSERT_TRUE(os::DirectoryExists(m_mirror)) << m_mirror << " (made by the test fixture)";
    m_context = vtest::ContextFor(m_mirror);
    m_scratch = vtest::ScratchFolder();
  }
  std::string In(const std::string& name) const { return JoinPath(m_mirror, name); }
  // The order matters: the product description supplies the available names and versions,
  // MarkPartForInstall copies them to the installed fields, and LoadAllPartsVpus finds its files
  // by those. A result other than zero ends the sequence at once.
  pkg::Result LoadAll(Product& product) {
    if (pkg::Result result = product.LoadProductVpu({}, m_context)) return result;
    for (int type = 0; type < kPartTypeCount; ++type)
      if (PartInfo* part = product.Part(type)) MarkPartForInstall(*part);
    return product.LoadAllPartsVpus(m_context);
  }
  std::string m_mirror, m_scratch;
  ProductContext m_context;
};

TEST_F(MirrorTest, StampedFilesVerifyInTheirModes) {
  struct Stamped {
    const char* name;
    int mode;
    const char* prefix;
  };
  const Stamped files[] = {{"servers.def.vpu", pkg::SIGCHECK_DSA, nullptr},
                           {"servers.def", pkg::SIGCHECK_DSA, nullptr},
                           {"servers_mirror.def", pkg::SIGCHECK_MD5, nullptr},
                           {"prod-ed_std.vpu", pkg::SIGCHECK_DSA, nullptr},
                           {"addfiles_ed_std.def", pkg::SIGCHECK_MD5, ";"}};
  for (const Stamped& file : files) {
    EXPECT_EQ(pkg::DSA_FileVerify(In(file.name), file.mode, file.prefix), 0u) << file.name;
    std::string stamp;
    // The stamp is the time as decimal text. strtoul stops at the first character that is no
    // digit, so a line end behind the number does no harm.
    ASSERT_TRUE(os::ReadWholeFile(In(std::string(file.name) + ".stamp"), &stamp)) << file.name;
    EXPECT_EQ(std::strtoul(stamp.c_str(), nullptr, 10), kCurrentTime) << file.name;
    std::uint32_t time = 0;
    ASSERT_EQ(os::GetFileWriteTime(In(file.name), &time), os::kOk);
    EXPECT_EQ(time, kCurrentTime) << file.name << ": the time a local source compares";
  }
  // The signed form of the main list is the one that must pass the DSA check.
  EXPECT_EQ(pkg::DSA_FileVerify(In("servers.def"), pkg::SIGCHECK_MD5, nullptr),
            pkg::ERR_BAD_SIGNATURE);
  // servers.def.vpu holds servers.def, block and all.
  pkg::PackageContent content;
  ASSERT_EQ(pkg::LoadFullPackage(In("servers.def.vpu"), &content, nullptr), 0u);
  std::string servers;
  ASSERT_TRUE(os::ReadWholeFile(In("servers.def"), &servers));
  // The string is made with an explicit length, so the comparison covers all the bytes and does
  // not depend on a closing zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.Data()), content.Length()), servers);
  EXPECT_EQ(os::GetProfileInt(In("servers.def"), "servers", "count", 0), 2);
  EXPECT_EQ(os::GetProfileString(In("servers.def"), "server0", "url", ""),
            "http://update1.merak.com/iupd4x");
  EXPECT_EQ(os::GetProfileString(In("servers.def"), "server1", "products", ""), "ed");
  EXPECT_EQ(os::GetProfileInt(In("servers_mirror.def"), "servers", "count", 0), 1);
  EXPECT_EQ(os::GetProfileString(In("servers_mirror.def"), "server0", "name", ""), "lanmirror");
}

TEST_F(MirrorTest, AdditionalFilesMatchTheirList) {
  const std::string list = In("addfiles_ed_std.def");
  const int count = os::GetProfileInt(list, "files", "count", 0);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < count; ++i) {
    std::string line = os::GetProfileString(list, "files", "file" + std::to_string(i), "");
    std::vector<std::string> fields;
    // Splits at commas. For the last field find gives npos and substr cuts the huge count down to
    // what is left: "a,bc" yields "a" from 0, then "bc" from 2. The break has to stand before the
    // step to comma + 1, which would wrap to 0 and start the line again.
    for (std::size_t start = 0;;) {
      std::size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // The fields are folder, name, size, MD5 in hex and write time. The check is fatal because
    // they are indexed below.
    ASSERT_EQ(fields.size(), 5u) << line;
    const std::string path = JoinPath(In(fields[0]), fields[1]);
    std::uint64_t size = 0;
    ASSERT_EQ(os::GetFileSize(path, &size), os::kOk) << path;
    EXPECT_EQ(std::to_string(size), fields[2]);
    std::uint8_t digest[pkg::kMd5Size];
    ASSERT_EQ(pkg::ComputeFileMD5(digest, path, 0, 0), 0u);
    // Two hex digits for each of the 16 digest bytes, and one zeroed byte more that ends the
    // string.
    char hex[2 * pkg::kMd5Size + 1] = {};
    pkg::HexEncode(hex, 2 * pkg::kMd5Size, digest);
    EXPECT_EQ(hex, fields[3]);
    std::uint32_t time = 0;
    ASSERT_EQ(os::GetFileWriteTime(path, &time), os::kOk);
    EXPECT_EQ(std::to_string(time), fields[4]);
  }
}

TEST_F(MirrorTest, DescriptionsLoadAndVerify) {
  Product product;
  ASSERT_EQ(product.LoadProductVpu({}, m_context), 0u);
  EXPECT_TRUE(product.m_bLoaded);
  EXPECT_FALSE(product.m_bCurrentVersionForbidden);
  struct Expected {
    int type;
    const char* name;
    std::int32_t version;
  };
  // The parts are numbered independently: at product version 3 program and setup share 0x51E, news
  // stands at 3 and vps has a numbering of its own.
  const Expected parts[] = {{PART_PROGRAM, "prg_ed_std", 0x51E},
                            {PART_VPS, "vps_ed_std", 0x09011502},
                            {PART_NEWS, "news_ed_std", 3},
                            {PART_SETUP, "setup_ed_std", 0x51E}};
  for (const Expected& e : parts) {
    const PartInfo& part = *product.Part(e.type);
    EXPECT_EQ(part.m_strAvailableName, e.name);
    EXPECT_EQ(part.m_nAvailableVersion, e.version);
    EXPECT_EQ(part.m_dwFtim, kCurrentTime);
    // What DownloadPartVpus asks of the description: its size and signature.
    const std::string path = In(PartDescriptionName(
        part.m_strAvailableName, static_cast<std::uint32_t>(part.m_nAvailableVersion)));
    std::uint64_t size = 0;
    ASSERT_EQ(os::GetFileSize(path, &size), os::kOk) << path;
    EXPECT_EQ(size, part.m_dwFlen);
    // Asks for more than a valid signature: it has to be the one the product description lists, so
    // another properly signed file under this name would not do.
    EXPECT_EQ(pkg::DSA_FileVerifyWithSigCompare(path, part.m_btFsig, pkg::SIGCHECK_DSA, nullptr),
              0u)
        << path;
  }
  // The descriptions of the older versions are there for installations of them.
  for (const char* older :
       {"part-prg_ed_std-50a.vpu", "part-prg_ed_std-514.vpu", "part-setup_ed_std-50a.vpu",
        "part-vps_ed_std-811170a.vpu", "part-news_ed_std-1.vpu"})
    EXPECT_EQ(pkg::DSA_FileVerify(In(older), pkg::SIGCHECK_DSA, nullptr), 0u) << older;
  // Moves the installed fields to the newest versions so that the next call finds their
  // descriptions. A type without a part object gives null and is passed over.
  for (int type = 0; type < kPartTypeCount; ++type)
    if (PartInfo* part = product.Part(type)) MarkPartForInstall(*part);
  ASSERT_EQ(product.LoadAllPartsVpus(m_context), 0u);
  // The chain test below goes through the same range and counts on an entry for each index.
  for (std::uint32_t p = 0; p <= kPackageNews409; ++p) EXPECT_NE(product.Info(p), nullptr) << p;
}

// What the update does with a package: the full file must be what IsFullOkay
// accepts, every diff must download and verify, and the chain from the oldest
// full package must rebuild the current one as UpdatePackage saves it.
TEST_F(MirrorTest, EveryPackageVerifiesAndEveryChainRebuildsTheCurrentPackage) {
  Product product;
  ASSERT_EQ(LoadAll(product), 0u);
  std::size_t chains = 0;
  for (std::uint32_t p = 0; p <= kPackageNews409; ++p) {
    const PackageInfo& info = *product.Info(p);
    const std::string name = PackageTable()[p].m_pszName;
    SCOPED_TRACE(name);
    const auto& v = info.m_versions;
    ASSERT_FALSE(v.empty());
    // Versions run from newest to oldest, and m_dwSize has two meanings: for entry 0 the size of
    // the full package, for a later entry the size of the diff that leads from it to the one
    // before. With 51E, 514 and 50A, entry 2 gives the diff from 50A to 514.
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::string full = In(FullPackageName(name, v[i].m_dwVersion));
      ASSERT_EQ(pkg::DSA_FileVerify(full, pkg::SIGCHECK_DSA, nullptr), 0u) << full;
      if (i == 0) {
        std::uint64_t size = 0;
        ASSERT_EQ(os::GetFileSize(full, &size), os::kOk);
        EXPECT_EQ(size, v[0].m_dwSize);
        std::uint8_t signature[pkg::kSignatureSize];
        ASSERT_EQ(pkg::DSA_FileGetSig(full, signature, nullptr, nullptr), 0u);
        EXPECT_EQ(std::memcmp(signature, info.m_btSigf, sizeof signature), 0);
        // Entry 0 has nothing newer to lead to, and v[i - 1] below would be out of range for it.
        continue;
      }
      const std::string diff = In(DiffPackageName(name, v[i - 1].m_dwVersion, v[i].m_dwVersion));
      std::uint64_t size = 0;
      ASSERT_EQ(os::GetFileSize(diff, &size), os::kOk) << diff;
      EXPECT_EQ(size, v[i].m_dwSize) << diff;
      EXPECT_EQ(pkg::DSA_FileVerify(diff, pkg::SIGCHECK_DSA, nullptr), 0u) << diff;
    }
    // This package's file is named like a full one but is read with LoadDiffPackage, so the chain
    // further down does not fit it.
    if (p == kPackageVpsm) {
      // The increment: a diff from the current base data to the whole database.
      ASSERT_EQ(v.size(), 1u);
      pkg::PackageContent base;
      ASSERT_EQ(
          pkg::LoadFullPackage(
              In(FullPackageName("vps", product.Info(kPackageVps)->m_versions[0].m_dwVersion)),
              &base, nullptr),
          0u);
      pkg::DiffPackage increment;
      ASSERT_EQ(
          pkg::LoadDiffPackage(In(FullPackageName("vpsm", v[0].m_dwVersion)), &increment, nullptr),
          0u);
      // The diff is made against one particular base; a different length would mean that this is
      // not it.
      ASSERT_EQ(increment.m_dwOldLen, base.Length());
      std::vector<std::uint8_t> expanded(increment.m_dwNewLen);
      ASSERT_TRUE(pkg::PerformDiff(base.Data(), base.Length(), expanded.data(),
                                   increment.m_dwNewLen, increment.m_pbtData.get(),
                                   increment.m_dwDataLen, nullptr, nullptr));
      pkg::PackageContent database;
      // Applying the diff gives only an intermediate form; the database appears once the
      // transformations have been run on it.
      ASSERT_EQ(pkg::PerformBufferTransformations(expanded.data(), increment.m_dwNewLen, &database,
                                                  nullptr),
                0u);
      // Eleven characters: the four of VRDB and the seven hex digits of version 0x9011502.
      EXPECT_EQ(std::memcmp(database.Data(), "VRDB9011502", 11), 0);
      continue;
    }
    if (v.size() < 2) continue;
    pkg::PackageContent base;
    ASSERT_EQ(pkg::LoadFullPackage(In(FullPackageName(name, v.back().m_dwVersion)), &base, nullptr),
              0u);
    std::uint8_t signature[pkg::kSignatureSize] = {};
    // Walks from the oldest to the newest. With three versions, i = 2 applies the diff from v[2]
    // to v[1] and i = 1 the one from v[1] to v[0]. The loop has to end there, since i = 0 has no
    // entry before it.
    for (std::size_t i = v.size() - 1; i >= 1; --i) {
      pkg::DiffPackage diff;
      ASSERT_EQ(
          pkg::LoadDiffPackage(In(DiffPackageName(name, v[i - 1].m_dwVersion, v[i].m_dwVersion)),
                               &diff, nullptr),
          0u);
      ASSERT_EQ(diff.m_dwOldLen, base.Length());
      pkg::PackageContent next;
      // The result needs a buffer of its own, because base is still read while the result is
      // filled.
      ASSERT_TRUE(next.Allocate(diff.m_dwNewLen));
      ASSERT_TRUE(pkg::PerformDiff(base.Data(), base.Length(), next.m_pbtData.get(),
                                   diff.m_dwNewLen, diff.m_pbtData.get(), diff.m_dwDataLen, nullptr,
                                   nullptr));
      // Each diff carries the signature of the package it produces. Overwriting the earlier one
      // leaves that of the current version after the last step.
      std::memcpy(signature, diff.m_btSig, sizeof signature);
      base = std::move(next);
    }
    const std::string rebuilt = JoinPath(m_scratch, FullPackageName(name, v[0].m_dwVersion));
    // The content is packed anew and then given the signature from the last diff. Nothing is
    // signed here, so the check passes only if this packing gives the very bytes the maker signed.
    ASSERT_EQ(pkg::SaveFullPackage(rebuilt, base.Data(), base.Length(), nullptr), 0u);
    ASSERT_EQ(pkg::DSA_FileSetSig_Bin(rebuilt, signature), 0u);
    EXPECT_EQ(pkg::DSA_FileVerify(rebuilt, pkg::SIGCHECK_DSA, nullptr), 0u);
    EXPECT_EQ(std::memcmp(signature, info.m_btSigf, sizeof signature), 0);
    std::string made, served;
    ASSERT_TRUE(os::ReadWholeFile(rebuilt, &made));
    ASSERT_TRUE(os::ReadWholeFile(In(FullPackageName(name, v[0].m_dwVersion)), &served));
    // Compared as a bool, so a difference prints the message and not two binary files.
    EXPECT_TRUE(made == served) << "the rebuilt package differs from the mirror's";
    ++chains;
  }
  // Keeps the test from passing when the loop has skipped packages and hardly rebuilt a chain.
  EXPECT_GE(chains, 10u);
}

// The tables of this setup and the packages of its version come from the same
// definition by two makers (the build's generator and vpumake): they agree.
TEST_F(MirrorTest, BuiltInTablesMatchThePackagesOfThisVersion) {
  ASSERT_LE(kBuiltProductVersion, 3u) << "the fixture's mirror holds versions 1 to 3";
  EXPECT_TRUE(
      os::PathExists(In(FullPackageName(PackageTable()[kPackageSetup].m_pszName, SETUP_BUILD))));
  // Entries 2 to 71, 70 packages in all, are compared file by file. Each is opened at the version
  // the table itself names, not at one from a description.
  for (std::uint32_t p = 2; p <= 71; ++p) {
    const PackageEntry& entry = PackageTable()[p];
    SCOPED_TRACE(entry.m_pszName);
    pkg::PackageContent content;
    ASSERT_EQ(pkg::LoadFullPackage(In(FullPackageName(entry.m_pszName, entry.m_dwVersion)),
                                   &content, nullptr),
              0u);
    std::uint32_t end = 0;
    // A package's files lie next to each other in FileTable, so the first index and the count
    // describe them all.
    for (std::uint32_t f = entry.m_dwFirstFile; f < entry.m_dwFirstFile + entry.m_dwFileCount;
         ++f) {
      const FileEntry& file = FileTable()[f];
      // Fatal, since the digest below reads just this range of the content.
      ASSERT_LE(file.m_dwOffset + file.m_dwSize, content.Length()) << file.m_pszName;
      std::uint8_t digest[pkg::kMd5Size];
      pkg::ComputeBufferMD5(digest, content.Data() + file.m_dwOffset, file.m_dwSize);
      EXPECT_EQ(std::memcmp(digest, file.m_btMd5, sizeof digest), 0) << file.m_pszName;
      end = file.m_dwOffset + file.m_dwSize;
    }
    // `end` is left at the end of the last file, so bytes behind it that no table entry covers
    // would show here.
    EXPECT_EQ(end, content.Length());
  }
}

TEST_F(MirrorTest, AShorterRunWithForbiddenBuilds) {
  // Only the context moves to the other mirror. In() still leads to mirror-1-3, which is why the
  // last check builds its path with MirrorFolder.
  m_context = vtest::ContextFor(MirrorFolder("mirror-2-3"));
  Product product;
  ASSERT_EQ(LoadAll(product), 0u);
  // This mirror forbids builds 1290 and 1291, so the expected flag depends on the build under
  // test.
  EXPECT_EQ(product.m_bCurrentVersionForbidden, SETUP_BUILD == 1290 || SETUP_BUILD == 1291);
  const PackageInfo& core = *product.Info(2);
  // The run starts at product version 2, so 0x514 is the oldest entry, and 0x50A is neither listed
  // nor there as a file.
  ASSERT_EQ(core.m_versions.size(), 2u);
  EXPECT_EQ(core.m_versions[0].m_dwVersion, 0x51Eu);
  EXPECT_EQ(core.m_versions[1].m_dwVersion, 0x514u);
  EXPECT_FALSE(os::PathExists(JoinPath(MirrorFolder("mirror-2-3"), "ed_std_core-50a.vpu")));
}

}  // namespace
