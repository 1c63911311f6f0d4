// The built-in tables and the component selection rules over them.
#include <gtest/gtest.h>

#include <vector>

#include "build_info/build_info.h"
#include "product/product.h"
#include "product_test_support.h"

namespace {

// Checks that the built-in package, component and file tables fit together, then runs the
// selection rules over them for several Windows families. Name lookups turn into indices, the
// indices go into bit sets, and the product adds or removes bits according to the requirements,
// conflicts and the system in the context. Tests that select components use a local Product, so
// exclusions set in one do not reach another. A failed lookup is reported but not fatal: -1
// becomes a huge index, which a BitSet ignores.
std::uint32_t C(const char* name) {
  int index = FindComponent(name);
  EXPECT_GE(index, 0) << name;
  return static_cast<std::uint32_t>(index);
}

std::uint32_t P(const char* name) {
  int index = FindPackage(name);
  EXPECT_GE(index, 0) << name;
  return static_cast<std::uint32_t>(index);
}

// The flags are independent, so the caller must pass a consistent set: XP and Server 2003 need
// both nt and xp, NT 4 only nt.
ProductContext System(bool nine, bool nt, bool xp, bool server, std::uint16_t language = 1033) {
  ProductContext context;
  context.m_b9xFamily = nine;
  context.m_bNtFamily = nt;
  context.m_bXpOrLater = xp;
  context.m_bServer = server;
  context.m_wLanguage = language;
  return context;
}

const ProductContext kWin98 = System(true, false, false, false);
const ProductContext kNt4 = System(false, true, false, false);
const ProductContext kXp = System(false, true, true, false);
const ProductContext kServer2003 = System(false, true, true, true);

TEST(ProductTables, ShapeAndFixedRows) {
  ASSERT_EQ(PackageTable().size(), kPackageCount);
  ASSERT_EQ(ComponentTable().size(), kComponentCount);
  ASSERT_EQ(FileTable().size(), kFileCount);
  // The files of the packages are consecutive rows covering the whole table.
  std::uint32_t next = 0;
  for (std::uint32_t p = 0; p < kPackageCount; ++p) {
    const PackageEntry& entry = PackageTable()[p];
    // A package without files takes no rows, so its first-file index is not checked.
    if (entry.m_dwFileCount == 0) continue;
    EXPECT_EQ(entry.m_dwFirstFile, next) << entry.m_pszName;
    EXPECT_TRUE(p >= 2 && p <= 71) << entry.m_pszName << " holds files";
    // Offsets count within one package: each file starts where the sizes before it end, and the
    // sum begins again at 0 for the next package.
    std::uint32_t offset = 0;
    for (std::uint32_t f = entry.m_dwFirstFile; f < entry.m_dwFirstFile + entry.m_dwFileCount;
         ++f) {
      EXPECT_EQ(FileTable()[f].m_dwOffset, offset) << FileTable()[f].m_pszName;
      offset += FileTable()[f].m_dwSize;
    }
    next += entry.m_dwFileCount;
  }
  EXPECT_EQ(next, kFileCount);
  // Every file belongs to exactly one component.
  ASSERT_EQ(ComponentFileList().size(), kFileCount);
  std::vector<int> owners(kFileCount, 0);
  // at() throws on an index outside the file table. A file listed twice gives a count of 2 and one
  // left out a count of 0, so both show in the loop below.
  for (std::uint32_t file : ComponentFileList()) ++owners.at(file);
  for (std::uint32_t f = 0; f < kFileCount; ++f)
    EXPECT_EQ(owners[f], 1) << FileTable()[f].m_pszName;
  EXPECT_STREQ(PackageTable()[kPackageVps].m_pszName, "vps");
  EXPECT_STREQ(PackageTable()[kPackageVpsm].m_pszName, "vpsm");
  EXPECT_STREQ(PackageTable()[kPackageNews405].m_pszName, "news405");
  EXPECT_STREQ(PackageTable()[kPackageNews409].m_pszName, "news409");
  // These two versions must follow the build number; a build bump without a matching table change
  // fails here.
  EXPECT_EQ(PackageTable()[kPackageSetup].m_dwVersion, static_cast<std::uint32_t>(SETUP_BUILD));
  EXPECT_EQ(PackageTable()[kPackageUpdlink].m_dwVersion, static_cast<std::uint32_t>(SETUP_BUILD));
  // Other tests use the indices 70 and 72 directly, so a reordered component table has to be
  // noticed.
  EXPECT_STREQ(ComponentTable()[70].m_pszName, "ed_std_res_mai");
  EXPECT_STREQ(ComponentTable()[72].m_pszName, "ed_std_res_ns");
  EXPECT_EQ(FindPackage("ED_STD_CORE"), 2);
  // A lookup needs the whole name: one extra letter finds nothing, while case does not matter.
  EXPECT_EQ(FindPackage("ed_std_corex"), -1);
  // The core library that tells an installation is there.
  bool core = false;
  for (const FileEntry& file : FileTable())
    core = core || std::string(file.m_pszName) == "Lumen4h.dll";
  EXPECT_TRUE(core);
}

// The three flags after the system choose which restrictions are asked about; the last one is the
// expected answer. With platform false, for example, the filter driver is allowed even on NT 4.
struct AllowedCase {
  const char* component;
  const ProductContext* system;
  bool language, platform, server;
  bool allowed;
};

TEST(ComponentRules, Allowed) {
  Product product;
  const AllowedCase cases[] = {
      {"ed_std_core", &kWin98, true, true, true, true},
      {"ed_std_core", &kServer2003, true, true, true, true},
      {"ed_std_drv_flt", &kXp, true, true, true, true},  // XP and later only
      {"ed_std_drv_flt", &kNt4, true, true, true, false},
      {"ed_std_drv_flt", &kNt4, true, false, true, true},  // platform not asked
      {"ed_std_drv_flt", &kWin98, true, true, true, false},
      {"ed_std_upd", &kNt4, true, true, true, true},  // the NT family holds NT 4
      {"ed_std_upd", &kWin98, true, true, true, false},
      {"ed_std_res_isa", &kServer2003, true, true, true, true},  // servers only
      {"ed_std_res_isa", &kXp, true, true, true, false},
      {"ed_std_res_isa", &kXp, true, true, false, true},
      {"ed_std_sc", &kServer2003, true, true, true, false},  // workstations only
      {"ed_std_lng_1033", &kXp, true, true, true, true},
      {"ed_std_lng_1031", &kXp, true, true, true, false},
      {"ed_std_lng_1031", &kXp, false, true, true, true},
  };
  for (const AllowedCase& c : cases)
    EXPECT_EQ(
        product.IsComponentAllowed(C(c.component), c.language, c.platform, c.server, *c.system),
        c.allowed)
        << c.component;
  // Exclusion wins even with all three checks switched off.
  product.m_excluded.Set(C("ed_std_core"));
  EXPECT_FALSE(product.IsComponentAllowed(C("ed_std_core"), false, false, false, kXp));
}

TEST(ComponentRules, SelectingBringsInWhatIsRequiredAndAllowed) {
  Product product;
  BitSet onXp(kComponentCount), on98(kComponentCount);
  product.SelectComponent(onXp, C("ed_std_res_std"), kXp);
  product.SelectComponent(on98, C("ed_std_res_std"), kWin98);
  for (const char* name :
       {"ed_std_res_std", "ed_std_res", "ed_std_engine", "ed_std_core", "ed_std_drv_mon"}) {
    EXPECT_TRUE(onXp.Test(C(name))) << name;
    EXPECT_TRUE(on98.Test(C(name))) << name;
  }
  // The self-protection driver is for the NT family only, the mini-filter
  // for XP and later.
  EXPECT_TRUE(onXp.Test(C("ed_std_drv_sp")));
  EXPECT_FALSE(on98.Test(C("ed_std_drv_sp")));
  EXPECT_TRUE(onXp.Test(C("ed_std_drv_flt")));
  EXPECT_FALSE(on98.Test(C("ed_std_drv_flt")));
  EXPECT_EQ(onXp.Count(), 7u);

  // A component whose only requirement is not allowed is selected alone.
  BitSet alone(kComponentCount);
  product.m_excluded.Set(C("ed_std_res"));
  product.SelectComponent(alone, C("ed_std_res_scr"), kXp);
  EXPECT_EQ(alone.Count(), 1u);
  EXPECT_TRUE(alone.Test(C("ed_std_res_scr")));
  // An excluded component is not selected at all.
  product.SelectComponent(alone, C("ed_std_res"), kXp);
  EXPECT_EQ(alone.Count(), 1u);
}

TEST(ComponentRules, ConflictsAndDependentsAreDeselected) {
  Product product;
  std::vector<std::uint32_t> touched;
  ProductContext context = kXp;
  // Both callbacks write to locals by reference, so the context must not outlive this test.
  context.m_adjustComponentFlags = [&](Product&, std::uint32_t c) { touched.push_back(c); };
  int rules = 0;
  context.m_editionRule = [&](BitSet&) { ++rules; };
  BitSet set(kComponentCount);
  product.SelectComponent(set, C("ed_std_res_bat"), context);  // brings in the mail scanner
  product.SelectComponent(set, C("ed_std_res_ns"), context);
  EXPECT_TRUE(set.Test(C("ed_std_res_mai")));
  EXPECT_TRUE(set.Test(C("ed_std_res_ns")));
  // The component asked for has its flags adjusted before the ones it brings in.
  EXPECT_EQ(touched.front(), C("ed_std_res_bat"));
  // The redirector and the network shield exclude each other.
  product.SelectComponent(set, C("ed_std_rdr"), context);
  // The later choice wins: selecting the redirector removes the network shield instead of being
  // refused.
  EXPECT_FALSE(set.Test(C("ed_std_res_ns")));
  EXPECT_TRUE(set.Test(C("ed_std_rdr")));
  // What requires a deselected component goes with it.
  rules = 0;
  product.DeselectComponent(set, C("ed_std_res_mai"), context);
  EXPECT_FALSE(set.Test(C("ed_std_res_mai")));
  EXPECT_FALSE(set.Test(C("ed_std_res_bat")));
  // The standard shield does not require the mail scanner, so it stays.
  EXPECT_TRUE(set.Test(C("ed_std_res_std")));
  // One call is for the mail scanner and one for ed_std_res_bat, which depends on it.
  EXPECT_EQ(rules, 2);  // after each deselection, the recursive one included
}

TEST(ComponentRules, InstallTypes) {
  Product product;
  BitSet typical(kComponentCount), minimal(kComponentCount), none(kComponentCount);
  // Starts with a bit set so that the clearing can be seen; an empty set would pass without it.
  none.Set(0);
  // The second argument is a mask of parts whose bit 0 stands for the program part: 0x0F and 0x01
  // contain it, 0x0E does not.
  product.SelectByInstallType(typical, 0x0F, kCompTypical, kNt4);
  product.SelectByInstallType(minimal, 0x01, kCompMinimal, kNt4);
  product.SelectByInstallType(none, 0x0E, kCompTypical, kNt4);  // no program part: cleared
  EXPECT_EQ(none.Count(), 0u);
  EXPECT_TRUE(typical.Test(C("ed_std_core")));
  EXPECT_TRUE(typical.Test(C("ed_std_lng_1033")));
  EXPECT_FALSE(typical.Test(C("ed_std_lng_1031")));
  EXPECT_FALSE(typical.Test(C("ed_std_x64")));  // XP and later
  EXPECT_FALSE(typical.Test(C("ed_std_cmd")));  // custom only
  EXPECT_TRUE(minimal.Test(C("ed_std_core")));
  EXPECT_FALSE(minimal.Test(C("ed_std_res_std")));
  BitSet rest = minimal;
  // Subtracting typical from minimal leaves only components that minimal has alone, so zero proves
  // that it is a subset.
  rest.Subtract(typical);
  EXPECT_EQ(rest.Count(), 0u) << "every minimal component is typical too";
}

TEST(ComponentRules, FilesAndTheirPackages) {
  BitSet german(kComponentCount);
  german.Set(C("ed_std_lng_1031"));
  BitSet files = Product::FilesOfComponents(german);
  // The counts are tied to the table: adding or removing a file of the German component changes
  // this number.
  EXPECT_EQ(files.Count(), 20u);
  BitSet packages = Product::PackagesOfFiles(files);
  EXPECT_EQ(packages.Count(), 2u);
  EXPECT_TRUE(packages.Test(P("ed_std_res_1031")));
  EXPECT_TRUE(packages.Test(P("ed_std_hlp_1031")));
  BitSet all(kComponentCount);
  for (std::uint32_t c = 0; c < kComponentCount; ++c) all.Set(c);
  EXPECT_EQ(Product::FilesOfComponents(all).Count(), kFileCount);
  // Only packages 2 to 71 hold files, which makes 71 - 2 + 1 = 70.
  EXPECT_EQ(Product::PackagesOfFiles(Product::FilesOfComponents(all)).Count(), 70u);
}

TEST(BitSetTest, WordsAndBounds) {
  BitSet set(84);
  // 84 bits need three 32-bit words, as two hold only 64.
  EXPECT_EQ(set.Words().size(), 3u);
  set.Set(0);
  set.Set(31);
  set.Set(32);
  set.Set(83);
  // Index 84 would still fit into the third word as bit 20, so the limit is the set's size and not
  // its storage.
  set.Set(84);  // past the size: ignored
  EXPECT_EQ(set.Count(), 4u);
  // Bits 0 and 31 are the two ends of the first word; 32 opens the second.
  EXPECT_EQ(set.Words()[0], 0x80000001u);
  EXPECT_EQ(set.Words()[1], 1u);
  // 83 - 64 = 19, the bit within the third word.
  EXPECT_EQ(set.Words()[2], 1u << 19);
  EXPECT_FALSE(set.Test(84));
  BitSet other(84);
  other.Set(31);
  other.Set(50);
  BitSet both = set;
  both &= other;
  // Only 31 is in both sets.
  EXPECT_EQ(both.Count(), 1u);
  set |= other;
  // 31 was there already, so only 50 is new: 4 + 1 = 5.
  EXPECT_EQ(set.Count(), 5u);
  set.Subtract(other);
  // Subtracting takes out 31 and 50 and leaves 0, 32 and 83.
  EXPECT_EQ(set.Count(), 3u);
  set.ClearAll();
  EXPECT_FALSE(set.Any());
}

}  // namespace

namespace {

// What an installation must select for a later run to know the product:
// the core library comes with a component that requires the core, not with
// one that needs nothing or an empty selection.
TEST(Selection, TheCoreLibraryComesOnlyWithTheCoreComponent) {
  Product product;
  const struct {
    std::vector<const char*> components;
    bool holds;
  } cases[] = {{{}, false},
               {{"ed_std_docs"}, false},
               {{"ed_std_docs", "ed_std_cmd"}, true},
               {{"ed_std_core"}, true}};
  for (const auto& c : cases) {
    BitSet set(kComponentCount);
    for (const char* name : c.components) product.SelectComponent(set, C(name), kXp);
    EXPECT_EQ(Product::HoldsCoreLibrary(set), c.holds) << c.components.size();
  }
}

}  // namespace
